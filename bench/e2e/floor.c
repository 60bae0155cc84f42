/* The floor: the least a GTK 3 + WebKitGTK 4.1 program does to show the boot
 * page. One window, one web view, the boot page's three files served from
 * memory on a custom scheme, the web process sandbox on (as in the product).
 *
 *   qel-e2e-floor LOG TARGET            appends "QEL_SMOKE PAGE_LOAD url=..."
 *                                       to LOG at the first finished load, as
 *                                       velmarot does; the boot page probes
 *                                       TARGET, as velmarot's does
 *   qel-e2e-floor LOG TARGET MODE       also times 1,000 calls from the page
 *                                       to native code that answers at once,
 *                                       and appends "RT <ms>..."; MODE is
 *     roundtrip        a POST to a second custom scheme, from the page
 *     roundtrip-world  a script message handler with reply of an isolated
 *                      world, called and timed by that world's own script
 *     roundtrip-main   a script message handler with reply of the page's own
 *                      world, called by the page (no sender: not usable for
 *                      commands, the platform's least)
 *     roundtrip-relay  the isolated world's handler, called from the page through a
 *                      private event target that the world's script hands
 *                      to the page at document start (as velmarot's relay)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "boot_files.h"

static const char* log_path;
static gboolean reported;
enum mode { LOAD_ONLY, POST, WORLD, MAIN, RELAY };
static enum mode mode = LOAD_ONLY;

/* Each mode's calls are timed by the same script as velmarot's (timing_js)
 * and the times reported through a message handler of the timing script's
 * world (a title would be cut at 1,024 characters). */
static const char report_js[] =
    "const report = (times) => webkit.messageHandlers.report.postMessage("
    "    'RT ' + times.map((t) => t.toFixed(4)).join(' '));";
static const char post_calls[] =
    "timeCalls(async () => {"
    "  const r = await fetch('qel-ipc://localhost/noop', {method: 'POST', body: '{}',"
    "      headers: {'Content-Type': 'application/json', 'Qel-Invoke-Key': 'k'}});"
    "  await r.text();"
    "}, 1000).then(report);";
/* The page's side of the relay: takes the world's target, then calls. */
static const char relay_calls[] =
    "let relay = null; let last = 0; const calls = {};"
    "addEventListener('rt-offer', (e) => {"
    "  if (relay || !e.relatedTarget) return;"
    "  e.preventDefault(); relay = e.relatedTarget;"
    "  relay.addEventListener('rt-answer', (a) => {"
    "    const text = a.detail; const space = text.indexOf(' ');"
    "    const id = text.slice(0, space); const done = calls[id]; delete calls[id];"
    "    done(JSON.parse(text.slice(space + 2)));"
    "  });"
    "}, true);"
    "dispatchEvent(new Event('rt-ask'));"
    "const invoke = (command, args) => new Promise((resolve) => {"
    "  const id = String(++last); calls[id] = resolve;"
    "  relay.dispatchEvent(new CustomEvent('rt-call', {detail: '[' + id + ',' +"
    "      JSON.stringify(command) + ',' + JSON.stringify(args) + ']'}));"
    "});"
    "timeCalls(() => invoke('plugin:qel-app|permission_status', {}), 1000).then(report);";
/* The world's side: in WORLD mode it times its own calls; in RELAY mode it
 * relays the page's, as velmarot's relay does (origin, key, call). */
static const char world_head[] =
    "(() => {"
    "if (location.pathname !== '/roundtrip.html') return;"
    "const channel = webkit.messageHandlers.rt;"
    "const message = (call) => self.origin + '\\n' + '0123456789abcdef0123456789abcdef' + '\\n' + "
    "call;";
static const char world_calls[] =
    "timeCalls(() => channel.postMessage(message('[1,\"plugin:qel-app|permission_status\",{}]'))"
    "    .then(() => {}, () => {}), 1000).then(report);})();";
static const char world_relay[] =
    "const target = new EventTarget();"
    "target.addEventListener('rt-call', (event) => {"
    "  const call = event.detail; const id = parseInt(call.slice(1), 10);"
    "  channel.postMessage(message(call)).then(() => {}, (error) => {"
    "    target.dispatchEvent(new CustomEvent('rt-answer', {detail: id + ' ' + error.message}));"
    "  });"
    "});"
    "let taken = false;"
    "const offer = () => {"
    "  if (taken) return;"
    "  taken = !dispatchEvent(new FocusEvent('rt-offer', {relatedTarget: target, cancelable: "
    "true}));"
    "};"
    "addEventListener('rt-ask', offer, true); offer();})();";
static GBytes* roundtrip_page;

static void append_line(const char* line) {
  FILE* f = fopen(log_path, "a");
  if (!f) return;
  fputs(line, f);
  fputc('\n', f);
  fclose(f);
}

static void serve(WebKitURISchemeRequest* request, const void* data, gsize size, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
  g_object_unref(stream);
}

static void on_asset(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (strcmp(path, "/boot.css") == 0)
    serve(request, boot_css, sizeof boot_css, "text/css");
  else if (strcmp(path, "/boot.js") == 0)
    serve(request, boot_js, sizeof boot_js, "text/javascript");
  else if (strcmp(path, "/roundtrip.html") == 0)
    serve(request, g_bytes_get_data(roundtrip_page, NULL), g_bytes_get_size(roundtrip_page),
          "text/html");
  else
    serve(request, boot_index_html, sizeof boot_index_html, "text/html");
}

static void on_command(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  static const char reply[] = "null";
  GInputStream* stream = g_memory_input_stream_new_from_data(reply, 4, NULL);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 4);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "qel://localhost");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

/* Reads the call as velmarot does (one string), answers "1" + JSON as the
 * reply's error message. */
static gboolean on_message(WebKitUserContentManager* content, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer unused) {
  (void)content;
  (void)unused;
  char* text = jsc_value_to_string(value);
  g_free(text);
  webkit_script_message_reply_return_error_message(reply, "1null");
  return TRUE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = TRUE;
  char line[512];
  snprintf(line, sizeof line, "QEL_SMOKE PAGE_LOAD url=%s", webkit_web_view_get_uri(view));
  append_line(line);
  if (mode != LOAD_ONLY) webkit_web_view_load_uri(view, "qel://localhost/roundtrip.html");
}

static void on_report(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                      gpointer unused) {
  (void)content;
  (void)unused;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (text && strncmp(text, "RT ", 3) == 0) append_line(text);
  g_free(text);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s LOG TARGET [roundtrip|roundtrip-world|roundtrip-main|roundtrip-relay]\n",
            argv[0]);
    return 2;
  }
  log_path = argv[1];
  const char* target = argv[2];
  if (argc > 3) {
    if (strcmp(argv[3], "roundtrip") == 0)
      mode = POST;
    else if (strcmp(argv[3], "roundtrip-world") == 0)
      mode = WORLD;
    else if (strcmp(argv[3], "roundtrip-main") == 0)
      mode = MAIN;
    else if (strcmp(argv[3], "roundtrip-relay") == 0)
      mode = RELAY;
    else {
      fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[3]);
      return 2;
    }
  }
  gtk_init(&argc, &argv);
  GString* page = g_string_new("<!doctype html><title>rt</title>");
  if (mode == POST || mode == RELAY) {
    g_string_append(page, "<script>");
    g_string_append_len(page, (const char*)timing_js, sizeof timing_js);
    g_string_append(page, report_js);
    g_string_append(page, mode == POST ? post_calls : relay_calls);
    g_string_append(page, "</script>");
  }
  roundtrip_page = g_string_free_to_bytes(page);

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "qel", on_asset, NULL, NULL);
  webkit_web_context_register_uri_scheme(context, "qel-ipc", on_command, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "qel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qel");
  webkit_security_manager_register_uri_scheme_as_secure(security, "qel-ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "qel-ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
  gtk_window_set_title(GTK_WINDOW(window), "QEL");
  /* The boot page learns its target before its own script runs, as in velmarot. */
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  char* target_json = g_strescape(target, NULL);
  char* boot =
      g_strdup_printf("window.__QEL_BOOT__ = Object.freeze({ target: \"%s\" });", target_json);
  WebKitUserScript* script =
      webkit_user_script_new(boot, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  if (mode != LOAD_ONLY) {
    g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), NULL);
    webkit_user_content_manager_register_script_message_handler(content, "report");
    webkit_user_content_manager_register_script_message_handler_in_world(content, "report",
                                                                         "qel-bench");
  }
  if (mode == WORLD || mode == MAIN || mode == RELAY) {
    GString* world = g_string_new(world_head);
    if (mode != RELAY) {
      g_string_append_len(world, (const char*)timing_js, sizeof timing_js);
      g_string_append(world, report_js);
    }
    g_string_append(world, mode != RELAY ? world_calls : world_relay);
    const char* world_name = mode == MAIN ? NULL : "qel-bench";
    const WebKitUserScriptInjectionTime when = mode == RELAY
                                                   ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                   : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    WebKitUserScript* relay =
        world_name
            ? webkit_user_script_new_for_world(world->str, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               when, world_name, NULL, NULL)
            : webkit_user_script_new(world->str, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, NULL,
                                     NULL);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_script_unref(relay);
    g_string_free(world, TRUE);
    g_signal_connect(content, "script-message-with-reply-received::rt", G_CALLBACK(on_message),
                     NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "rt",
                                                                           world_name);
  }
  g_free(boot);
  g_free(target_json);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "qel://localhost/index.html");
  gtk_main();
  return 0;
}
