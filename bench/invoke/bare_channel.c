/* The floor a command channel is measured against: one GTK window with one web view that
 * loads the address given as its only argument and offers the engine's own channels with
 * the least native work behind them.
 *
 * - window.webkit.messageHandlers.bare (main world): postMessage with reply; answers null.
 * - window.webkit.messageHandlers.text (main world): takes a string message out of its
 *   script value as UTF-8 text, answers its length.
 * - the same "bare" handler in a private world; a private-world script runs a timed loop
 *   of calls when the page dispatches a "bare:private" event (detail: JSON
 *   {batch, batches, warmup}) and answers with a "bare:private-result" event (JSON text).
 * - the scheme bare-ipc: a POST's body is read whole and its length answered as JSON
 *   {"n": length}, readable by the page (CORS). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char PRIVATE_WORLD[] = "bare-private";

static const char PRIVATE_SCRIPT[] =
    "(function () {\n"
    "  var channel = window.webkit.messageHandlers.bare;\n"
    "  document.addEventListener('bare:private', async function (e) {\n"
    "    var cfg = JSON.parse(e.detail), means = [];\n"
    "    for (var b = 0; b < cfg.warmup + cfg.batches; b++) {\n"
    "      var start = performance.now();\n"
    "      for (var i = 0; i < cfg.batch; i++) await channel.postMessage({c: 'x', a: {}});\n"
    "      if (b >= cfg.warmup) means.push((performance.now() - start) * 1000 / cfg.batch);\n"
    "    }\n"
    "    document.dispatchEvent(new CustomEvent('bare:private-result', {detail: JSON.stringify(means)}));\n"
    "  });\n"
    "})();\n";

/* The shell sets these itself when unset; doing the same keeps the comparison fair. */
static void prefer_plain_rendering(void) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

static gboolean on_bare(WebKitUserContentManager *manager, JSCValue *message,
                        WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)data;
    JSCValue *answer = jsc_value_new_null(jsc_value_get_context(message));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static gboolean on_text(WebKitUserContentManager *manager, JSCValue *message,
                        WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)data;
    char *text = jsc_value_to_string(message);
    JSCValue *answer = jsc_value_new_number(jsc_value_get_context(message), (double)strlen(text));
    g_free(text);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

static gsize read_all(GInputStream *stream) {
    static char block[1 << 16];
    gsize total = 0;
    gssize got;
    while (stream && (got = g_input_stream_read(stream, block, sizeof block, NULL, NULL)) > 0)
        total += (gsize)got;
    return total;
}

static void serve_ipc(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    GInputStream *body = webkit_uri_scheme_request_get_http_body(request);
    gsize length = read_all(body);
    if (body) g_object_unref(body);

    char *json = g_strdup_printf("{\"n\":%" G_GSIZE_FORMAT "}", length);
    gsize json_length = strlen(json);
    GInputStream *stream = g_memory_input_stream_new_from_data(json, (gssize)json_length, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)json_length);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

static WebKitUserContentManager *content_manager(void) {
    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "text", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare",
                                                                           PRIVATE_WORLD);
    /* One signal detail serves both worlds' "bare" handlers. */
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_bare), NULL);
    g_signal_connect(manager, "script-message-with-reply-received::text", G_CALLBACK(on_text), NULL);
    WebKitUserScript *script = webkit_user_script_new_for_world(
        PRIVATE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, PRIVATE_WORLD, NULL, NULL);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    return manager;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    prefer_plain_rendering();
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bare-ipc", serve_ipc, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare-ipc");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-ipc");

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_channel");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *manager = content_manager();
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", manager, NULL));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
