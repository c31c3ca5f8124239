// Loads an address in a web view with the offline gate installed and prints, as one JSON line,
// what the page shown afterwards holds. End-to-end tests run it against the fake platform.
//   gate_probe [--after-failure] TITLE RETRY_ADDRESS ADDRESS [SUPERSEDING_ADDRESS]
// With --after-failure the page is read only once a later navigation of it has failed: right
// away when nothing loads after the failure, else when that next load has finished.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/offline_gate.h"

namespace {

const char* kReadPage = R"JS(
return JSON.stringify({
  href: location.href,
  failure: failure || null,
  state: window.__state === undefined ? null : window.__state,
  title: document.title,
  lang: document.documentElement.lang,
  dir: document.documentElement.dir,
  h1: (document.querySelector('h1') || {}).textContent || null,
  error: (document.querySelector('small') || {}).textContent || null,
  retry: (() => {
    const script = document.scripts[0] ? document.scripts[0].textContent : '';
    const literal = script.match(/var retryUrl = (.*);\n/);
    return literal ? JSON.parse(literal[1]) : null;
  })(),
  button: (document.getElementById('r') || {}).textContent || null,
  texts: Array.from(document.querySelectorAll('p')).map(p => p.textContent),
  background: getComputedStyle(document.body).backgroundColor
})
)JS";

void print_and_quit(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    char* text = jsc_value_to_string(value);
    std::printf("%s\n", text);
    g_free(text);
    g_object_unref(value);
  } else {
    std::printf("{\"probe_error\":\"%s\"}\n", error->message);
    g_error_free(error);
  }
  std::fflush(stdout);
  gtk_main_quit();
}

bool g_failed = false;
bool g_wait_for_failure = false;
bool g_read = false;
std::string g_failure;  // "domain code" of the last failed load

void read_page(WebKitWebView* view) {
  if (g_read) return;
  g_read = true;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "failure", "s", g_failure.c_str());
  webkit_web_view_call_async_javascript_function(view, kReadPage, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, print_and_quit, nullptr);
}

gboolean read_unless_loading(gpointer view) {
  if (!webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view))) read_page(WEBKIT_WEB_VIEW(view));
  return G_SOURCE_REMOVE;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer) {
  g_failed = true;
  g_failure = std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code) +
              " " + error->message;
  if (g_wait_for_failure) {
    g_wait_for_failure = false;
    // The gate's handler runs after this one; when it starts no load, the page stays.
    g_idle_add(read_unless_loading, view);
  }
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // A failed load finishes too; what counts is the page shown after it.
  if (g_failed) {
    g_failed = false;
    return;
  }
  // The gate may have started its own page once this one was committed.
  if (!g_wait_for_failure) g_idle_add(read_unless_loading, view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1 && std::strcmp(argv[1], "--after-failure") == 0) {
    g_wait_for_failure = true;
    ++argv;
    --argc;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: gate_probe [--after-failure] TITLE RETRY ADDRESS [SUPERSEDING]\n");
    return 2;
  }
  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // Ahead of the gate, whose handler ends the signal's emission.
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  shell::install_offline_gate(view, argv[1], argv[2]);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_uri(view, argv[3]);
  if (argc > 4) {
    // A second navigation right away supersedes the first.
    webkit_web_view_load_uri(view, argv[4]);
  }
  gtk_widget_show_all(window);
  g_timeout_add_seconds(30, [](gpointer) -> gboolean {
    std::printf("{\"probe_error\":\"timeout\"}\n");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_main();
  return 0;
}
