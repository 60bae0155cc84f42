// GtkRuntime (runtime.h) on GTK 3 and WebKitGTK 4.1: the main loop and posting to it, the worker
// pool, the windows, web contexts and tray icons it keeps by id, and the ends of a run (quit, the
// termination signals).

#include "runtime.h"

#include <glib-unix.h>
#include <signal.h>
#include <stdlib.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <string_view>

#include "native_window.h"
#include "notifications.h"
#include "page_scripts.h"
#include "qel/fw/gtk/gtk_runtime.h"
#include "qel/fw/os.h"
#include "qel/fw/paths.h"
#include "qel/fw/plugins.h"
#include "tray.h"
#include "web_context.h"

namespace qel::fw::gtk {

namespace {

constexpr gint kWorkerThreads = 4;
// Servers scale the picture down to what they show.
constexpr int kNotificationImageSize = 128;

}  // namespace

void guarded(const char* where, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    fatal_error(std::string("unexpected failure in ") + where + ": " + error.what());
  } catch (...) {
    fatal_error(std::string("unexpected failure in ") + where);
  }
}

PlatformValues linux_platform_values() {
  PlatformValues values;
  values.os_name = "linux";
  values.asset_scheme = "qel";
  values.asset_host = "localhost";
  values.custom_scheme = "qel";
  values.framework_origins = {values.asset_scheme + "://" + values.asset_host,
                              std::string(kCommandScheme) + "://" + std::string(kCommandHost)};
  // WebKit writes a download to "<name>.wkdownload" and renames it when done.
  values.download_name_max_bytes = NAME_MAX - std::string_view(".wkdownload").size();
  return values;
}

Result<std::unique_ptr<Runtime>> create_runtime(std::string_view program_name) {
  if (!program_name.empty()) {
    // Before GDK opens the display, so its own windows carry the name too.
    const std::string name(program_name);
    g_set_prgname(name.c_str());
    gdk_set_program_class(name.c_str());
  }
  // Read before GDK takes DESKTOP_STARTUP_ID out of the environment; GDK 3
  // does not read XDG_ACTIVATION_TOKEN, and no child may inherit it.
  std::optional<std::string> launch_token;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(name);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr) && !launch_token)
      launch_token = value;
  }
  const bool wayland_token = g_getenv("XDG_ACTIVATION_TOKEN") != nullptr && launch_token;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
  auto runtime = std::make_unique<GtkRuntime>(launch_token);
  // The first window's presentation then uses it, as a second launch's does.
  if (wayland_token) runtime->set_activation_token(*launch_token);
  return std::unique_ptr<Runtime>(std::move(runtime));
}

GtkRuntime::GtkRuntime(std::optional<std::string> launch_token)
    : platform_(linux_platform_values()),
      main_thread_(std::this_thread::get_id()),
      context_(g_main_context_default()),
      launch_token_(std::move(launch_token)) {
  pool_ = g_thread_pool_new(&run_task, this, kWorkerThreads, FALSE, nullptr);
}

gboolean GtkRuntime::on_termination_signal(gpointer data) {
  auto* self = static_cast<GtkRuntime*>(data);
  guarded("termination signal", [&] {
    if (self->host_ != nullptr) self->host_->quit_requested();
  });
  return G_SOURCE_CONTINUE;
}

void GtkRuntime::set_application_info(const ApplicationInfo& info) {
  app_info_ = info;
  app_icons_ = decode_icons(info.icons);
  adopt_application_identity(info);
  // Asked now, while the application is built, so the answer is in when
  // setup decides whether a hidden window could be shown again.
  (void)tray_host_available();
}

void GtkRuntime::set_activation_token(std::string token) {
  pending_token_.set(std::move(token));
}

void GtkRuntime::follow_desktop_color_scheme() {
  if (color_scheme_) return;
  color_scheme_ = std::make_unique<ColorSchemeMonitor>([](ColorScheme scheme) {
    // WebKit derives the pages' prefers-color-scheme from the same setting.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 scheme == ColorScheme::Dark, nullptr);
  });
}

bool GtkRuntime::tray_host_available() {
  if (!tray_hosts_) tray_hosts_ = std::make_unique<TrayHostMonitor>();
  return tray_hosts_->available();
}

GtkRuntime::~GtkRuntime() {
  for (guint source : signal_sources_) g_source_remove(source);
  color_scheme_.reset();
  tray_hosts_.reset();
  trays_.clear();
  for (auto& [id, window] : windows_) window->close();
  windows_.clear();
  contexts_.clear();
  if (pool_ != nullptr) g_thread_pool_free(pool_, FALSE, TRUE);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

// --- loop ------------------------------------------------------------------------

bool GtkRuntime::is_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

bool GtkRuntime::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(queue_mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  if (!drain_scheduled_) {
    drain_scheduled_ = true;
    // One source drains whatever is queued by the time it runs.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &drain_queue, this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  return true;
}

gboolean GtkRuntime::drain_queue(gpointer data) {
  auto* self = static_cast<GtkRuntime*>(data);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> hold(self->queue_mutex_);
    batch.swap(self->queue_);
    self->drain_scheduled_ = false;
  }
  for (std::function<void()>& task : batch) guarded("posted task", task);
  return G_SOURCE_REMOVE;
}

int GtkRuntime::run(RuntimeHost& host) {
  host_ = &host;
  loop_ = g_main_loop_new(context_, FALSE);
  // Logging out, a service manager's stop, Ctrl+C: the loop ends in order, so
  // the plugins save and clean up as on any exit. Before the loop runs (a
  // second launch handing over) the signals keep their default action.
  for (int number : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(number, &on_termination_signal, this));
  // Setup learns from the tray host's first answer whether a hidden window
  // could be shown again; a bus that keeps it waiting delays the start by the
  // watcher's timeout at most.
  if (tray_hosts_) {
    ready_wait_ = g_timeout_add(TrayHostMonitor::kTimeoutMs, &on_ready_wait_over, this);
    tray_hosts_->when_known([this] { post_ready(); });
  } else {
    post_ready();
  }
  if (!quit_requested_.load()) g_main_loop_run(loop_);
  if (ready_wait_ != 0) g_source_remove(std::exchange(ready_wait_, 0));
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> hold(queue_mutex_);
    ended_ = true;
    dropped.swap(queue_);
  }
  // Dropping the tasks breaks the promises of whoever waits for them.
  dropped.clear();
  // Nothing is left to end in order: the signals get their default action back.
  for (guint source : signal_sources_) g_source_remove(source);
  signal_sources_.clear();
  host_ = nullptr;
  return exit_code_.load();
}

void GtkRuntime::post_ready() {
  if (std::exchange(ready_posted_, true)) return;
  if (ready_wait_ != 0) g_source_remove(std::exchange(ready_wait_, 0));
  (void)post([this] {
    if (host_ != nullptr) host_->ready();
  });
}

gboolean GtkRuntime::on_ready_wait_over(gpointer data) {
  auto* self = static_cast<GtkRuntime*>(data);
  self->ready_wait_ = 0;
  self->post_ready();
  return G_SOURCE_REMOVE;
}

void GtkRuntime::quit(int code) {
  exit_code_.store(code);
  quit_requested_.store(true);
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

void GtkRuntime::run_task(gpointer task, gpointer) {
  std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(task));
  guarded("task", *job);
}

void GtkRuntime::spawn_task(std::function<void()> task) {
  g_thread_pool_push(pool_, new std::function<void()>(std::move(task)), nullptr);
}

void GtkRuntime::quit_from_menu() {
  // The application's own quit: it ends, rather than each window closing
  // (which a resident application turns into hiding).
  if (host_ != nullptr) host_->quit_requested();
}

// --- windows -----------------------------------------------------------------------

std::shared_ptr<NativeWindow> GtkRuntime::window(NativeId id) const {
  const auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<NativeWindow> GtkRuntime::window_of(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  for (const auto& [id, window] : windows_)
    if (window->web_view() == view) return window;
  return nullptr;
}

std::shared_ptr<NativeWindow> GtkRuntime::window_of_page(guint64 page_id) const {
  for (const auto& [id, window] : windows_)
    if (WebKitWebView* view = window->web_view();
        view != nullptr && webkit_web_view_get_page_id(view) == page_id)
      return window;
  return nullptr;
}

std::vector<std::shared_ptr<NativeWindow>> GtkRuntime::windows() const {
  std::vector<std::shared_ptr<NativeWindow>> all;
  for (const auto& [id, window] : windows_) all.push_back(window);
  return all;
}

Result<std::shared_ptr<NativeWindow>> GtkRuntime::find(NativeId id) const {
  std::shared_ptr<NativeWindow> found = window(id);
  if (!found) return fail(std::string(kWindowNotFound));
  return found;
}

WebContext& GtkRuntime::context_for(const WindowSpec& spec) {
  const WindowConfig& config = spec.config;
  const PathResolver paths(spec.app_identifier);
  Profile profile;
  profile.ephemeral = config.incognito;
  if (!profile.ephemeral) {
    if (config.data_directory) {
      profile.data_dir = *config.data_directory;
      profile.cache_dir = *config.data_directory / "cache";
    } else {
      profile.data_dir = paths.app_data_dir().value_or(std::filesystem::path());
      profile.cache_dir = paths.app_cache_dir().value_or(std::filesystem::path());
    }
  }
  if (config.proxy_url) profile.proxy = config.proxy_url->href();
  profile.download_dir = paths.download_dir().value_or(std::filesystem::path());

  const std::string key = profile.key();
  auto found = contexts_.find(key);
  if (found == contexts_.end())
    found = contexts_.emplace(key, std::make_unique<WebContext>(*this, std::move(profile))).first;
  return *found->second;
}

Status GtkRuntime::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.id) != 0) return fail("window id in use");
  WebContext& web_context = context_for(spec);
  GtkWindow* parent = nullptr;
  if (spec.config.parent)
    for (const auto& [id, window] : windows_)
      if (window->label() == *spec.config.parent) parent = window->gtk_window();

  auto window = std::make_shared<NativeWindow>(*this, spec);
  // In the table before it loads, so the hooks find it.
  windows_[spec.id] = window;
  if (Status opened = window->open(web_context, app_menu_, parent); !opened) {
    windows_.erase(spec.id);
    window->close();
    return opened;
  }
  return ok();
}

void GtkRuntime::destroy_window(NativeId id) {
  const auto found = windows_.find(id);
  if (found == windows_.end()) return;
  std::shared_ptr<NativeWindow> window = std::move(found->second);
  windows_.erase(found);
  window->close();
  // The object may be in one of its own callbacks: it goes once they are over.
  (void)post([window = std::move(window)]() mutable { window.reset(); });
}

Status GtkRuntime::show_window(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->show();
  return ok();
}

Status GtkRuntime::hide_window(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->hide();
  return ok();
}

Status GtkRuntime::unminimize_window(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->unminimize();
  return ok();
}

Status GtkRuntime::minimize_window(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->minimize();
  return ok();
}

Status GtkRuntime::focus_window(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->focus();
  return ok();
}

Status GtkRuntime::request_close(NativeId id) {
  QEL_TRY(find(id));
  // As a user's close: the host hears of it from the loop, not from inside
  // the caller.
  (void)post([this, id] {
    if (host_ != nullptr && window(id)) host_->close_requested(id);
  });
  return ok();
}

Result<bool> GtkRuntime::is_visible(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  return window->visible();
}

Status GtkRuntime::request_attention(NativeId id, std::optional<AttentionKind> kind) {
  QEL_TRY_ASSIGN(auto window, find(id));
  // The urgency hint has one strength; both kinds set it.
  window->set_attention(kind.has_value());
  return ok();
}

Result<WindowGeometry> GtkRuntime::geometry(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  return window->geometry();
}

Status GtkRuntime::set_geometry(NativeId id, const WindowGeometry& geometry,
                                WindowStateFlags flags) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->set_geometry(geometry, flags);
  return ok();
}

Status GtkRuntime::center(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->center();
  return ok();
}

Result<std::vector<Monitor>> GtkRuntime::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display");
  std::vector<Monitor> all;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    Monitor entry;
    const char* model = gdk_monitor_get_model(monitor);
    entry.name = model != nullptr ? model : "monitor " + std::to_string(i);
    entry.x = area.x;
    entry.y = area.y;
    entry.width = static_cast<uint32_t>(std::max(0, area.width));
    entry.height = static_cast<uint32_t>(std::max(0, area.height));
    entry.scale = gdk_monitor_get_scale_factor(monitor);
    entry.primary = gdk_monitor_is_primary(monitor);
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    entry.work_x = work.x;
    entry.work_y = work.y;
    entry.work_width = static_cast<uint32_t>(std::max(0, work.width));
    entry.work_height = static_cast<uint32_t>(std::max(0, work.height));
    all.push_back(std::move(entry));
  }
  return all;
}

Status GtkRuntime::navigate(NativeId id, std::string_view url) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->navigate(url);
  return ok();
}

Status GtkRuntime::reload(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->reload();
  return ok();
}

Status GtkRuntime::evaluate_script(NativeId id, std::string_view script) {
  QEL_TRY_ASSIGN(auto window, find(id));
  window->evaluate(script);
  return ok();
}

Result<std::string> GtkRuntime::current_url(NativeId id) {
  QEL_TRY_ASSIGN(auto window, find(id));
  return window->url();
}

// --- menus, tray, notifications, the desktop ----------------------------------------

Status GtkRuntime::set_app_menu(const Menu& menu) {
  app_menu_ = menu;
  for (const auto& [id, window] : windows_) window->set_menu(menu);
  return ok();
}

Status GtkRuntime::create_tray(NativeId id, const TraySpec& spec) {
  if (trays_.count(id) != 0) return fail("tray id in use");
  // Known before the first close, which depends on it.
  (void)tray_host_available();
  auto tray = std::make_unique<StatusNotifierTray>(*this, id, spec);
  QEL_TRY(tray->start());
  trays_[id] = std::move(tray);
  return ok();
}

void GtkRuntime::show_notification(const Notification& notification,
                                   std::function<void(Status)> done) {
  if (!notifier_) {
    NotifierIdentity identity;
    if (icon_installed(app_info_.identifier))
      identity.icon_name = app_info_.identifier;
    else
      identity.image = icon_at_size(app_icons_, kNotificationImageSize);
    notifier_ = std::make_unique<DesktopNotifier>(
        std::move(identity), [this](std::string token) { set_activation_token(std::move(token)); });
  }
  notifier_->show(notification, std::move(done));
}

Status GtkRuntime::open_notification_settings() {
  return launch_notification_settings();
}

Status GtkRuntime::open_with_system(std::string_view target,
                                    const std::optional<std::string>& with) {
  // The launched handler gets a startup id (or activation token) to come forward with.
  GObjectPtr<GdkAppLaunchContext> launch = GObjectPtr<GdkAppLaunchContext>::adopt(
      gdk_display_get_app_launch_context(gdk_display_get_default()));
  return gio_open_uri(target, with, G_APP_LAUNCH_CONTEXT(launch.get()));
}

void GtkRuntime::reveal_item_in_dir(const std::filesystem::path& path,
                                    std::function<void(Status)> done) {
  gio_reveal_item_in_dir(path, std::move(done));
}

}  // namespace qel::fw::gtk
