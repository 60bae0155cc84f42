// SimRuntime: the simulated runtime. A real event loop on the thread that calls
// run(), posting from any thread, and models (no pixels) of windows, web views,
// the application menu, tray icons, notifications and the desktop opener. Its
// platform values are those of the Windows build. See driver.h.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qel/fw/runtime.h"
#include "qel/fw/sim/sim_os.h"

namespace qel::fw::sim {

// What the model knows of one window and its web view.
struct WindowState {
  NativeId id = 0;
  std::string label;
  WindowConfig config;
  std::string start_url;
  std::vector<std::string> page_scripts;  // as the core handed them over, in order
  std::string invoke_key;
  DefaultWindowIcon icon;
  bool destroyed = false;

  bool visible = true;
  bool minimized = false;
  bool focused = false;
  std::optional<AttentionKind> attention;                   // the pending request
  std::vector<std::optional<AttentionKind>> attention_log;  // every request (nullopt = cancel)
  WindowGeometry geometry;                                  // visible/minimized mirror the flags
  int centered = 0;

  std::string current_url;               // the web view's address ("about:blank" at first)
  std::vector<std::string> navigations;  // every navigate() of the program, in order
  std::vector<std::string> loaded;       // every URL the web view went to (allowed navigations)
  int reloads = 0;
  std::vector<std::string> scripts;  // every evaluate_script text, in order
  int program_close_requests = 0;    // request_close() calls
  // The activation token of each focus_window that had one pending, in order.
  std::vector<std::string> activation_tokens;
};

struct TrayState {
  NativeId id = 0;
  TraySpec spec;
  int menu_openings = 0;  // the menu opened after a button release (per the tray's menu settings)
};

struct NotificationRecord {
  std::string sender_id;
  std::string document;
  bool has_activation_handler = false;
};

struct OpenRecord {
  std::string target;
  std::optional<std::string> with;
};

class SimRuntime final : public Runtime {
 public:
  // os "windows", asset scheme "http", asset host "qel.localhost", custom
  // scheme "qel", framework hosts {"qel.localhost", "ipc.localhost"}.
  static PlatformValues windows_platform_values();

  explicit SimRuntime(SimOs& os);
  ~SimRuntime() override;
  SimRuntime(const SimRuntime&) = delete;
  SimRuntime& operator=(const SimRuntime&) = delete;

  // --- loop state (any thread) -----------------------------------------------
  bool loop_started() const;
  bool loop_ended() const;
  // host.ready() has returned (setup step done, Ready delivered).
  bool ready_done() const;
  // Started, nothing queued, nothing running (an ended loop counts as idle).
  bool loop_idle() const;
  uint64_t generation() const;
  // Marks the calling thread as the main thread before run() (the driver's).
  void adopt_main_thread();
  // Ends the loop from outside (a captured process exit); queued tasks are dropped.
  void stop(int code);
  // Runs `fn` with the host on the main thread and waits for it; false when the
  // loop has not started or has ended, or `fn` did not finish within `timeout`.
  bool call_host(const std::function<void(RuntimeHost&)>& fn, std::chrono::milliseconds timeout);

  // --- inspection (any thread; copies) ---------------------------------------
  std::optional<WindowState> window(std::string_view label) const;  // the live one
  std::optional<WindowState> window_by_id(NativeId id) const;
  std::vector<WindowState> windows() const;  // destroyed ones included, creation order
  std::vector<TrayState> trays() const;
  std::optional<Menu> app_menu() const;
  std::optional<ApplicationInfo> application_info() const;
  std::vector<NotificationRecord> notifications() const;
  std::vector<OpenRecord> opened() const;
  int notification_settings_openings() const;
  std::vector<std::filesystem::path> revealed() const;

  // --- the desktop's behaviour -----------------------------------------------
  void fail_open_with_system(std::optional<std::string> error);
  void fail_show_notification(std::optional<std::string> error);
  void fail_open_notification_settings(std::optional<std::string> error);
  void fail_create_window(std::optional<std::string> error);
  void fail_create_tray(std::optional<std::string> error);
  void set_monitors(std::vector<Monitor> monitors);
  // Whether a tray host shows icons (default: yes).
  void set_tray_host(bool available);
  // Runs notification `index`'s activation handler on a new thread with
  // `arguments` and joins it; false when there is no such handler.
  bool activate_notification(std::size_t index, std::string arguments);

  // --- model changes on the main thread (used by the driver) -----------------
  // `fn` gets the live window model with that label; false when there is none.
  bool with_window_model(std::string_view label, const std::function<void(WindowState&)>& fn);
  // The platform opened the tray icon's menu.
  void note_tray_menu_opened(NativeId tray);

  // --- Runtime ---------------------------------------------------------------
  const PlatformValues& platform() const override;
  void set_application_info(const ApplicationInfo& info) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;
  int run(RuntimeHost& host) override;
  void quit(int code) override;
  void spawn_task(std::function<void()> task) override;

  Status create_window(const WindowSpec& spec) override;
  void destroy_window(NativeId window) override;
  Status show_window(NativeId window) override;
  Status hide_window(NativeId window) override;
  Status unminimize_window(NativeId window) override;
  Status minimize_window(NativeId window) override;
  Status focus_window(NativeId window) override;
  Status request_close(NativeId window) override;
  Result<bool> is_visible(NativeId window) override;
  Status request_attention(NativeId window, std::optional<AttentionKind> kind) override;
  Result<WindowGeometry> geometry(NativeId window) override;
  Status set_geometry(NativeId window, const WindowGeometry& geometry,
                      WindowStateFlags flags) override;
  Status center(NativeId window) override;
  Result<std::vector<Monitor>> monitors() override;
  Status navigate(NativeId window, std::string_view url) override;
  Status reload(NativeId window) override;
  Status evaluate_script(NativeId window, std::string_view script) override;
  Result<std::string> current_url(NativeId window) override;

  Status set_app_menu(const Menu& menu) override;
  Status create_tray(NativeId tray, const TraySpec& spec) override;
  bool tray_host_available() override;
  // The environment's XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID.
  std::optional<std::string> launch_activation_token() override;
  // Kept until the next focus_window, which records it (no expiry here).
  void set_activation_token(std::string token) override;
  // Answered at once.
  void show_notification(const Notification& notification,
                         std::function<void(Status)> done) override;
  Status show_notification(const Notification& notification);
  Status open_notification_settings() override;
  Status open_with_system(std::string_view target, const std::optional<std::string>& with) override;
  void reveal_item_in_dir(const std::filesystem::path& path,
                          std::function<void(Status)> done) override;

  // The host while the loop runs (main thread only), else nullptr.
  RuntimeHost* host() const { return host_; }

 private:
  WindowState* find_live_locked(NativeId id);
  WindowState* find_label_locked(std::string_view label);
  void go_to(NativeId window, std::string url);  // a main-frame navigation through the host

  SimOs& os_;
  PlatformValues platform_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool ended_ = false;
  bool quit_ = false;
  bool executing_ = false;
  bool ready_done_ = false;
  int quit_code_ = 0;
  uint64_t generation_ = 0;
  std::thread::id main_thread_;
  RuntimeHost* host_ = nullptr;

  std::vector<WindowState> windows_;
  std::vector<TrayState> trays_;
  std::optional<Menu> app_menu_;
  std::vector<NotificationRecord> notification_records_;
  std::vector<Notification> notifications_;
  std::vector<OpenRecord> opened_;
  std::vector<std::filesystem::path> revealed_;
  int settings_openings_ = 0;
  std::vector<Monitor> monitors_;
  bool tray_host_ = true;
  std::optional<ApplicationInfo> application_info_;
  std::optional<std::string> activation_token_;
  std::optional<std::string> open_error_;
  std::optional<std::string> notification_error_;
  std::optional<std::string> settings_error_;
  std::optional<std::string> create_window_error_;
  std::optional<std::string> create_tray_error_;
};

}  // namespace qel::fw::sim
