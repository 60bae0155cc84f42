// The native plugins on the simulated runtime, reached as a page reaches them:
// through the command bridge, with the launch's invoke key and a sender origin.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qel/config/context.h"
#include "qel/config/deployment.h"
#include "qel/fw/app.h"
#include "qel/fw/plugins.h"
#include "qel/fw/sim/driver.h"
#include "qel/fw/window.h"
#include "qel/shell/app_plugin.h"
#include "qel/shell/push_plugin.h"

namespace qel::testing {

inline std::string production_origin() {
  return "https://" + std::string(config::kProductionHost);
}

inline constexpr std::string_view kSideWindow = "side";

struct PluginSimOptions {
  // Given the grants of "plugin:qel-app|set_badge", so that commands the real
  // tables refuse reach the plugins as under a configuration granting them.
  std::vector<std::string> extra_keys;
  // A second window, "side", whose pages may call what "main"'s may: the
  // caller once "main" is gone.
  bool side_window = false;
};

inline fw::AppContext test_context(const PluginSimOptions& options) {
  fw::AppContext context = config::build_app_context(config::make_asset_table());
  auto& allowed = context.authority.allowed;
  const std::vector<fw::CommandGrant> grants = allowed.at("plugin:qel-app|set_badge");
  for (const std::string& key : options.extra_keys) allowed[key] = grants;
  if (options.side_window) {
    for (auto& [key, key_grants] : allowed) {
      for (fw::CommandGrant& grant : key_grants)
        grant.windows.push_back(*web::Glob::create(kSideWindow));
    }
  }
  return context;
}

// The autostart (launch argument "--hidden"), qel-app and qel-push plugins,
// and the main window opened on the boot page.
class PluginSimApp {
 public:
  explicit PluginSimApp(PluginSimOptions options = {}) {
    sim_.start([this, options = std::move(options)] {
      fw::AppBuilder builder = fw::new_app_builder();
      builder.add_plugin(fw::autostart_plugin({"--hidden"}));
      builder.add_plugin(app_plugin());
      builder.add_plugin(push_plugin());
      builder.set_setup_step(
          [this, side = options.side_window](const fw::AppHandle& app) -> Status {
            app_ = app;
            fw::WindowConfig config = app.config().app.windows.front();
            config.url = fw::AppPath{"index.html"};
            QEL_TRY(open_window(app, config));
            if (side) {
              config.label = std::string(kSideWindow);
              QEL_TRY(open_window(app, config));
            }
            return ok();
          });
      Result<fw::App> app = builder.build_application(test_context(options));
      if (!app) throw std::runtime_error("build failed: " + app.error());
      fw::run_event_loop(std::move(*app), [](const fw::AppHandle&, fw::RunEvent&) {});
    });
    ready_ = sim_.wait_ready();
  }

  bool ready() const { return ready_; }
  fw::sim::Driver& sim() { return sim_; }
  const fw::AppHandle& app() const { return app_; }
  fw::sim::WindowState main_window() const { return sim_.window("main").value(); }

  // "ok <json>", "err <text>" or "no answer", from a page on `origin`.
  std::string call(std::string command_key, fw::IpcPayload payload = fw::Json::object(),
                   std::string origin = production_origin(), std::string window = "main") {
    fw::sim::IpcCall call;
    call.window = std::move(window);
    call.origin = std::move(origin);
    call.command = std::move(command_key);
    call.payload = std::move(payload);
    std::optional<fw::InvokeResponse> response = sim_.invoke(call);
    if (!response) return "no answer";
    if (response->ok) return "ok " + response->value.dump();
    return "err " + (response->value.is_string() ? response->value.get<std::string>()
                                                 : "(not a string) " + response->value.dump());
  }

 private:
  static Status open_window(const fw::AppHandle& app, const fw::WindowConfig& config) {
    QEL_TRY_ASSIGN(fw::WindowBuilder window, fw::new_window_builder_from_config(app, config));
    QEL_TRY(window.build_window());
    return ok();
  }

  fw::sim::Driver sim_;
  fw::AppHandle app_;
  bool ready_ = false;
};

}  // namespace qel::testing
