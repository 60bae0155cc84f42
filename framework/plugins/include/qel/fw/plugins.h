// The framework's plugins: single instance, opener, autostart, updater,
// process, window state. Registration functions give a Plugin for
// AppBuilder::add_plugin; the helpers below are what other code calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/window.h"

typedef struct _GAppLaunchContext GAppLaunchContext;

namespace qel::fw {

// --- single instance ---
// Called in the running instance, on its main thread, with a second launch's
// arguments and working folder.
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
// A second launch hands over and ends with exit code 0 while the application
// is built. The arguments are the launch's whole command line, program first.
Plugin single_instance_plugin(SecondInstanceHandler handler);
// Hands a launch to the registered handler as if it had arrived over the
// socket (the simulated runtime's "second launch"); nothing without the plugin.
void deliver_second_instance(const AppHandle& app, std::vector<std::string> args, std::string cwd);

// --- opener ---
Plugin opener_plugin();
// Hands a URL to the desktop's default handler (or to `with`, which only the
// command's scope can allow); the error is the handler's text.
Status open_with_system(const AppHandle& app, std::string_view url,
                        std::optional<std::string> with = std::nullopt);
// The desktop's default handler (or the installed application named `with`)
// through GIO, for a runtime's open_with_system: a URI, or an absolute path.
// The error is GIO's text. In the qel_framework_gio library (gio-2.0).
// `launch` (optional) gives the started program its startup id or activation
// token, so it may come forward.
Status gio_open_uri(std::string_view target, const std::optional<std::string>& with,
                    GAppLaunchContext* launch = nullptr);
// Shows the item in the desktop's file manager (its folder when there is none).
// In qel_framework_gio.
// `done` runs on the calling thread's main context once the file manager has
// answered (or the folder was opened instead); nothing waits for it.
void gio_reveal_item_in_dir(const std::filesystem::path& path, std::function<void(Status)> done);

// --- autostart ---
// The launch-at-log-in entry, named after the product, starting the running
// executable with `launch_args`.
class AutostartManager {
 public:
  AutostartManager(std::string product_name, std::filesystem::path autostart_dir,
                   std::filesystem::path executable, std::vector<std::string> launch_args);
  Status enable() const;
  Status disable() const;
  Result<bool> is_enabled() const;
  std::filesystem::path entry_path() const;

 private:
  std::string product_name_;
  std::filesystem::path autostart_dir_;
  std::filesystem::path executable_;
  std::vector<std::string> launch_args_;
};
Plugin autostart_plugin(std::vector<std::string> launch_args);
// The manager that autostart_plugin stored in the application state.
const AutostartManager* autostart_manager(const AppHandle& app);

// --- updater ---
// Settings from the "updater" entry of the plugin settings. Commands: check,
// download, install, download_and_install; progress reaches the page as the
// window event "qel:updater-progress" (detail {event, data}).
Plugin updater_plugin();

// --- process ---
Plugin process_plugin();

// How a program is started anew (restart, an installed update). The real one
// spawns `program` with `args` (args[0] is the program's own name) and marks
// the new process so that it waits for this one to end before it claims the
// single instance. Tests and the simulated runtime install their own.
struct ProgramStart {
  std::filesystem::path program;
  std::vector<std::string> args;
};
using ProgramStarter = std::function<Status(const ProgramStart&)>;
void set_program_starter(ProgramStarter starter);  // empty: the real one
Status start_program(const ProgramStart& start);
// The program file of this run, as it was when the application was built.
std::filesystem::path program_file(const AppHandle& app);
// Starts the program anew with the same arguments, then ends the run with
// exit code 0 (the plugins see the exit, so the window state is saved).
Status restart_application(const AppHandle& app);

// --- window state ---
inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowStateOptions {
  WindowStateFlags flags = kWindowStateSize | kWindowStatePosition | kWindowStateMaximized |
                           kWindowStateVisible | kWindowStateDecorations | kWindowStateFullscreen;
  std::vector<std::string> denylist;
  bool skip_initial_state = false;
  std::string filename = kWindowStateFileName;
};
Plugin window_state_plugin(WindowStateOptions options);
Status restore_window_state(const Window& window, WindowStateFlags flags);
Status save_window_states(const AppHandle& app, WindowStateFlags flags);

}  // namespace qel::fw
