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

namespace qel::fw {

// --- single instance ---
// Called in the running instance, on its main thread, with a second launch's
// arguments and working folder.
using SecondInstanceHandler = std::function<void(const AppHandle&, std::vector<std::string> args,
                                                 std::string cwd)>;
// A second launch hands over and ends with exit code 0 while the application
// is built.
Plugin single_instance_plugin(SecondInstanceHandler handler);

// --- opener ---
Plugin opener_plugin();
// Hands a URL to the desktop's default handler (or to `with`, which only the
// command's scope can allow); the error is the handler's text.
Status open_with_system(const AppHandle& app, std::string_view url,
                        std::optional<std::string> with = std::nullopt);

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
// Settings from the "updater" entry of the plugin settings.
Plugin updater_plugin();

// --- process ---
Plugin process_plugin();

// --- window state ---
enum WindowStateFlag : uint32_t {
  kWindowStateSize = 1,
  kWindowStatePosition = 2,
  kWindowStateMaximized = 4,
  kWindowStateVisible = 8,
  kWindowStateDecorations = 16,
  kWindowStateFullscreen = 32,
};
using WindowStateFlags = uint32_t;
inline constexpr const char* kWindowStateFileName = ".window-state.json";

struct WindowStateOptions {
  WindowStateFlags flags = 0x3f;
  std::vector<std::string> denylist;
  bool skip_initial_state = false;
  std::string filename = kWindowStateFileName;
};
Plugin window_state_plugin(WindowStateOptions options);
Status restore_window_state(const Window& window, WindowStateFlags flags);
Status save_window_states(const AppHandle& app, WindowStateFlags flags);

}  // namespace qel::fw
