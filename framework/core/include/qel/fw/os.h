// Operating-system services. Everything the system asks of the OS goes through
// this one interface, so the simulated runtime can virtualize time, the
// environment and process exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"

namespace qel::fw {

// A reading of the monotonic clock.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A file opened for appending without any buffering inside the program: every
// write_all reaches the OS before it returns.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual Status write_all(std::string_view bytes) = 0;
};

// A thread that can be joined; join() gives false when the thread's job ended
// by an exception instead of returning.
class JoinHandle {
 public:
  virtual ~JoinHandle() = default;
  virtual bool join() = 0;
};

class Os {
 public:
  virtual ~Os() = default;

  // The value as UTF-8 text; nothing when unset or not valid UTF-8.
  virtual std::optional<std::string> read_env_var(std::string_view name) = 0;
  // The raw value, whatever its bytes; nothing only when unset.
  virtual std::optional<std::string> read_env_var_os(std::string_view name) = 0;
  // The process's arguments, the program path first, as raw bytes.
  virtual std::vector<std::string> command_line_args() = 0;
  virtual std::filesystem::path current_dir() = 0;
  virtual std::filesystem::path current_exe() = 0;

  virtual Result<std::unique_ptr<JoinHandle>> spawn_thread_with_stack(
      std::string name, std::size_t stack_bytes, std::function<void()> job) = 0;
  // A detached thread with the default stack.
  virtual Status spawn_thread(std::function<void()> job) = 0;
  virtual void sleep_for(uint64_t seconds, uint32_t nanoseconds) = 0;
  virtual Instant monotonic_now() = 0;

  virtual Status make_dirs(const std::filesystem::path& dir) = 0;
  virtual Result<std::unique_ptr<AppendFile>> open_for_append(
      const std::filesystem::path& path) = 0;
  // A failed query counts as no entry.
  virtual bool path_exists(const std::filesystem::path& path) = 0;

  virtual void print_to_stderr(std::string_view text) = 0;
  [[noreturn]] virtual void exit_process(int code) = 0;
};

// Hands the real Os the arguments of main(); without it they are read from
// /proc/self/cmdline.
void set_command_line(int argc, char** argv);

// The process's Os; the real one unless a runtime or a test installed another.
Os& os();
// Installs `os` for the rest of the process (nullptr: back to the real one).
void set_os(Os* os);
// The real implementation, for runtimes that wrap it.
Os& real_os();

// Shorthands for the calls the system makes.
inline std::optional<std::string> read_env_var(std::string_view name) {
  return os().read_env_var(name);
}
inline std::optional<std::string> read_env_var_os(std::string_view name) {
  return os().read_env_var_os(name);
}
inline std::vector<std::string> command_line_args() {
  return os().command_line_args();
}
inline Result<std::unique_ptr<JoinHandle>> spawn_thread_with_stack(std::string name,
                                                                   std::size_t stack_bytes,
                                                                   std::function<void()> job) {
  return os().spawn_thread_with_stack(std::move(name), stack_bytes, std::move(job));
}
inline Status spawn_thread(std::function<void()> job) {
  return os().spawn_thread(std::move(job));
}
inline void sleep_for(uint64_t seconds, uint32_t nanoseconds) {
  os().sleep_for(seconds, nanoseconds);
}
inline Instant monotonic_now() {
  return os().monotonic_now();
}
inline Status make_dirs(const std::filesystem::path& dir) {
  return os().make_dirs(dir);
}
inline Result<std::unique_ptr<AppendFile>> open_for_append(const std::filesystem::path& path) {
  return os().open_for_append(path);
}
inline bool path_exists(const std::filesystem::path& path) {
  return os().path_exists(path);
}
inline void print_to_stderr(std::string_view text) {
  os().print_to_stderr(text);
}
[[noreturn]] inline void exit_process(int code) {
  os().exit_process(code);
  std::abort();  // GCC does not trust [[noreturn]] through a virtual call
}

// A broken invariant or a failed start: the message on the standard error
// stream, then the process ends with exit code 101.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace qel::fw
