// The framework core: the application object behind AppHandle. It owns the
// context, the plugins, the windows' hooks and the command bridge, and is the
// RuntimeHost the runtime calls back into. Private to the framework.
#pragma once

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "qel/fw/app.h"
#include "qel/fw/bridge.h"
#include "qel/fw/menu.h"
#include "qel/fw/paths.h"
#include "qel/fw/runtime.h"
#include "qel/fw/tray.h"
#include "qel/fw/window.h"

namespace qel::fw::detail {

inline constexpr std::string_view kLoopGone = "the event loop is not running";
inline constexpr std::string_view kNotMainThread = "must be called on the main thread";

class AppCore final : public RuntimeHost, public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(Runtime& runtime, AppContext context, std::vector<Plugin> plugins, SetupStep setup);
  ~AppCore() override;

  // Builds the bridge and runs the plugins' setup steps in registration order.
  Status init();

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Runtime& runtime() const { return runtime_; }
  const AppContext& context() const { return context_; }
  const PlatformValues& platform() const { return platform_; }
  const PathResolver& paths() const { return paths_; }
  const std::string& invoke_key() const;
  // The plugin as the bridge sees it.
  const PluginCommands* plugin_commands(std::string_view name) const;

  // --- typed state ---
  bool store_state(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_state(std::type_index type) const;

  // --- threads ---
  // Runs `op` at once on the main thread; elsewhere posts it and waits for the
  // answer. An event loop that is gone gives an error.
  template <class T>
  Result<T> query(std::function<Result<T>()> op);
  Status query_status(std::function<Status()> op);
  // Runs `op` at once on the main thread; elsewhere posts it without waiting.
  Status command(std::function<Status()> op);
  bool post_or_run(std::function<void()> task);

  // --- windows ---
  std::optional<Window> window_by_label(std::string_view label);
  std::vector<Window> all_windows();
  bool has_window(NativeId id) const;
  bool label_taken(std::string_view label) const;
  Result<Window> build_window(WindowBuilder& builder);
  // A window operation: a missing window is an error, before and after posting.
  Status window_command(NativeId id, std::function<Status(Runtime&)> op);
  template <class T>
  Result<T> window_query(NativeId id, std::function<Result<T>(Runtime&)> op);

  // --- menus and tray ---
  void add_menu_listener(MenuEventHandler handler);
  Result<std::optional<Menu>> install_app_menu(Menu menu);
  Result<TrayIcon> build_tray(TrayIconBuilder& builder);

  // --- the loop ---
  // Runs the loop; returns its exit code. Breaks the handle cycles on the way out.
  int run(RunEventHandler on_run_event);
  void request_exit(int code);

  // --- RuntimeHost ---
  void ready() override;
  void close_requested(NativeId window) override;
  void window_destroyed(NativeId window) override;
  bool navigation_requested(NativeId window, std::string_view url) override;
  void new_window_requested(NativeId window, std::string_view url,
                            const NewWindowFeatures& features) override;
  void page_load(NativeId window, std::string_view url, PageLoadEvent event) override;
  void title_changed(NativeId window, std::string_view title) override;
  std::optional<std::filesystem::path> download_requested(
      NativeId window, std::string_view url, const std::filesystem::path& proposed) override;
  void download_finished(NativeId window, std::string_view url,
                         const std::optional<std::filesystem::path>& path, bool success) override;
  void menu_event(std::string_view item_id) override;
  void tray_menu_event(NativeId tray, std::string_view item_id) override;
  void tray_icon_event(NativeId tray, const TrayIconEvent& event) override;
  void quit_requested() override;
  void ipc(NativeId window, IpcMessage message, IpcReply reply) override;
  AssetResponse asset_request(std::string_view path) override;

 private:
  struct WindowEntry {
    NativeId id = 0;
    std::string label;
    PageLoadHandler on_page_load;
    TitleChangedHandler on_title_changed;
    NavigationHandler on_navigation;
    NewWindowHandler on_new_window;
    DownloadHandler on_download;
  };
  struct TrayEntry {
    NativeId id = 0;
    std::string tray_id;
    TrayMenuHandler on_menu;
    TrayIconEventHandler on_icon;
  };

  std::optional<WindowEntry> entry(NativeId id) const;
  void emit(RunEvent& event);
  void exit_on_main(std::optional<int> code);
  void forget_window(NativeId id);
  void shutdown();

  Runtime& runtime_;
  AppContext context_;
  PlatformValues platform_;
  PathResolver paths_;
  std::vector<Plugin> plugins_;
  std::vector<PluginCommands> plugin_commands_;  // in the plugins' order
  SetupStep setup_;
  std::unique_ptr<CommandBridge> bridge_;
  RunEventHandler on_run_event_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<NativeId, WindowEntry> windows_;
  std::vector<NativeId> window_order_;
  std::map<NativeId, TrayEntry> trays_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::vector<MenuEventHandler> menu_listeners_;
  std::optional<Menu> app_menu_;
  NativeId next_id_ = 1;

  std::atomic<bool> exiting_{false};
};

template <class T>
Result<T> AppCore::query(std::function<Result<T>()> op) {
  if (runtime_.is_main_thread()) return op();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  std::future<Result<T>> answer = promise->get_future();
  // The posted task holds the only promise: a loop that drops the task breaks
  // it, and the waiter gets an error instead of waiting for ever.
  const bool posted = runtime_.post(
      [promise = std::move(promise), op = std::move(op)]() mutable { promise->set_value(op()); });
  if (!posted) return fail(std::string(kLoopGone));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail(std::string(kLoopGone));
  }
}

template <class T>
Result<T> AppCore::window_query(NativeId id, std::function<Result<T>(Runtime&)> op) {
  if (!has_window(id)) return fail(std::string(kWindowNotFound));
  return query<T>([this, id, op = std::move(op)]() -> Result<T> {
    if (!has_window(id)) return fail(std::string(kWindowNotFound));
    return op(runtime_);
  });
}

}  // namespace qel::fw::detail
