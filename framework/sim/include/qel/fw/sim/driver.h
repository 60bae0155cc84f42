// The simulated runtime's test driver.
//
// A Driver owns one SimOs and one SimRuntime, installs them (set_os,
// set_runtime) for its lifetime, runs a program body on a "main" thread, and
// lets the test play the platform: raise the events a user, a page or the
// desktop would cause, move virtual time, and inspect what the program did.
// One Driver at a time per process.
//
//   qel::fw::sim::Driver sim;                       // clean env, HOME = fresh temp dir
//   sim.os().set_env("QEL_SMOKE_LOG", log_path);    // set-up before start()
//   sim.start([] { qel::program_entry(); });        // or an AppBuilder + run_event_loop
//   ASSERT_TRUE(sim.wait_ready());                  // setup step ran, Ready delivered
//   sim.page_load("main", "https://app.qel.example/inbox", PageLoadEvent::Finished);
//   EXPECT_EQ(sim.navigate("main", "mailto:a@b.example"), false);
//   ASSERT_TRUE(sim.wait_sleepers(1));              // the 45 s loop is asleep
//   ASSERT_TRUE(sim.advance(std::chrono::seconds(45)));
//   EXPECT_EQ(sim.window("main")->scripts.size(), 1u);
//   sim.tray_menu("resident-quit");
//   ASSERT_TRUE(sim.wait_exit());
//   EXPECT_EQ(sim.exit_code(), 0);
//
// Threads and waiting. Every event method posts to the main thread, waits for
// the handler, then waits until the program is idle: the loop has nothing
// queued or running and every thread the sim knows is asleep in virtual time
// or has ended (threads started with os().spawn_thread*, spawn_detached_task
// tasks, and any thread woken from sleep_for). A thread that blocks on
// something other than virtual time (a socket, a pipe) must not be started
// through os().spawn_thread*: it would never count as idle. Every wait is
// bounded by Options::timeout (real time) and gives false when it runs out.
// Event methods give false (or nothing) when the loop is not running or there
// is no window with that label.
//
// Time. monotonic_now() starts at an arbitrary instant and moves only in
// advance(). advance(d) walks the sleepers' deadlines in order up to now + d,
// waking each group and waiting for idle before the next, so a loop that
// sleeps 45 s runs exactly twice in advance(90s). Before advancing past a
// thread's first sleep, wait until it is asleep (wait_sleepers).
//
// Exits. os().exit_process records the code, ends the loop, wakes every sleeper
// and unwinds the calling thread with sim::ProcessExit (program code must let
// it pass); later sleep_for calls unwind too. run_event_loop's own exit and
// fatal_error (101) are captured the same way. The Driver's destructor ends a
// program that is still running and waits for its threads.
//
// Notes for tests: process-wide statics of the program survive from one Driver
// to the next; the invoke key of a window is WindowState::invoke_key (invoke()
// uses it unless the call names another).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "qel/fw/invoke.h"
#include "qel/fw/runtime.h"
#include "qel/fw/sim/sim_os.h"
#include "qel/fw/sim/sim_runtime.h"

namespace qel::fw::sim {

struct Options {
  // The program's command line, program path first.
  std::vector<std::string> args{"qel-sim"};
  // Start from the real environment instead of an empty one.
  bool inherit_env = false;
  // Create a temporary folder and set HOME and XDG_RUNTIME_DIR to it (and its
  // "run" subfolder); removed by the destructor.
  bool temp_home = true;
  // Also write the program's stderr to the real stderr.
  bool echo_stderr = false;
  // Bound of every wait, real time.
  std::chrono::milliseconds timeout{10000};
  // Called once, on the exiting thread, when the program exits (after the
  // loop was told to stop). qel-sim-shell ends the real process here.
  std::function<void(int code)> on_exit;
};

// A page command as the page sends it.
struct IpcCall {
  std::string window = "main";
  std::string origin;   // the sending frame's Origin (or page address)
  std::string command;  // "plugin:<plugin>|<command>"
  IpcPayload payload = Json::object();
  std::optional<std::string> invoke_key;  // default: the window's own key
};

class Driver {
 public:
  explicit Driver(Options options = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  SimOs& os() { return *os_; }
  SimRuntime& runtime() { return *runtime_; }
  // The temporary home folder (empty without Options::temp_home).
  const std::filesystem::path& home() const { return home_; }

  // --- the program ------------------------------------------------------------
  // Runs `body` on the main thread. Call once.
  void start(std::function<void()> body);
  // The setup step has run and Ready was delivered; false on exit or timeout.
  bool wait_ready();
  bool wait_idle();
  // The program ended (exit recorded, or the body returned) and its main
  // thread finished.
  bool wait_exit();
  std::optional<int> exit_code() const { return os_->exit_code(); }
  bool running() const;
  std::string stderr_text() const { return os_->stderr_text(); }
  // Set when the body returned without exiting, or threw something else.
  std::optional<std::string> body_outcome() const;

  // --- time -------------------------------------------------------------------
  bool advance(Duration by);
  bool wait_sleepers(std::size_t count);
  std::size_t sleepers() const { return os_->sleeper_count(); }

  // --- page and web-view events -------------------------------------------------
  bool page_load(std::string_view window, std::string_view url, PageLoadEvent event);
  // Started then Finished.
  bool load_page(std::string_view window, std::string_view url);
  bool title_changed(std::string_view window, std::string_view title);
  // The page navigates its main frame: the program's answer (true: it loads).
  std::optional<bool> navigate(std::string_view window, std::string_view url);
  bool new_window(std::string_view window, std::string_view url, NewWindowFeatures features = {});
  // The destination the program chose, or nothing when it cancelled.
  std::optional<std::filesystem::path> download(std::string_view window, std::string_view url,
                                                const std::filesystem::path& proposed);
  bool download_finished(std::string_view window, std::string_view url,
                         std::optional<std::filesystem::path> path, bool success);
  // The page calls a command: the answer, or nothing when none came.
  std::optional<InvokeResponse> invoke(const IpcCall& call);
  std::string invoke_key(std::string_view window) const;
  AssetResponse fetch_asset(std::string_view path);

  // --- the user and the desktop ------------------------------------------------
  bool close(std::string_view window);     // title-bar close
  bool minimize(std::string_view window);  // the user minimizes it
  bool menu(std::string_view item_id);     // an application-menu item chosen
  // The standard Quit item (or a termination signal): the runtime's quit request.
  bool quit();
  bool tray_menu(std::string_view item_id, std::size_t tray = 0);
  bool tray_event(const TrayIconEvent& event, std::size_t tray = 0);
  // Press and release, as the platform reports a click.
  bool tray_click(MouseButton button);
  bool activate_notification(std::size_t index, std::string arguments);

  // --- inspection -------------------------------------------------------------
  std::optional<WindowState> window(std::string_view label) const {
    return runtime_->window(label);
  }
  std::vector<TrayState> trays() const { return runtime_->trays(); }
  std::vector<NotificationRecord> notifications() const { return runtime_->notifications(); }
  std::vector<OpenRecord> opened() const { return runtime_->opened(); }
  std::optional<Menu> app_menu() const { return runtime_->app_menu(); }

 private:
  bool on_main(const std::function<void(RuntimeHost&)>& fn);
  bool idle_now() const;
  bool body_finished() const;

  Options options_;
  std::filesystem::path home_;
  std::unique_ptr<SimOs> os_;
  std::unique_ptr<SimRuntime> runtime_;
  std::thread main_;
  mutable std::mutex outcome_mutex_;
  std::optional<std::string> outcome_;
  bool body_done_ = false;
};

}  // namespace qel::fw::sim
