/*
 * The Linux Os: environment, arguments, folders, threads, sleeping, files, stderr and exit, each
 * built on POSIX or /proc calls. os() returns whatever set_os installed, or else a RealOs that is
 * never destroyed; fatal_error and thread failure reports go through os(), so an installed Os sees
 * them too. A spawned thread runs its job against a ThreadOutcome shared with its JoinHandle,
 * which records whether the job threw.
 */
#include "qel/fw/os.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "qel/base/unique_fd.h"
#include "qel/base/utf8.h"

namespace qel::fw {

namespace {

namespace fs = std::filesystem;

// Stack size for threads started with spawn_thread, which takes none of its own.
constexpr std::size_t kDefaultStack = 2 * 1024 * 1024;

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Guards g_args, written by set_command_line and read by command_line_args from any thread.
std::mutex g_args_mutex;
std::optional<std::vector<std::string>> g_args;

// /proc/self/cmdline holds each argument ended by a NUL; splitting on NUL gives them back, a last
// piece without a NUL is kept too, and a file that cannot be read gives no arguments.
std::vector<std::string> read_proc_cmdline() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

class FdAppendFile final : public AppendFile {
 public:
  explicit FdAppendFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // write may take fewer bytes than asked, so the loop writes the rest, retrying when a signal
  // interrupts it.
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return ok();
  }

 private:
  UniqueFd fd_;
};

// What a thread's job left behind, shared by the thread and its handle.
struct ThreadOutcome {
  std::string name;
  std::function<void()> job;
  bool failed = false;
};

// Catches everything the job throws, so no exception leaves the thread; failed is what join
// reports. Dropping the job afterwards frees what it captured on this thread.
void run_job(ThreadOutcome& outcome) {
  try {
    outcome.job();
  } catch (const std::exception& error) {
    outcome.failed = true;
    os().print_to_stderr("thread '" + (outcome.name.empty() ? "<unnamed>" : outcome.name) +
                         "' failed: " + error.what() + "\n");
  } catch (...) {
    outcome.failed = true;
    os().print_to_stderr("thread '" + (outcome.name.empty() ? "<unnamed>" : outcome.name) +
                         "' failed\n");
  }
  outcome.job = nullptr;
}

using SharedOutcome = std::shared_ptr<ThreadOutcome>;

void* thread_main(void* raw) {
  // Takes ownership of the heap copy start_thread made, so the thread keeps the outcome alive
  // until it returns even after its handle is gone.
  const std::unique_ptr<SharedOutcome> held(static_cast<SharedOutcome*>(raw));
  ThreadOutcome& outcome = **held;
  if (!outcome.name.empty()) {
    // The kernel keeps at most 15 bytes of a thread name.
    const std::string short_name = outcome.name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
  }
  run_job(outcome);
  return nullptr;
}

// Raised to PTHREAD_STACK_MIN and rounded up to whole pages: with 4096-byte pages, 3000000 becomes
// 3002368.
std::size_t round_stack(std::size_t stack_bytes) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::size_t stack = std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN);
  if (page > 0) {
    const auto size = static_cast<std::size_t>(page);
    stack = (stack + size - 1) / size * size;
  }
  return stack;
}

Result<pthread_t> start_thread(const SharedOutcome& outcome, std::size_t stack_bytes,
                               bool detached) {
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr); error != 0) return fail(os_error(error));
  int error = pthread_attr_setstacksize(&attr, round_stack(stack_bytes));
  // Each step runs only while the one before succeeded; the first error code is the one reported.
  if (error == 0 && detached) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  auto held = std::make_unique<SharedOutcome>(outcome);
  // The thread receives held's pointer; if creation fails, held still frees it on return.
  if (error == 0) error = pthread_create(&thread, &attr, thread_main, held.get());
  pthread_attr_destroy(&attr);
  if (error != 0) return fail(os_error(error));
  // Released only after pthread_create succeeded, because thread_main now deletes it.
  held.release();  // the thread owns its reference now
  return thread;
}

class PthreadJoinHandle final : public JoinHandle {
 public:
  PthreadJoinHandle(pthread_t thread, SharedOutcome outcome)
      : thread_(thread), outcome_(std::move(outcome)) {}
  // A handle dropped without join detaches the thread, so it is cleaned up when it ends.
  ~PthreadJoinHandle() override {
    if (!joined_) pthread_detach(thread_);
  }
  PthreadJoinHandle(const PthreadJoinHandle&) = delete;
  PthreadJoinHandle& operator=(const PthreadJoinHandle&) = delete;

  // Later joins do not wait again and report the same result; failed is read only after the thread
  // has ended.
  bool join() override {
    if (!joined_) {
      pthread_join(thread_, nullptr);
      joined_ = true;
    }
    return !outcome_->failed;
  }

 private:
  pthread_t thread_;
  SharedOutcome outcome_;
  bool joined_ = false;
};

class RealOs final : public Os {
 public:
  std::optional<std::string> read_env_var(std::string_view name) override {
    std::optional<std::string> value = read_env_var_os(name);
    // A value that is not well-formed UTF-8 reads as absent here; read_env_var_os returns the raw
    // bytes.
    if (value && !is_well_formed_utf8(*value)) return std::nullopt;
    return value;
  }

  std::optional<std::string> read_env_var_os(std::string_view name) override {
    const std::string key(name);
    // An empty name, or one containing '=', cannot name a variable, so none is returned without
    // calling getenv.
    if (key.empty() || key.find('=') != std::string::npos) return std::nullopt;
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::vector<std::string> command_line_args() override {
    std::lock_guard<std::mutex> hold(g_args_mutex);
    // Arguments from set_command_line win; otherwise /proc is read again on each call.
    if (g_args) return *g_args;
    return read_proc_cmdline();
  }

  fs::path current_dir() override {
    std::error_code error;
    fs::path dir = fs::current_path(error);
    // Failure gives an empty path instead of an error.
    return error ? fs::path() : dir;
  }

  fs::path current_exe() override {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : exe;
  }

  Result<std::unique_ptr<JoinHandle>> spawn_thread_with_stack(std::string name,
                                                              std::size_t stack_bytes,
                                                              std::function<void()> job) override {
    auto outcome = std::make_shared<ThreadOutcome>();
    outcome->name = std::move(name);
    outcome->job = std::move(job);
    // Not detached: the returned handle joins it or detaches it when dropped.
    Result<pthread_t> thread = start_thread(outcome, stack_bytes, false);
    if (!thread) return fail(thread.error());
    return std::unique_ptr<JoinHandle>(std::make_unique<PthreadJoinHandle>(*thread, outcome));
  }

  Status spawn_thread(std::function<void()> job) override {
    auto outcome = std::make_shared<ThreadOutcome>();
    outcome->job = std::move(job);
    // Detached with no handle, so a failing job is only reported on stderr.
    Result<pthread_t> thread = start_thread(outcome, kDefaultStack, true);
    if (!thread) return fail(thread.error());
    return ok();
  }

  void sleep_for(uint64_t seconds, uint32_t nanoseconds) override {
    // A century is as good as for ever, and keeps the arithmetic in range.
    constexpr uint64_t kLongest = 100ULL * 365 * 24 * 3600;
    // Seconds are capped before conversion so the duration cannot overflow; nanoseconds add on
    // top.
    const auto total =
        std::chrono::seconds(std::min(seconds, kLongest)) + std::chrono::nanoseconds(nanoseconds);
    std::this_thread::sleep_for(total);
  }

  Instant monotonic_now() override { return std::chrono::steady_clock::now(); }

  Status make_dirs(const fs::path& dir) override {
    // An empty path asks for nothing and succeeds.
    if (dir.empty()) return ok();
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) return fail(error.message());
    return ok();
  }

  Result<std::unique_ptr<AppendFile>> open_for_append(const fs::path& path) override {
    UniqueFd fd;
    // O_APPEND places every write at the end of the file; a new file is created with mode 0644.
    do {
      fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    } while (!fd && errno == EINTR);
    if (!fd) return fail(os_error(errno));
    return std::unique_ptr<AppendFile>(std::make_unique<FdAppendFile>(std::move(fd)));
  }

  bool path_exists(const fs::path& path) override {
    std::error_code error;
    // An error while checking counts as the path not existing.
    return fs::exists(path, error) && !error;
  }

  // Errors other than EINTR are dropped, since stderr is where they would be reported.
  void print_to_stderr(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return;
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  [[noreturn]] void exit_process(int code) override {
    // Flushes all C stdio streams first, since _exit skips atexit handlers, static destructors and
    // stdio flushing.
    std::fflush(nullptr);
    ::_exit(code);
  }
};

RealOs& the_real_os() {
  static RealOs* real = new RealOs();  // never destroyed: threads may use it until _exit
  return *real;
}

// An installed Os must stay alive for as long as any thread may call os().
std::atomic<Os*> g_os{nullptr};

}  // namespace

void set_command_line(int argc, char** argv) {
  std::vector<std::string> args;
  // A null argv entry becomes an empty string.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] == nullptr ? "" : argv[i]);
  std::lock_guard<std::mutex> hold(g_args_mutex);
  g_args = std::move(args);
}

Os& os() {
  Os* installed = g_os.load();
  // A null pointer, the initial value or one passed to set_os, means the real Os.
  return installed != nullptr ? *installed : the_real_os();
}

void set_os(Os* installed) {
  g_os.store(installed);
}

Os& real_os() {
  return the_real_os();
}

void fatal_error(std::string_view message) {
  os().print_to_stderr(std::string(message) + "\n");
  os().exit_process(101);
  std::abort();  // an Os whose exit returned
}

}  // namespace qel::fw
