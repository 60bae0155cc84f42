// The one place for GTK/WebKitGTK version and deprecation differences.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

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

// Turns on one of WebKit's features by its identifier (2.42 and later list
// them); false when this WebKit has no such feature.
inline bool enable_feature(WebKitSettings* settings, std::string_view identifier) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id != nullptr && identifier == id) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  return found;
#else
  (void)settings;
  (void)identifier;
  return false;
#endif
}

}  // namespace qel::fw::gtk::compat
