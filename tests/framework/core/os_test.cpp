// The real operating-system services, fatal errors and page-call answers.
#include "qel/fw/os.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "qel/fw/invoke.h"

namespace qel::fw {
namespace {

namespace fs = std::filesystem;

TEST(RealOs, EnvironmentTextMustBeUtf8) {
  struct Case {
    const char* value;
    bool text;
  };
  // read_env_var yields a value only for valid UTF-8, while read_env_var_os returns the raw bytes
  // either way. Here "\xed\x95\x9c" is a 3-byte and "\xf0\x9f\x98\x80" a 4-byte valid sequence.
  const Case cases[] = {
      {"plain", true},
      {"", true},
      {"\xed\x95\x9c", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"\xc0\xaf", false},          // overlong "/"
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"abc\xe2\x82", false},       // cut short
  };
  for (const Case& c : cases) {
    // The overwrite flag 1 makes each case replace the previous value.
    ASSERT_EQ(::setenv("QEL_OS_TEST_VALUE", c.value, 1), 0);
    EXPECT_EQ(real_os().read_env_var("QEL_OS_TEST_VALUE").has_value(), c.text) << c.value;
    EXPECT_EQ(real_os().read_env_var_os("QEL_OS_TEST_VALUE"), std::string(c.value));
  }
  ::unsetenv("QEL_OS_TEST_VALUE");
  // Once the variable is unset both readers give nullopt, which tells a missing variable apart
  // from one that is not UTF-8.
  EXPECT_EQ(real_os().read_env_var("QEL_OS_TEST_VALUE"), std::nullopt);
  EXPECT_EQ(real_os().read_env_var_os("QEL_OS_TEST_VALUE"), std::nullopt);
}

TEST(RealOs, ArgumentsComeFromTheCommandLine) {
  const std::vector<std::string> args = real_os().command_line_args();
  ASSERT_FALSE(args.empty());
  // The first argument is the program path, so it contains the test binary's name.
  EXPECT_THAT(args.front(), ::testing::HasSubstr("qel_framework_core_tests"));
}

TEST(RealOs, ThreadsWithAStackJoinAndReportAJobThatThrew) {
  std::size_t stack_seen = 0;
  // pthread_getattr_np reads the running thread's actual stack size. The check uses EXPECT_GE
  // because the size given may be rounded up.
  auto good = real_os().spawn_thread_with_stack("qel-stack-test", 8 * 1024 * 1024, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack_seen);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(good);
  // join() must return before stack_seen is read, since the spawned thread writes it. It returns
  // true for a job that ended normally.
  EXPECT_TRUE((*good)->join());
  EXPECT_GE(stack_seen, 8u * 1024 * 1024);

  // 1 << 20 is a 1 MiB stack. The job throws, and join() reports that as false.
  auto bad = real_os().spawn_thread_with_stack("qel-throws", 1 << 20,
                                               [] { throw std::runtime_error("context broke"); });
  ASSERT_TRUE(bad);
  EXPECT_FALSE((*bad)->join());

  std::promise<void> ran;
  ASSERT_TRUE(real_os().spawn_thread([&] { ran.set_value(); }));
  // The 10-second bound makes a thread that never runs fail the test instead of hanging it.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(RealOs, AppendFilesKeepOldContentAndFoldersAreMade) {
  // The folder name carries the process id so concurrent runs don't collide. It is removed first
  // to clear anything left by an earlier run.
  const fs::path dir = fs::temp_directory_path() / ("qel-os-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path file = dir / "a/b/log.txt";
  ASSERT_TRUE(real_os().make_dirs(file.parent_path()));
  // make_dirs on an empty path reports success.
  EXPECT_TRUE(real_os().make_dirs(""));
  std::ofstream(file) << "old\n";
  {
    auto log = real_os().open_for_append(file);
    ASSERT_TRUE(log);
    ASSERT_TRUE((*log)->write_all("new 1\n"));
    ASSERT_TRUE((*log)->write_all("new 2\n"));
  }
  std::stringstream content;
  content << std::ifstream(file).rdbuf();
  EXPECT_EQ(content.str(), "old\nnew 1\nnew 2\n");
  EXPECT_TRUE(real_os().path_exists(file));
  EXPECT_FALSE(real_os().path_exists(dir / "missing"));
  // Opening a folder for append fails.
  EXPECT_FALSE(real_os().open_for_append(dir / "a"));  // a folder
  fs::remove_all(dir);
}

TEST(RealOsDeathTest, FatalErrorPrintsTheMessageAndExitsWith101) {
  // The regex is anchored, so stderr must be exactly the message plus one newline, and the exit
  // code must be 101.
  EXPECT_EXIT(fatal_error("unable to create thread with 8MiB stack: boom"),
              ::testing::ExitedWithCode(101), "^unable to create thread with 8MiB stack: boom\n$");
  EXPECT_EXIT(real_os().exit_process(2), ::testing::ExitedWithCode(2), "");
}

TEST(Invoke, AResolverAnswersExactlyOnceAcrossThreads) {
  std::mutex mutex;
  std::vector<InvokeResponse> answers;
  // The callback takes a lock because any of the eight threads may be the one that answers.
  const InvokeResolver resolver([&](InvokeResponse response) {
    std::lock_guard<std::mutex> hold(mutex);
    answers.push_back(std::move(response));
  });
  EXPECT_FALSE(resolver.answered());
  std::vector<std::thread> threads;
  // Even-numbered threads resolve and odd-numbered ones reject, all racing. Only one answer may
  // reach the callback, whichever wins.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        resolver.resolve(Json(i));
      } else {
        resolver.reject("no " + std::to_string(i));
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(resolver.answered());
  ASSERT_EQ(answers.size(), 1u);

  std::vector<InvokeResponse> sent;
  const InvokeResolver failing([&](InvokeResponse response) { sent.push_back(response); });
  // A failed Result is sent with ok=false and the error text as its value. The resolve() that
  // follows is dropped because the resolver already answered.
  failing.respond(Result<Json>(fail("invalid href")));
  failing.resolve(Json(1));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].value, Json("invalid href"));
}

}  // namespace
}  // namespace qel::fw
