// qel-sim-shell as a process: its script language and its exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// code stays -1 when popen fails or the shell does not exit normally.
struct ShellRun {
  int code = -1;
  std::string out;
};

class SimShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX inside the buffer with the name it creates.
    std::string pattern = (fs::temp_directory_path() / "qel-sim-shell-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "run");
    // The runtime folder gets owner-only permissions (0700), as XDG runtime folders are expected
    // to have.
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the script with a clean environment; stdout and stderr together.
  ShellRun run(const std::string& script, const std::string& args = "") {
    std::ofstream(dir_ / "script.txt") << script;
    // env -i drops the inherited environment, so the shell sees only the listed variables; 2>&1
    // mixes stderr into the captured output.
    const std::string command = "env -i PATH=/usr/bin:/bin HOME=" + dir_.string() +
                                " XDG_RUNTIME_DIR=" + (dir_ / "run").string() +
                                " QEL_SMOKE_LOG=" + (dir_ / "smoke.log").string() +
                                " QEL_SIM_TIMEOUT_MS=5000 " QEL_SIM_SHELL " " +
                                (dir_ / "script.txt").string() + " " + args + " 2>&1";
    ShellRun result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.out += buffer.data();
    const int status = ::pclose(pipe);
    // pclose returns a wait status; only a normal exit gives a code, and anything else is reported
    // as -1.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  fs::path dir_;
};

TEST_F(SimShellTest, TheProgramsExitEndsTheProcessWithItsCode) {
  const ShellRun quit =
      run("# resident quit\nwait-ready\ntray-menu resident-quit\nexpect-exit\ndump\n");
  EXPECT_EQ(quit.code, 0);
  EXPECT_THAT(quit.out, ::testing::HasSubstr("SIM exit 0\n"));
  EXPECT_THAT(quit.out, ::testing::Not(::testing::HasSubstr("SIM window")));

  // Started with --hidden, the main window stays hidden; the script ends while the program still
  // runs, and the shell reports that and exits 0.
  const ShellRun running = run("wait-idle\nexpect-visible main no\n", "--hidden");
  EXPECT_EQ(running.code, 0);
  EXPECT_THAT(running.out, ::testing::HasSubstr("SIM end running\n"));
}

TEST_F(SimShellTest, ScriptErrorsNameTheLineAndEndWith70) {
  const ShellRun unknown = run("wait-ready\nfly main\n");
  EXPECT_EQ(unknown.code, 70);
  EXPECT_THAT(unknown.out, ::testing::HasSubstr("qel-sim-shell: line 2: unknown command fly\n"));

  // A failed expectation also exits 70, and the output reports the actual state of main.
  const ShellRun expectation = run("wait-ready\nexpect-visible main no\n");
  EXPECT_EQ(expectation.code, 70);
  EXPECT_THAT(expectation.out, ::testing::HasSubstr("line 2: main visible=yes"));
}

}  // namespace
