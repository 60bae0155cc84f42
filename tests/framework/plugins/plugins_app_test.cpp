// The plugins inside an application on the simulated runtime: page commands
// through the bridge, the window-state file across runs, the single-instance
// hand-over, restart, autostart and the updater's check.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "minisign_testing.h"
#include "qel/fw/invoke.h"
#include "qel/fw/plugins.h"
#include "qel/fw/sim/driver.h"
#include "qel/fw/window.h"
#include "temp_dir.h"
#include "tls_test_server.h"
#include "updater.h"

namespace qel::fw {
namespace {

using namespace std::chrono_literals;
using sim::Driver;
using testing::TempDir;

// The remote page whose origin the grants below allow; a command is only sent after it is loaded.
constexpr const char* kPage = "https://app.qel.example/inbox";
constexpr const char* kIdentifier = "com.example.plugins";

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CommandGrant remote_grant(std::optional<uint64_t> scope) {
  CommandGrant grant;
  grant.context.kind = GrantContextKind::Remote;
  grant.context.remote = *RemoteOriginPattern::from_origin("https://app.qel.example");
  grant.windows.push_back(*web::Glob::create("main"));
  grant.scope_id = scope;
  return grant;
}

// What the configuration grants the remote page of these plugins.
AppContext make_context(Json updater_settings = nullptr) {
  AppContext context;
  context.config.identity.product_name = "QEL";
  context.config.identity.identifier = kIdentifier;
  context.product.name = "QEL";
  context.product.version = *web::SemVer::parse("0.4.1");
  // The updater section is only added when given, so the other tests run without one.
  if (!updater_settings.is_null()) context.config.plugins["updater"] = std::move(updater_settings);
  auto& allowed = context.authority.allowed;
  // Only these four commands are granted. open_url is limited by scope 1, and the others have no
  // scope.
  allowed["plugin:opener|open_url"] = {remote_grant(1)};
  allowed["plugin:process|restart"] = {remote_grant(std::nullopt)};
  allowed["plugin:updater|check"] = {remote_grant(std::nullopt)};
  allowed["plugin:updater|download_and_install"] = {remote_grant(std::nullopt)};
  context.authority.scopes[1] = ScopeLists{{Json{{"url", "https://*"}}}, {}};
  return context;
}

// Carries the AppHandle from the app's setup step, which runs inside sim.start, to the test
// thread. The mutex guards both the store and the copy.
class HandleBox {
 public:
  void set(const AppHandle& app) {
    std::lock_guard lock(mutex_);
    app_ = app;
  }
  AppHandle get() const {
    std::lock_guard lock(mutex_);
    return app_;
  }

 private:
  mutable std::mutex mutex_;
  AppHandle app_;
};

// Builds the application with `plugins` and a setup step that creates the
// window "main" and restores its state.
void run_app(std::vector<Plugin> plugins, HandleBox& box, Json updater_settings = nullptr) {
  AppBuilder builder = new_app_builder();
  for (Plugin& plugin : plugins) builder.add_plugin(std::move(plugin));
  // The handle is stored first, so the test can reach the app even if building the window fails
  // after it.
  builder.set_setup_step([&box](const AppHandle& app) -> Status {
    box.set(app);
    WindowConfig config;
    config.label = "main";
    config.url = AppPath{"index.html"};
    QEL_TRY_ASSIGN(WindowBuilder window_builder, new_window_builder_from_config(app, config));
    QEL_TRY_ASSIGN(Window window, window_builder.build_window());
    (void)restore_window_state(window, 7);
    return ok();
  });
  Result<App> app = builder.build_application(make_context(std::move(updater_settings)));
  // A failed build ends the process through fatal_error instead of returning.
  if (!app) fatal_error("build failed: " + app.error());
  // Blocks until the app exits, on the thread that sim.start runs.
  run_event_loop(std::move(app).value(), [](const AppHandle&, RunEvent&) {});
}

sim::Options with_args(std::vector<std::string> args) {
  sim::Options options;
  options.args = std::move(args);
  return options;
}

// Sends an IPC call from the granted origin, so only the ACL and scopes decide the outcome.
std::optional<InvokeResponse> call(Driver& sim, std::string command, Json args = Json::object()) {
  sim::IpcCall ipc;
  ipc.origin = "https://app.qel.example";
  ipc.command = std::move(command);
  ipc.payload = std::move(args);
  return sim.invoke(ipc);
}

// --- opener --------------------------------------------------------------------

TEST(OpenerPlugin, OpensHttpsAndRefusesEverythingElseWithTheScopeText) {
  Driver sim;
  HandleBox box;
  sim.start([&] { run_app({opener_plugin()}, box); });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.load_page("main", kPage));

  // The https address reaches the runtime unchanged, with query and fragment, but without the
  // program asked for.
  auto opened = call(sim, "plugin:opener|open_url",
                     {{"url", "https://docs.example/a?b#c"}, {"with", "firefox"}});
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->ok) << opened->value.dump();
  ASSERT_EQ(sim.opened().size(), 1u);
  EXPECT_EQ(sim.opened()[0].target, "https://docs.example/a?b#c");
  EXPECT_FALSE(sim.opened()[0].with.has_value()) << "the scope does not allow `with`";

  // Addresses outside the scope are refused with the scope's text and never reach the runtime, so
  // the opened count stays 1.
  for (std::string url : {"http://docs.example/", "mailto:a@b.example", "tel:+123"}) {
    auto refused = call(sim, "plugin:opener|open_url", {{"url", url}});
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->value, "Not allowed to open url " + url);
  }
  EXPECT_EQ(sim.opened().size(), 1u);

  // A failure of the system opener becomes the command's error text unchanged.
  sim.runtime().fail_open_with_system("no handler for this address");
  auto failed = call(sim, "plugin:opener|open_url", {{"url", "https://docs.example/"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value, "no handler for this address");

  // Without url, reading the arguments fails before the scope is consulted.
  auto missing = call(sim, "plugin:opener|open_url");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->value,
            "invalid args `url` for command `open_url`: command open_url missing required key url");
}

// Every plugin is installed, but commands missing from authority.allowed are refused by the ACL.
// The checks after the loop show no side effect: the app still runs, there is no autostart entry,
// and nothing was revealed or opened.
TEST(PluginCommands, OnlyTheGrantedCommandsReachThePlugins) {
  TempDir config;
  Driver sim;
  sim.os().set_env("XDG_CONFIG_HOME", config.path().string());
  HandleBox box;
  sim.start([&] {
    run_app({opener_plugin(), autostart_plugin({"--hidden"}), process_plugin(),
             window_state_plugin({7, {}, false, kWindowStateFileName}), updater_plugin()},
            box);
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.load_page("main", kPage));
  for (std::string key :
       {"plugin:opener|open_path", "plugin:opener|reveal_item_in_dir", "plugin:process|exit",
        "plugin:updater|download", "plugin:updater|install", "plugin:autostart|enable",
        "plugin:autostart|disable", "plugin:autostart|is_enabled", "plugin:window-state|filename",
        "plugin:window-state|restore_state", "plugin:window-state|save_window_state"}) {
    // The arguments cover what each refused command would need, so a refusal can only come from
    // the ACL.
    auto refused = call(sim, key, {{"path", "/tmp"}, {"code", 3}, {"label", "main"}});
    ASSERT_TRUE(refused) << key;
    EXPECT_EQ(refused->value, "Command " + key + " not allowed by ACL");
  }
  EXPECT_TRUE(sim.running());
  EXPECT_FALSE(std::filesystem::exists(config.path() / "autostart"));
  EXPECT_TRUE(sim.runtime().revealed().empty());
  EXPECT_TRUE(sim.opened().empty());
}

// --- window state --------------------------------------------------------------

class WindowStateApp : public ::testing::Test {
 protected:
  // The state file sits under XDG_CONFIG_HOME, in a folder named after the identifier.
  std::filesystem::path state_file() const {
    return config_.path() / kIdentifier / kWindowStateFileName;
  }

  // One run: the window gets `geometry` (when given), then the run ends.
  sim::WindowState run_once(std::optional<WindowGeometry> geometry,
                            std::vector<Monitor> monitors = {primary()}) {
    // Each run has a new Driver but shares config_, so the state one run saves is the state the
    // next run restores.
    Driver sim;
    sim.os().set_env("XDG_CONFIG_HOME", config_.path().string());
    sim.runtime().set_monitors(std::move(monitors));
    HandleBox box;
    sim.start([&] { run_app({window_state_plugin({7, {}, false, kWindowStateFileName})}, box); });
    EXPECT_TRUE(sim.wait_ready());
    // The window is read before geometry is changed, so the return value shows what the previous
    // run left.
    sim::WindowState restored = *sim.window("main");
    if (geometry) {
      // Changing the simulated window model stands for the user moving the window, so the save on
      // exit sees the new place.
      sim.runtime().with_window_model("main", [&](sim::WindowState& w) { w.geometry = *geometry; });
    }
    // Ending the app from the test thread triggers the save on exit that the next run reads.
    exit_application(box.get(), 0);
    EXPECT_TRUE(sim.wait_exit());
    EXPECT_EQ(sim.exit_code(), 0);
    return restored;
  }

  static Monitor primary() {
    Monitor monitor;
    monitor.name = "primary";
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.primary = true;
    return monitor;
  }

  // Size is fixed at 1024 by 700, so only the position differs between tests.
  static WindowGeometry geometry(int32_t x, int32_t y) {
    WindowGeometry g;
    g.width = 1024;
    g.height = 700;
    g.x = x;
    g.y = y;
    return g;
  }

  TempDir config_;
};

// Exit writes exactly this record, with prev_x and prev_y equal to x and y. The next run puts the
// window back without centring it.
TEST_F(WindowStateApp, ExitSavesTheExactRecordAndTheNextRunRestoresIt) {
  run_once(geometry(120, 80));
  EXPECT_EQ(slurp(state_file()), R"({
  "main": {
    "width": 1024,
    "height": 700,
    "x": 120,
    "y": 80,
    "prev_x": 120,
    "prev_y": 80,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})");
  auto restored = run_once(std::nullopt);
  EXPECT_EQ(restored.geometry.width, 1024u);
  EXPECT_EQ(restored.geometry.height, 700u);
  EXPECT_EQ(restored.geometry.x, 120);
  EXPECT_EQ(restored.geometry.y, 80);
  EXPECT_EQ(restored.centered, 0);
}

// x 2500 lies on the second monitor, which spans 1920 to 3840. With both monitors the position is
// kept. With only the primary it is off screen, so the window is centred once and keeps its saved
// size.
TEST_F(WindowStateApp, PositionOnAMonitorThatIsGoneIsCentred) {
  Monitor second = primary();
  second.name = "second";
  second.x = 1920;
  second.primary = false;
  run_once(geometry(2500, 100), {primary(), second});
  auto restored = run_once(std::nullopt, {primary(), second});
  EXPECT_EQ(restored.centered, 0);
  EXPECT_EQ(restored.geometry.x, 2500);

  restored = run_once(std::nullopt);  // the second monitor is gone
  EXPECT_EQ(restored.centered, 1);
  EXPECT_EQ(restored.geometry.width, 1024u) << "the size is still restored";
  EXPECT_NE(restored.geometry.x, 2500);
}

// The truncated file is not restored from, so the window is not centred. The save on exit replaces
// it with a readable record at x 10.
TEST_F(WindowStateApp, CorruptFileIsIgnoredAndReplacedAtTheNextSave) {
  std::filesystem::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << "{\"main\": {\"width\": ";
  auto restored = run_once(geometry(10, 20));
  EXPECT_EQ(restored.centered, 0);
  EXPECT_NE(slurp(state_file()).find("\"x\": 10,"), std::string::npos);
}

// --- single instance -----------------------------------------------------------

pid_t spawn_harness(const std::filesystem::path& runtime_dir, const std::filesystem::path& log,
                    std::vector<std::string> args) {
  // The harness takes the runtime folder, the identifier and a log file, then any extra arguments.
  std::vector<std::string> all{QEL_SI_HARNESS, runtime_dir.string(), kIdentifier, log.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The harness inherits the test's environment through environ.
  posix_spawn(&pid, QEL_SI_HARNESS, nullptr, nullptr, argv.data(), environ);
  return pid;
}

// Polls every 10 ms up to 1000 times, about 10 seconds. A child still running is then killed and
// reaped. Both that case and a child ended by a signal return -1.
int wait_exit_code(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// The simulated app is the first instance. The harness started with --hidden is the second: it
// hands its arguments over and exits 0. The handler stores the arguments with the working
// directory appended, so two entries mean one argument arrived.
TEST(SingleInstancePlugin, LaunchHandedOverReachesTheHandlerOnTheMainThread) {
  TempDir runtime;
  Driver sim;
  sim.os().set_env("XDG_RUNTIME_DIR", runtime.path().string());
  HandleBox box;
  std::mutex mutex;
  std::vector<std::string> received;
  bool on_main = false;
  sim.start([&] {
    run_app({single_instance_plugin(
                [&](const AppHandle&, std::vector<std::string> args, std::string cwd) {
                  std::lock_guard lock(mutex);
                  on_main = current_runtime().is_main_thread();
                  received = std::move(args);
                  received.push_back(cwd);
                })},
            box);
  });
  ASSERT_TRUE(sim.wait_ready());
  EXPECT_EQ(wait_exit_code(spawn_harness(runtime.path(), runtime.path() / "log", {"--hidden"})), 0);
  // The hand-over arrives asynchronously, so the loop lets the simulated event loop drain before
  // each look, up to 500 times.
  for (int i = 0; i < 500; ++i) {
    sim.wait_idle();
    std::lock_guard lock(mutex);
    if (!received.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "--hidden");
  EXPECT_TRUE(on_main);
}

// Here the harness is the first instance, and a non-empty log shows it is up. The simulated app,
// started second, must exit 0 without creating "main", and the harness logs what it was handed.
TEST(SingleInstancePlugin, SecondLaunchEndsWithZeroBeforeAnyWindow) {
  TempDir runtime;
  const auto log = runtime.path() / "log";
  pid_t running = spawn_harness(runtime.path(), log, {});
  for (int i = 0; i < 500 && slurp(log).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(slurp(log).empty());

  Driver sim(with_args({"/usr/bin/velmarot", "--hidden"}));
  sim.os().set_env("XDG_RUNTIME_DIR", runtime.path().string());
  HandleBox box;
  sim.start([&] { run_app({single_instance_plugin({})}, box); });
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.exit_code(), 0);
  EXPECT_FALSE(sim.window("main").has_value());
  // Only this prefix is matched, so the working directory that follows "CWD" is not checked.
  const std::string handed = "ARGS /usr/bin/velmarot --hidden CWD";
  for (int i = 0; i < 500 && slurp(log).find(handed) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(slurp(log).find(handed), std::string::npos);

  // --stop makes the harness that runs first end, and it too must exit 0.
  EXPECT_EQ(wait_exit_code(spawn_harness(runtime.path(), log, {"--stop"})), 0);
  EXPECT_EQ(wait_exit_code(running), 0);
}

// --- process and autostart -------------------------------------------------------

TEST(ProcessPlugin, RestartEndsTheRunStartsTheProgramAnewAndSavesTheWindowState) {
  TempDir config;
  std::vector<ProgramStart> started;
  // restart records the launch here instead of starting a process. The starter is reset afterwards
  // so later tests get the default.
  set_program_starter([&](const ProgramStart& start) {
    started.push_back(start);
    return Status();
  });
  {
    Driver sim(with_args({"/opt/qel/velmarot", "--hidden"}));
    sim.os().set_current_exe("/opt/qel/velmarot");
    sim.os().set_env("XDG_CONFIG_HOME", config.path().string());
    HandleBox box;
    sim.start([&] {
      run_app({process_plugin(), window_state_plugin({7, {}, false, kWindowStateFileName})}, box);
    });
    ASSERT_TRUE(sim.wait_ready());
    ASSERT_TRUE(sim.load_page("main", kPage));
    // restart answers the page ok and ends the run with 0. The state file checked afterwards shows
    // window state was saved on this exit.
    auto answer = call(sim, "plugin:process|restart");
    ASSERT_TRUE(sim.wait_exit());
    EXPECT_EQ(sim.exit_code(), 0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
  }
  set_program_starter({});
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "/opt/qel/velmarot");
  // The program path is repeated as the first argument, followed by the arguments of the run that
  // restarted.
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"/opt/qel/velmarot", "--hidden"}));
  EXPECT_TRUE(std::filesystem::exists(config.path() / kIdentifier / kWindowStateFileName));
}

// The entry is named after product_name ("QEL.desktop") inside XDG_CONFIG_HOME/autostart. Its Exec
// line is the current executable followed by the configured arguments.
TEST(AutostartPlugin, ManagerPointsAnEntryNamedAfterTheProductAtTheProgram) {
  TempDir config;
  Driver sim;
  sim.os().set_current_exe("/opt/qel/velmarot");
  sim.os().set_env("XDG_CONFIG_HOME", config.path().string());
  HandleBox box;
  sim.start([&] { run_app({autostart_plugin({"--hidden"})}, box); });
  ASSERT_TRUE(sim.wait_ready());
  const AutostartManager* manager = autostart_manager(box.get());
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->entry_path(), config.path() / "autostart" / "QEL.desktop");
  ASSERT_TRUE(manager->enable());
  EXPECT_NE(slurp(manager->entry_path()).find("\nExec=/opt/qel/velmarot --hidden\n"),
            std::string::npos);
  EXPECT_EQ(manager->is_enabled().value_or(false), true);
}

// --- updater -------------------------------------------------------------------------

TEST(UpdaterPlugin, CheckAnswersTheNewerVersionToThePage) {
  // The TLS server writes its CA certificate to ca.pem, and the updater is pointed at it through
  // env.ca_file.
  TempDir dir;
  testing::TlsTestServer server(dir.path() / "ca.pem");
  testing::TestKey key = testing::TestKey::generate();
  // The manifest offers 0.5.0, newer than the product's 0.4.1, under this platform's key. The
  // signature signs "x", and the answer checked below is only the pair of versions.
  Json manifest = {{"version", "0.5.0"},
                   {"platforms",
                    {{plugins::update_platform_key(),
                      {{"url", server.url("/new")}, {"signature", key.sign("x")}}}}}};
  server.route("/app/manifest.json", {200, manifest.dump()});
  Json settings = {{"endpoints", {server.url("/app/manifest.json")}},
                   {"pubkey", key.public_key_setting()},
                   {"requireSignedVersion", true},
                   {"windows", {{"installMode", "passive"}}}};
  const std::string ca = (dir.path() / "ca.pem").string();

  Driver sim;
  HandleBox box;
  sim.start([&] {
    run_app({plugins::updater_plugin_with(
                {[ca](plugins::UpdaterEnvironment& env) { env.ca_file = ca; }})},
            box, settings);
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.load_page("main", kPage));
  auto answer = call(sim, "plugin:updater|check");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_EQ(answer->value["version"], "0.5.0");
  EXPECT_EQ(answer->value["currentVersion"], "0.4.1");
}

}  // namespace
}  // namespace qel::fw
