// The whole shell on the simulated runtime: program_entry as the program runs
// it, driven like a user, a page and the desktop would.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "qel/config/deployment.h"
#include "qel/config/icons.h"
#include "qel/fw/sim/driver.h"
#include "qel/fw/tray.h"
#include "qel/shell/background.h"
#include "qel/shell/entry.h"
#include "qel/shell/page_handlers.h"
#include "qel/shell/resident.h"
#include "qel/shell/setup.h"
#include "shell_test_util.h"

namespace qel {
namespace {

using namespace std::chrono_literals;
using fw::sim::Driver;
using test::expand;
using Lines = std::vector<std::string>;

// The main window's start URL and the first navigation allowed at every start.
constexpr const char* kBootPage = "http://qel.localhost/index.html";

// Runs program_entry on a simulated runtime through a Driver and reads the smoke log the program
// writes. quit_requested is process-wide and the quit tests set it, so SetUp clears it before each
// test.
class ShellSim : public ::testing::Test {
 protected:
  void SetUp() override { quit_requested().store(false); }

  // Starts the program; `env` is set before it starts.
  void start(std::vector<std::pair<std::string, std::string>> env = {},
             std::vector<std::string> args = {"qel-sim"}, bool with_log = true) {
    // Each call replaces the previous Driver, so a loop can start one run after another.
    fw::sim::Options options;
    options.args = std::move(args);
    sim_ = std::make_unique<Driver>(options);
    log_path_ = sim_->home() / "logs" / "smoke.log";
    // The environment is set before start because the program reads it as it begins. Entries in
    // env come after the log variable, so a test can override it.
    if (with_log) sim_->os().set_env("QEL_SMOKE_LOG", log_path_.string());
    for (auto& [name, value] : env) sim_->os().set_env(name, value);
    sim_->start([] { program_entry(); });
  }
  void start_ready(std::vector<std::pair<std::string, std::string>> env = {},
                   std::vector<std::string> args = {"qel-sim"}) {
    start(std::move(env), std::move(args));
    // On failure, the program's stderr is shown with the assertion.
    ASSERT_TRUE(sim_->wait_ready()) << sim_->stderr_text();
  }

  Lines log() const {
    // Binary mode keeps the bytes exactly as written, including UTF-8 titles. A missing file
    // yields an empty list.
    std::ifstream in(log_path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Lines lines;
    std::string line;
    while (std::getline(text, line)) lines.push_back(line);
    return lines;
  }
  // The log lines after the first `skip`.
  Lines log_from(std::size_t skip) const {
    Lines all = log();
    // skip is clamped to the line count, so skipping more lines than exist yields an empty list
    // rather than an out-of-range iterator.
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end());
  }
  // The hand-over arrives on the instance's own listener, outside the sim's
  // idle accounting: poll the log, bounded.
  bool wait_for_line(const std::string& line) const {
    // Polls up to 2000 times at 5 ms, about ten seconds. Once the line appears, it waits for the
    // sim to go idle so the checks that follow see the effects of the hand-over.
    for (int i = 0; i < 2000; ++i) {
      const Lines lines = log();
      if (std::find(lines.begin(), lines.end(), line) != lines.end()) return sim_->wait_idle();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool visible() const { return sim_->window("main")->visible; }
  std::size_t count_scripts(std::string_view text) const {
    // Counts scripts run in the main window that equal text exactly.
    const auto scripts = sim_->window("main")->scripts;
    return static_cast<std::size_t>(std::count(scripts.begin(), scripts.end(), std::string(text)));
  }

  std::unique_ptr<Driver> sim_;
  std::filesystem::path log_path_;
};

// A second launch in a process of its own (this test program, running only
// SecondLaunch.DISABLED_Child), sharing the running instance's home and smoke
// log; gives the child's exit status.
// `startup_id`: the second launch's DESKTOP_STARTUP_ID, when not empty.
int run_second_launch(const std::filesystem::path& home, const std::filesystem::path& log,
                      const std::string& startup_id = "") {
  // Re-runs this test binary, found through /proc/self/exe, so the child process runs the same
  // program code.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {exe, "--gtest_filter=SecondLaunch.DISABLED_Child",
                                   "--gtest_also_run_disabled_tests"};
  // envp is the child's whole environment, holding only these variables. The home and log paths
  // let the child find the running instance and write to the same log.
  std::vector<std::string> env = {"QEL_TEST_SECOND_HOME=" + home.string(),
                                  "QEL_TEST_SECOND_LOG=" + log.string()};
  if (!startup_id.empty()) env.push_back("QEL_TEST_SECOND_STARTUP_ID=" + startup_id);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // A failed spawn, a failed wait or a child ended by a signal all return -1, which no exit status
  // can equal.
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Skips unless run_second_launch started it. It runs hidden with a URL argument in the parent's
// home instead of a temporary one, and must hand over and exit with 0 without opening any window.
TEST(SecondLaunch, DISABLED_Child) {
  const char* home = std::getenv("QEL_TEST_SECOND_HOME");
  const char* log = std::getenv("QEL_TEST_SECOND_LOG");
  if (home == nullptr || log == nullptr) GTEST_SKIP() << "run by run_second_launch only";
  fw::sim::Options options;
  options.temp_home = false;
  options.args = {"qel-sim", "--hidden", "https://other.example/"};
  Driver sim(options);
  sim.os().set_env("HOME", home);
  // The runtime folder is placed inside the shared home as well.
  sim.os().set_env("XDG_RUNTIME_DIR", std::string(home) + "/run");
  sim.os().set_env("QEL_SMOKE_LOG", log);
  if (const char* startup_id = std::getenv("QEL_TEST_SECOND_STARTUP_ID"))
    sim.os().set_env("DESKTOP_STARTUP_ID", startup_id);
  sim.start([] { program_entry(); });
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.exit_code(), 0);
  EXPECT_TRUE(sim.runtime().windows().empty());
}

// Start-up, setup and the boot page (the first four lines of every run).
const Lines kStartLines = {"QEL_SMOKE START version=" + std::string(config::kVersion),
                           "QEL_SMOKE channel=none", "QEL_SMOKE TRAY_READY",
                           std::string("QEL_SMOKE NAV Allow url=") + kBootPage};

TEST_F(ShellSim, WholeRunSmokeLog) {
  // The exit timer is set to 30 seconds of simulated time, which the test later advances by hand.
  start_ready({{"QEL_SMOKE_EXIT_AFTER_S", "30"}});
  ASSERT_TRUE(sim_->wait_idle());
  EXPECT_EQ(log(), kStartLines);
  EXPECT_EQ(sim_->window("main")->start_url, kBootPage);

  // The title arrives before the load finishes, and the PAGE_LOAD line then reports the stored
  // title.
  ASSERT_TRUE(sim_->title_changed("main", "QEL"));
  ASSERT_TRUE(sim_->page_load("main", kBootPage, fw::PageLoadEvent::Started));
  ASSERT_TRUE(sim_->page_load("main", kBootPage, fw::PageLoadEvent::Finished));
  // A title that arrives after the boot page has finished loading is followed in the log by an
  // OFFLINE line.
  ASSERT_TRUE(sim_->title_changed("main", "QEL - 연결할 수 없습니다"));
  // The request's query is dropped from both log lines, and the URL is loaded in the main window.
  ASSERT_TRUE(sim_->new_window("main", expand("https://{prod}/inbox?secret=1")));
  // A mailto navigation is refused in the view and handed to the desktop. The log keeps only
  // "mailto:", while the desktop receives the full target.
  EXPECT_EQ(sim_->navigate("main", "mailto:someone@example.com?subject=hi"), false);
  // Closing hides the window instead of ending the run.
  ASSERT_TRUE(sim_->close("main"));
  EXPECT_FALSE(visible());
  // A second launch hands over and ends; this instance shows its window.
  EXPECT_EQ(run_second_launch(sim_->home(), log_path_), 0);
  ASSERT_TRUE(wait_for_line("QEL_SMOKE SECOND_INSTANCE"));
  EXPECT_TRUE(visible());
  // Both sleepers must be waiting before the clock moves, or advancing could run ahead of them.
  ASSERT_TRUE(sim_->wait_sleepers(2));  // the native-wake loop and the exit timer
  ASSERT_TRUE(sim_->advance(30s));
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 0);

  // The child's START and channel lines land in the shared log between CLOSE_HIDDEN and
  // SECOND_INSTANCE; the child stops before any tray line.
  EXPECT_EQ(
      log_from(kStartLines.size()),
      (Lines{
          "QEL_SMOKE TITLE url=http://qel.localhost/index.html title=QEL",
          "QEL_SMOKE PAGE_LOAD url=http://qel.localhost/index.html title=QEL",
          "QEL_SMOKE TITLE url=http://qel.localhost/index.html title=QEL - 연결할 수 없습니다",
          "QEL_SMOKE OFFLINE",
          expand("QEL_SMOKE NEW_WINDOW Allow url=https://{prod}/inbox"),
          expand("QEL_SMOKE NAV Allow url=https://{prod}/inbox"),
          "QEL_SMOKE NAV OpenExternal url=mailto:",
          "QEL_SMOKE EXTERNAL_OPEN url=mailto:",
          "QEL_SMOKE CLOSE_HIDDEN",
          kStartLines[0],
          kStartLines[1],
          "QEL_SMOKE SECOND_INSTANCE",
          "QEL_SMOKE EXIT_TIMER",
      }));
  // Exactly one desktop hand-over happened, the mailto link with its query intact.
  const auto opened = sim_->opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].target, "mailto:someone@example.com?subject=hi");
}

TEST_F(ShellSim, TitleIsCutThenCleanedAndKeptForThePageLoad) {
  start_ready();
  // The cut at 160 code points keeps the 159 't's and the "\r". That "\r" then becomes a space and
  // the Korean text is dropped, so the stored title is 159 't's and one space.
  ASSERT_TRUE(sim_->title_changed("main", std::string(159, 't') + "\r\n" + "연결할 수 없습니다"));
  ASSERT_TRUE(sim_->load_page("main", expand("https://{prod}/inbox")));
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE TITLE url=http://qel.localhost/index.html title=" +
                       std::string(159, 't') + " ",
                   expand("QEL_SMOKE PAGE_LOAD url=https://{prod}/inbox title=") +
                       std::string(159, 't') + " "}));
}

TEST_F(ShellSim, ExternalOpenDropsRepeatsWithinOneAndAHalfSeconds) {
  start_ready();
  // Each call navigates to the same mailto URL and returns the running count of desktop
  // hand-overs.
  const auto opens_after_mail = [&] {
    EXPECT_EQ(sim_->navigate("main", "mailto:a@example.com"), false);
    return sim_->opened().size();
  };
  EXPECT_EQ(opens_after_mail(), 1u);  // 0 s: the first hand-over always goes
  ASSERT_TRUE(sim_->advance(1000ms));
  EXPECT_EQ(opens_after_mail(), 1u);  // 1.0 s: a repeat; the record keeps 0 s
  ASSERT_TRUE(sim_->advance(500ms));
  EXPECT_EQ(opens_after_mail(), 2u);  // 1.5 s: not less than 1.5 s
  ASSERT_TRUE(sim_->advance(500ms));
  EXPECT_EQ(opens_after_mail(), 2u);  // 2.0 s: 0.5 s after the last hand-over
  ASSERT_TRUE(sim_->advance(1000ms));
  EXPECT_EQ(opens_after_mail(), 3u);  // 3.0 s: 1.5 s after it
  // Another URL in between replaces the record: A, B, A all go.
  EXPECT_EQ(sim_->navigate("main", "https://other.example/b"), false);
  EXPECT_EQ(opens_after_mail(), 5u);
  // A new-window request and a navigation of the same URL reach the desktop once.
  ASSERT_TRUE(sim_->new_window("main", "mailto:a@example.com"));
  EXPECT_EQ(sim_->opened().size(), 5u);

  std::vector<std::string> targets;
  for (const auto& record : sim_->opened()) targets.push_back(record.target);
  EXPECT_EQ(targets[3], "https://other.example/b");
  const Lines lines = log();
  // Only the four mailto hand-overs that went are logged; dropped repeats write no EXTERNAL_OPEN
  // line.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "QEL_SMOKE EXTERNAL_OPEN url=mailto:"), 4);
}

TEST_F(ShellSim, FailedExternalOpenIsReportedAndNotRetriedAtOnce) {
  start_ready();
  // Every later desktop hand-over in this run fails with this message.
  sim_->runtime().fail_open_with_system("no handler for scheme");
  EXPECT_EQ(sim_->navigate("main", "https://user:pw@other.example/x?q#f"), false);
  // Sent straight after the failed attempt, this repeat is logged as a NAV decision but not opened
  // again. The failed attempt counts as the last hand-over, so the error appears once on stderr.
  EXPECT_EQ(sim_->navigate("main", "https://user:pw@other.example/x?q#f"), false);
  EXPECT_EQ(sim_->stderr_text(), "external open failed: no handler for scheme\n");
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE NAV OpenExternal url=https://other.example/x",
                   "QEL_SMOKE EXTERNAL_OPEN url=https://other.example/x",
                   "QEL_SMOKE EXTERNAL_OPEN_FAILED",
                   "QEL_SMOKE NAV OpenExternal url=https://other.example/x"}));
}

TEST_F(ShellSim, NewWindowRequestsNeverOpenAWindow) {
  start_ready();
  // A javascript: request is blocked and its log line keeps only the scheme.
  ASSERT_TRUE(sim_->new_window("main", "javascript:alert(1)"));
  ASSERT_TRUE(sim_->new_window("main", expand("https://{staging}/a")));
  // The allowed request is loaded in the existing main window, so the window count stays at one.
  EXPECT_EQ(sim_->runtime().windows().size(), 1u);
  EXPECT_EQ(sim_->window("main")->current_url, expand("https://{staging}/a"));
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE NEW_WINDOW Block url=javascript:",
                   expand("QEL_SMOKE NEW_WINDOW Allow url=https://{staging}/a"),
                   expand("QEL_SMOKE NAV Allow url=https://{staging}/a")}));
}

TEST_F(ShellSim, TrayClicksByButtonAndState) {
  start_ready();
  const std::vector<fw::sim::TrayState> trays = sim_->trays();
  ASSERT_EQ(trays.size(), 1u);
  EXPECT_EQ(trays[0].spec.id, "qel");
  EXPECT_EQ(trays[0].spec.tooltip, "QEL");
  EXPECT_FALSE(trays[0].spec.show_menu_on_left_click);
  EXPECT_TRUE(trays[0].spec.show_menu_on_right_click);
  ASSERT_TRUE(trays[0].spec.icon);
  EXPECT_EQ(trays[0].spec.icon->width, 32u);
  // 4096 bytes are 32 × 32 pixels at 4 bytes each.
  EXPECT_EQ(trays[0].spec.icon->rgba.size(), 4096u);
  ASSERT_TRUE(trays[0].spec.menu);
  ASSERT_EQ(trays[0].spec.menu->items.size(), 2u);
  const auto& open_item = std::get<fw::MenuItem>(trays[0].spec.menu->items[0].value);
  const auto& quit_item = std::get<fw::MenuItem>(trays[0].spec.menu->items[1].value);
  EXPECT_EQ(open_item.id, "resident-open");
  EXPECT_EQ(open_item.text, "QEL 열기");
  EXPECT_EQ(quit_item.id, "resident-quit");
  EXPECT_EQ(quit_item.text, "완전히 종료");
  // Neither tray item has a keyboard shortcut.
  EXPECT_FALSE(open_item.accelerator || quit_item.accelerator);

  ASSERT_TRUE(sim_->close("main"));
  ASSERT_FALSE(visible());
  const auto event = [](fw::TrayIconEventKind kind, fw::MouseButton button,
                        fw::MouseButtonState state) {
    fw::TrayIconEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    return e;
  };
  using K = fw::TrayIconEventKind;
  using B = fw::MouseButton;
  using S = fw::MouseButtonState;
  // None of these events shows the hidden window. The right-button release opens the tray menu
  // instead.
  for (const fw::TrayIconEvent& nothing :
       {event(K::Click, B::Left, S::Down), event(K::Click, B::Right, S::Up),
        event(K::Click, B::Middle, S::Up), event(K::DoubleClick, B::Left, S::Up),
        event(K::Enter, B::Left, S::Up), event(K::Move, B::Left, S::Up),
        event(K::Leave, B::Left, S::Up)}) {
    ASSERT_TRUE(sim_->tray_event(nothing));
    EXPECT_FALSE(visible()) << static_cast<int>(nothing.kind) << "/"
                            << static_cast<int>(nothing.button);
  }
  EXPECT_EQ(sim_->trays()[0].menu_openings, 1);  // the right button's release

  // A left click shows and focuses the window, and unlike the right button it opens no menu.
  ASSERT_TRUE(sim_->tray_click(fw::MouseButton::Left));
  EXPECT_TRUE(visible());
  EXPECT_TRUE(sim_->window("main")->focused);
  EXPECT_EQ(sim_->trays()[0].menu_openings, 1);  // no menu on a left click

  ASSERT_TRUE(sim_->minimize("main"));
  // The same click also restores a minimized window.
  ASSERT_TRUE(sim_->tray_click(fw::MouseButton::Left));
  EXPECT_FALSE(sim_->window("main")->minimized);

  ASSERT_TRUE(sim_->close("main"));
  // The menu's open item shows the hidden window as a left click does.
  ASSERT_TRUE(sim_->tray_menu("resident-open"));
  EXPECT_TRUE(visible());
}

TEST_F(ShellSim, CloseHidesAndSavesEveryTime) {
  start_ready();
  ASSERT_TRUE(sim_->close("main"));
  // A close on an already hidden window still saves the window state and writes its log line.
  ASSERT_TRUE(sim_->close("main"));  // already hidden: saved and logged again
  EXPECT_TRUE(sim_->running());
  EXPECT_FALSE(visible());
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE CLOSE_HIDDEN", "QEL_SMOKE CLOSE_HIDDEN"}));
  bool state_file = false;
  // The state file is searched for anywhere under the home folder, not at one fixed path.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sim_->home()))
    state_file = state_file || entry.path().filename() == ".window-state.json";
  EXPECT_TRUE(state_file);
}

TEST_F(ShellSim, QuitItemEndsTheRunEvenWhileHidden) {
  start_ready();
  ASSERT_TRUE(sim_->close("main"));
  // The quit item ends the run with code 0 even while the window is hidden, and sets the
  // process-wide quit flag.
  ASSERT_TRUE(sim_->tray_menu("resident-quit"));
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 0);
  EXPECT_TRUE(quit_requested().load());
  EXPECT_EQ(log_from(kStartLines.size()), (Lines{"QEL_SMOKE CLOSE_HIDDEN"}));
}

// A standard quit writes no log line but still saves a state file that names the "main" window.
TEST_F(ShellSim, StandardQuitEndsTheRunLikeTheQuitItem) {
  start_ready();
  ASSERT_TRUE(sim_->quit());  // File > Quit, Ctrl+Q, or a termination signal
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 0);
  EXPECT_EQ(log_from(kStartLines.size()), Lines{});
  std::filesystem::path state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sim_->home()))
    if (entry.path().filename() == ".window-state.json") state = entry.path();
  ASSERT_FALSE(state.empty());
  std::ifstream in(state);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"main\""), std::string::npos) << text;
}

TEST_F(ShellSim, CloseMinimizesWhileNoTrayHostCouldShowTheWindowAgain) {
  start_ready();
  // With no tray host to bring a hidden window back, a close minimizes instead and the run keeps
  // going.
  sim_->runtime().set_tray_host(false);
  ASSERT_TRUE(sim_->close("main"));
  EXPECT_TRUE(visible());
  EXPECT_TRUE(sim_->window("main")->minimized);
  EXPECT_TRUE(sim_->running());
  // A host appears: the close hides again.
  sim_->runtime().set_tray_host(true);
  // Once a host is back, the tray's open item restores the minimized window.
  ASSERT_TRUE(sim_->tray_menu("resident-open"));
  EXPECT_FALSE(sim_->window("main")->minimized);
  ASSERT_TRUE(sim_->close("main"));
  EXPECT_FALSE(visible());
  // Both closes log CLOSE_HIDDEN, the minimizing one included.
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE CLOSE_HIDDEN", "QEL_SMOKE CLOSE_HIDDEN"}));
}

TEST_F(ShellSim, SecondLaunchHandsItsStartupIdToTheWindowItBringsForward) {
  start_ready();
  ASSERT_TRUE(sim_->close("main"));
  // The child's DESKTOP_STARTUP_ID reaches the running instance as the activation token for its
  // window.
  EXPECT_EQ(run_second_launch(sim_->home(), log_path_, "launcher-7_TIME4242"), 0);
  ASSERT_TRUE(wait_for_line("QEL_SMOKE SECOND_INSTANCE"));
  EXPECT_TRUE(visible());
  EXPECT_EQ(sim_->window("main")->activation_tokens, Lines{"launcher-7_TIME4242"});
  // Without one, the window still comes forward, with no token.
  ASSERT_TRUE(sim_->close("main"));
  EXPECT_EQ(run_second_launch(sim_->home(), log_path_), 0);
  // wait_for_line would return at once here because SECOND_INSTANCE is already in the log from the
  // first hand-over, so the test polls visibility instead.
  ASSERT_TRUE(sim_->wait_idle());
  for (int i = 0; i < 2000 && !visible(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(visible());
  // A launch without a startup id adds no token to the list.
  EXPECT_EQ(sim_->window("main")->activation_tokens, Lines{"launcher-7_TIME4242"});
}

TEST_F(ShellSim, TheRuntimeKnowsTheApplicationByItsIdentifierNameVersionAndIcons) {
  start_ready();
  const std::optional<fw::ApplicationInfo> info = sim_->runtime().application_info();
  ASSERT_TRUE(info);
  // The runtime receives the application identity the shell supplies.
  EXPECT_EQ(info->identifier, "com.velmarot.app");
  EXPECT_EQ(info->name, "QEL");
  EXPECT_EQ(info->version, "0.4.1");
  std::vector<uint32_t> sizes;
  // Each icon is decoded as PNG and must be square. The sizes come in the order 32, 128, 256.
  for (std::span<const uint8_t> png : info->icons) {
    Result<fw::RgbaImage> image = fw::decode_png_image(png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, image->height);
    sizes.push_back(image->width);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{32, 128, 256}));
  // The tray's own picture is the 32-pixel icon.
  EXPECT_EQ(std::vector<uint8_t>(info->icons[0].begin(), info->icons[0].end()),
            std::vector<uint8_t>(config::tray_icon_png().begin(), config::tray_icon_png().end()));
}

TEST_F(ShellSim, HiddenArgumentMustMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    bool visible;
  };
  // Only the exact "--hidden" hides the window; a different case or an attached value is ignored.
  // Every run creates the tray.
  for (const Case& c : {Case{{"qel-sim", "--hidden"}, false}, Case{{"qel-sim", "--HIDDEN"}, true},
                        Case{{"qel-sim", "--hidden=1"}, true}, Case{{"qel-sim"}, true}}) {
    quit_requested().store(false);
    start_ready({}, c.args);
    EXPECT_EQ(visible(), c.visible) << c.args.back();
    EXPECT_EQ(sim_->trays().size(), 1u);
    EXPECT_EQ(log()[2], "QEL_SMOKE TRAY_READY");
    // Resetting the Driver ends the run before the next case starts a new one.
    sim_.reset();
  }
}

// With no tray host to show it again, a hidden start would leave the window
// out of reach: it starts minimized instead, as a close then leaves it.
TEST_F(ShellSim, HiddenStartWithoutATrayHostIsMinimized) {
  // With a tray host the hidden start stays hidden; without one, the window is visible but
  // minimized.
  for (const bool host : {true, false}) {
    fw::sim::Options options;
    options.args = {"qel-sim", "--hidden"};
    sim_ = std::make_unique<Driver>(options);
    sim_->runtime().set_tray_host(host);
    sim_->start([] { program_entry(); });
    ASSERT_TRUE(sim_->wait_ready()) << sim_->stderr_text();
    EXPECT_EQ(visible(), !host);
    EXPECT_EQ(sim_->window("main")->minimized, !host);
    sim_.reset();
  }
}

TEST_F(ShellSim, NativeWakeEvery45SecondsOnlyWhileHidden) {
  start_ready({}, {"qel-sim", "--hidden"});
  // The wake loop's sleeper must be waiting before time moves.
  ASSERT_TRUE(sim_->wait_sleepers(1));
  // At 44 s no wake has run; the first comes at 45 s and the next 45 s later.
  ASSERT_TRUE(sim_->advance(44s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 0u);
  ASSERT_TRUE(sim_->advance(1s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 1u);
  ASSERT_TRUE(sim_->advance(45s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 2u);

  ASSERT_TRUE(sim_->tray_menu("resident-open"));
  // While visible, 90 s pass without a wake script.
  ASSERT_TRUE(sim_->advance(90s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 2u);

  ASSERT_TRUE(sim_->close("main"));
  // After the window is hidden again, a wake runs within 45 s.
  ASSERT_TRUE(sim_->advance(45s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 3u);
}

TEST_F(ShellSim, NoWakeWhileVisible) {
  start_ready();
  ASSERT_TRUE(sim_->wait_sleepers(1));
  // 450 s is ten wake periods, and none of them runs a script while the window is shown.
  ASSERT_TRUE(sim_->advance(450s));
  EXPECT_EQ(count_scripts(kNativeWakeScript), 0u);
}

TEST_F(ShellSim, NavigationMenu) {
  start_ready();
  const std::optional<fw::Menu> menu = sim_->app_menu();
  ASSERT_TRUE(menu);
  std::vector<std::string> titles;
  for (const auto& entry : menu->items) titles.push_back(std::get<fw::Submenu>(entry.value).text);
  // The last of the five top-level menus holds the navigation items.
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "Window", "Help", "이동"}));
  const auto& go = std::get<fw::Submenu>(menu->items.back().value);
  ASSERT_EQ(go.items.size(), 3u);
  const char* ids[] = {"reload", "back", "forward"};
  const char* texts[] = {"새로고침", "뒤로", "앞으로"};
  const char* keys[] = {"CmdOrCtrl+R", "Alt+Left", "Alt+Right"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& item = std::get<fw::MenuItem>(go.items[i].value);
    EXPECT_EQ(item.id, ids[i]);
    EXPECT_EQ(item.text, texts[i]);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.accelerator, fw::parse_accelerator(keys[i]));
    EXPECT_TRUE(item.accelerator);
  }

  ASSERT_TRUE(sim_->menu("back"));
  ASSERT_TRUE(sim_->menu("forward"));
  ASSERT_TRUE(sim_->menu("reload"));
  // Tray item ids sent through the app menu do nothing, so the run keeps going.
  ASSERT_TRUE(sim_->menu("resident-quit"));  // a tray id: nothing here
  // Back and forward run history scripts in that order, while reload counts as a reload and adds
  // no script.
  EXPECT_EQ(sim_->window("main")->scripts,
            (std::vector<std::string>{"history.back()", "history.forward()"}));
  EXPECT_EQ(sim_->window("main")->reloads, 1);
  EXPECT_TRUE(sim_->running());
}

TEST_F(ShellSim, PageScriptsAreAddedInOrder) {
  start_ready(
      {{"QEL_APP_URL", expand(" https://{staging}/inbox#top ")}, {"QEL_VERCEL_BYPASS", "a b"}});
  const std::vector<std::string> scripts = sim_->window("main")->page_scripts;
  ASSERT_GE(scripts.size(), 2u);
  // The boot script comes second to last and the info script last.
  const std::string& boot = scripts[scripts.size() - 2];
  const std::string& info = scripts.back();
  EXPECT_NE(boot.find(expand("target: \"https://{staging}/inbox?x-vercel-protection-bypass=a+b&"
                             "x-vercel-set-bypass-cookie=true#top\"")),
            std::string::npos)
      << boot;
  EXPECT_NE(boot.find("'http:' && bootUrl.hostname === 'qel.localhost'"), std::string::npos);
  EXPECT_NE(info.find("version:\"" + std::string(config::kVersion) + "\",platform:\"windows\""),
            std::string::npos)
      << info;
  const fw::WindowConfig config = sim_->window("main")->config;
  EXPECT_EQ(config.title, "QEL");
  EXPECT_EQ(config.width, 1280);
  EXPECT_EQ(config.min_height, 560);
}

TEST_F(ShellSim, NavigationSmokeScriptRunsOnceOnTheTargetOrigin) {
  // An empty value is enough to turn the navigation smoke script on.
  start_ready({{"QEL_SMOKE_NAV_CASES", ""}});
  ASSERT_TRUE(sim_->load_page("main", kBootPage));
  // Neither the boot page nor another origin triggers the script.
  ASSERT_TRUE(sim_->load_page("main", "https://other.example/"));
  EXPECT_EQ(count_scripts(navigation_smoke_script()), 0u);
  ASSERT_TRUE(sim_->load_page("main", expand("https://{prod}/inbox")));
  ASSERT_TRUE(sim_->load_page("main", expand("https://{prod}/other")));
  // Two loads on the production origin run the script once.
  EXPECT_EQ(count_scripts(navigation_smoke_script()), 1u);
  EXPECT_EQ(navigation_smoke_script(),
            expand("setTimeout(() => { const a = document.createElement('a'); a.href = "
                   "'https://{outside}/qel-smoke'; document.body.append(a); a.click(); "
                   "a.remove(); }, 500)"));
}

TEST_F(ShellSim, NoSmokeLogMeansNoNavigationScriptAndNoTimers) {
  // Without the smoke log variable, the navigation script and both smoke timers stay off even
  // though their own variables are set.
  start({{"QEL_SMOKE_NAV_CASES", "1"},
         {"QEL_SMOKE_EXIT_AFTER_S", "0"},
         {"QEL_SMOKE_CLOSE_AFTER_S", "0"}},
        {"qel-sim"}, /*with_log=*/false);
  ASSERT_TRUE(sim_->wait_ready());
  ASSERT_TRUE(sim_->load_page("main", expand("https://{prod}/inbox")));
  ASSERT_TRUE(sim_->wait_sleepers(1));
  EXPECT_EQ(sim_->sleepers(), 1u);  // the native-wake loop alone
  EXPECT_TRUE(sim_->running());
  EXPECT_TRUE(visible());
  EXPECT_EQ(count_scripts(navigation_smoke_script()), 0u);
  // The log file is never created.
  EXPECT_FALSE(std::filesystem::exists(log_path_));
}

TEST_F(ShellSim, SmokeTimersCloseThenExit) {
  start_ready({{"QEL_SMOKE_CLOSE_AFTER_S", "1"}, {"QEL_SMOKE_EXIT_AFTER_S", "3"}});
  // Three sleepers: the wake loop, the close timer and the exit timer.
  ASSERT_TRUE(sim_->wait_sleepers(3));
  ASSERT_TRUE(sim_->advance(1s));
  // The close timer hides the window after 1 s; the exit timer ends the run at 3 s.
  EXPECT_FALSE(visible());
  ASSERT_TRUE(sim_->advance(2s));
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 0);
  EXPECT_EQ(log_from(kStartLines.size()),
            (Lines{"QEL_SMOKE CLOSE_HIDDEN", "QEL_SMOKE EXIT_TIMER"}));
}

TEST_F(ShellSim, SmokeTimersWaitAtMostTenMinutes) {
  for (const char* delay : {"600", "601", "18446744073709551615"}) {
    // The close delay "1x" does not parse, so no close timer is started. Exit delays of 600 s, 601
    // s and the 64-bit maximum all end the run at exactly 600 s.
    start_ready({{"QEL_SMOKE_CLOSE_AFTER_S", "1x"}, {"QEL_SMOKE_EXIT_AFTER_S", delay}});
    ASSERT_TRUE(sim_->wait_sleepers(2)) << delay;  // wake loop and exit timer, no close timer
    ASSERT_TRUE(sim_->advance(599s));
    EXPECT_TRUE(sim_->running()) << delay;
    ASSERT_TRUE(sim_->advance(1s));
    ASSERT_TRUE(sim_->wait_exit()) << delay;
    EXPECT_EQ(sim_->exit_code(), 0);
    // With no close timer, the window is still visible when the run ends.
    EXPECT_TRUE(visible()) << delay;
    sim_.reset();
  }
}

TEST_F(ShellSim, DownloadsGetUniqueNamesInTheDownloadFolder) {
  start_ready();
  const std::filesystem::path folder = sim_->home() / "Downloads";
  std::filesystem::create_directories(folder);
  // An existing "report.pdf" forces the first download to take "report (1).pdf".
  std::ofstream(folder / "report.pdf") << "old";
  // The runtime's proposed path is ignored in favour of the download folder.
  EXPECT_EQ(sim_->download("main", "https://files.example/a/report.pdf?x=1", "/tmp/proposed"),
            folder / "report (1).pdf");
  // A data URL has no path segment, so it is saved as "download".
  EXPECT_EQ(sim_->download("main", "data:text/plain,hi", "/tmp/proposed"), folder / "download");
  EXPECT_TRUE(sim_->download_finished("main", "data:text/plain,hi", folder / "download", true));
  EXPECT_EQ(log(), kStartLines);  // downloads write no smoke events
}

TEST_F(ShellSim, RefusedTargetEndsWithExitCode2BeforeAnyWindow) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no scheme here", "invalid URL"},
      {"http://{prod}/inbox", "origin not allowed"},
      {"https://other.example/", "origin not allowed"},
      {"https://{prod}:8443/", "origin not allowed"},
      {"https://user:pw@{prod}/", "origin not allowed"},
  };
  for (const auto& [url, reason] : cases) {
    // Each rejected QEL_APP_URL ends the run with code 2 and prints its reason. The check runs
    // after the START and channel lines are logged and before any window or tray exists.
    start({{"QEL_APP_URL", expand(url)}});
    ASSERT_TRUE(sim_->wait_exit());
    EXPECT_EQ(sim_->exit_code(), 2) << url;
    EXPECT_EQ(sim_->stderr_text(), "QEL_APP_URL rejected: " + reason + "\n");
    EXPECT_TRUE(sim_->runtime().windows().empty());
    EXPECT_TRUE(sim_->trays().empty());
    EXPECT_EQ(log(), (Lines{kStartLines[0], kStartLines[1]}));
    sim_.reset();
  }
}

TEST_F(ShellSim, ContextThreadThatCannotStartEndsWith101) {
  fw::sim::Options options;
  sim_ = std::make_unique<Driver>(options);
  log_path_ = sim_->home() / "logs" / "smoke.log";
  sim_->os().set_env("QEL_SMOKE_LOG", log_path_.string());
  // Spawning a thread with a stack fails, so the run ends with 101 before the log folder is even
  // created.
  sim_->os().fail_spawn_thread_with_stack("Resource temporarily unavailable");
  sim_->start([] { program_entry(); });
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 101);
  EXPECT_NE(sim_->stderr_text().find(
                "unable to create thread with 8MiB stack: Resource temporarily unavailable"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(log_path_.parent_path()));
}

TEST_F(ShellSim, FailedContextBuildIsReportedOnceThenEndsWith101) {
  fw::sim::Options options;
  sim_ = std::make_unique<Driver>(options);
  log_path_ = sim_->home() / "logs" / "smoke.log";
  sim_->os().set_env("QEL_SMOKE_LOG", log_path_.string());
  sim_->start(
      [] { run([]() -> fw::AppContext { throw std::runtime_error("no boot page assets"); }); });
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_EQ(sim_->exit_code(), 101);
  EXPECT_EQ(sim_->stderr_text(),
            "thread 'generated-context' failed: no boot page assets\n"
            "the generated context failed during its creation\n");
  EXPECT_FALSE(std::filesystem::exists(log_path_.parent_path()));
}

TEST_F(ShellSim, BuildingTheWindowFailsTheSetup) {
  fw::sim::Options options;
  sim_ = std::make_unique<Driver>(options);
  log_path_ = sim_->home() / "logs" / "smoke.log";
  sim_->os().set_env("QEL_SMOKE_LOG", log_path_.string());
  // Window creation fails inside setup, so no tray or app menu appears and the log stops after the
  // START and channel lines.
  sim_->runtime().fail_create_window("no display");
  sim_->start([] { program_entry(); });
  ASSERT_TRUE(sim_->wait_exit());
  EXPECT_NE(sim_->stderr_text().find(
                "Failed to setup app: error encountered during setup hook: no display"),
            std::string::npos)
      << sim_->stderr_text();
  EXPECT_TRUE(sim_->trays().empty());
  EXPECT_FALSE(sim_->app_menu());
  EXPECT_EQ(log(), (Lines{kStartLines[0], kStartLines[1]}));
}

}  // namespace
}  // namespace qel
