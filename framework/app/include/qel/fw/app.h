// The application: builder, plugins, run events, typed state, the event loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/context.h"
#include "qel/fw/json_fwd.h"
#include "qel/fw/paths.h"
#include "qel/fw/platform.h"

namespace qel::fw {

namespace detail {
class AppCore;
}

struct InvokeRequest;

// A cheap, copyable, thread-safe reference to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  bool valid() const { return core_ != nullptr; }
  const AppContext& context() const;
  const AppConfiguration& config() const;
  const ProductInfo& product() const;
  const PlatformValues& platform() const;
  const PathResolver& path() const;

  // Typed state registry: one value per type for the whole run.
  bool store_state(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_state(std::type_index type) const;

  detail::AppCore& core() const { return *core_; }
  const std::shared_ptr<detail::AppCore>& core_ptr() const { return core_; }

 private:
  std::shared_ptr<detail::AppCore> core_;
};

// Keeps `value` until the process ends; false when a value of that type is
// already stored (the new one is dropped).
template <class T>
bool store_managed_state(const AppHandle& app, T value) {
  return app.store_state(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
}

template <class T>
std::shared_ptr<T> managed_state(const AppHandle& app) {
  return std::static_pointer_cast<T>(app.find_state(std::type_index(typeid(T))));
}

enum class RunEventKind : uint8_t {
  Ready,                 // the loop runs; the setup step has run
  WindowCloseRequested,  // a window was asked to close (user, system or close_window)
  WindowDestroyed,
  ExitRequested,  // exit_application or the last window closed
  Exit,           // the loop is ending; nothing more will run
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  std::string window_label;      // the window events
  std::optional<int> exit_code;  // ExitRequested, Exit
  bool close_vetoed = false;
  bool exit_prevented = false;
};

// Answers a WindowCloseRequested event so that the window stays open.
void veto_close_request(RunEvent& event);

using PluginSetup = std::function<Status(const AppHandle&, const Json* settings)>;
// True when the handler answered (or will answer) the request; false declines
// it and the bridge answers "Command {} not found".
using InvokeHandler = std::function<bool(const AppHandle& app, InvokeRequest& request)>;
using PluginEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

struct Plugin {
  std::string name;
  PluginSetup setup;                      // optional
  InvokeHandler invoke_handler;           // optional
  PluginEventHandler on_event;            // optional; every run event, after on_run_event
  std::vector<std::string> page_scripts;  // injected after the framework's own
  // Commands that never look at their arguments: the bridge leaves them
  // unread and hands over an empty object.
  std::vector<std::string> commands_without_arguments;
};

class PluginBuilder {
 public:
  explicit PluginBuilder(std::string name) { plugin_.name = std::move(name); }
  PluginBuilder& setup(PluginSetup step) {
    plugin_.setup = std::move(step);
    return *this;
  }
  PluginBuilder& invoke_handler(InvokeHandler handler) {
    plugin_.invoke_handler = std::move(handler);
    return *this;
  }
  PluginBuilder& on_event(PluginEventHandler handler) {
    plugin_.on_event = std::move(handler);
    return *this;
  }
  PluginBuilder& page_script(std::string script) {
    plugin_.page_scripts.push_back(std::move(script));
    return *this;
  }
  PluginBuilder& command_without_arguments(std::string command) {
    plugin_.commands_without_arguments.push_back(std::move(command));
    return *this;
  }
  Plugin build() { return std::move(plugin_); }

 private:
  Plugin plugin_;
};

// The built application, owned by the caller until run_event_loop takes it.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : handle_(std::move(core)) {}
  const AppHandle& handle() const { return handle_; }

 private:
  AppHandle handle_;
};

using SetupStep = std::function<Status(const AppHandle&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder& add_plugin(Plugin plugin);
  AppBuilder& set_setup_step(SetupStep step);
  // Initialises the plugins in registration order; a plugin's setup error
  // fails the build.
  Result<App> build_application(AppContext context);

 private:
  std::vector<Plugin> plugins_;
  SetupStep setup_;
};

// A builder on the runtime that the program installed.
AppBuilder new_app_builder();

// Runs the event loop on the calling (main) thread until the application
// exits, then ends the process with the exit code. On the ready event the
// framework creates the configured windows whose create flag is set, runs the
// asset provider's prepare step, runs the setup step (an error ends the
// program with "Failed to setup app: error encountered during setup hook: ..."),
// and only then hands the ready event to `on_run_event`.
[[noreturn]] void run_event_loop(App app, RunEventHandler on_run_event);

// Asks the event loop to end with `code` (from any thread). The plugins see the
// exit; if the loop cannot be reached the process ends with `code` at once.
void exit_application(const AppHandle& app, int code);

// The activation token this process was launched with (the desktop's
// XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), read before anything consumed it.
std::optional<std::string> launch_activation_token(const AppHandle& app);
// The next presentation of a window within a few seconds uses `token` (a
// second launch's, a notification's), so the desktop lets the window come
// forward. Any thread.
void set_activation_token(const AppHandle& app, std::string token);

// Runs `task` on the framework's asynchronous runtime; nobody waits for it.
void spawn_detached_task(const AppHandle& app, std::function<void()> task);

// Runs `task` on the main thread (at once when called there); false when the
// event loop has ended.
bool post_to_main_thread(const AppHandle& app, std::function<void()> task);

}  // namespace qel::fw
