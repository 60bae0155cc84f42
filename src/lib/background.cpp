/*
 * Runs the shell's background threads: a wake loop that runs kNativeWakeScript in the main
 * window's web view while that window is hidden, and optional smoke-test timers that close the
 * main window or exit the application after delays read from environment variables. Every thread
 * goes through spawn_or_die, so a thread that cannot start ends the process.
 */
#include "qel/shell/background.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "qel/fw/os.h"
#include "qel/fw/window.h"
#include "qel/shell/resident.h"

namespace qel {

namespace {

void spawn_or_die(std::function<void()> body) {
  Status spawned = fw::spawn_thread(std::move(body));
  if (!spawned) fw::fatal_error(std::string(kFailedToSpawnThread) + spawned.error());
}

// An unset variable and an unparsable value both give nullopt, so the matching timer is simply not
// started.
std::optional<uint64_t> delay_from(std::string_view variable) {
  std::optional<std::string> value = fw::read_env_var(variable);
  if (!value) return std::nullopt;
  return parse_smoke_seconds(*value);
}

void sleep_smoke_delay(uint64_t seconds) {
  // The cap is applied after parsing, so a huge but valid value still starts a timer, just a
  // shorter one.
  fw::sleep_for(std::min(seconds, kMaxSmokeDelayS), 0);
}

}  // namespace

std::optional<uint64_t> parse_smoke_seconds(std::string_view text) {
  // Only one leading '+' is skipped: "+30" gives 30, while "", "+", "-5", " 5" and "1e3" all give
  // nullopt.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checks that value * 10 + digit still fits in uint64_t before computing it; too long a digit
    // string gives nullopt instead of wrapping.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void start_native_wake(const fw::AppHandle& app) {
  spawn_or_die([app] { native_wake_loop(app); });
}

void native_wake_loop(const fw::AppHandle& app) {
  for (;;) {
    fw::sleep_for(kNativeWakeIntervalS, 0);
    std::optional<fw::Window> window = fw::get_window_by_label(app, kMainWindowLabel);
    if (!window) return;
    Result<bool> visible = fw::is_window_visible(*window);
    // A failed visibility query is treated as not hidden, so no script runs in that round.
    if (visible && !*visible) (void)fw::evaluate_script(window->web_view(), kNativeWakeScript);
  }
}

void start_smoke_timers(const fw::AppHandle& app, const ShellHandles& handles) {
  // Without an open smoke log no timer starts; with one, each variable starts its own independent
  // thread.
  if (!handles.smoke) return;
  if (std::optional<uint64_t> close_after = delay_from(kSmokeCloseAfterVar))
    spawn_or_die([app, seconds = *close_after] { smoke_close_timer(app, seconds); });
  if (std::optional<uint64_t> exit_after = delay_from(kSmokeExitAfterVar))
    spawn_or_die(
        [app, handles, seconds = *exit_after] { smoke_exit_timer(app, handles, seconds); });
}

void smoke_close_timer(const fw::AppHandle& app, uint64_t seconds) {
  sleep_smoke_delay(seconds);
  if (std::optional<fw::Window> window = fw::get_window_by_label(app, kMainWindowLabel))
    (void)fw::close_window(*window);
}

void smoke_exit_timer(const fw::AppHandle& app, const ShellHandles& handles, uint64_t seconds) {
  sleep_smoke_delay(seconds);
  smoke_log(handles.smoke, smoke_event::kExitTimer);
  fw::exit_application(app, 0);
}

}  // namespace qel
