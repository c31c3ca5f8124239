/* The floor a page's flood of calls is measured against: one GTK window with one web view that
 * loads the address given as its only argument, and a channel with nothing behind it.
 *
 * A script in a private world of the top frame listens for the page's "tether:bulk" and
 * "tether:call" events on the document and posts each call on as the shell's private world
 * does: "call\n<document address>\n<number>\n<rest of the detail>", or "announce <length>\n..."
 * for a call after a bulk event (the bulk string itself stays in the page); a call of 65536 code
 * units or more crosses as [head, call JSON], split after its command line, as the shell's does.
 * The native handler
 * answers every message at once with an error, without reading it; the script hands that
 * answer back to the page as a "tether:reply" event ("<call id>\n{"err": text}"). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static const char WORLD[] = "bare-flood";

static const char RELAY_SCRIPT[] =
    "(function () {\n"
    "  var channel = window.webkit.messageHandlers.channel;\n"
    "  var bulk = null, sent = 0;\n"
    "  function answerTo(id) {\n"
    "    return function (reply) {\n"
    "      var text = typeof reply === 'string' ? reply : String(reply && reply.message);\n"
    "      document.dispatchEvent(new CustomEvent('tether:reply',\n"
    "                                             {detail: id + '\\n' + JSON.stringify({err: text})}));\n"
    "    };\n"
    "  }\n"
    "  document.addEventListener('tether:bulk', function (e) {\n"
    "    bulk = typeof e.detail === 'string' ? e.detail : null;\n"
    "  }, true);\n"
    "  document.addEventListener('tether:call', function (e) {\n"
    "    var body = bulk;\n"
    "    bulk = null;\n"
    "    var detail = e.detail;\n"
    "    if (typeof detail !== 'string') return;\n"
    "    var cut = detail.indexOf('\\n');\n"
    "    if (cut < 0) return;\n"
    "    var mode = body === null ? 'call' : 'announce ' + body.length;\n"
    "    var answer = answerTo(detail.slice(0, cut));\n"
    "    var head = mode + '\\n' + document.URL + '\\n' + (++sent) + '\\n', lines = detail.slice(cut + 1);\n"
    "    var message = head + lines;\n"
    "    if (lines.length >= 65536) {\n"
    "      var end = lines.indexOf('\\n');\n"
    "      if (end < 0 || end > 1024) end = 1025;\n"
    "      message = [head + lines.slice(0, end), lines.slice(end + 1)];\n"
    "    }\n"
    "    channel.postMessage(message).then(answer, answer);\n"
    "  }, true);\n"
    "})();\n";

/* The shell sets these itself when unset; doing the same keeps the comparison fair. */
static void prefer_plain_rendering(void) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

static gboolean drop_call(WebKitUserContentManager *manager, JSCValue *message,
                          WebKitScriptMessageReply *reply, gpointer data) {
    (void)manager;
    (void)message;
    (void)data;
    webkit_script_message_reply_return_error_message(reply, "dropped");
    return TRUE;
}

static WebKitUserContentManager *content_manager(void) {
    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "channel", WORLD);
    g_signal_connect(manager, "script-message-with-reply-received::channel", G_CALLBACK(drop_call), NULL);
    WebKitUserScript *script = webkit_user_script_new_for_world(
        RELAY_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        WORLD, NULL, NULL);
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

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare_flood");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *manager = content_manager();
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, NULL));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
