// SimOs: the operating-system services of the simulated runtime.
//
// Environment, arguments, stderr and process exit are captured; files,
// directories and threads are real. Time is virtual: sleep_for blocks until
// the test moves the clock past the sleeper's deadline, and monotonic_now
// reads the virtual clock. See driver.h for how tests use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/fw/os.h"

namespace qel::fw::sim {

namespace detail {
struct SimOsState;
}

// Thrown by SimOs::exit_process (and by sleep_for once the process has ended)
// to unwind the calling thread. The driver's main thread and every thread the
// sim starts catch it; program code must let it pass.
struct ProcessExit {
  int code = 0;
};

class SimOs final : public Os {
 public:
  SimOs();
  ~SimOs() override;
  SimOs(const SimOs&) = delete;
  SimOs& operator=(const SimOs&) = delete;

  // --- set-up, before the program starts -------------------------------
  // The environment the program sees; empty unless filled here. Values are
  // raw bytes (read_env_var drops those that are not UTF-8).
  void set_env(std::string name, std::string value);
  void unset_env(std::string_view name);
  // Copies the real process environment into the overlay.
  void inherit_real_env();
  void set_args(std::vector<std::string> args);  // program path first
  void set_current_dir(std::filesystem::path dir);
  void set_current_exe(std::filesystem::path exe);
  // nullopt: the call works again. Otherwise it fails with this text.
  void fail_spawn_thread_with_stack(std::optional<std::string> error);
  void fail_spawn_thread(std::optional<std::string> error);
  // Also write captured stderr text to the real standard error stream.
  void set_echo_stderr(bool on);
  // Runs once, on the exiting thread, at the first exit (before unwinding).
  void set_exit_hook(std::function<void(int code)> hook);

  // --- virtual time ----------------------------------------------------------
  Instant now() const;
  // Moves the clock forward to `when` (never back) and wakes every sleeper due
  // by then; woken threads count as busy until they sleep again or end.
  void set_now(Instant when);
  std::optional<Instant> next_wake() const;
  std::size_t sleeper_count() const;
  // The main thread is in sleep_for (so the loop cannot be idle, yet waits for time).
  bool main_asleep() const;
  bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds timeout) const;

  // --- threads ---------------------------------------------------------------
  // Threads the sim knows (started through this Os or SimRuntime::spawn_task,
  // or woken from a virtual sleep) that are neither asleep nor ended.
  std::size_t busy_threads() const;
  // Threads started through this Os (or spawn_task) that have not ended.
  std::size_t live_threads() const;
  bool wait_threads_ended(std::chrono::milliseconds timeout) const;
  // Runs `job` on a new tracked, detached thread (used by SimRuntime).
  Status start_tracked_thread(std::function<void()> job);
  // Bumped at every change of the busy/sleeping state.
  uint64_t generation() const;
  // The calling thread is the program's main thread: it never counts as busy,
  // and a process exit unwinds it (the driver calls this).
  void adopt_main_thread();

  // --- results ---------------------------------------------------------------
  bool exited() const;
  std::optional<int> exit_code() const;
  std::string stderr_text() const;
  // Ends the process from outside (teardown): records `code` if nothing was
  // recorded, runs the hook, wakes every sleeper so that it unwinds.
  void end_process(int code);

  // --- Os --------------------------------------------------------------------
  std::optional<std::string> read_env_var(std::string_view name) override;
  std::optional<std::string> read_env_var_os(std::string_view name) override;
  std::vector<std::string> command_line_args() override;
  std::filesystem::path current_dir() override;
  std::filesystem::path current_exe() override;
  Result<std::unique_ptr<JoinHandle>> spawn_thread_with_stack(std::string name,
                                                              std::size_t stack_bytes,
                                                              std::function<void()> job) override;
  Status spawn_thread(std::function<void()> job) override;
  void sleep_for(uint64_t seconds, uint32_t nanoseconds) override;
  Instant monotonic_now() override;
  Status make_dirs(const std::filesystem::path& dir) override;
  Result<std::unique_ptr<AppendFile>> open_for_append(const std::filesystem::path& path) override;
  bool path_exists(const std::filesystem::path& path) override;
  void print_to_stderr(std::string_view text) override;
  [[noreturn]] void exit_process(int code) override;

 private:
  std::function<void()> track(std::function<void()> job);
  std::shared_ptr<detail::SimOsState> state_;
};

}  // namespace qel::fw::sim
