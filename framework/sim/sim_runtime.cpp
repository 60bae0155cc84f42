/*
 * Simulates the desktop runtime for tests: a task loop run by run, plus an in-memory model of
 * windows, trays, menus, notifications and desktop requests that tests inspect and can make fail.
 * Tasks posted from any thread wait in a queue under mutex_ and run one at a time on the thread
 * that called run; window loads and close requests reach the host through such tasks. Loop state
 * changes increment generation_, and loop_idle reports when no task is queued or running, letting
 * a driver detect progress alongside SimOs's counters. Threads for spawn_task start through SimOs
 * so its live and busy accounting covers them.
 */
#include "qel/fw/sim/sim_runtime.h"

#include <algorithm>

#include "../core/notification_document.h"

namespace qel::fw::sim {

namespace {

// The screen used when no monitors are set: 1920 by 1080, primary.
Monitor default_monitor() {
  Monitor monitor;
  monitor.name = "SIM-1";
  monitor.width = 1920;
  monitor.height = 1080;
  monitor.primary = true;
  return monitor;
}

// Truncates toward zero and clamps non-positive sizes: 800.7 gives 800, -5 gives 0.
uint32_t to_pixels(double value) {
  return value <= 0 ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

// The sim presents itself as a Windows platform with these asset and origin values.
PlatformValues SimRuntime::windows_platform_values() {
  PlatformValues values;
  values.os_name = "windows";
  values.asset_scheme = "http";
  values.asset_host = "qel.localhost";
  values.custom_scheme = "qel";
  values.framework_origins = {"http://qel.localhost", "http://ipc.localhost"};
  return values;
}

// Keeps a reference to os, so the SimOs must outlive this runtime.
SimRuntime::SimRuntime(SimOs& os)
    : os_(os), platform_(windows_platform_values()), monitors_{default_monitor()} {}

SimRuntime::~SimRuntime() = default;

// --- loop -------------------------------------------------------------------------------

const PlatformValues& SimRuntime::platform() const {
  return platform_;
}

void SimRuntime::set_application_info(const ApplicationInfo& info) {
  std::lock_guard<std::mutex> hold(mutex_);
  application_info_ = info;
}

std::optional<ApplicationInfo> SimRuntime::application_info() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return application_info_;
}

// Before run or adopt_main_thread, main_thread_ is a default id that matches no thread, so this is
// false.
bool SimRuntime::is_main_thread() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

void SimRuntime::adopt_main_thread() {
  std::lock_guard<std::mutex> hold(mutex_);
  main_thread_ = std::this_thread::get_id();
}

// Tasks may be posted before run; after the loop has ended the task is dropped and false is
// returned.
bool SimRuntime::post(std::function<void()> task) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (ended_) return false;
  queue_.push_back(std::move(task));
  ++generation_;
  wake_.notify_all();
  return true;
}

// Records the thread and host, then puts ready at the front so it runs before any task posted
// earlier.
int SimRuntime::run(RuntimeHost& host) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    main_thread_ = std::this_thread::get_id();
    host_ = &host;
    started_ = true;
    ++generation_;
    // ready_done_ becomes true only after ready returns.
    queue_.push_front([this] {
      host_->ready();
      std::lock_guard<std::mutex> done(mutex_);
      ready_done_ = true;
      ++generation_;
    });
  }
  // Also when a captured exit unwinds through a task: the loop is over, and
  // whatever was still queued is dropped (breaking the promises of waiters).
  struct Finish {
    SimRuntime& rt;
    // The queue is swapped out under the lock, and the dropped tasks are destroyed only as this
    // destructor finishes, with mutex_ released.
    ~Finish() {
      std::deque<std::function<void()>> dropped;
      {
        std::lock_guard<std::mutex> hold(rt.mutex_);
        rt.ended_ = true;
        rt.executing_ = false;
        rt.host_ = nullptr;
        dropped.swap(rt.queue_);
        ++rt.generation_;
      }
      rt.wake_.notify_all();
    }
  } finish{*this};

  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // quit_ is checked first, so tasks still queued at quit never run.
      wake_.wait(hold, [&] { return quit_ || !queue_.empty(); });
      if (quit_) break;
      task = std::move(queue_.front());
      queue_.pop_front();
      executing_ = true;
      ++generation_;
    }
    // Runs without mutex_, so the task may post, query or change the model.
    task();
    // Captures are destroyed before executing_ clears, so loop_idle cannot report idle while they
    // are still being torn down.
    task = nullptr;
    std::lock_guard<std::mutex> hold(mutex_);
    executing_ = false;
    ++generation_;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // The code from the first quit; if a task unwinds out of the loop, no value is returned but
  // Finish still ends the loop.
  return quit_code_;
}

void SimRuntime::quit(int code) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The first code wins: quit(3) then quit(5) makes run return 3.
  if (!quit_) quit_code_ = code;
  quit_ = true;
  ++generation_;
  wake_.notify_all();
}

void SimRuntime::stop(int code) {
  quit(code);
}

void SimRuntime::spawn_task(std::function<void()> task) {
  // After an exit no new thread starts, and a failed start is ignored.
  if (os_.exited()) return;
  (void)os_.start_tracked_thread(std::move(task));
}

bool SimRuntime::loop_started() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return started_;
}

bool SimRuntime::loop_ended() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}

bool SimRuntime::ready_done() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ready_done_;
}

bool SimRuntime::loop_idle() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // An ended loop also counts as idle.
  return ended_ || (started_ && queue_.empty() && !executing_);
}

uint64_t SimRuntime::generation() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return generation_;
}

// Runs fn with the host on the loop thread and waits up to timeout. Done is shared so the task
// stays valid after a caller that timed out. Returns false before run, after the loop ended, or on
// timeout; a task dropped at loop end never sets done, so its waiter waits out the timeout.
bool SimRuntime::call_host(const std::function<void(RuntimeHost&)>& fn,
                           std::chrono::milliseconds timeout) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  if (!loop_started()) return false;
  auto done = std::make_shared<Done>();
  const bool posted = post([this, fn, done] {
    if (host_ != nullptr) fn(*host_);
    std::lock_guard<std::mutex> hold(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  if (!posted) return false;
  std::unique_lock<std::mutex> hold(done->mutex);
  return done->cv.wait_for(hold, timeout, [&] { return done->done; });
}

// --- inspection ----------------------------------------------------------------------------

WindowState* SimRuntime::find_live_locked(NativeId id) {
  for (WindowState& window : windows_)
    if (window.id == id && !window.destroyed) return &window;
  return nullptr;
}

// Because destroyed windows are skipped, a label can be found again on a newer window.
WindowState* SimRuntime::find_label_locked(std::string_view label) {
  for (WindowState& window : windows_)
    if (window.label == label && !window.destroyed) return &window;
  return nullptr;
}

std::optional<WindowState> SimRuntime::window(std::string_view label) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const WindowState& window : windows_)
    if (window.label == label && !window.destroyed) return window;
  return std::nullopt;
}

// Unlike window(), this also returns destroyed windows.
std::optional<WindowState> SimRuntime::window_by_id(NativeId id) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const WindowState& window : windows_)
    if (window.id == id) return window;
  return std::nullopt;
}

std::vector<WindowState> SimRuntime::windows() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Destroyed windows stay in the list, marked destroyed.
  return windows_;
}

std::vector<TrayState> SimRuntime::trays() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return trays_;
}

std::optional<Menu> SimRuntime::app_menu() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return app_menu_;
}

std::vector<NotificationRecord> SimRuntime::notifications() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return notification_records_;
}

std::vector<OpenRecord> SimRuntime::opened() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_;
}

int SimRuntime::notification_settings_openings() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return settings_openings_;
}

std::vector<std::filesystem::path> SimRuntime::revealed() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return revealed_;
}

// fn runs with mutex_ held, so it must not call any SimRuntime method that takes mutex_.
bool SimRuntime::with_window_model(std::string_view label,
                                   const std::function<void(WindowState&)>& fn) {
  std::lock_guard<std::mutex> hold(mutex_);
  WindowState* window = find_label_locked(label);
  if (window == nullptr) return false;
  fn(*window);
  return true;
}

void SimRuntime::note_tray_menu_opened(NativeId tray) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Counts every tray with that id; an unknown id changes nothing.
  for (TrayState& state : trays_)
    if (state.id == tray) ++state.menu_openings;
}

// --- the desktop's behaviour -------------------------------------------------------------------

void SimRuntime::fail_open_with_system(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_error_ = std::move(error);
}

void SimRuntime::fail_show_notification(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  notification_error_ = std::move(error);
}

void SimRuntime::fail_open_notification_settings(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  settings_error_ = std::move(error);
}

void SimRuntime::fail_create_window(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  create_window_error_ = std::move(error);
}

void SimRuntime::fail_create_tray(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(mutex_);
  create_tray_error_ = std::move(error);
}

void SimRuntime::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard<std::mutex> hold(mutex_);
  monitors_ = std::move(monitors);
}

// index follows notifications_ in show order, matching notifications(). The handler is copied
// under the lock and run on a fresh thread that is joined, so the caller blocks until it returns.
// That thread is not started through SimOs, so its sleeps count as a foreign thread's. Returns
// false for an index out of range or a notification without a handler.
bool SimRuntime::activate_notification(std::size_t index, std::string arguments) {
  std::function<void(std::string_view)> handler;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (index >= notifications_.size()) return false;
    handler = notifications_[index].on_activated;
  }
  if (!handler) return false;
  // The desktop calls back on a thread of its own.
  std::thread desktop([handler = std::move(handler), arguments = std::move(arguments)] {
    try {
      handler(arguments);
    } catch (const ProcessExit&) {
    }
  });
  desktop.join();
  return true;
}

// --- windows and web views -------------------------------------------------------------------

void SimRuntime::go_to(NativeId window, std::string url) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The host is asked with mutex_ released, so it may call back into the runtime.
    if (find_live_locked(window) == nullptr || host_ == nullptr) return;
  }
  if (!host_->navigation_requested(window, url)) return;
  // Liveness is checked again, as the window may have been destroyed during the callback; only an
  // approved URL is recorded.
  std::lock_guard<std::mutex> hold(mutex_);
  if (WindowState* model = find_live_locked(window)) {
    model->current_url = url;
    model->loaded.push_back(std::move(url));
  }
}

Status SimRuntime::create_window(const WindowSpec& spec) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // An injected failure returns before any model is created.
    if (create_window_error_) return fail(*create_window_error_);
    WindowState window;
    window.id = spec.id;
    window.label = spec.config.label;
    window.config = spec.config;
    window.start_url = spec.start_url;
    window.page_scripts = spec.page_scripts;
    window.invoke_key = spec.invoke_key;
    window.icon = spec.icon;
    window.visible = spec.config.visible;
    // Focus is given only to a window that starts visible and asks for focus.
    window.focused = spec.config.visible && spec.config.focus;
    window.geometry.width = to_pixels(spec.config.width);
    window.geometry.height = to_pixels(spec.config.height);
    // The first monitor is treated as the screen.
    const Monitor screen = monitors_.empty() ? default_monitor() : monitors_.front();
    // The given position is used only when both x and y are set; otherwise the window is centred.
    // Example: a 1920 by 1080 screen at 0,0 and an 800 by 600 window give 560,240; a 2000-wide
    // window gives x = -40.
    if (spec.config.x && spec.config.y) {
      window.geometry.x = static_cast<int32_t>(*spec.config.x);
      window.geometry.y = static_cast<int32_t>(*spec.config.y);
    } else {
      window.geometry.x =
          screen.x +
          (static_cast<int32_t>(screen.width) - static_cast<int32_t>(window.geometry.width)) / 2;
      window.geometry.y =
          screen.y +
          (static_cast<int32_t>(screen.height) - static_cast<int32_t>(window.geometry.height)) / 2;
    }
    window.geometry.maximized = spec.config.maximized;
    window.geometry.fullscreen = spec.config.fullscreen;
    window.geometry.decorated = spec.config.decorations;
    window.current_url = "about:blank";
    // Duplicate ids or labels are not checked; lookups return the first live match.
    windows_.push_back(std::move(window));
  }
  // The web view starts loading once the loop gets to it, as a real one does.
  post([this, id = spec.id, url = spec.start_url] { go_to(id, url); });
  return ok();
}

void SimRuntime::destroy_window(NativeId window) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Destroyed windows stay in windows_; an unknown or already destroyed id changes nothing.
  if (WindowState* model = find_live_locked(window)) {
    model->destroyed = true;
    model->visible = false;
    model->focused = false;
  }
}

// Locks mutex_ for the rest of the enclosing scope and returns a kWindowNotFound failure for an
// unknown or destroyed window; it declares hold, so it can appear once per scope.
#define QEL_SIM_WINDOW(model, id)            \
  std::lock_guard<std::mutex> hold(mutex_);  \
  WindowState* model = find_live_locked(id); \
  if (model == nullptr) return fail(std::string(kWindowNotFound))

Status SimRuntime::show_window(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  model->visible = true;
  return ok();
}

Status SimRuntime::hide_window(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  model->visible = false;
  model->focused = false;
  return ok();
}

Status SimRuntime::unminimize_window(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  model->minimized = false;
  return ok();
}

Status SimRuntime::minimize_window(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  model->minimized = true;
  model->focused = false;
  return ok();
}

Status SimRuntime::focus_window(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  model->focused = true;
  // A pending activation token is used by the first successful focus, then cleared.
  if (activation_token_) {
    model->activation_tokens.push_back(std::move(*activation_token_));
    activation_token_.reset();
  }
  return ok();
}

Status SimRuntime::request_close(NativeId window) {
  {
    QEL_SIM_WINDOW(model, window);
    ++model->program_close_requests;
  }
  post([this, window] {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      // The window may have been destroyed before the task ran, in which case the host is not
      // told.
      if (find_live_locked(window) == nullptr || host_ == nullptr) return;
    }
    host_->close_requested(window);
  });
  return ok();
}

Result<bool> SimRuntime::is_visible(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  return model->visible;
}

Status SimRuntime::request_attention(NativeId window, std::optional<AttentionKind> kind) {
  QEL_SIM_WINDOW(model, window);
  model->attention = kind;
  model->attention_log.push_back(kind);
  return ok();
}

Result<WindowGeometry> SimRuntime::geometry(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  // visible and minimized come from the model's own flags, not the stored geometry.
  WindowGeometry geometry = model->geometry;
  geometry.visible = model->visible;
  geometry.minimized = model->minimized;
  return geometry;
}

Status SimRuntime::set_geometry(NativeId window, const WindowGeometry& geometry,
                                WindowStateFlags flags) {
  // Only fields whose flag is set change; minimized cannot be set here.
  QEL_SIM_WINDOW(model, window);
  if (flags & kWindowStateSize) {
    model->geometry.width = geometry.width;
    model->geometry.height = geometry.height;
  }
  if (flags & kWindowStatePosition) {
    model->geometry.x = geometry.x;
    model->geometry.y = geometry.y;
  }
  if (flags & kWindowStateMaximized) model->geometry.maximized = geometry.maximized;
  if (flags & kWindowStateVisible) model->visible = geometry.visible;
  if (flags & kWindowStateDecorations) model->geometry.decorated = geometry.decorated;
  if (flags & kWindowStateFullscreen) model->geometry.fullscreen = geometry.fullscreen;
  return ok();
}

Status SimRuntime::center(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  // Same centring as create_window; centered counts the calls.
  const Monitor screen = monitors_.empty() ? default_monitor() : monitors_.front();
  model->geometry.x =
      screen.x +
      (static_cast<int32_t>(screen.width) - static_cast<int32_t>(model->geometry.width)) / 2;
  model->geometry.y =
      screen.y +
      (static_cast<int32_t>(screen.height) - static_cast<int32_t>(model->geometry.height)) / 2;
  ++model->centered;
  return ok();
}

Result<std::vector<Monitor>> SimRuntime::monitors() {
  std::lock_guard<std::mutex> hold(mutex_);
  return monitors_;
}

Status SimRuntime::navigate(NativeId window, std::string_view url) {
  {
    QEL_SIM_WINDOW(model, window);
    // The request is recorded at once; the load happens later through go_to, so the host may
    // refuse it and leave current_url unchanged.
    model->navigations.emplace_back(url);
  }
  // Like a page's own navigation, it goes through the navigation hook first.
  post([this, window, target = std::string(url)] { go_to(window, target); });
  return ok();
}

Status SimRuntime::reload(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  // Only counted; no page is reloaded.
  ++model->reloads;
  return ok();
}

Status SimRuntime::evaluate_script(NativeId window, std::string_view script) {
  QEL_SIM_WINDOW(model, window);
  // Only recorded; the script does not run.
  model->scripts.emplace_back(script);
  return ok();
}

Result<std::string> SimRuntime::current_url(NativeId window) {
  QEL_SIM_WINDOW(model, window);
  return model->current_url;
}

#undef QEL_SIM_WINDOW

// --- menus, tray, notifications, the desktop -----------------------------------------------------

Status SimRuntime::set_app_menu(const Menu& menu) {
  std::lock_guard<std::mutex> hold(mutex_);
  app_menu_ = menu;
  return ok();
}

Status SimRuntime::create_tray(NativeId tray, const TraySpec& spec) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (create_tray_error_) return fail(*create_tray_error_);
  // Duplicate tray ids are not checked; menu_openings starts at zero.
  trays_.push_back(TrayState{tray, spec, 0});
  return ok();
}

bool SimRuntime::tray_host_available() {
  std::lock_guard<std::mutex> hold(mutex_);
  return tray_host_;
}

void SimRuntime::set_tray_host(bool available) {
  std::lock_guard<std::mutex> hold(mutex_);
  tray_host_ = available;
}

std::optional<std::string> SimRuntime::launch_activation_token() {
  // The names are tried in order; an empty value, or one that read_env_var rejects as not UTF-8,
  // counts as absent.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
    if (std::optional<std::string> token = os_.read_env_var(name); token && !token->empty())
      return token;
  return std::nullopt;
}

void SimRuntime::set_activation_token(std::string token) {
  std::lock_guard<std::mutex> hold(mutex_);
  activation_token_ = std::move(token);
}

void SimRuntime::show_notification(const Notification& notification,
                                   std::function<void(Status)> done) {
  Status shown = show_notification(notification);
  // done is called at once, on the calling thread.
  if (done) done(std::move(shown));
}

Status SimRuntime::show_notification(const Notification& notification) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An injected failure is checked first, then the document must parse; only accepted
  // notifications are recorded.
  if (notification_error_) return fail(*notification_error_);
  // The same reading the real runtime gives the document.
  if (Result<fw::detail::NotificationText> text =
          fw::detail::parse_notification_document(notification.document);
      !text)
    return fail(text.error());
  // Both lists grow together, so an index into notifications() works for activate_notification.
  notification_records_.push_back(NotificationRecord{notification.sender_id, notification.document,
                                                     static_cast<bool>(notification.on_activated)});
  notifications_.push_back(notification);
  return ok();
}

Status SimRuntime::open_notification_settings() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (settings_error_) return fail(*settings_error_);
  ++settings_openings_;
  return ok();
}

Status SimRuntime::open_with_system(std::string_view target,
                                    const std::optional<std::string>& with) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The request is recorded even when an injected failure is returned.
  opened_.push_back(OpenRecord{std::string(target), with});
  if (open_error_) return fail(*open_error_);
  return ok();
}

void SimRuntime::reveal_item_in_dir(const std::filesystem::path& path,
                                    std::function<void(Status)> done) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    revealed_.push_back(path);
  }
  // Always succeeds; done is called at once, on the calling thread.
  if (done) done(ok());
}

}  // namespace qel::fw::sim
