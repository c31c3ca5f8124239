// Serves the compiled-in front end at tether://localhost/.
#include "internal.h"

namespace tether {

namespace {

// Chosen by suffix alone, and case counts: "/app.js" is text/javascript, while "/APP.JS" falls
// through to the generic byte type.
const char* mime_type_for(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    // The size test comes first because a path shorter than the suffix would wrap the subtraction
    // and make `substr` throw.
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null, empty or "/" path ends up as the index page; any other path is looked up as it stands.
  std::string key = path && *path ? path : "/";
  if (key == "/") key = "/index.html";
  auto bytes = app->context().assets.get(key);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    // WebKit does not take ownership of the error, so it is freed here.
    g_error_free(error);
    return;
  }
  auto* owned = new std::string(std::move(*bytes));
  auto* stream = g_memory_input_stream_new_from_data(
      owned->data(), gssize(owned->size()), [](gpointer) {});
  // The stream only borrows the bytes, hence its empty destroy function. Tying the string to the
  // stream object keeps it alive until the last reference goes, which may be well after this
  // function returns.
  g_object_set_data_full(G_OBJECT(stream), "tether-bytes", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  webkit_uri_scheme_request_finish(request, stream, gint64(owned->size()), mime_type_for(key));
  g_object_unref(stream);
}

}  // namespace

void register_local_scheme(App& app, WebKitWebContext* context) {
  // `app` is passed without a destroy function, so it must outlive the requests of this context.
  webkit_web_context_register_uri_scheme(context, kLocalScheme, serve, &app, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
}

}  // namespace tether
