/*
 * Tests the smoke log in three steps: smoke_line formatting alone, then appending through
 * open_smoke_log and smoke_log, then several forked processes, each with several threads, writing
 * one file. smoke_line turns one text into a record with the QEL_SMOKE prefix. smoke_log appends
 * that record to the log and does nothing when there is no log. Each file test works in a fresh
 * temporary folder and reads the file back with read_lines.
 */
#include "qel/shell/smoke_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

TEST(SmokeLine, PrefixCleanedTextAndOneLineFeed) {
  EXPECT_EQ(smoke_line("TRAY_READY"), "QEL_SMOKE TRAY_READY\n");
  // The CR and the LF each become a space, so "\r\n" leaves two spaces, and the record's only line
  // feed is the final one.
  EXPECT_EQ(smoke_line("TITLE url=x title=a\r\nb"), "QEL_SMOKE TITLE url=x title=a  b\n");
  // The first space follows the prefix and the second replaces the input's line feed.
  EXPECT_EQ(smoke_line("\n"), "QEL_SMOKE  \n");
  // UTF-8 bytes, tab, quote and backslash pass through unchanged.
  EXPECT_EQ(smoke_line("t\xc3\xa9\t\"\\"), "QEL_SMOKE t\xc3\xa9\t\"\\\n");
}

TEST(SmokeLog, AbsentLogWritesNothing) {
  // With a null log the call must neither crash nor write; the test passes just by returning.
  smoke_log(nullptr, "START version=0.4.1");
}

// Includes the process id so that separate runs get separate folders, and removes what an earlier
// run left; the folder itself is not created here.
std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("qel-smoke-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(dir);
  return dir;
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = all.str();
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // If start stopped before the end, the last bytes had no line feed, so a torn final write is
  // reported rather than silently dropped.
  EXPECT_EQ(start, text.size()) << "the file ends inside a line";
  return lines;
}

TEST(SmokeLog, CreatesFoldersAndAppends) {
  const auto dir = fresh_dir("append");
  const auto path = dir / "a" / "b" / "smoke.log";
  {
    SharedSmokeLog log = open_smoke_log(path);
    ASSERT_TRUE(log);
    smoke_log(log, "one");
  }
  // A second open of the same path appends after "one" instead of truncating; the temporary log
  // closes at the end of the statement.
  smoke_log(open_smoke_log(path), "two");
  EXPECT_EQ(read_lines(path), (std::vector<std::string>{"QEL_SMOKE one", "QEL_SMOKE two"}));
  // Opening a path that is a folder yields a log that tests false.
  EXPECT_FALSE(open_smoke_log(dir / "a"));  // a folder is no log
  std::filesystem::remove_all(dir);
}

// Writers in several processes, each with several threads, sharing one file:
// every line arrives whole.
TEST(SmokeLog, ConcurrentWritersNeverMixLines) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  const auto dir = fresh_dir("concurrent");
  const auto path = dir / "smoke.log";
  // Each record carries 900 bytes of filler, so a record written in pieces would be more likely to
  // show up mixed.
  const std::string filler(900, 'x');

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Child branch: it opens its own log and exits with 1 if that failed; _exit skips the forked
    // copy's atexit handlers and test teardown.
    if (pid == 0) {
      SharedSmokeLog log = open_smoke_log(path);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kLines; ++i)
            smoke_log(log, "W " + std::to_string(p) + "." + std::to_string(t) + "." +
                               std::to_string(i) + " " + filler);
        });
      for (auto& thread : threads) thread.join();
      ::_exit(log ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::vector<std::string> lines = read_lines(path);
  // 4 processes × 4 threads × 200 lines = 3200 records, none lost or torn.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kProcesses * kThreads * kLines));
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("QEL_SMOKE W ", 0), 0u) << line.substr(0, 40);
    // "QEL_SMOKE W " is 12 characters, so this finds the space after the "p.t.i" id; what follows
    // must be exactly that space plus the 900-byte filler, and a mixed line fails this length
    // check.
    ASSERT_EQ(line.size() - line.find(' ', 12), filler.size() + 1) << line.substr(0, 40);
    seen.insert(line.substr(0, line.find(' ', 12)));
  }
  // Each "p.t.i" id is written once, so a set as large as the line count means no record was
  // duplicated.
  EXPECT_EQ(seen.size(), lines.size());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel
