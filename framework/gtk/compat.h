// The one place for GTK/WebKitGTK version and deprecation differences.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qel::fw::gtk::compat {

// WM_CLASS: GTK 3.22 deprecated the per-window setter without a replacement
// for X11 window managers that group by it.
inline void set_window_class(GtkWindow* window, const char* name) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window, name, name);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The 4.1 API takes a destination URI (the 6.0 API a path).
inline void set_download_destination(WebKitDownload* download, const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri != nullptr ? uri : path.c_str());
  g_free(uri);
}

// The 4.1 API hands script messages over as WebKitJavascriptResult.
using ScriptMessage = WebKitJavascriptResult;
inline JSCValue* script_message_value(ScriptMessage* message) {
  return webkit_javascript_result_get_js_value(message);
}

}  // namespace qel::fw::gtk::compat
