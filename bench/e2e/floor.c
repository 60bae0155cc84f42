/* The floor: the least a GTK 3 + WebKitGTK 4.1 program does to show the boot
 * page. One window, one web view, the boot page's three files served from
 * memory on a custom scheme, the web process sandbox on (as in the product).
 *
 *   qel-e2e-floor LOG TARGET            appends "QEL_SMOKE PAGE_LOAD url=..."
 *                                       to LOG at the first finished load, as
 *                                       velmarot does; the boot page probes
 *                                       TARGET, as velmarot's does
 *   qel-e2e-floor LOG TARGET roundtrip  also times 1,000 POSTs from the page
 *                                       to a second custom scheme that answers
 *                                       at once, and appends "RT <ms>..."
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "boot_files.h"

static const char* log_path;
static gboolean reported;
static gboolean roundtrip;

/* Timed by the same script as velmarot's calls (timing_js). */
static const char roundtrip_head[] = "<!doctype html><title>rt</title><script>";
static const char roundtrip_tail[] =
    "</script><script>timeCalls(async () => {"
    "  const r = await fetch('qel-ipc://localhost/noop', {method: 'POST', body: '{}',"
    "      headers: {'Content-Type': 'application/json', 'Qel-Invoke-Key': 'k'}});"
    "  await r.text();"
    "}, 1000).then((times) => {"
    "  document.title = 'RT ' + times.map((t) => t.toFixed(4)).join(' ');"
    "});</script>";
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

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED || reported) return;
  reported = TRUE;
  char line[512];
  snprintf(line, sizeof line, "QEL_SMOKE PAGE_LOAD url=%s", webkit_web_view_get_uri(view));
  append_line(line);
  if (roundtrip) webkit_web_view_load_uri(view, "qel://localhost/roundtrip.html");
}

static void on_title(WebKitWebView* view, GParamSpec* spec, gpointer unused) {
  (void)spec;
  (void)unused;
  const char* title = webkit_web_view_get_title(view);
  if (title && strncmp(title, "RT ", 3) == 0) append_line(title);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s LOG TARGET [roundtrip]\n", argv[0]);
    return 2;
  }
  log_path = argv[1];
  const char* target = argv[2];
  roundtrip = argc > 3 && strcmp(argv[3], "roundtrip") == 0;
  gtk_init(&argc, &argv);
  GString* page = g_string_new(roundtrip_head);
  g_string_append_len(page, (const char*)timing_js, sizeof timing_js);
  g_string_append(page, roundtrip_tail);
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
  g_free(boot);
  g_free(target_json);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "qel://localhost/index.html");
  gtk_main();
  return 0;
}
