// The single-instance lock and hand-over between real processes.
#include "single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "temp_dir.h"

// `environ` is the POSIX process environment, declared here for launch, which copies it so each
// harness inherits the test's environment plus any extra entries.
extern char** environ;

namespace qel::fw {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test spawns real harness processes that share one temporary runtime folder and one log
// file; started_ keeps every pid so TearDown can reap whatever is left.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (pid_t pid : started_) {
      // With WNOHANG, waitpid returns 0 only for a child that still runs, so only those are killed
      // and then reaped; a child already reaped by wait_exit makes waitpid fail, and it is
      // skipped.
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  // Builds argv in the harness's order (program, runtime folder, identifier, log file, then the
  // test's args); argv holds pointers into `all`, so `all` must stay alive until posix_spawn
  // returns.
  pid_t launch(std::vector<std::string> args, std::vector<std::string> extra_env = {}) {
    std::vector<std::string> all{QEL_SI_HARNESS, dir_.path().string(), "com.velmarot.app",
                                 log_path().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage;
    // The inherited environment comes first and extra_env is appended after it, for example the
    // restart-parent variable that RestartedProgramWaitsForItsParentInsteadOfHandingOver passes.
    for (char** e = environ; *e != nullptr; ++e) env_storage.emplace_back(*e);
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> envp;
    for (std::string& entry : env_storage) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, QEL_SI_HARNESS, nullptr, nullptr, argv.data(), envp.data()), 0);
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when the process still runs after `limit`.
  static int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      // A death by signal is reported as 128 plus the signal number, so a SIGKILL gives 137 and
      // can be told apart from the harness's own exit codes 0, 64 and 101.
      if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (Clock::now() >= until) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  std::filesystem::path log_path() const { return dir_.path() / "log"; }

  std::vector<std::string> log_lines() const {
    std::ifstream in(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::size_t count_prefix(std::string_view prefix) const {
    std::size_t n = 0;
    // rfind(prefix, 0) can only match at position 0, so this counts the lines that start with
    // prefix.
    for (const std::string& line : log_lines()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // Polls every 5 ms because the harness appends to the log from another process; returns false if
  // fewer than count matching lines have appeared when limit runs out.
  bool wait_for_lines(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      if (count_prefix(prefix) >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  testing::TempDir dir_;
  std::vector<pid_t> started_;
};

TEST_F(SingleInstanceTest, SecondLaunchHandsItsArgumentsOverAndExitsZero) {
  pid_t first = launch({});
  // Waiting for the PRIMARY line makes sure the first launch holds the instance before the second
  // starts; otherwise either launch could win.
  ASSERT_TRUE(wait_for_lines("PRIMARY", 1, 15s));
  pid_t second = launch({"--hidden", "x y"});
  EXPECT_EQ(wait_exit(second, 15s), 0);
  ASSERT_TRUE(wait_for_lines("ARGS", 1, 15s));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The harness joins arguments with single spaces, so "--hidden" and "x y" give "ARGS --hidden x
  // y"; the CWD is the test's own because posix_spawn keeps the parent's working folder.
  EXPECT_EQ(log_lines().back(), std::string("ARGS --hidden x y CWD ") + cwd);
  // A 0 ms limit checks only once, so -1 here means the first instance is still running at this
  // moment.
  EXPECT_EQ(wait_exit(first, 0ms), -1) << "the first instance keeps running";

  // The handed-over "--stop" sets the primary's stop flag, so it leaves its wait loop and exits 0
  // long before its 20 s deadline.
  EXPECT_EQ(wait_exit(launch({"--stop"}), 15s), 0);
  EXPECT_EQ(wait_exit(first, 15s), 0);
  // Exactly one PRIMARY line shows that neither later launch became the instance.
  EXPECT_EQ(count_prefix("PRIMARY"), 1u);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsReplaced) {
  pid_t crashed = launch({});
  ASSERT_TRUE(wait_for_lines("PRIMARY", 1, 15s));
  ::kill(crashed, SIGKILL);
  // The SIGKILL gave the crashed instance no chance to clean up, which the following check relies
  // on.
  EXPECT_EQ(wait_exit(crashed, 15s), 128 + SIGKILL);
  plugins::SingleInstanceConfig config;
  config.dir = dir_.path();
  config.identifier = "com.velmarot.app";
  // The socket file is still there, so the next launch has to find it stale and replace it instead
  // of handing over to a dead process.
  ASSERT_TRUE(std::filesystem::exists(plugins::single_instance_socket_path(config)));

  pid_t next = launch({});
  // A second PRIMARY line means the new launch took over the instance.
  ASSERT_TRUE(wait_for_lines("PRIMARY", 2, 15s));
  EXPECT_EQ(wait_exit(launch({"hello"}), 15s), 0);
  ASSERT_TRUE(wait_for_lines("ARGS hello", 1, 15s));
  EXPECT_EQ(wait_exit(launch({"--stop"}), 15s), 0);
  EXPECT_EQ(wait_exit(next, 15s), 0);
}

TEST_F(SingleInstanceTest, TwentySimultaneousLaunchesLeaveOneInstance) {
  std::vector<pid_t> launches;
  // All 20 launches start without waiting for one another, so they race for the lock.
  for (int i = 0; i < 20; ++i) launches.push_back(launch({"n" + std::to_string(i)}));
  // Every launch but one hands over and exits 0; the one left keeps running.
  std::vector<pid_t> running = launches;
  auto until = Clock::now() + 10s;
  // Stops once one process is left or after 10 s; each process that ends must have exited 0, which
  // marks a hand-over.
  while (running.size() > 1 && Clock::now() < until) {
    for (auto it = running.begin(); it != running.end();) {
      int code = wait_exit(*it, 0ms);
      if (code == -1) {
        ++it;
        continue;
      }
      EXPECT_EQ(code, 0);
      it = running.erase(it);
    }
    std::this_thread::sleep_for(5ms);
  }
  // After a short pause the last process must still run, so it is the primary and not a late
  // hand-over.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wait_exit(running.front(), 0ms), -1);
  ASSERT_EQ(running.size(), 1u);
  // 19 ARGS lines: one for each launch that handed over.
  ASSERT_TRUE(wait_for_lines("ARGS", 19, 15s));
  EXPECT_EQ(count_prefix("PRIMARY"), 1u);
  // The log's first line names the survivor's pid, so the PRIMARY line came from the survivor.
  EXPECT_EQ(log_lines().front(), "PRIMARY " + std::to_string(running[0]));
  EXPECT_EQ(wait_exit(launch({"--stop"}), 15s), 0);
  EXPECT_EQ(wait_exit(running[0], 15s), 0);
}

TEST_F(SingleInstanceTest, RestartedProgramWaitsForItsParentInsteadOfHandingOver) {
  pid_t parent = launch({});
  ASSERT_TRUE(wait_for_lines("PRIMARY", 1, 15s));
  // The variable gives the parent's pid, so the harness sets wait_for_pid and this launch waits
  // for that process instead of handing its arguments over.
  pid_t restarted = launch(
      {"restarted"}, {std::string(plugins::kRestartParentEnv) + "=" + std::to_string(parent)});
  // 300 ms leaves enough time for a hand-over to show up in the log if one were going to happen.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(wait_exit(restarted, 0ms), -1) << "it waits while the parent runs";
  EXPECT_EQ(count_prefix("ARGS"), 0u);

  ::kill(parent, SIGTERM);
  // The exit code is not checked; the wait only lets the parent end before the restarted launch is
  // expected to take over.
  wait_exit(parent, 15s);
  ASSERT_TRUE(wait_for_lines("PRIMARY", 2, 15s));
  // Once the parent is gone, the restarted launch becomes the primary and writes the newest
  // PRIMARY line.
  EXPECT_EQ(log_lines().back(), "PRIMARY " + std::to_string(restarted));
  EXPECT_EQ(wait_exit(launch({"--stop"}), 15s), 0);
  EXPECT_EQ(wait_exit(restarted, 15s), 0);
}

}  // namespace
}  // namespace qel::fw
