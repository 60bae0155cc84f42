// The desktop's default handler through GIO, for the GTK runtime's
// open_with_system and reveal_item_in_dir.
#include <gio/gio.h>

#include <memory>

#include "qel/fw/gobject.h"
#include "qel/fw/plugins.h"

namespace qel::fw {

namespace {

// A path is opened as its file: URI; anything else is taken as a URI.
std::string to_uri(std::string_view target) {
  if (!target.empty() && target.front() == '/') {
    std::string path(target);
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    return GCharPtr(g_file_get_uri(file.get())).str();
  }
  return std::string(target);
}

struct PendingReveal {
  std::filesystem::path folder;
  std::function<void(Status)> done;
};

// No file manager on the bus: the folder that holds the item is shown.
void finish_reveal(PendingReveal* pending, bool shown) {
  // Takes ownership, so the record is freed on every path, including when `done` is empty.
  std::unique_ptr<PendingReveal> held(pending);
  // The fallback shows the parent folder through the default handler, and its status is the one
  // reported.
  Status status = shown ? ok() : gio_open_uri(held->folder.string(), std::nullopt);
  if (held->done) held->done(std::move(status));
}

// An installed application whose id, name or executable is `name`.
GObjectPtr<GAppInfo> find_app(const std::string& name) {
  GList* all = g_app_info_get_all();
  GAppInfo* found = nullptr;
  // The first match in g_app_info_get_all's order wins. It is referenced before the list is freed,
  // so it outlives the list.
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
  return GObjectPtr<GAppInfo>::adopt(found);
}

}  // namespace

Status gio_open_uri(std::string_view target, const std::optional<std::string>& with,
                    GAppLaunchContext* launch) {
  const std::string uri = to_uri(target);
  GErrorPtr error;
  if (with) {
    auto app = find_app(*with);
    if (!app) return fail("no installed application named " + *with);
    // A one-element list on the stack is all g_app_info_launch_uris needs for a single URI.
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    if (!g_app_info_launch_uris(app.get(), &uris, launch, error.out()))
      return fail(error.message(("failed to launch " + *with).c_str()));
    return ok();
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), launch, error.out()))
    return fail(error.message(("failed to open " + uri).c_str()));
  return ok();
}

void gio_reveal_item_in_dir(const std::filesystem::path& path, std::function<void(Status)> done) {
  // Heap-allocated because it must live until the asynchronous reply; finish_reveal frees it.
  auto* pending = new PendingReveal{path.parent_path(), std::move(done)};
  GErrorPtr ignored;
  auto bus = GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, ignored.out()));
  // Without a session bus, the folder is opened at once and `done` runs before this function
  // returns.
  if (!bus) return finish_reveal(pending, false);
  const std::string uri = to_uri(path.string());
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  // ShowItems gets the item's URI and an empty startup id. An error reply, or no answer within
  // 5000 ms, leaves `reply` null, so the folder is opened instead.
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const GVariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        finish_reveal(static_cast<PendingReveal*>(data), static_cast<bool>(reply));
      },
      pending);
}

}  // namespace qel::fw
