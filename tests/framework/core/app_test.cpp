// The application core on the simulated runtime: start-up order, plugins,
// run events, exits, typed state and the window hooks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "qel/fw/sim/driver.h"
#include "qel/fw/window.h"
#include "test_app.h"

namespace qel::fw {
namespace {

using sim::Driver;
using testing::describe;
using ::testing::ElementsAre;
using testing::EventLog;
using ::testing::HasSubstr;
using testing::make_context;
using testing::run_app;
using testing::window_config;

// The handle the setup step saw, for the test thread.
class HandleBox {
 public:
  // Called from the setup step on the thread running the app; the lock lets the test thread read
  // the handle while it is being stored.
  void set(const AppHandle& app) {
    std::lock_guard<std::mutex> hold(mutex_);
    app_ = app;
  }
  // Returns a copy; before the setup step has run, this is a default-constructed AppHandle.
  AppHandle get() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return app_;
  }

 private:
  mutable std::mutex mutex_;
  AppHandle app_;
};

// Records "<name> <event>" for every run event the plugin sees; `log` is captured by reference and
// must outlive the app, while `name` is copied into the callback.
Plugin logging_plugin(std::string name, EventLog& log) {
  return PluginBuilder(name)
      .on_event([&log, name](const AppHandle&, const RunEvent& event) {
        log.add(name + " " + describe(event));
      })
      .build();
}

// window_config's second argument chooses whether the core creates the window at start: "made"
// already exists when prepare runs, while "skipped" does not exist even in the setup step. The
// app's own handler sees Ready before any plugin does.
TEST(AppStart, ReadyRunsConfiguredWindowsThenPrepareThenSetupThenReady) {
  EventLog log;
  Driver sim;
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.add_plugin(logging_plugin("plugin", log));
    builder.set_setup_step([&](const AppHandle& app) {
      log.add(std::string("setup created=") + (get_window_by_label(app, "made") ? "yes" : "no") +
              " skipped=" + (get_window_by_label(app, "skipped") ? "yes" : "no"));
      return ok();
    });
    run_app(std::move(builder),
            make_context({window_config("made", true), window_config("skipped", false)},
                         [&](const AppHandle& app) {
                           log.add(std::string("prepare created=") +
                                   (get_window_by_label(app, "made") ? "yes" : "no"));
                         }),
            [&](const AppHandle&, RunEvent& event) { log.add("app " + describe(event)); });
  });
  ASSERT_TRUE(sim.wait_ready());
  EXPECT_THAT(log.entries(), ElementsAre("prepare created=yes", "setup created=yes skipped=no",
                                         "app Ready", "plugin Ready"));
  ASSERT_TRUE(sim.window("made"));
  EXPECT_EQ(sim.window("made")->start_url, "http://qel.localhost/index.html");
}

// A failing setup step ends the program with code 101, and its message is wrapped in two prefixes
// on stderr; no run event reaches the handler, not even Ready or Exit.
TEST(AppStart, SetupErrorEndsTheProgramWithTheSetupFailureMessage) {
  EventLog log;
  Driver sim;
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([](const AppHandle&) -> Status { return fail("no main window"); });
    run_app(std::move(builder), make_context(),
            [&](const AppHandle&, RunEvent& event) { log.add(describe(event)); });
  });
  EXPECT_FALSE(sim.wait_ready());
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.exit_code(), 101);
  EXPECT_EQ(sim.stderr_text(),
            "Failed to setup app: error encountered during setup hook: no main window\n");
  EXPECT_TRUE(log.entries().empty());
}

// Each plugin's setup gets a pointer to its entry in config.plugins, looked up by plugin name, or
// null when there is none (logged as "none"). build_application is called directly, without the
// Driver's loop, and the setups have run by the time it returns.
TEST(AppStart, PluginsAreSetUpInRegistrationOrderWithTheirSettingsEntry) {
  EventLog log;
  auto recording = [&](std::string name) {
    return PluginBuilder(name)
        .setup([&log, name](const AppHandle&, const Json* settings) -> Status {
          log.add(name + "=" + (settings ? settings->dump() : "none"));
          return ok();
        })
        .build();
  };
  Driver sim;
  AppContext context = make_context();
  // The key must equal the plugin's name for "second" to receive this entry.
  context.config.plugins["second"] = Json{{"manifestUrl", "https://u.example"}};
  AppBuilder builder = new_app_builder();
  builder.add_plugin(recording("first"))
      .add_plugin(recording("second"))
      .add_plugin(recording("third"));
  ASSERT_TRUE(builder.build_application(std::move(context)));
  EXPECT_THAT(
      log.entries(),
      ElementsAre("first=none", R"(second={"manifestUrl":"https://u.example"})", "third=none"));

  // The failing setup stops the build: the error names both the plugin and its message, and
  // plugins registered after it are never set up.
  AppBuilder failing = new_app_builder();
  failing.add_plugin(recording("ok"));
  failing.add_plugin(
      PluginBuilder("broken")
          .setup([](const AppHandle&, const Json*) -> Status { return fail("no lock"); })
          .build());
  failing.add_plugin(recording("never"));
  Result<App> app = failing.build_application(make_context());
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error(), HasSubstr("broken"));
  EXPECT_THAT(app.error(), HasSubstr("no lock"));
  EXPECT_THAT(log.entries(), ::testing::Not(::testing::Contains("never=none")));
}

// One window "main" built by the setup step; the run-event handler logs and
// vetoes close requests while `veto` is set.
struct OneWindowApp {
  // Filled from the run-event handler on the app's thread and read by the test thread.
  EventLog log;
  HandleBox handle;
  // Starts true, so the first close request is vetoed until a test clears it.
  std::atomic<bool> veto{true};
  // Swapped back to false when used, so only the first ExitRequested after it is set gets
  // prevented.
  std::atomic<bool> prevent_exit{false};

  // The default config has false as its second argument, so the core does not create "main" at
  // start and the setup step builds it instead.
  void start(Driver& sim, WindowConfig config = window_config("main", false),
             std::vector<std::string> scripts = {}) {
    sim.start([this, config, scripts] {
      AppBuilder builder = new_app_builder();
      builder.add_plugin(logging_plugin("plugin", log));
      builder.set_setup_step([this, config, scripts](const AppHandle& app) -> Status {
        handle.set(app);
        // On failure, QEL_TRY_ASSIGN and QEL_TRY return the error from the setup step, which ends
        // the program as in the setup-failure test.
        QEL_TRY_ASSIGN(WindowBuilder window, new_window_builder_from_config(app, config));
        for (const std::string& script : scripts) window.add_main_frame_script(script);
        QEL_TRY(window.build_window());
        return ok();
      });
      // This plugin's page script comes first in the window's page_scripts, ahead of the window's
      // own main-frame scripts, as the start-URL test checks.
      Plugin scripted = PluginBuilder("scripted").page_script("plugin-script").build();
      builder.add_plugin(std::move(scripted));
      run_app(std::move(builder), make_context(), [this](const AppHandle&, RunEvent& event) {
        log.add("app " + describe(event));
        if (event.kind == RunEventKind::WindowCloseRequested && veto) veto_close_request(event);
        if (event.kind == RunEventKind::ExitRequested && prevent_exit.exchange(false))
          event.exit_prevented = true;
      });
    });
  }
};

TEST(AppWindows, CloseRequestIsVetoedOrDestroysTheWindowAndTheLastOneEndsTheRun) {
  OneWindowApp app;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());

  // close() returns true even when the request is vetoed; the window and the run both survive.
  ASSERT_TRUE(sim.close("main"));
  EXPECT_TRUE(sim.window("main"));
  EXPECT_TRUE(sim.running());

  app.veto = false;
  ASSERT_TRUE(sim.close("main"));
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_FALSE(sim.window("main"));
  EXPECT_EQ(sim.exit_code(), 0);
  // Each close request reaches the app handler and then the plugin. Only the second one, made
  // without a veto, destroys the window, and losing the last window leads to ExitRequested and
  // then Exit(0).
  EXPECT_THAT(
      app.log.entries(),
      ElementsAre("app Ready", "plugin Ready", "app CloseRequested:main",
                  "plugin CloseRequested:main", "app CloseRequested:main",
                  "plugin CloseRequested:main", "app Destroyed:main", "plugin Destroyed:main",
                  "app ExitRequested", "plugin ExitRequested", "app Exit(0)", "plugin Exit(0)"));
}

// The first exit request, with code 9, is prevented through prevent_exit; the second ends the run
// with its code 7. ExitRequested carries the requested code in each case.
TEST(AppExit, ExitFromAnotherThreadRunsTheExitEventsAndEndsWithItsCode) {
  OneWindowApp app;
  app.prevent_exit = true;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());

  std::thread([&] { exit_application(app.handle.get(), 9); }).join();
  // Waiting for idle makes sure the prevented request has been fully handled before the loop is
  // checked as still running.
  ASSERT_TRUE(sim.wait_idle());
  EXPECT_TRUE(sim.running()) << "the first request was prevented";

  std::thread([&] { exit_application(app.handle.get(), 7); }).join();
  ASSERT_TRUE(sim.wait_exit());
  EXPECT_EQ(sim.exit_code(), 7);
  EXPECT_THAT(app.log.entries(),
              ElementsAre("app Ready", "plugin Ready", "app ExitRequested(9)",
                          "plugin ExitRequested(9)", "app ExitRequested(7)",
                          "plugin ExitRequested(7)", "app Exit(7)", "plugin Exit(7)"));
}

TEST(AppWindows, OperationsFromAnotherThreadArePostedAndQueriesWaitForTheAnswer) {
  OneWindowApp app;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());
  // Waiting for idle lets the setup step's window creation finish before the worker looks the
  // window up.
  ASSERT_TRUE(sim.wait_idle());
  const AppHandle handle = app.handle.get();

  // Both start as failures, so a worker that never assigns them fails the ASSERTs below.
  Result<bool> visible_after_hide = fail("not asked");
  Result<web::Url> url = fail("not asked");
  std::thread worker([&] {
    const std::optional<Window> window = get_window_by_label(handle, "main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(hide_window(*window));
    // Posted in order, so the question sees the hidden window.
    visible_after_hide = is_window_visible(*window);
    url = read_web_view_url(window->web_view());
  });
  worker.join();
  ASSERT_TRUE(visible_after_hide);
  EXPECT_FALSE(*visible_after_hide);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "http://qel.localhost/index.html");

  // A Window made directly, with an id the runtime has never issued; operations on it give errors
  // instead of acting.
  const Window ghost(handle, 999, "ghost");
  EXPECT_EQ(show_window(ghost).error(), "window not found");
  EXPECT_FALSE(is_window_visible(ghost));

  const Window main_window = *get_window_by_label(handle, "main");
  std::thread([&] { exit_application(handle, 0); }).join();
  ASSERT_TRUE(sim.wait_exit());
  // After the loop has ended, the test expects a query to return a failed result rather than wait
  // for an answer.
  std::thread late([&] { EXPECT_FALSE(is_window_visible(main_window)); });
  late.join();
}

// In the setup step, already on the main thread, hide and is_window_visible act at once, so
// `visible` holds its answer before wait_ready returns.
TEST(AppWindows, OnTheMainThreadOperationsRunAtOnce) {
  Result<bool> visible = fail("not asked");
  Driver sim;
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle& app) -> Status {
      QEL_TRY_ASSIGN(WindowBuilder builder_,
                     new_window_builder_from_config(app, window_config("main", false)));
      QEL_TRY_ASSIGN(Window window, builder_.build_window());
      QEL_TRY(hide_window(window));
      visible = is_window_visible(window);
      return ok();
    });
    run_app(std::move(builder), make_context(), [](const AppHandle&, RunEvent&) {});
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible);
}

TEST(AppWindows, BuilderResolvesTheStartUrlAndOrdersPageScripts) {
  struct Case {
    WindowUrl url;
    std::string start;
  };
  const std::vector<Case> cases = {
      {AppPath{"index.html"}, "http://qel.localhost/index.html"},
      {AppPath{"/boot/page.html"}, "http://qel.localhost/boot/page.html"},
      {ExternalUrl{*web::Url::parse("https://app.example/inbox")}, "https://app.example/inbox"},
      {CustomProtocolUrl{*web::Url::parse("qel://localhost/x")}, "qel://localhost/x"},
  };
  for (const Case& c : cases) {
    // A fresh app and Driver for each case, since each one builds a window labelled "main".
    OneWindowApp app;
    Driver sim;
    app.start(sim, window_config("main", false, c.url), {"first", "second"});
    ASSERT_TRUE(sim.wait_ready());
    const std::optional<sim::WindowState> window = sim.window("main");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->start_url, c.start);
    EXPECT_THAT(window->page_scripts, ElementsAre("plugin-script", "first", "second"));
    EXPECT_EQ(window->invoke_key.size(), 32u);
  }

  OneWindowApp app;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());
  // A second builder for a label that is already in use is refused.
  Result<WindowBuilder> again =
      new_window_builder_from_config(app.handle.get(), window_config("main", false));
  EXPECT_FALSE(again);
}

// The navigation hook gets a parsed URL, so its href is normalised. Its boolean answer decides the
// navigation. A download is refused when its hook returns false, or goes to the destination the
// hook chose.
TEST(AppWindows, WebViewHooksGetParsedUrlsAndTheirAnswersCount) {
  EventLog log;
  std::atomic<bool> allow{true};
  Driver sim;
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle& app) -> Status {
      QEL_TRY_ASSIGN(WindowBuilder window,
                     new_window_builder_from_config(app, window_config("main", false)));
      window.on_navigation([&](const web::Url& url) {
        log.add("nav " + url.href());
        return allow.load();
      });
      window.on_new_window([&](const web::Url& url, const NewWindowFeatures&) {
        log.add("new " + url.href());
        return NewWindowResponse::Allow;
      });
      window.on_download([&](const WebView&, DownloadEvent& event) {
        if (event.kind == DownloadEvent::Kind::Requested) {
          // The destination is set before `allow` is read, but the test expects the chosen path
          // back only when the hook returns true.
          event.destination = "/downloads/chosen.bin";
          return allow.load();
        }
        log.add(std::string("finished ") + (event.success ? "ok " : "failed ") +
                (event.path ? event.path->string() : "-"));
        return true;
      });
      window.on_page_load([&](const WebView& view, const web::Url& url, PageLoadEvent event) {
        log.add(std::string(event == PageLoadEvent::Started ? "started " : "finished ") +
                view.label() + " " + url.href());
      });
      window.on_title_changed(
          [&](const WebView&, const std::string& title) { log.add("title " + title); });
      QEL_TRY(window.build_window());
      return ok();
    });
    run_app(std::move(builder), make_context(), [](const AppHandle&, RunEvent&) {});
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_TRUE(sim.wait_idle());

  EXPECT_EQ(sim.navigate("main", "HTTPS://App.Example/a"), true);
  // A URL that does not parse is refused before the hook runs, so the log gets no entry for it.
  EXPECT_EQ(sim.navigate("main", "http://["), false);
  allow = false;
  EXPECT_EQ(sim.navigate("main", "https://app.example/b"), false);
  // current_url keeps the raw text of the last allowed navigation, not the normalised href.
  EXPECT_EQ(sim.window("main")->current_url, "HTTPS://App.Example/a");
  ASSERT_TRUE(sim.new_window("main", "https://app.example/popup"));
  // The new-window hook answered Allow, yet the runtime still has only "main".
  EXPECT_EQ(sim.runtime().windows().size(), 1u) << "the runtime never opens a window itself";
  // With allow false, the requested download is refused and no path is returned.
  EXPECT_EQ(sim.download("main", "https://app.example/f.bin", "/tmp/f.bin"), std::nullopt);
  allow = true;
  EXPECT_EQ(sim.download("main", "https://app.example/f.bin", "/tmp/f.bin"),
            std::filesystem::path("/downloads/chosen.bin"));
  ASSERT_TRUE(sim.download_finished("main", "https://app.example/f.bin",
                                    std::filesystem::path("/downloads/chosen.bin"), true));
  // One load_page call gives both a Started and a Finished event to the page-load hook.
  ASSERT_TRUE(sim.load_page("main", "https://app.example/a"));
  ASSERT_TRUE(sim.title_changed("main", "Inbox"));

  EXPECT_THAT(log.entries(),
              ElementsAre("nav http://qel.localhost/index.html", "nav https://app.example/a",
                          "nav https://app.example/b", "new https://app.example/popup",
                          "finished ok /downloads/chosen.bin", "started main https://app.example/a",
                          "finished main https://app.example/a", "title Inbox"));
}

// The first value stored for a type stays for the whole run: a second store of an int is refused
// and the int stays 5, while a type never stored reads as nullptr.
TEST(AppState, OneValuePerTypeForTheWholeRun) {
  OneWindowApp app;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());
  const AppHandle handle = app.handle.get();
  EXPECT_TRUE(store_managed_state(handle, 5));
  EXPECT_FALSE(store_managed_state(handle, 6));
  ASSERT_TRUE(managed_state<int>(handle));
  EXPECT_EQ(*managed_state<int>(handle), 5);
  EXPECT_EQ(managed_state<std::string>(handle), nullptr);
}

TEST(AppAssets, TheLocalAssetHostServesTheProvidersPages) {
  OneWindowApp app;
  Driver sim;
  app.start(sim);
  ASSERT_TRUE(sim.wait_ready());
  // "/" is answered by the test context's asset provider, with a 200 status and its page as the
  // body.
  const AssetResponse page = sim.fetch_asset("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(std::string(page.body.begin(), page.body.end()), "<html>test</html>");
}

// The grant allows plugin:echo|ping from a Local context in window "main" only. The handler
// returns false for other commands, so they are not handled here, and resolves "ping" with its
// payload unchanged.
TEST(AppBridge, PageCommandsReachThePluginOnlyWithTheLaunchKey) {
  Driver sim;
  sim.start([&] {
    AppContext context = make_context({window_config("main", true)});
    CommandGrant grant;
    grant.context.kind = GrantContextKind::Local;
    grant.windows.push_back(*web::Glob::create("main"));
    context.authority.allowed["plugin:echo|ping"] = {grant};
    AppBuilder builder = new_app_builder();
    builder.add_plugin(PluginBuilder("echo")
                           .invoke_handler([](const AppHandle&, InvokeRequest& request) {
                             if (request.command != "ping") return false;
                             // std::get throws if the payload holds something other than Json.
                             request.resolver.resolve(std::get<Json>(request.payload));
                             return true;
                           })
                           .build());
    run_app(std::move(builder), std::move(context), [](const AppHandle&, RunEvent&) {});
  });
  ASSERT_TRUE(sim.wait_ready());
  sim::IpcCall call;
  call.origin = "http://qel.localhost";
  call.command = "plugin:echo|ping";
  call.payload = Json{{"n", 1}};
  // With the call's default key, the command is answered and the payload comes back unchanged.
  const std::optional<InvokeResponse> answer = sim.invoke(call);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, (Json{{"n", 1}}));

  // The key has the same length as a real one (32 characters) but is not the key this window was
  // given, so the call gets no answer and stderr mentions the invoke key.
  call.invoke_key = "0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(sim.invoke(call));
  EXPECT_THAT(sim.stderr_text(), HasSubstr("invoke key"));
}

}  // namespace
}  // namespace qel::fw
