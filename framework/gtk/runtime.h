// GtkRuntime: the loop, posting, the worker pool, and the tables of windows,
// web contexts and tray icons. Everything here runs on the main thread except
// post(), is_main_thread(), spawn_task() and quit().
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "qel/fw/gobject.h"
#include "qel/fw/runtime.h"

typedef struct _WebKitWebView WebKitWebView;

namespace qel::fw::gtk {

class NativeWindow;
class WebContext;
class StatusNotifierTray;
class DesktopNotifier;

// Runs `body` for a callback that GLib makes into our code: an exception must
// not unwind through C frames.
void guarded(const char* where, const std::function<void()>& body);

class GtkRuntime final : public Runtime {
 public:
  // `launch_token`: the activation token of this process's launch.
  explicit GtkRuntime(std::optional<std::string> launch_token);
  ~GtkRuntime() override;
  GtkRuntime(const GtkRuntime&) = delete;
  GtkRuntime& operator=(const GtkRuntime&) = delete;

  // --- for the runtime's own parts (main thread) ---
  RuntimeHost* host() const { return host_; }
  std::shared_ptr<NativeWindow> window(NativeId id) const;
  std::shared_ptr<NativeWindow> window_of(WebKitWebView* view) const;
  // By the web view's page id (webkit_web_view_get_page_id).
  std::shared_ptr<NativeWindow> window_of_page(guint64 page_id) const;
  std::vector<std::shared_ptr<NativeWindow>> windows() const;
  // Standard menu items that act on the application rather than a window.
  void quit_from_menu();
  const ApplicationInfo& app_info() const { return app_info_; }
  // The application's icon in several sizes, smallest first.
  const std::vector<GObjectPtr<GdkPixbuf>>& app_icons() const { return app_icons_; }
  // The pending activation token, once, unless it went stale.
  std::optional<std::string> take_activation_token() { return pending_token_.take(); }
  // Windows without a theme of their own follow the desktop's preference.
  void follow_desktop_color_scheme();

  // --- Runtime ---
  const PlatformValues& platform() const override { return platform_; }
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
  std::optional<std::string> launch_activation_token() override { return launch_token_; }
  void set_activation_token(std::string token) override;
  void show_notification(const Notification& notification,
                         std::function<void(Status)> done) override;
  Status open_notification_settings() override;
  Status open_with_system(std::string_view target, const std::optional<std::string>& with) override;
  void reveal_item_in_dir(const std::filesystem::path& path,
                          std::function<void(Status)> done) override;

 private:
  static gboolean drain_queue(gpointer self);
  static gboolean on_termination_signal(gpointer self);
  static gboolean on_ready_wait_over(gpointer self);
  // Posts the host's ready event, once.
  void post_ready();
  static void run_task(gpointer task, gpointer self);
  Result<std::shared_ptr<NativeWindow>> find(NativeId id) const;
  WebContext& context_for(const WindowSpec& spec);

  PlatformValues platform_;
  std::thread::id main_thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  RuntimeHost* host_ = nullptr;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> quit_requested_{false};

  std::mutex queue_mutex_;  // guards the three below
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
  bool ended_ = false;

  GThreadPool* pool_ = nullptr;

  std::map<NativeId, std::shared_ptr<NativeWindow>> windows_;
  std::map<std::string, std::unique_ptr<WebContext>> contexts_;
  std::map<NativeId, std::unique_ptr<StatusNotifierTray>> trays_;
  std::unique_ptr<DesktopNotifier> notifier_;
  std::optional<Menu> app_menu_;

  ApplicationInfo app_info_;
  std::vector<GObjectPtr<GdkPixbuf>> app_icons_;
  std::optional<std::string> launch_token_;
  PendingToken pending_token_;
  std::unique_ptr<TrayHostMonitor> tray_hosts_;
  std::unique_ptr<ColorSchemeMonitor> color_scheme_;
  std::vector<guint> signal_sources_;
  guint ready_wait_ = 0;
  bool ready_posted_ = false;
};

}  // namespace qel::fw::gtk
