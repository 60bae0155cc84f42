// The configured grants on the simulated runtime: the framework's own bridge
// and plugins deciding page commands of the main window.
#include <gtest/gtest.h>

#include "qel/config/context.h"
#include "qel/config/deployment.h"
#include "qel/fw/plugins.h"
#include "qel/fw/sim/driver.h"
#include "qel/fw/window.h"

namespace qel::config {
namespace {

std::string production(std::string_view path) {
  return "https://" + std::string(kProductionHost) + std::string(path);
}

// The configured context with the opener and process plugins, and the main
// window on the boot page.
void start_app(fw::sim::Driver& sim) {
  // The app, as built and run by the driver's program: opener and process plugins, then a setup
  // step that opens the main window.
  sim.start([] {
    fw::AppBuilder builder = fw::new_app_builder();
    builder.add_plugin(fw::opener_plugin());
    builder.add_plugin(fw::process_plugin());
    builder.set_setup_step([](const fw::AppHandle& app) -> Status {
      // Copies the first configured window and points it at the local index.html boot page, so the
      // window starts on the boot page, not the remote site.
      fw::WindowConfig main = fw::copy_window_config(app.config().app.windows.at(0));
      main.url = fw::AppPath{"index.html"};
      QEL_TRY_ASSIGN(fw::WindowBuilder window, fw::new_window_builder_from_config(app, main));
      QEL_TRY(window.build_window());
      return ok();
    });
    Result<fw::App> app = builder.build_application(build_app_context(make_asset_table()));
    // A failed build ends the process through fatal_error instead of returning to the driver.
    if (!app) fw::fatal_error(app.error());
    // The run-event handler ignores every event.
    fw::run_event_loop(std::move(*app), [](const fw::AppHandle&, fw::RunEvent&) {});
  });
}

TEST(RemoteCommandsOnSim, OpenUrlOpensOnlyHttpsAddresses) {
  fw::sim::Driver sim;
  start_app(sim);
  // Commands are only sent once the driver reports the app ready.
  ASSERT_TRUE(sim.wait_ready());

  struct Case {
    std::string url;
    bool opened;
  };
  // open_url itself is granted from production, but its scope allows only https urls. So the
  // opener refuses the http, mailto and tel addresses, each with its own message.
  for (const Case& c : std::vector<Case>{{"https://docs.example/help?q=1", true},
                                         {"http://docs.example/help", false},
                                         {"mailto:someone@example.com", false},
                                         {"tel:+821012345678", false}}) {
    const std::optional<fw::InvokeResponse> reply =
        sim.invoke({.window = "main",
                    .origin = production("/inbox?tab=1#top"),
                    .command = "plugin:opener|open_url",
                    .payload = fw::Json{{"url", c.url}},
                    .invoke_key = std::nullopt});
    ASSERT_TRUE(reply.has_value()) << c.url;
    EXPECT_EQ(reply->ok, c.opened) << c.url << ": " << reply->value;
    if (!c.opened) {
      EXPECT_EQ(reply->value, fw::Json("Not allowed to open url " + c.url));
    }
  }
  // Only the https address reached the opener, and it is recorded unchanged, query included.
  ASSERT_EQ(sim.opened().size(), 1u);
  EXPECT_EQ(sim.opened()[0].target, "https://docs.example/help?q=1");
}

TEST(RemoteCommandsOnSim, RefusalsNeedNoPlugin) {
  fw::sim::Driver sim;
  start_app(sim);
  ASSERT_TRUE(sim.wait_ready());
  struct Case {
    std::string origin;
    std::string command;
    std::string error;
  };
  // Two ungranted commands from production, open_url from the boot page, and an unprefixed command
  // that doesn't exist locally, which gets "not found" instead of an ACL refusal.
  for (const Case& c : std::vector<Case>{
           {production("/inbox"), "plugin:process|exit",
            "Command plugin:process|exit not allowed by ACL"},
           {production("/inbox"), "plugin:opener|open_path",
            "Command plugin:opener|open_path not allowed by ACL"},
           {"http://qel.localhost", "plugin:opener|open_url",
            "Command plugin:opener|open_url not allowed by ACL"},
           {"http://qel.localhost", "ping", "Command ping not found"},
       }) {
    const std::optional<fw::InvokeResponse> reply =
        sim.invoke({.window = "main",
                    .origin = c.origin,
                    .command = c.command,
                    .payload = fw::Json{{"url", "https://docs.example/"}, {"path", "/tmp"}},
                    .invoke_key = std::nullopt});
    ASSERT_TRUE(reply.has_value()) << c.command;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, fw::Json(c.error)) << c.command << " from " << c.origin;
  }
  EXPECT_TRUE(sim.opened().empty());
  // No exit code means process|exit never ran.
  EXPECT_FALSE(sim.exit_code().has_value());
}

TEST(RemoteCommandsOnSim, WrongInvokeKeyGetsNoAnswer) {
  fw::sim::Driver sim;
  start_app(sim);
  ASSERT_TRUE(sim.wait_ready());
  const std::optional<fw::InvokeResponse> reply =
      sim.invoke({.window = "main",
                  .origin = production("/inbox"),
                  .command = "plugin:opener|open_url",
                  .payload = fw::Json{{"url", "https://docs.example/"}},
                  .invoke_key = std::string("not-the-key")});
  // A wrong key gets no reply at all, not an error reply; the only sign is a stderr message that
  // mentions the invoke key.
  EXPECT_FALSE(reply.has_value());
  EXPECT_TRUE(sim.opened().empty());
  EXPECT_NE(sim.stderr_text().find("invoke key"), std::string::npos);
}

}  // namespace
}  // namespace qel::config
