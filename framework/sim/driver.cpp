/*
 * Gives a test control of a simulated program: each Driver builds one SimOs and a SimRuntime bound
 * to it, configures the environment, and installs both through set_os and set_runtime until it is
 * destroyed. start() runs the program body on its own thread, and the event methods hand work to
 * the runtime's main loop through on_main and then wait until the program is idle. advance() moves
 * virtual time in steps, one sleeper deadline at a time. The destructor ends a still-running
 * program, uninstalls the models, and deliberately leaks them if threads may still be touching
 * them.
 */
#include "qel/fw/sim/driver.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace qel::fw::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or `timeout` (real time) runs out.
template <class Predicate>
bool poll_until(std::chrono::milliseconds timeout, Predicate done) {
  // The deadline is fixed once, and the predicate is tested before it, so a zero timeout still
  // gets exactly one check before returning false.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // The 200 µs pause between checks is real time, not the simulated clock.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Returns an empty path when mkdtemp fails, so home_ stays empty and the destructor removes
// nothing.
std::filesystem::path make_temp_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-sim-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, which needs the writable buffer that
  // std::string::data() gives.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  const std::filesystem::path home(pattern);
  ::mkdir((home / "run").c_str(), 0700);
  return home;
}

// Models that threads still use when their driver goes away stay here, still
// reachable, until the process ends.
void keep_alive(std::unique_ptr<SimRuntime> runtime, std::unique_ptr<SimOs> os) {
  // The vector is heap-allocated and never deleted, so it is not destroyed at process exit and the
  // kept models stay valid for any thread still running.
  static std::mutex mutex;
  static auto* kept =
      new std::vector<std::pair<std::unique_ptr<SimRuntime>, std::unique_ptr<SimOs>>>();
  std::lock_guard<std::mutex> hold(mutex);
  kept->emplace_back(std::move(runtime), std::move(os));
}

}  // namespace

// os_ is declared before runtime_, so *os_ already exists when SimRuntime is constructed from it.
Driver::Driver(Options options)
    : options_(std::move(options)),
      os_(std::make_unique<SimOs>()),
      runtime_(std::make_unique<SimRuntime>(*os_)) {
  // The real environment is copied first so that the HOME settings below override it.
  if (options_.inherit_env) os_->inherit_real_env();
  if (options_.temp_home) {
    home_ = make_temp_home();
    os_->set_env("HOME", home_.string());
    os_->set_env("XDG_RUNTIME_DIR", (home_ / "run").string());
    // Inherited values for these are dropped, leaving only HOME and XDG_RUNTIME_DIR pointing
    // anywhere.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
      os_->unset_env(name);
  }
  os_->set_args(options_.args);
  os_->set_echo_stderr(options_.echo_stderr);
  // The hook holds a raw runtime pointer and its own copy of on_exit; the loop is stopped before
  // the test's callback runs.
  os_->set_exit_hook([runtime = runtime_.get(), on_exit = options_.on_exit](int code) {
    runtime->stop(code);
    if (on_exit) on_exit(code);
  });
  // Installed process-wide here; the destructor uninstalls them, runtime first.
  set_os(os_.get());
  set_runtime(runtime_.get());
}

Driver::~Driver() {
  if (main_.joinable()) {
    // Records 0 only if no exit code is set yet, and wakes sleepers so the body can unwind.
    os_->end_process(0);
    if (poll_until(options_.timeout, [&] { return body_finished(); })) {
      main_.join();
    } else {
      // A body that never finishes cannot be joined without blocking forever, so the thread is
      // detached.
      main_.detach();
    }
  }
  // This runs even when start() was never called, so tracked threads that set-up code started are
  // still awaited.
  const bool threads_ended = os_->wait_threads_ended(options_.timeout);
  set_runtime(nullptr);
  set_os(nullptr);
  // Anything still running may use the models, so ownership goes to keep_alive instead of
  // destroying them.
  if (!threads_ended || !body_finished()) {
    // Something still runs on our models; leaking them beats pulling them away.
    real_os().print_to_stderr("qel sim: program threads still running at teardown\n");
    // After the move os_ and runtime_ are null, and the member destructors free nothing.
    keep_alive(std::move(runtime_), std::move(os_));
  }
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

// --- the program ---------------------------------------------------------------------------

void Driver::start(std::function<void()> body) {
  // Both models adopt this thread before the body runs, so it never counts as busy and a process
  // exit unwinds it.
  main_ = std::thread([this, body = std::move(body)] {
    runtime_->adopt_main_thread();
    os_->adopt_main_thread();
    std::optional<std::string> outcome;
    try {
      body();
      // ProcessExit leaves outcome empty, so a set outcome means the body ended some other way.
      outcome = "the program body returned";
    } catch (const ProcessExit&) {
    } catch (const std::exception& error) {
      outcome = std::string("the program body threw: ") + error.what();
    } catch (...) {
      outcome = "the program body threw";
    }
    // outcome_ and body_done_ change under one lock, so body_outcome() never sees a finished body
    // without its outcome.
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    outcome_ = std::move(outcome);
    body_done_ = true;
  });
}

bool Driver::body_finished() const {
  std::lock_guard<std::mutex> hold(outcome_mutex_);
  return body_done_;
}

std::optional<std::string> Driver::body_outcome() const {
  std::lock_guard<std::mutex> hold(outcome_mutex_);
  return outcome_;
}

bool Driver::running() const {
  // True only after start(), while the body runs and no exit is recorded.
  return main_.joinable() && !body_finished() && !os_->exited();
}

bool Driver::wait_ready() {
  // Stops early on an exit or a finished body, then re-reads the state, so a timeout and an exit
  // both give false.
  poll_until(options_.timeout,
             [&] { return runtime_->ready_done() || os_->exited() || body_finished(); });
  return runtime_->ready_done() && !os_->exited();
}

bool Driver::idle_now() const {
  // After an exit, sleepers have been woken to unwind, so idle means every tracked thread has
  // ended, not merely gone to sleep.
  if (os_->exited() || body_finished()) return runtime_->loop_idle() && os_->live_threads() == 0;
  // Generations are sampled before and after the reads; if either changed, the snapshot mixed two
  // states and is not trusted as idle.
  const uint64_t before = os_->generation() + runtime_->generation();
  // A main thread sleeping in virtual time counts as quiet even when no event loop runs.
  const bool main_quiet = (runtime_->loop_idle() && runtime_->loop_started()) || os_->main_asleep();
  const bool quiet = os_->busy_threads() == 0 && main_quiet;
  const uint64_t after = os_->generation() + runtime_->generation();
  return quiet && before == after;
}

bool Driver::wait_idle() {
  return poll_until(options_.timeout, [&] { return idle_now(); });
}

bool Driver::wait_exit() {
  // False when start() was never called or the thread was already joined.
  if (!main_.joinable()) return false;
  if (!poll_until(options_.timeout, [&] { return body_finished(); })) return false;
  main_.join();
  return true;
}

// --- time -----------------------------------------------------------------------------------

bool Driver::advance(Duration by) {
  // Waiting for idle first lets every sleeper register its deadline before the clock moves.
  if (!wait_idle()) return false;
  const Instant target = os_->now() + by;
  for (;;) {
    if (os_->exited()) return wait_idle();
    const std::optional<Instant> next = os_->next_wake();
    // A loop sleeping 45 s from T, with advance(90s): it wakes at T+45, sleeps until T+90, wakes
    // again, then sleeps until T+135, which is past the target, so it ran twice.
    if (!next || *next > target) break;
    os_->set_now(*next);
    if (!wait_idle()) return false;
  }
  // Ends at exactly now + by, even when no sleeper was due.
  os_->set_now(target);
  return wait_idle();
}

bool Driver::wait_sleepers(std::size_t count) {
  return os_->wait_for_sleepers(count, options_.timeout);
}

// --- events ---------------------------------------------------------------------------------

bool Driver::on_main(const std::function<void(RuntimeHost&)>& fn) {
  // Waiting for idle after the handler lets threads and posts it started settle before the test
  // checks results.
  if (!runtime_->call_host(fn, options_.timeout)) return false;
  return wait_idle();
}

namespace {

// Runs `fn` with the live window's id; false when there is none.
bool with_window_id(SimRuntime& runtime, std::string_view label,
                    const std::function<void(NativeId)>& fn) {
  // The window state is a copy, so only the id is used and the model is not held.
  const std::optional<WindowState> window = runtime.window(label);
  if (!window) return false;
  fn(window->id);
  return true;
}

}  // namespace

bool Driver::page_load(std::string_view window, std::string_view url, PageLoadEvent event) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost& host) {
    // Only Started updates the model's address, and it does so before the host sees the event.
    if (event == PageLoadEvent::Started)
      runtime_->with_window_model(window, [&](WindowState& model) { model.current_url = url; });
    found = with_window_id(*runtime_, window, [&](NativeId id) { host.page_load(id, url, event); });
  });
  return ran && found;
}

bool Driver::load_page(std::string_view window, std::string_view url) {
  // Finished is sent only if Started succeeded.
  return page_load(window, url, PageLoadEvent::Started) &&
         page_load(window, url, PageLoadEvent::Finished);
}

bool Driver::title_changed(std::string_view window, std::string_view title) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost& host) {
    found = with_window_id(*runtime_, window, [&](NativeId id) { host.title_changed(id, title); });
  });
  return ran && found;
}

std::optional<bool> Driver::navigate(std::string_view window, std::string_view url) {
  // Stays empty when the window is missing, so callers cannot tell that apart from a loop that did
  // not run.
  std::optional<bool> answer;
  const bool ran = on_main([&](RuntimeHost& host) {
    with_window_id(*runtime_, window, [&](NativeId id) {
      answer = host.navigation_requested(id, url);
      // Only navigations the program allows reach current_url and loaded.
      if (*answer) {
        runtime_->with_window_model(window, [&](WindowState& model) {
          model.current_url = url;
          model.loaded.emplace_back(url);
        });
      }
    });
  });
  if (!ran) return std::nullopt;
  return answer;
}

bool Driver::new_window(std::string_view window, std::string_view url, NewWindowFeatures features) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost& host) {
    found = with_window_id(*runtime_, window,
                           [&](NativeId id) { host.new_window_requested(id, url, features); });
  });
  return ran && found;
}

std::optional<std::filesystem::path> Driver::download(std::string_view window, std::string_view url,
                                                      const std::filesystem::path& proposed) {
  std::optional<std::filesystem::path> destination;
  // The on_main result is ignored; destination stays empty when the loop did not run, the window
  // is missing, or the program cancelled.
  on_main([&](RuntimeHost& host) {
    with_window_id(*runtime_, window,
                   [&](NativeId id) { destination = host.download_requested(id, url, proposed); });
  });
  return destination;
}

bool Driver::download_finished(std::string_view window, std::string_view url,
                               std::optional<std::filesystem::path> path, bool success) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost& host) {
    found = with_window_id(*runtime_, window,
                           [&](NativeId id) { host.download_finished(id, url, path, success); });
  });
  return ran && found;
}

std::optional<InvokeResponse> Driver::invoke(const IpcCall& call) {
  // The reply callback shares ownership of Answer, so a reply arriving after invoke returns writes
  // to live memory but is not reported.
  struct Answer {
    std::mutex mutex;
    std::optional<InvokeResponse> response;
  };
  auto answer = std::make_shared<Answer>();
  on_main([&](RuntimeHost& host) {
    const std::optional<WindowState> window = runtime_->window(call.window);
    if (!window) return;
    IpcMessage message;
    message.command = call.command;
    message.payload = call.payload;
    message.invoke_key = call.invoke_key.value_or(window->invoke_key);
    message.sender = call.origin;
    message.window_label = call.window;
    // The web view label is taken to be the window's label.
    message.webview_label = call.window;
    host.ipc(window->id, std::move(message), [answer](InvokeResponse response) {
      std::lock_guard<std::mutex> hold(answer->mutex);
      answer->response = std::move(response);
    });
  });
  std::lock_guard<std::mutex> hold(answer->mutex);
  return answer->response;
}

std::string Driver::invoke_key(std::string_view window) const {
  const std::optional<WindowState> state = runtime_->window(window);
  return state ? state->invoke_key : std::string();
}

AssetResponse Driver::fetch_asset(std::string_view path) {
  AssetResponse response;
  // Status 0 is what the caller gets when the loop did not run.
  response.status = 0;
  on_main([&](RuntimeHost& host) { response = host.asset_request(path); });
  return response;
}

// --- the user and the desktop
// ---------------------------------------------------------------------

bool Driver::close(std::string_view window) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost& host) {
    found = with_window_id(*runtime_, window, [&](NativeId id) { host.close_requested(id); });
  });
  return ran && found;
}

bool Driver::minimize(std::string_view window) {
  bool found = false;
  const bool ran = on_main([&](RuntimeHost&) {
    // Only the model changes; the host is not told of the minimize.
    found = runtime_->with_window_model(window, [](WindowState& model) {
      model.minimized = true;
      model.focused = false;
    });
  });
  return ran && found;
}

bool Driver::menu(std::string_view item_id) {
  return on_main([&](RuntimeHost& host) { host.menu_event(item_id); });
}

bool Driver::quit() {
  return on_main([](RuntimeHost& host) { host.quit_requested(); });
}

bool Driver::tray_menu(std::string_view item_id, std::size_t tray) {
  // The tray list is a snapshot, so trays[tray] stays valid inside the handler the lambda captures
  // it for.
  const std::vector<TrayState> trays = runtime_->trays();
  if (tray >= trays.size()) return false;
  return on_main([&](RuntimeHost& host) { host.tray_menu_event(trays[tray].id, item_id); });
}

bool Driver::tray_event(const TrayIconEvent& event, std::size_t tray) {
  const std::vector<TrayState> trays = runtime_->trays();
  if (tray >= trays.size()) return false;
  TrayIconEvent sent = event;
  if (sent.id.empty()) sent.id = trays[tray].spec.id;
  // Only a release opens the menu, and only for the button the spec enables: a right Up click with
  // show_menu_on_right_click set counts one opening before the event goes out.
  const bool released = sent.kind == TrayIconEventKind::Click && sent.state == MouseButtonState::Up;
  const TraySpec& spec = trays[tray].spec;
  const bool opens_menu = released && spec.menu &&
                          ((sent.button == MouseButton::Left && spec.show_menu_on_left_click) ||
                           (sent.button == MouseButton::Right && spec.show_menu_on_right_click));
  if (opens_menu) runtime_->note_tray_menu_opened(trays[tray].id);
  return on_main([&](RuntimeHost& host) { host.tray_icon_event(trays[tray].id, sent); });
}

bool Driver::tray_click(MouseButton button) {
  TrayIconEvent press;
  press.kind = TrayIconEventKind::Click;
  press.button = button;
  press.state = MouseButtonState::Down;
  TrayIconEvent release = press;
  release.state = MouseButtonState::Up;
  // Always targets tray 0; the release is not sent if the press failed.
  return tray_event(press) && tray_event(release);
}

bool Driver::activate_notification(std::size_t index, std::string arguments) {
  // The handler thread is joined inside the runtime, then the wait lets any work it posted finish.
  if (!runtime_->activate_notification(index, std::move(arguments))) return false;
  return wait_idle();
}

}  // namespace qel::fw::sim
