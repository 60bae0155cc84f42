// The desktop's default handler through GIO, for the GTK runtime's
// open_with_system and reveal_item_in_dir.
#include <gio/gio.h>

#include <memory>

#include "qel/fw/plugins.h"

namespace qel::fw {

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer data) const { g_free(data); }
};
using GString = std::unique_ptr<char, GFree>;

// A path is opened as its file: URI; anything else is taken as a URI.
std::string to_uri(std::string_view target) {
  if (!target.empty() && target.front() == '/') {
    std::string path(target);
    GPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GString uri(g_file_get_uri(file.get()));
    return uri.get();
  }
  return std::string(target);
}

// An installed application whose id, name or executable is `name`.
GPtr<GAppInfo> find_app(const std::string& name) {
  GList* all = g_app_info_get_all();
  GAppInfo* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* info = static_cast<GAppInfo*>(it->data);
    const char* id = g_app_info_get_id(info);
    const char* display = g_app_info_get_name(info);
    const char* exe = g_app_info_get_executable(info);
    if ((id && name == id) || (display && name == display) || (exe && name == exe)) {
      found = static_cast<GAppInfo*>(g_object_ref(info));
      break;
    }
  }
  g_list_free_full(all, g_object_unref);
  return GPtr<GAppInfo>(found);
}

}  // namespace

Status gio_open_uri(std::string_view target, const std::optional<std::string>& with,
                    GAppLaunchContext* launch) {
  const std::string uri = to_uri(target);
  GError* raw_error = nullptr;
  if (with) {
    auto app = find_app(*with);
    if (!app) return fail("no installed application named " + *with);
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    if (!g_app_info_launch_uris(app.get(), &uris, launch, &raw_error)) {
      GErrorPtr error(raw_error);
      return fail(error ? error->message : "failed to launch " + *with);
    }
    return ok();
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(error ? error->message : "failed to open " + uri);
  }
  return ok();
}

Status gio_reveal_item_in_dir(const std::filesystem::path& path) {
  GError* raw_error = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (bus) {
    const std::string uri = to_uri(path.string());
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return ok();
    }
  } else {
    GErrorPtr ignored(raw_error);
  }
  // No file manager on the bus: show the folder that holds the item.
  return gio_open_uri(path.parent_path().string(), std::nullopt);
}

}  // namespace qel::fw
