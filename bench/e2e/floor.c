/* The floor: the least a GTK 3 + WebKitGTK 4.1 program does to show the boot
 * page. One window, one web view, the boot page's three files served from
 * memory on a custom scheme, the web process sandbox on (as in the product).
 *
 *   qel-e2e-floor LOG TARGET            appends "QEL_SMOKE PAGE_LOAD url=..."
 *                                       to LOG at each finished load, as
 *                                       velmarot does; the boot page probes
 *                                       TARGET and hands over to it, as
 *                                       velmarot's does
 *   qel-e2e-floor LOG - MODE QUERY      no boot page: a page that calls native
 *                                       code answering at once, as QUERY
 *                                       says (benchCalls in timing.js), and
 *                                       appends "READY", then "RT <json>"; MODE
 *     own        velmarot's own transport: its web process module, its relay
 *                (in its isolated world) and its framing, called from the page
 *                as its bridge calls the relay, answered by a bare end
 *                (floor_channel.cpp)
 *     post       a POST to a second custom scheme, from the page
 *     world      a script message handler with reply of an isolated world,
 *                called by that world's own script
 *     main       a script message handler with reply of the page's own world,
 *                called by the page (no sender: not usable for commands, the
 *                platform's least)
 *     relay      the isolated world's handler, called from the page through a
 *                private event target that the world's script hands to the
 *                page at document start (as velmarot's relay did before its
 *                module)
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "boot_files.h"
#include "floor_channel.h"
#include "floor_relay.h"

static const char* log_path;
static gboolean boot_page = TRUE;
static int relay_posts;
enum mode { LOAD_ONLY, OWN, POST, WORLD, MAIN, RELAY };
static enum mode mode = LOAD_ONLY;
static const char* const mode_names[] = {"", "own", "post", "world", "main", "relay"};

/* Each mode's calls are made by the same script as velmarot's bench page
 * (benchCalls in timing.js); what is reported goes through a message handler
 * of the calling script's world (a title would be cut at 1,024 characters). */
static const char run_js[] =
    "const run = (invoke) => {"
    "  const report = (text) => webkit.messageHandlers.report.postMessage(text);"
    "  const delay = Number(new URLSearchParams(location.search).get('delay') || 0);"
    "  report('READY');"
    "  setTimeout(() => benchCalls(invoke, location.search)"
    "      .then((result) => report('RT ' + JSON.stringify(result))), delay);"
    "};";
/* As the page bridge posts, a body of bytes or of JSON. */
static const char post_calls[] =
    "run((command, args) => {"
    "  const binary = args instanceof Uint8Array;"
    "  return fetch('qel-ipc://localhost/' + encodeURIComponent(command), {method: 'POST',"
    "      body: binary ? args : JSON.stringify(args), cache: 'no-store', headers: {"
    "      'Content-Type': binary ? 'application/octet-stream' : 'application/json',"
    "      'Qel-Invoke-Key': 'k'}}).then((r) => r.text()).then((text) => JSON.parse(text));"
    "});";
/* The page's side of a relay, as the page bridge's: takes the relay's target
 * once, then calls on it. %s: the events [ask, offer, call, answer]. */
static const char relay_calls[] =
    "const [ASK, OFFER, CALL, ANSWER] = %s;"
    "let relay = null; let last = 0; const calls = {};"
    "addEventListener(OFFER, (e) => {"
    "  if (relay || !e.relatedTarget) return;"
    "  e.preventDefault(); relay = e.relatedTarget;"
    "  relay.addEventListener(ANSWER, (a) => {"
    "    const text = a.detail; const space = text.indexOf(' ');"
    "    const id = text.slice(0, space); const done = calls[id]; delete calls[id];"
    "    done(JSON.parse(text.slice(space + 2)));"
    "  });"
    "}, true);"
    "dispatchEvent(new Event(ASK));"
    "run((command, args) => new Promise((resolve) => {"
    "  const id = String(++last); calls[id] = resolve;"
    "  relay.dispatchEvent(new CustomEvent(CALL, {detail: '[' + id + ',' +"
    "      JSON.stringify(command) + ',' + JSON.stringify(args) + ']'}));"
    "}));";
static const char bench_events[] = "['rt-ask', 'rt-offer', 'rt-call', 'rt-answer']";
/* The world's side: in WORLD and MAIN mode it makes its own calls; in RELAY
 * mode it relays the page's, as velmarot's relay did (origin, key, call). */
static const char world_head[] =
    "(() => {"
    "const channel = webkit.messageHandlers.rt;"
    "const message = (call) => self.origin + '\\n' + '0123456789abcdef0123456789abcdef' + '\\n' + "
    "call;";
static const char world_calls[] =
    "let last = 0;"
    "run((command, args) => channel.postMessage(message('[' + (++last) + ',' +"
    "    JSON.stringify(command) + ',' + JSON.stringify(args) + ']'))"
    "    .then(() => null, (error) => JSON.parse(error.message.slice(1))));})();";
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

/* Reads the body to its end, as velmarot's command host does, and answers
 * "null". */
static void on_command(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body) {
    char chunk[64 * 1024];
    while (g_input_stream_read(body, chunk, sizeof chunk, NULL, NULL) > 0) {
    }
    g_object_unref(body);
  }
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
  /* Until the module has its channel (the warm-up calls at most), the relay
   * posts here, as velmarot's does. */
  if (mode == OWN && ++relay_posts > 10) {
    fprintf(stderr, "the relay posted to its handler: the module has no channel\n");
    exit(1);
  }
  char* text = jsc_value_to_string(value);
  g_free(text);
  webkit_script_message_reply_return_error_message(reply, "1null");
  return TRUE;
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED || !boot_page) return;
  char line[512];
  snprintf(line, sizeof line, "QEL_SMOKE PAGE_LOAD url=%s", webkit_web_view_get_uri(view));
  append_line(line);
}

static void on_report(WebKitUserContentManager* content, WebKitJavascriptResult* result,
                      gpointer unused) {
  (void)content;
  (void)unused;
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  if (text && (strncmp(text, "RT ", 3) == 0 || strcmp(text, "READY") == 0)) append_line(text);
  g_free(text);
}

static void add_script(WebKitUserContentManager* content, const char* source, const char* world,
                       WebKitUserContentInjectedFrames frames, WebKitUserScriptInjectionTime when) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, frames, when, world, NULL, NULL)
            : webkit_user_script_new(source, frames, when, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

/* The round trip's page, and the scripts of its mode. */
static void set_up_calls(WebKitWebContext* context, WebKitUserContentManager* content) {
  GString* page = g_string_new("<!doctype html><title>rt</title>");
  if (mode == POST || mode == RELAY || mode == OWN) {
    g_string_append(page, "<script>");
    g_string_append_len(page, (const char*)timing_js, sizeof timing_js);
    g_string_append(page, run_js);
    if (mode == POST)
      g_string_append(page, post_calls);
    else
      g_string_append_printf(page, relay_calls, mode == OWN ? relay_events_js : bench_events);
    g_string_append(page, "</script>");
  }
  roundtrip_page = g_string_free_to_bytes(page);
  g_signal_connect(content, "script-message-received::report", G_CALLBACK(on_report), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "report");
  webkit_user_content_manager_register_script_message_handler_in_world(content, "report",
                                                                       "qel-bench");
  g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_message), NULL);
  if (mode == OWN) {
    /* velmarot's relay, in its world of every frame; its handler is there
     * too (the relay's way when the module is not connected). */
    floor_channel_open(context, QEL_FLOOR_MODULE_FOLDER);
    add_script(content, relay_js, relay_world, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, relay_handler,
                                                                           relay_world);
    return;
  }
  if (mode == WORLD || mode == MAIN || mode == RELAY) {
    GString* world = g_string_new(world_head);
    if (mode != RELAY) {
      g_string_append_len(world, (const char*)timing_js, sizeof timing_js);
      g_string_append(world, run_js);
    }
    g_string_append(world, mode != RELAY ? world_calls : world_relay);
    const char* world_name = mode == MAIN ? NULL : "qel-bench";
    add_script(content, world->str, world_name, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               mode == RELAY ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                             : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    g_string_free(world, TRUE);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "rt",
                                                                           world_name);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: %s LOG TARGET | LOG - own|post|world|main|relay QUERY\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  const char* target = argv[2];
  const char* query = "";
  if (argc == 5) {
    for (int i = OWN; i <= RELAY; i++)
      if (strcmp(argv[3], mode_names[i]) == 0) mode = (enum mode)i;
    if (mode == LOAD_ONLY) {
      fprintf(stderr, "%s: unknown mode %s\n", argv[0], argv[3]);
      return 2;
    }
    boot_page = FALSE;
    query = argv[4];
  }
  gtk_init(&argc, &argv);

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
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  char* address;
  if (boot_page) {
    /* The boot page learns its target before its own script runs, as in velmarot. */
    char* target_json = g_strescape(target, NULL);
    char* boot =
        g_strdup_printf("window.__QEL_BOOT__ = Object.freeze({ target: \"%s\" });", target_json);
    add_script(content, boot, NULL, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    g_free(boot);
    g_free(target_json);
    roundtrip_page = g_bytes_new_static("", 0);
    address = g_strdup("qel://localhost/index.html");
  } else {
    set_up_calls(context, content);
    address = g_strconcat("qel://localhost/roundtrip.html", *query ? "?" : "", query, NULL);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
  g_free(address);
  gtk_main();
  return 0;
}
