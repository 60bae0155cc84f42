/*
 * Starts the whole shell. It builds the framework context on a separate large-stack thread, opens
 * the smoke log when its variable is set, and registers the plugins. It then installs setup as the
 * setup step, builds the application and runs the event loop, which hands every run event to
 * on_run_event. One ShellHandles value, holding the title cell and the smoke log, is copied into
 * every callback.
 */
#include <optional>
#include <string>

#include "qel/config/context.h"
#include "qel/fw/app.h"
#include "qel/fw/json.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "qel/shell/app_plugin.h"
#include "qel/shell/entry.h"
#include "qel/shell/push_plugin.h"
#include "qel/shell/resident.h"
#include "qel/shell/setup.h"

namespace qel {

namespace {

constexpr std::string_view kContextThreadName = "generated-context";
constexpr std::string_view kContextFailed = "the generated context failed during its creation\n";
constexpr std::string_view kNoContextThread = "unable to create thread with 8MiB stack: ";
constexpr std::string_view kBuildFailed = "error while building QEL: ";

// Builds the context on a thread with a large stack; ends the process when
// the thread cannot start or the build fails. A failed build is reported by
// the thread itself ("thread 'generated-context' failed: ..."), then here.
fw::AppContext build_context_on_thread(ContextBuilder build) {
  std::optional<fw::AppContext> context;
  // The job writes into context by reference; this is safe only because join below finishes before
  // context is read.
  auto job = [&context, build] { context.emplace(build()); };
  auto thread =
      fw::spawn_thread_with_stack(std::string(kContextThreadName), kContextThreadStack, job);
  if (!thread) fw::fatal_error(std::string(kNoContextThread) + thread.error());
  // A failed join and a job that left no context are treated alike: a message, then exit code 101.
  if (!(*thread)->join() || !context) {
    fw::print_to_stderr(kContextFailed);
    fw::exit_process(101);
  }
  return std::move(*context);
}

}  // namespace

fw::AppContext build_compiled_context() {
  return config::build_app_context(config::make_asset_table());
}

void run(ContextBuilder build_context) {
  fw::AppContext context = build_context_on_thread(build_context);
  const std::string version = context.product.version.to_string();

  SharedSmokeLog smoke;
  const std::optional<std::string> log_path = fw::read_env_var(kSmokeLogVar);
  // An unset or empty variable leaves smoke in its default state, and smoke_log receives that
  // value everywhere.
  if (log_path && !log_path->empty()) smoke = open_smoke_log(*log_path);

  // Each lambda below copies handles, and the copies still share the same title cell and smoke
  // log.
  const ShellHandles handles{make_shared_cell<std::string>(), smoke};
  smoke_log(handles.smoke, std::string(smoke_event::kStart) + version);
  smoke_log(handles.smoke, smoke_event::kChannelNone);

  fw::AppBuilder builder = fw::new_app_builder();
  builder
      .add_plugin(fw::single_instance_plugin(
          [handles](const fw::AppHandle& app, std::vector<std::string> args, std::string cwd) {
            // The second launch's arguments and directory are passed on, but on_second_instance
            // only logs and shows the window.
            on_second_instance(handles, app, args, cwd);
          }))
      .add_plugin(fw::opener_plugin())
      .add_plugin(app_plugin())
      .add_plugin(push_plugin())
      .add_plugin(fw::autostart_plugin({std::string(kHiddenArg)}))
      .add_plugin(fw::updater_plugin())
      .add_plugin(fw::process_plugin())
      .add_plugin(
          fw::window_state_plugin(fw::WindowStateOptions{.flags = kWindowStateFlags,
                                                         .denylist = {},
                                                         .skip_initial_state = false,
                                                         .filename = fw::kWindowStateFileName}));
  // The setup step's Status is returned to the framework, so a failed window, menu or tray setup
  // surfaces there.
  builder.set_setup_step([handles](const fw::AppHandle& app) { return setup(handles, app); });

  Result<fw::App> app = builder.build_application(std::move(context));
  // A build failure ends the process with the framework's error text after kBuildFailed.
  if (!app) fw::fatal_error(std::string(kBuildFailed) + app.error());

  fw::run_event_loop(std::move(app).value(),
                     [handles](const fw::AppHandle& handle, fw::RunEvent& event) {
                       on_run_event(handles, handle, event);
                     });
}

void program_entry() {
  run();
}

}  // namespace qel
