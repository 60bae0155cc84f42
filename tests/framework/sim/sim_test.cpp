// The simulated runtime itself: virtual time, captured exits, the OS overlay
// and the desktop models that other tests rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../core/test_app.h"
#include "qel/fw/notification.h"
#include "qel/fw/sim/driver.h"

namespace qel::fw {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;
using sim::Driver;
using testing::EventLog;

// An application whose setup step starts `threads` (each on os().spawn_thread).
void start_with_threads(Driver& sim, std::vector<std::function<void()>> threads) {
  // The thread list is moved into the body; the setup step spawns each thread in order before the
  // app is ready.
  sim.start([threads = std::move(threads)] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([threads](const AppHandle&) -> Status {
      for (const auto& thread : threads) QEL_TRY(spawn_thread(thread));
      return ok();
    });
    // The run-event handler ignores every event.
    testing::run_app(std::move(builder), testing::make_context(),
                     [](const AppHandle&, RunEvent&) {});
  });
}

// Whole seconds of virtual time since start, truncated, so 0.5 s gives "0".
std::string seconds_since(Instant start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(monotonic_now() - start).count());
}

TEST(SimTime, SleepersWakeOnlyWhenTheClockPassesTheirDeadlines) {
  EventLog log;
  Driver sim;
  const Instant start = sim.os().now();
  start_with_threads(sim, {
                              [&] {
                                for (;;) {
                                  sleep_for(45, 0);
                                  log.add("wake " + seconds_since(start));
                                }
                              },
                              [&] {
                                // A 0.5 s deadline is passed during the first advance, and
                                // truncation logs it as "half 0".
                                sleep_for(0, 500'000'000);
                                log.add("half " + seconds_since(start));
                              },
                          });
  ASSERT_TRUE(sim.wait_ready());
  // Both threads must be asleep before advancing; otherwise the clock could pass a deadline that
  // has not been registered yet.
  ASSERT_TRUE(sim.wait_sleepers(2));
  // 44 s passes the 0.5 s deadline but not the 45 s one.
  ASSERT_TRUE(sim.advance(44s));
  EXPECT_THAT(log.entries(), ElementsAre("half 0"));
  ASSERT_TRUE(sim.advance(1s));
  // After reaching 45 s, another 90 s covers the deadlines at 90 s and 135 s, because the looping
  // thread sleeps again after each wake.
  ASSERT_TRUE(sim.advance(90s));
  EXPECT_THAT(log.entries(), ElementsAre("half 0", "wake 45", "wake 90", "wake 135"));
  EXPECT_EQ(sim.os().now() - start, Duration(135s));
  // Only the looping thread is still asleep; the half thread has finished.
  EXPECT_EQ(sim.sleepers(), 1u);
}

TEST(SimTime, AdvanceWalksDeadlinesInOrderAcrossThreads) {
  EventLog log;
  Driver sim;
  const Instant start = sim.os().now();
  auto every = [&](uint64_t seconds, std::string name) {
    return [&log, &start, seconds, name] {
      for (;;) {
        sleep_for(seconds, 0);
        log.add(name + seconds_since(start));
      }
    };
  };
  start_with_threads(sim, {every(10, "a"), every(25, "b")});
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.wait_sleepers(2));
  // Over 45 s, the deadlines come in the order a at 10, 20, b at 25, a at 30, 40; b's next
  // deadline at 50 lies beyond.
  ASSERT_TRUE(sim.advance(45s));
  EXPECT_THAT(log.entries(), ElementsAre("a10", "a20", "b25", "a30", "a40"));
}

TEST(SimTime, AThreadWaitingOnTheMainThreadCountsAsBusy) {
  std::atomic<int> answers{0};
  Driver sim;
  std::shared_ptr<AppHandle> handle = std::make_shared<AppHandle>();
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle& app) -> Status {
      *handle = app;
      QEL_TRY(spawn_thread([&, app] {
        for (;;) {
          sleep_for(5, 0);
          auto ran = std::make_shared<std::atomic<bool>>(false);
          // The thread posts to the main thread and then spins in real time, and advance has to
          // treat it as busy until it sleeps again.
          post_to_main_thread(app, [ran] { *ran = true; });
          // Waits for the main thread outside virtual time.
          while (!*ran) std::this_thread::sleep_for(1ms);
          ++answers;
        }
      }));
      return ok();
    });
    testing::run_app(std::move(builder), testing::make_context(),
                     [](const AppHandle&, RunEvent&) {});
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.wait_sleepers(1));
  ASSERT_TRUE(sim.advance(15s));
  // A 5 s period over 15 s gives wakes at 5, 10 and 15, so 3 answers.
  EXPECT_EQ(answers.load(), 3);
}

TEST(SimTime, TheMainThreadCanSleepInVirtualTimeToo) {
  EventLog log;
  Driver sim;
  const Instant start = sim.os().now();
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle&) -> Status {
      sleep_for(2, 0);
      log.add("setup slept " + seconds_since(start));
      return ok();
    });
    testing::run_app(std::move(builder), testing::make_context(),
                     [](const AppHandle&, RunEvent&) {});
  });
  // The setup step sleeps before the app becomes ready, so the sleeper is awaited and the clock
  // advanced before wait_ready can succeed.
  ASSERT_TRUE(sim.wait_sleepers(1));
  ASSERT_TRUE(sim.advance(2s));
  ASSERT_TRUE(sim.wait_ready());
  EXPECT_THAT(log.entries(), ElementsAre("setup slept 2"));
}

TEST(SimExit, AnExitFromAnyThreadIsCapturedAndEndsEveryThread) {
  Driver sim;
  start_with_threads(sim, {
                              [] {
                                for (;;) sleep_for(45, 0);
                              },
                              [] {
                                sleep_for(3, 0);
                                print_to_stderr("bye\n");
                                exit_process(4);
                              },
                          });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.wait_sleepers(2));
  // 3 s reaches the exiting thread's deadline; its exit code and stderr are captured, and the
  // looping thread ends too.
  ASSERT_TRUE(sim.advance(3s));
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.exit_code(), 4);
  EXPECT_EQ(sim.stderr_text(), "bye\n");
  EXPECT_TRUE(sim.os().wait_threads_ended(5s));
  EXPECT_EQ(sim.body_outcome(), std::nullopt);
}

TEST(SimOs, OverlayArgumentsStderrAndSpawnFailures) {
  sim::SimOs os;
  os.set_env("QEL_SMOKE_LOG", "/tmp/x.log");
  // A value that read_env_var rejects, while read_env_var_os returns its raw bytes.
  os.set_env("BROKEN", "\xff\xfe");
  os.set_args({"velmarot", "--hidden"});
  EXPECT_EQ(os.read_env_var("QEL_SMOKE_LOG"), "/tmp/x.log");
  EXPECT_EQ(os.read_env_var("BROKEN"), std::nullopt);
  EXPECT_EQ(os.read_env_var_os("BROKEN"), "\xff\xfe");
  EXPECT_EQ(os.read_env_var("HOME"), std::nullopt) << "nothing comes from the real environment";
  EXPECT_THAT(os.command_line_args(), ElementsAre("velmarot", "--hidden"));

  os.print_to_stderr("one ");
  os.print_to_stderr("two\n");
  EXPECT_EQ(os.stderr_text(), "one two\n");

  // Failures are set separately for the two spawn functions; a failed spawn leaves live_threads at
  // 0.
  os.fail_spawn_thread_with_stack("Resource temporarily unavailable (os error 11)");
  os.fail_spawn_thread("out of threads");
  auto with_stack = os.spawn_thread_with_stack("ctx", 8 << 20, [] {});
  ASSERT_FALSE(with_stack);
  EXPECT_EQ(with_stack.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(os.spawn_thread([] {}).error(), "out of threads");
  EXPECT_EQ(os.live_threads(), 0u);

  // nullopt clears the injected failure; a body that throws makes join return false, and its
  // report does not reach this SimOs's stderr.
  os.fail_spawn_thread_with_stack(std::nullopt);
  auto joined =
      os.spawn_thread_with_stack("ctx", 8 << 20, [] { throw std::runtime_error("panic"); });
  ASSERT_TRUE(joined);
  EXPECT_FALSE((*joined)->join());
  EXPECT_EQ(os.stderr_text(), "one two\n") << "the report goes to the installed Os, not this one";
}

TEST(SimDesktop, NotificationsNeedWellFormedXmlAndActivateOnAnotherThread) {
  sim::SimOs os;
  sim::SimRuntime runtime(os);
  // Escaped entities, an XML declaration, a comment and CDATA are accepted; a raw & or <, an
  // unclosed element, an unquoted or repeated attribute, two roots, a control character and an
  // empty document are rejected.
  const std::pair<std::string, bool> documents[] = {
      {R"(<toast launch="a&amp;b"><visual><binding template="ToastGeneric"><text id="1">Hi &lt;you&gt;</text></binding></visual></toast>)",
       true},
      {"<?xml version=\"1.0\"?><toast><!-- c --><text><![CDATA[<raw>]]></text></toast>", true},
      {"<toast><text>a & b</text></toast>", false},
      {"<toast><text>a < b</text></toast>", false},
      {"<toast><text>open</toast>", false},
      {"<toast launch=x/>", false},
      {"<toast a=\"1\" a=\"2\"/>", false},
      {"<toast/><toast/>", false},
      {"<toast>\x01</toast>", false},
      {"", false},
  };
  for (const auto& [document, well_formed] : documents) {
    Notification notification{"com.velmarot.app", document, nullptr};
    EXPECT_EQ(runtime.show_notification(notification).has_value(), well_formed) << document;
  }
  // Only the two well-formed notifications are recorded.
  ASSERT_EQ(runtime.notifications().size(), 2u);
  EXPECT_EQ(runtime.notifications()[0].sender_id, "com.velmarot.app");

  std::thread::id activated_on;
  std::string arguments;
  ASSERT_TRUE(runtime.show_notification(
      Notification{"com.velmarot.app", "<toast/>", [&](std::string_view args) {
                     activated_on = std::this_thread::get_id();
                     arguments = args;
                   }}));
  // Index 0 has no handler, so activating it fails; the third notification shown is index 2.
  EXPECT_FALSE(runtime.activate_notification(0, "x")) << "no handler";
  ASSERT_TRUE(runtime.activate_notification(2, "path=/inbox"));
  // The handler runs on a thread other than the test's.
  EXPECT_NE(activated_on, std::this_thread::get_id());
  EXPECT_EQ(arguments, "path=/inbox");

  // After fail_show_notification, the next show returns that text as its error.
  runtime.fail_show_notification("toasts are off");
  EXPECT_EQ(runtime.show_notification(Notification{"s", "<toast/>", nullptr}).error(),
            "toasts are off");
}

TEST(SimDesktop, TheOpenerRecordsEveryRequestAndCanFail) {
  sim::SimOs os;
  sim::SimRuntime runtime(os);
  EXPECT_TRUE(runtime.open_with_system("https://example.com/", std::nullopt));
  runtime.fail_open_with_system("no handler for mailto");
  EXPECT_EQ(runtime.open_with_system("mailto:a@b.example", std::nullopt).error(),
            "no handler for mailto");
  // opened() records the failed request as well, so there are two entries.
  ASSERT_EQ(runtime.opened().size(), 2u);
  EXPECT_EQ(runtime.opened()[1].target, "mailto:a@b.example");

  const PlatformValues values = sim::SimRuntime::windows_platform_values();
  EXPECT_EQ(values.app_url("index.html"), "http://qel.localhost/index.html");
  EXPECT_EQ(values.custom_scheme_url("index.html"), "qel://localhost/index.html");
  EXPECT_EQ(values.os_name, "windows");
}

TEST(SimDriver, DriverEventsNeedARunningLoopAndAWindow) {
  Driver sim;
  // Before start there is no running loop, so close fails.
  EXPECT_FALSE(sim.close("main"));
  start_with_threads(sim, {});
  ASSERT_TRUE(sim.wait_ready());
  // With the loop running but no window named main, close fails and navigate returns nullopt,
  // while menu still returns true.
  EXPECT_FALSE(sim.close("main"));
  EXPECT_EQ(sim.navigate("main", "https://example.com/"), std::nullopt);
  EXPECT_FALSE(sim.tray_click(MouseButton::Left));
  EXPECT_TRUE(sim.menu("anything"));
  // The driver provides a real home folder, and the simulated HOME points at it.
  EXPECT_TRUE(std::filesystem::is_directory(sim.home()));
  EXPECT_EQ(sim.os().read_env_var("HOME"), sim.home().string());
}

}  // namespace
}  // namespace qel::fw
