// The contract between the framework core and a runtime (framework/sim,
// framework/gtk). The system never includes this header.
//
// The core does the shared work once (thread posting, policy hooks, the
// bridge, run events, plugins); a runtime only drives the toolkit. Every
// Runtime method except post(), is_main_thread(), spawn_task() and quit() is
// called on the main thread; every RuntimeHost method is called by the runtime
// on the main thread, except asset_request (any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/bridge.h"
#include "qel/fw/context.h"
#include "qel/fw/menu.h"
#include "qel/fw/notification.h"
#include "qel/fw/platform.h"
#include "qel/fw/tray.h"
#include "qel/fw/window.h"

namespace qel::fw {

using NativeId = uint64_t;

// Every runtime's failure for an operation on a window that is gone.
inline constexpr std::string_view kWindowNotFound = "window not found";

struct WindowSpec {
  NativeId id = 0;
  WindowConfig config;
  std::string start_url;                  // absolute, already resolved
  std::vector<std::string> page_scripts;  // plugins' then the window's, in order
  std::string invoke_key;                 // for the runtime's own bridge script
  DefaultWindowIcon icon;
  std::string app_identifier;  // for the web-view profile folder
};

// The application as the desktop knows it: its identifier (program name,
// window class, desktop entry and icon name), its name and version (the about
// entry) and its icon as PNG files of several sizes, smallest first.
struct ApplicationInfo {
  std::string identifier;
  std::string name;
  std::string version;
  std::vector<std::span<const uint8_t>> icons;
};

// The core, as a runtime sees it.
class RuntimeHost {
 public:
  virtual ~RuntimeHost() = default;
  // The loop is running: the core runs the setup step and emits Ready.
  virtual void ready() = 0;
  // User, system or request_close(): the core emits WindowCloseRequested and,
  // unless it was vetoed, calls destroy_window.
  virtual void close_requested(NativeId window) = 0;
  virtual void window_destroyed(NativeId window) = 0;
  // Main-frame navigations only; false cancels.
  virtual bool navigation_requested(NativeId window, std::string_view url) = 0;
  // window.open or a link with a target; the runtime never opens the window.
  virtual void new_window_requested(NativeId window, std::string_view url,
                                    const NewWindowFeatures& features) = 0;
  virtual void page_load(NativeId window, std::string_view url, PageLoadEvent event) = 0;
  virtual void title_changed(NativeId window, std::string_view title) = 0;
  // The destination to write to, or nothing to cancel.
  virtual std::optional<std::filesystem::path> download_requested(
      NativeId window, std::string_view url, const std::filesystem::path& proposed) = 0;
  virtual void download_finished(NativeId window, std::string_view url,
                                 const std::optional<std::filesystem::path>& path,
                                 bool success) = 0;
  virtual void menu_event(std::string_view item_id) = 0;
  virtual void tray_menu_event(NativeId tray, std::string_view item_id) = 0;
  virtual void tray_icon_event(NativeId tray, const TrayIconEvent& event) = 0;
  // The standard Quit item, or the session asking the program to end (a
  // termination signal): the application exits with code 0.
  virtual void quit_requested() = 0;
  // A page command; `reply` is called at most once (never for a wrong key).
  virtual void ipc(NativeId window, IpcMessage message, IpcReply reply) = 0;
  // The local asset host; any thread.
  virtual AssetResponse asset_request(std::string_view path) = 0;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  virtual const PlatformValues& platform() const = 0;
  // Called once by the core before any window or tray icon exists.
  virtual void set_application_info(const ApplicationInfo& info) = 0;

  // --- loop ---
  virtual bool is_main_thread() const = 0;
  // Runs `task` on the main thread; false when the loop has ended.
  virtual bool post(std::function<void()> task) = 0;
  // Runs the loop on the calling thread; calls host.ready() once it runs;
  // returns the code given to quit().
  virtual int run(RuntimeHost& host) = 0;
  virtual void quit(int code) = 0;
  // The asynchronous runtime: `task` runs on a worker thread.
  virtual void spawn_task(std::function<void()> task) = 0;

  // --- windows and web views ---
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual void destroy_window(NativeId window) = 0;
  virtual Status show_window(NativeId window) = 0;
  virtual Status hide_window(NativeId window) = 0;
  virtual Status unminimize_window(NativeId window) = 0;
  virtual Status minimize_window(NativeId window) = 0;
  virtual Status focus_window(NativeId window) = 0;
  // Makes the runtime call host.close_requested (as a user's close would).
  virtual Status request_close(NativeId window) = 0;
  virtual Result<bool> is_visible(NativeId window) = 0;
  virtual Status request_attention(NativeId window, std::optional<AttentionKind> kind) = 0;
  virtual Result<WindowGeometry> geometry(NativeId window) = 0;
  virtual Status set_geometry(NativeId window, const WindowGeometry& geometry,
                              WindowStateFlags flags) = 0;
  virtual Status center(NativeId window) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Status navigate(NativeId window, std::string_view url) = 0;
  virtual Status reload(NativeId window) = 0;
  virtual Status evaluate_script(NativeId window, std::string_view script) = 0;
  virtual Result<std::string> current_url(NativeId window) = 0;

  // --- menus, tray, notifications, the desktop ---
  virtual Status set_app_menu(const Menu& menu) = 0;
  virtual Status create_tray(NativeId tray, const TraySpec& spec) = 0;
  // Whether something on the desktop shows tray icons now.
  virtual bool tray_host_available() = 0;
  // The activation token this process was launched with (a desktop's
  // startup notification or activation token), if any.
  virtual std::optional<std::string> launch_activation_token() = 0;
  // The next presentation of a window (focus_window) within a few seconds
  // uses `token`, so the desktop lets it come forward.
  virtual void set_activation_token(std::string token) = 0;
  // `done` runs on the main thread once the desktop has answered (before
  // this returns when the answer is known at once), with the runtime's
  // description of a failure. The desktop may take its time: nothing waits.
  virtual void show_notification(const Notification& notification,
                                 std::function<void(Status)> done) = 0;
  virtual Status open_notification_settings() = 0;
  // The desktop's default handler for a URL or path (`with`: a named program).
  virtual Status open_with_system(std::string_view target,
                                  const std::optional<std::string>& with) = 0;
  // `done` runs on the main thread with the outcome (before this returns
  // when it is known at once).
  virtual void reveal_item_in_dir(const std::filesystem::path& path,
                                  std::function<void(Status)> done) = 0;
};

// The runtime the program installed; fatal when none is installed.
Runtime& current_runtime();
// Installs `runtime` for new_app_builder(); the caller keeps it alive.
void set_runtime(Runtime* runtime);

// The program's runtime, the one the build chose (the QEL_RUNTIME setting):
// defined by that runtime's library (qel_runtime). `program_name` names the
// program to the desktop; fails when the runtime cannot start (no display).
Result<std::unique_ptr<Runtime>> create_program_runtime(std::string_view program_name);

}  // namespace qel::fw
