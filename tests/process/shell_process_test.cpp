// qel-sim-shell runs the whole program as its own process; these tests give it
// an environment and a script and read what it leaves: the exit code, the
// standard error stream and the smoke log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qel/config/deployment.h"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// Reads the whole file as raw bytes. A file that cannot be opened reads as empty text, which lets
// callers poll for a log that does not exist yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on '\n' only. A final newline adds no empty entry, and a '\r' would stay in its line.
Lines read_lines(const fs::path& path) {
  Lines lines;
  std::stringstream text(read_file(path));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// Copies the production host into a std::string so that the refused-URL cases can build their
// texts with '+'.
const std::string kProd(qel::config::kProductionHost);

// These are the two lines each run with a working smoke log writes first. The channel reads "none"
// in every case shown here.
const std::string kStartLine = "QEL_SMOKE START version=" + std::string(qel::config::kVersion);
const Lines kStartLines = {kStartLine, "QEL_SMOKE channel=none"};

// One run of the program, with a fresh home (HOME, XDG_RUNTIME_DIR) and a
// fresh working folder, in a process of its own.
class ShellProcess {
 public:
  // exit_code stays -1 unless waitpid reaped the child and the child exited normally; a child
  // killed by a signal also leaves -1.
  struct Outcome {
    int exit_code = -1;
    std::string out;
    std::string err;
  };

  // home/run is set to owner-only access with replace, so the umask does not matter here. The XDG
  // base directory rules require the runtime folder to be private to its user. create_directories
  // does nothing when the folder already exists, so two objects built on one root share a home.
  explicit ShellProcess(const fs::path& root) : root_(root) {
    fs::create_directories(root_ / "home" / "run");
    fs::permissions(root_ / "home" / "run", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root_ / "cwd");
  }

  // Starts it; `script` goes in a file, `env` on top of a minimal environment.
  void start(const std::string& script, const Env& env, std::vector<std::string> args = {}) {
    // runs_ numbers this object's script, out and err files, so a second start on the same object
    // does not reuse the first one's file names.
    const fs::path script_path = root_ / ("script-" + std::to_string(++runs_));
    // The temporary stream is closed at the end of the statement, so the script is on disk before
    // the spawn.
    std::ofstream(script_path) << script;
    // The child gets only this minimal environment. Entries in env are added afterwards and
    // replace a default of the same name; for example, passing HOME would replace the fresh home
    // folder.
    Env full = {{"HOME", (root_ / "home").string()},
                {"XDG_RUNTIME_DIR", (root_ / "home" / "run").string()},
                {"PATH", "/usr/bin:/bin"},
                {"QEL_SIM_TIMEOUT_MS", "10000"}};
    for (const auto& [name, value] : env) full[name] = value;

    // argv is the program path, then the script path, then the caller's extra arguments, in that
    // order.
    std::vector<std::string> argv_text = {QEL_SIM_SHELL, script_path.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> envp_text;
    for (const auto& [name, value] : full) envp_text.push_back(name + "=" + value);
    // The char pointers point into argv_text and envp_text. Those vectors must not change size or
    // go out of scope before posix_spawn has copied them.
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envp_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    out_ = root_ / ("out-" + std::to_string(runs_));
    err_ = root_ / ("err-" + std::to_string(runs_));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child cannot block on terminal input. stdout and
    // stderr go to fresh owner-only files, which finish reads back.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // addchdir_np is a non-portable extension. It starts the child in the cwd folder, so a
    // relative smoke-log path lands inside that folder.
    posix_spawn_file_actions_addchdir_np(&actions, (root_ / "cwd").c_str());
    // posix_spawn returns an error number rather than setting errno, and 0 means the child was
    // started.
    const int spawned =
        ::posix_spawn(&pid_, QEL_SIM_SHELL, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // In a void function, ASSERT_EQ only returns from start. The fatal failure is recorded against
    // the test and names the program path.
    ASSERT_EQ(spawned, 0) << QEL_SIM_SHELL;
  }

  // Waits for the process (each of its own waits is bounded by QEL_SIM_TIMEOUT_MS).
  Outcome finish() {
    // pid_ is reset after the wait, so a second finish does not wait again and reports -1. The out
    // and err files are read only after the child has ended, so they are complete.
    Outcome outcome;
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status))
      outcome.exit_code = WEXITSTATUS(status);
    pid_ = 0;
    outcome.out = read_file(out_);
    outcome.err = read_file(err_);
    return outcome;
  }

  // Blocks until the child has exited. For a child that must run alongside another process, use
  // start and finish separately.
  Outcome run(const std::string& script, const Env& env, std::vector<std::string> args = {}) {
    start(script, env, std::move(args));
    return finish();
  }

  fs::path home() const { return root_ / "home"; }
  fs::path cwd() const { return root_ / "cwd"; }

 private:
  fs::path root_;
  int runs_ = 0;
  pid_t pid_ = 0;
  fs::path out_;
  fs::path err_;
};

// Each test gets a root named after the process id and the test name, so parallel test binaries
// and different tests never share files. remove_all first clears anything an earlier aborted run
// left behind.
class ShellProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel-process-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // A fresh program home per case.
  ShellProcess process(const std::string& name) { return ShellProcess(root_ / name); }
  fs::path root_;
};

// A script that waits until the program is ready and idle and checks that it is still running.
// Tests that use it expect exit code 0 and then look only at the files left behind.
constexpr const char* kStartAndStay = "wait-ready\nwait-idle\nexpect-running\n";

// Each refused URL must give exit code 2 and exactly one stderr line. The smoke log must still
// hold the two start lines, so the log is written before the URL is checked. Texts that do not
// parse give "invalid URL", and parsed texts with a wrong scheme, host, port or credentials give
// "origin not allowed".
TEST_F(ShellProcessTest, RefusedTargetsEndWithExitCode2) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"inbox", "invalid URL"},
      {kProd + "/inbox", "invalid URL"},
      {"http://" + kProd + "/inbox", "origin not allowed"},
      {"https://other.example/inbox", "origin not allowed"},
      {"https://" + kProd + ":8443/inbox", "origin not allowed"},
      {"https://user@" + kProd + "/inbox", "origin not allowed"},
      {"https://:pw@" + kProd + "/inbox", "origin not allowed"},
  };
  // n gives each case its own root, so one case's log cannot hold another case's lines.
  int n = 0;
  for (const auto& [url, reason] : cases) {
    ShellProcess shell = process("case" + std::to_string(++n));
    const fs::path log = shell.home() / "smoke.log";
    const auto outcome =
        shell.run("expect-exit\n", {{"QEL_APP_URL", url}, {"QEL_SMOKE_LOG", log.string()}});
    EXPECT_EQ(outcome.exit_code, 2) << url;
    EXPECT_EQ(outcome.err, "QEL_APP_URL rejected: " + reason + "\n") << url;
    EXPECT_EQ(read_lines(log), kStartLines) << url;
  }
}

// With QEL_SMOKE_EXIT_AFTER_S at 5, advancing the simulated clock by 4 seconds leaves the program
// running. One more second brings it to 5, and it then exits with code 0, an empty stderr and
// EXIT_TIMER as the last log line.
TEST_F(ShellProcessTest, ExitTimerEndsWithExitCode0) {
  ShellProcess shell = process("run");
  const fs::path log = shell.home() / "smoke.log";
  const auto outcome =
      shell.run("wait-ready\nwait-sleepers 2\nadvance 4\nexpect-running\nadvance 1\nexpect-exit\n",
                {{"QEL_SMOKE_LOG", log.string()}, {"QEL_SMOKE_EXIT_AFTER_S", "5"}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  const Lines lines = read_lines(log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "QEL_SMOKE EXIT_TIMER");
}

// The simulated failure to start a thread with its stack must end the program with code 101.
// stderr must carry the stack size and the given reason. The log path sits under a folder that
// does not exist yet.
TEST_F(ShellProcessTest, ContextThreadThatCannotStartEndsWith101) {
  ShellProcess shell = process("run");
  const fs::path log = shell.home() / "logs" / "smoke.log";
  const auto outcome = shell.run(
      "expect-exit\n", {{"QEL_SMOKE_LOG", log.string()},
                        {"QEL_SIM_FAIL_THREAD_WITH_STACK", "Resource temporarily unavailable"}});
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_NE(
      outcome.err.find("unable to create thread with 8MiB stack: Resource temporarily unavailable"),
      std::string::npos)
      << outcome.err;
  EXPECT_FALSE(fs::exists(log.parent_path()));  // before any smoke-log step
}

// In every case the run succeeds silently. The empty working folder shows that no fallback log
// file was created there, not even for the invalid UTF-8 path.
TEST_F(ShellProcessTest, NoSmokeLogForUnsetEmptyOrInvalidPaths) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"unset", std::nullopt},
      {"empty", ""},
      {"invalid-utf8", "\xff\xfe.log"},
  };
  for (const auto& [name, value] : cases) {
    ShellProcess shell = process(name);
    Env env;
    if (value) env["QEL_SMOKE_LOG"] = *value;
    const auto outcome = shell.run(kStartAndStay, env);
    EXPECT_EQ(outcome.exit_code, 0) << name << ": " << outcome.err;
    EXPECT_EQ(outcome.err, "") << name;
    EXPECT_TRUE(fs::is_empty(shell.cwd())) << name;
  }
}

// Missing parent folders of the log path are created. rfind with position 0 checks that the log
// starts with both start lines.
TEST_F(ShellProcessTest, SmokeLogFolderIsCreated) {
  ShellProcess shell = process("run");
  const fs::path log = shell.home() / "deep" / "er" / "smoke.log";
  const auto outcome = shell.run(kStartAndStay, {{"QEL_SMOKE_LOG", log.string()}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  const std::string text = read_file(log);
  EXPECT_EQ(text.rfind(kStartLine + "\nQEL_SMOKE channel=none\n", 0), 0u) << text;
}

// A relative log path is resolved against the child's working folder. Setting QEL_APP_CHANNEL does
// not change the channel line.
TEST_F(ShellProcessTest, RelativeSmokeLogPathIsInTheWorkingFolder) {
  ShellProcess shell = process("run");
  const auto outcome =
      shell.run(kStartAndStay, {{"QEL_SMOKE_LOG", "logs/smoke.log"}, {"QEL_APP_CHANNEL", "play"}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  const Lines lines = read_lines(shell.cwd() / "logs" / "smoke.log");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 2), kStartLines);  // the channel stays "none"
}

// A line already in the log stays first, so the log is opened for appending rather than truncated.
TEST_F(ShellProcessTest, ExistingSmokeLogIsAppendedTo) {
  ShellProcess shell = process("run");
  const fs::path log = shell.home() / "smoke.log";
  std::ofstream(log) << "earlier line\n";
  const auto outcome = shell.run(kStartAndStay, {{"QEL_SMOKE_LOG", log.string()}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  const Lines lines = read_lines(log);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + 3),
            (Lines{"earlier line", kStartLines[0], kStartLines[1]}));
}

// When the path names a folder, the program neither fails nor writes a warning, and nothing is
// created inside that folder.
TEST_F(ShellProcessTest, FolderAsSmokeLogPathMeansNoLog) {
  ShellProcess shell = process("run");
  const fs::path folder = shell.home() / "a-folder";
  fs::create_directories(folder);
  const auto outcome = shell.run(kStartAndStay, {{"QEL_SMOKE_LOG", folder.string()}});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

// A second launch with the same home and log hands over and ends with 0
// before it creates a window; the running one logs it and shows its window.
TEST_F(ShellProcessTest, SecondLaunchHandsOverAndEnds) {
  // Both ShellProcess objects use the root "shared", so the two launches see the same home and the
  // same log. The first starts hidden and expects its main window to stay hidden until
  // SECOND_INSTANCE is logged.
  ShellProcess first = process("shared");
  const fs::path log = first.home() / "smoke.log";
  const Env env = {{"QEL_SMOKE_LOG", log.string()}};
  first.start(
      "wait-ready\nexpect-visible main no\nwait-smoke SECOND_INSTANCE\nwait-idle\n"
      "expect-visible main yes\ntray-menu resident-quit\nexpect-exit\n",
      env, {"--hidden"});
  // Polls the log up to 2000 times at 5 ms intervals, about 10 seconds in all, so the second
  // launch starts only after the first has logged TRAY_READY.
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; ++i) {
    const Lines lines = read_lines(log);
    ready = std::find(lines.begin(), lines.end(), "QEL_SMOKE TRAY_READY") != lines.end();
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ready);

  ShellProcess second = process("shared");
  // The second launch passes extra arguments. It is still expected to exit with code 0 and an
  // empty stderr.
  const auto handed_over = second.run("expect-exit\n", env, {"--hidden", "extra"});
  EXPECT_EQ(handed_over.exit_code, 0) << handed_over.err;
  EXPECT_EQ(handed_over.err, "");

  // The first process ends when its script chooses resident-quit from the tray menu. finish then
  // collects its exit code.
  const auto quit = first.finish();
  EXPECT_EQ(quit.exit_code, 0) << quit.err;
  const Lines lines = read_lines(log);
  ASSERT_GE(lines.size(), 3u);
  // The log ends with the second launch's two start lines followed by the first process's
  // SECOND_INSTANCE line. This shows that the second launch logs its start before handing over.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
            (Lines{kStartLines[0], kStartLines[1], "QEL_SMOKE SECOND_INSTANCE"}));
}

}  // namespace
