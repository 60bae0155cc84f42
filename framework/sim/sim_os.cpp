/*
 * Simulates the operating-system layer for tests: environment, arguments, directories, a virtual
 * clock, thread accounting and process exit, all kept in one shared state behind a single mutex.
 * Threads started through track count as live and busy. sleep_for parks a thread on the virtual
 * clock until set_now moves time past its deadline, and marks it not busy meanwhile, so a driver
 * can tell when every known thread is waiting. Clock, sleeper, thread and exit changes bump a
 * generation counter and wake the condition variable that wait_for_sleepers and wait_threads_ended
 * wait on. After end_process records a code, tracked threads unwind from sleep by throwing
 * ProcessExit, and file calls pass through to real_os().
 */
#include "qel/fw/sim/sim_os.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "qel/base/utf8.h"

// The real process environment, read only by inherit_real_env.
extern char** environ;

namespace qel::fw::sim {

namespace {

// Threads the sim started (and the main thread) unwind on a process exit;
// any other thread just stops sleeping.
thread_local bool t_unwinds_on_exit = false;

}  // namespace

// Held by shared_ptr so tracked thread bodies and the thread-local foreign-end hook can still
// reach it after the SimOs itself is gone.
struct detail::SimOsState {
  std::mutex mutex;
  std::condition_variable changed;

  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::string, std::less<>> env;
  std::vector<std::string> args{"qel-sim"};
  // When nullopt, current_dir() and current_exe() fall back to the real OS.
  std::optional<std::filesystem::path> current_dir;
  std::optional<std::filesystem::path> current_exe;
  // When set, the matching spawn call fails with this text before counting a thread.
  std::optional<std::string> spawn_with_stack_error;
  std::optional<std::string> spawn_error;
  bool echo_stderr = false;
  // Called outside the mutex, and only on the first exit.
  std::function<void(int)> exit_hook;

  // The virtual clock starts 24 hours past Instant's zero and only moves through set_now.
  Instant now = Instant(std::chrono::hours(24));
  struct Sleeper {
    Instant deadline;
    bool woken = false;
  };
  // One entry per sleeping thread; woken is set by set_now before the sleeper itself runs again.
  std::map<std::thread::id, Sleeper> sleepers;
  // Known threads that run: tracked threads not asleep, woken foreign sleepers.
  std::map<std::thread::id, bool> running_foreign;
  // Threads known to be running: tracked threads not asleep, sleepers already woken, and foreign
  // threads in running_foreign; the main thread is never counted.
  std::size_t busy = 0;
  // Tracked threads whose job has not yet ended, counting ones that have not started.
  std::size_t live = 0;
  std::thread::id main_thread;
  // Lets observers tell that something changed between two reads.
  uint64_t generation = 0;

  // Set once, by the first end_process.
  std::optional<int> exit_code;
  std::string stderr_text;

  // Callers hold the mutex, so generation and the notification move together.
  void bump() {
    ++generation;
    changed.notify_all();
  }
};

namespace {

// Ends a foreign thread's "running" mark when the thread goes away.
struct ForeignThreadEnd {
  ForeignThreadEnd() = default;
  ForeignThreadEnd(const ForeignThreadEnd&) = delete;
  ForeignThreadEnd& operator=(const ForeignThreadEnd&) = delete;
  // Runs at thread exit for any thread whose copy of the thread-local object was built.
  ~ForeignThreadEnd();
};

}  // namespace

SimOs::SimOs() : state_(std::make_shared<detail::SimOsState>()) {}

SimOs::~SimOs() = default;

// --- set-up ----------------------------------------------------------------------------

void SimOs::set_env(std::string name, std::string value) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->env[std::move(name)] = std::move(value);
}

void SimOs::unset_env(std::string_view name) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // Removing an absent name does nothing.
  if (auto found = state_->env.find(name); found != state_->env.end()) state_->env.erase(found);
}

void SimOs::inherit_real_env() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  // Entries without '=' or with an empty name are skipped; the value is everything after the first
  // '=', so "A=b=c" sets A to "b=c", overwriting any earlier value.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    state_->env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
}

void SimOs::set_args(std::vector<std::string> args) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->args = std::move(args);
}

void SimOs::set_current_dir(std::filesystem::path dir) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->current_dir = std::move(dir);
}

void SimOs::set_current_exe(std::filesystem::path exe) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->current_exe = std::move(exe);
}

// Passing nullopt clears the injected failure.
void SimOs::fail_spawn_thread_with_stack(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->spawn_with_stack_error = std::move(error);
}

void SimOs::fail_spawn_thread(std::optional<std::string> error) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->spawn_error = std::move(error);
}

void SimOs::set_echo_stderr(bool on) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->echo_stderr = on;
}

void SimOs::set_exit_hook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->exit_hook = std::move(hook);
}

// The main thread unwinds on exit like tracked threads, but sleep_for never counts it as busy.
void SimOs::adopt_main_thread() {
  t_unwinds_on_exit = true;
  std::lock_guard<std::mutex> hold(state_->mutex);
  state_->main_thread = std::this_thread::get_id();
}

// --- virtual time --------------------------------------------------------------------------

Instant SimOs::now() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->now;
}

// Time never moves backwards, yet due sleepers are still checked, so a past value only wakes what
// is already due. Example: now 10s, a deadline of 15s, set_now(20s) marks that sleeper woken and
// busy.
void SimOs::set_now(Instant when) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  detail::SimOsState& state = *state_;
  if (when > state.now) state.now = when;
  for (auto& [id, sleeper] : state.sleepers) {
    if (sleeper.woken || sleeper.deadline > state.now) continue;
    // Busy from the moment it is due, so that nobody sees a gap before it runs.
    sleeper.woken = true;
    if (id != state.main_thread) ++state.busy;
  }
  // Bumps even when no sleeper was due.
  state.bump();
}

// Earliest deadline among sleepers not yet woken; nullopt when none wait.
std::optional<Instant> SimOs::next_wake() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  std::optional<Instant> next;
  for (const auto& [id, sleeper] : state_->sleepers)
    if (!sleeper.woken && (!next || sleeper.deadline < *next)) next = sleeper.deadline;
  return next;
}

std::size_t SimOs::sleeper_count() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->sleepers.begin(), state_->sleepers.end(),
                                                [](const auto& s) { return !s.second.woken; }));
}

// True only while the main thread has a sleeper entry that set_now has not yet woken.
bool SimOs::main_asleep() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  const auto found = state_->sleepers.find(state_->main_thread);
  return found != state_->sleepers.end() && !found->second.woken;
}

// Returns false on timeout; the predicate is rechecked on each bump and counts only unwoken
// sleepers.
bool SimOs::wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(state_->mutex);
  return state_->changed.wait_for(hold, timeout, [&] {
    const auto asleep = std::count_if(state_->sleepers.begin(), state_->sleepers.end(),
                                      [](const auto& s) { return !s.second.woken; });
    return static_cast<std::size_t>(asleep) >= count;
  });
}

// --- threads ---------------------------------------------------------------------------

std::size_t SimOs::busy_threads() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->busy;
}

std::size_t SimOs::live_threads() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->live;
}

// Returns false if live is still above zero when the timeout passes.
bool SimOs::wait_threads_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(state_->mutex);
  return state_->changed.wait_for(hold, timeout, [&] { return state_->live == 0; });
}

uint64_t SimOs::generation() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->generation;
}

// Counts the thread as live and busy from now on (before it even starts), and
// as gone when its job ends or unwinds.
std::function<void()> SimOs::track(std::function<void()> job) {
  {
    // Counted here, on the spawning thread, so a driver never sees the count dip between spawn and
    // start.
    std::lock_guard<std::mutex> hold(state_->mutex);
    ++state_->live;
    ++state_->busy;
    state_->bump();
  }
  // Capturing the shared_ptr keeps the state alive for the thread even if the SimOs is destroyed
  // first.
  return [state = state_, job = std::move(job)] {
    // The destructor returns the counts whether the job returns or ends with ProcessExit.
    struct End {
      std::shared_ptr<detail::SimOsState> state;
      ~End() {
        std::lock_guard<std::mutex> hold(state->mutex);
        --state->live;
        --state->busy;
        state->bump();
      }
    } end{state};
    // Set on the new thread itself, so its sleeps throw ProcessExit once an exit is recorded.
    t_unwinds_on_exit = true;
    try {
      job();
    } catch (const ProcessExit&) {
      // The process ended; this thread ends with it.
    }
  };
}

namespace {

// Undoes track when the thread never started; the wrapper's End only runs inside a started thread.
void untrack_failed_start(detail::SimOsState& state) {
  std::lock_guard<std::mutex> hold(state.mutex);
  --state.live;
  --state.busy;
  state.bump();
}

}  // namespace

// Has no injected-failure check, unlike spawn_thread and spawn_thread_with_stack.
Status SimOs::start_tracked_thread(std::function<void()> job) {
  std::function<void()> tracked = track(std::move(job));
  if (Status started = real_os().spawn_thread(std::move(tracked)); !started) {
    untrack_failed_start(*state_);
    return started;
  }
  return ok();
}

Result<std::unique_ptr<JoinHandle>> SimOs::spawn_thread_with_stack(std::string name,
                                                                   std::size_t stack_bytes,
                                                                   std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    // An injected failure returns before anything is counted.
    if (state_->spawn_with_stack_error) return fail(*state_->spawn_with_stack_error);
  }
  std::function<void()> tracked = track(std::move(job));
  auto handle = real_os().spawn_thread_with_stack(std::move(name), stack_bytes, std::move(tracked));
  if (!handle) untrack_failed_start(*state_);
  return handle;
}

Status SimOs::spawn_thread(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->spawn_error) return fail(*state_->spawn_error);
  }
  return start_tracked_thread(std::move(job));
}

namespace {

// Weak, so a foreign thread outliving the state neither keeps it alive nor touches it once
// destroyed.
thread_local std::weak_ptr<detail::SimOsState> t_foreign_state;
thread_local ForeignThreadEnd t_foreign_end;

// Only a foreign thread currently marked running holds a busy count to give back.
ForeignThreadEnd::~ForeignThreadEnd() {
  std::shared_ptr<detail::SimOsState> state = t_foreign_state.lock();
  if (!state) return;
  std::lock_guard<std::mutex> hold(state->mutex);
  auto found = state->running_foreign.find(std::this_thread::get_id());
  if (found == state->running_foreign.end()) return;
  state->running_foreign.erase(found);
  --state->busy;
  state->bump();
}

}  // namespace

void SimOs::sleep_for(uint64_t seconds, uint32_t nanoseconds) {
  // Seconds are capped at 100 years of 365 days before the conversion, bounding very large
  // requests.
  constexpr uint64_t kLongest = 100ULL * 365 * 24 * 3600;
  const Duration length = std::chrono::duration_cast<Duration>(
      std::chrono::seconds(std::min(seconds, kLongest)) + std::chrono::nanoseconds(nanoseconds));
  const std::thread::id me = std::this_thread::get_id();
  // True for threads started through track and for the adopted main thread.
  const bool tracked = t_unwinds_on_exit;

  std::unique_lock<std::mutex> hold(state_->mutex);
  detail::SimOsState& state = *state_;
  // After an exit, tracked threads unwind at once; other threads sleep one real millisecond and
  // return, so their loops keep polling without spinning.
  if (state.exit_code) {
    hold.unlock();
    if (tracked) throw ProcessExit{*state.exit_code};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  // A zero-length sleep neither registers a sleeper nor changes busy.
  if (length == Duration::zero()) return;

  const bool is_main = me == state.main_thread;
  // A non-main thread gives up its busy count; a foreign thread on its first sleep has none, so it
  // gets the thread-exit hook instead.
  if (!is_main) {
    if (tracked) {
      --state.busy;
    } else if (auto found = state.running_foreign.find(me); found != state.running_foreign.end()) {
      state.running_foreign.erase(found);
      --state.busy;
    } else {
      // First sleep of a thread the sim did not start: watch for its end.
      t_foreign_state = state_;
      (void)&t_foreign_end;
    }
  }
  // The deadline is relative to virtual time, not wall time.
  state.sleepers[me] = detail::SimOsState::Sleeper{state.now + length, false};
  state.bump();
  state.changed.wait(hold, [&] { return state.sleepers[me].woken || state.exit_code.has_value(); });
  // set_now already counted a clock-woken sleeper as busy, so only an exit wake-up adds the count
  // here.
  const bool woken = state.sleepers[me].woken;
  state.sleepers.erase(me);
  if (!woken && !is_main) ++state.busy;  // woken by the exit, not by the clock
  // A foreign thread counts as running from here until its next sleep or its exit.
  if (!is_main && !tracked) state.running_foreign[me] = true;
  state.bump();
  // A tracked thread unwinds even when the clock woke it, if an exit was recorded meanwhile.
  if (state.exit_code && tracked) {
    const int code = *state.exit_code;
    hold.unlock();
    throw ProcessExit{code};
  }
}

Instant SimOs::monotonic_now() {
  // Monotonic time is the same virtual clock.
  return now();
}

// --- environment and files ---------------------------------------------------------------

std::optional<std::string> SimOs::read_env_var(std::string_view name) {
  // Values that are not well-formed UTF-8 read as absent here, while read_env_var_os returns them
  // as they are.
  std::optional<std::string> value = read_env_var_os(name);
  if (value && !is_well_formed_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> SimOs::read_env_var_os(std::string_view name) {
  std::lock_guard<std::mutex> hold(state_->mutex);
  const auto found = state_->env.find(name);
  if (found == state_->env.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> SimOs::command_line_args() {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->args;
}

std::filesystem::path SimOs::current_dir() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->current_dir) return *state_->current_dir;
  }
  return real_os().current_dir();
}

std::filesystem::path SimOs::current_exe() {
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    if (state_->current_exe) return *state_->current_exe;
  }
  return real_os().current_exe();
}

Status SimOs::make_dirs(const std::filesystem::path& dir) {
  return real_os().make_dirs(dir);
}

Result<std::unique_ptr<AppendFile>> SimOs::open_for_append(const std::filesystem::path& path) {
  return real_os().open_for_append(path);
}

bool SimOs::path_exists(const std::filesystem::path& path) {
  return real_os().path_exists(path);
}

void SimOs::print_to_stderr(std::string_view text) {
  bool echo = false;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    // Text is always captured; it goes to the real stderr only when echo is on, outside the mutex.
    state_->stderr_text.append(text);
    echo = state_->echo_stderr;
  }
  if (echo) real_os().print_to_stderr(text);
}

// --- exits ----------------------------------------------------------------------------

bool SimOs::exited() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->exit_code.has_value();
}

std::optional<int> SimOs::exit_code() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->exit_code;
}

std::string SimOs::stderr_text() const {
  std::lock_guard<std::mutex> hold(state_->mutex);
  return state_->stderr_text;
}

void SimOs::end_process(int code) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> hold(state_->mutex);
    // The first code wins; later calls return without calling the hook again.
    if (state_->exit_code) return;
    state_->exit_code = code;
    hook = state_->exit_hook;
    state_->bump();
  }
  // Called outside the mutex so the hook may call back into SimOs.
  if (hook) hook(code);
}

void SimOs::exit_process(int code) {
  end_process(code);
  // A second exit unwinds with the code that was recorded first.
  throw ProcessExit{exit_code().value_or(code)};
}

}  // namespace qel::fw::sim
