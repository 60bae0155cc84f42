/*
 * Serves the qel-app plugin's page commands. A fixed table maps each command name to a handler
 * that takes the application handle and the call's payload and returns JSON or a failure text. The
 * invoke handler first sends notify_desktop to the toast code, which answers later through the
 * resolver. It then searches the table and answers every other known command at once. The update
 * commands and play_update_info always fail, the window commands succeed whatever the window calls
 * report, and autostart goes through the runtime's manager. app_plugin builds the plugin and
 * registers each table row that takes no arguments.
 */
#include "qel/shell/app_plugin.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "plugin_common.h"
#include "qel/fw/command_args.h"
#include "qel/fw/invoke.h"
#include "qel/fw/notification.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "qel/fw/window.h"
#include "toast.h"

namespace qel {

namespace {

constexpr std::string_view kPluginName = "qel-app";
constexpr std::string_view kChannelVar = "QEL_APP_CHANNEL";
constexpr std::string_view kPlayChannel = "play_channel";
constexpr std::string_view kUnsupported = "unsupported";
// Never seen in this program, which always registers the autostart plugin.
constexpr std::string_view kAutostartMissing = "autostart is not set up";

using CommandFn = Result<fw::Json> (*)(const fw::AppHandle&, const fw::IpcPayload&);

// Copies the text, since the view may point at a constant, and wraps it as the failure of any
// Result, so a handler can return one text in place of its value.
Unexpected<std::string> failure(std::string_view text) {
  return fail(std::string(text));
}

// Read anew on every call, so a change inside the running process shows at once.
std::optional<std::string_view> play_channel_status() {
  std::optional<std::string> channel = fw::read_env_var(kChannelVar);
  // Only the exact value "play" counts; an unset variable or any other value, "Play" included,
  // gives nothing.
  if (channel && *channel == "play") return kPlayChannel;
  return std::nullopt;
}

Result<fw::Json> update_answer(const fw::AppHandle&, const fw::IpcPayload&) {
  // Never succeeds: the failure text is "play_channel" when the variable says play, else
  // "unsupported".
  return failure(play_channel_status().value_or(kUnsupported));
}

Result<fw::Json> play_update_info(const fw::AppHandle&, const fw::IpcPayload&) {
  return failure(kUnsupported);
}

Result<fw::Json> set_badge(const fw::AppHandle& app, const fw::IpcPayload& payload) {
  // A missing or non-u32 count ends the command here with the argument failure, before any window
  // is looked up.
  QEL_TRY_ASSIGN(uint32_t count, fw::CommandArgs("set_badge", payload).take_u32("count"));
  if (std::optional<fw::Window> window = fw::get_window_by_label(app, kMainWindowLabel)) {
    // Only zero and not zero differ; the number is shown nowhere.
    std::optional<fw::AttentionKind> kind;
    // A count of 0 leaves kind empty; 1 and 3 both ask for informational attention.
    if (count > 0) kind = fw::AttentionKind::Informational;
    ignore(fw::request_window_attention(*window, kind));
  }
  // Null even when no main window exists or the attention request fails.
  return fw::Json(nullptr);
}

Result<fw::Json> focus_window(const fw::AppHandle& app, const fw::IpcPayload&) {
  if (std::optional<fw::Window> window = fw::get_window_by_label(app, kMainWindowLabel)) {
    // Unminimize, show, then focus, in that order; a failed step is ignored and the next one still
    // runs.
    ignore(fw::unminimize_window(*window));
    ignore(fw::show_window(*window));
    ignore(fw::set_window_focus(*window));
  }
  return fw::Json(nullptr);
}

// The system is never asked.
Result<fw::Json> permission_status(const fw::AppHandle&, const fw::IpcPayload&) {
  return fw::Json{{"notifications", "unknown"}};
}

Result<fw::Json> open_notification_settings(const fw::AppHandle& app, const fw::IpcPayload&) {
  // Unlike the window commands, a failure to open the settings reaches the page.
  QEL_TRY(fw::open_notification_settings(app));
  return fw::Json(nullptr);
}

Result<const fw::AutostartManager*> autostart(const fw::AppHandle& app) {
  const fw::AutostartManager* manager = fw::autostart_manager(app);
  // A null manager becomes this failure text, so both autostart commands fail the same way when it
  // is absent.
  if (manager == nullptr) return failure(kAutostartMissing);
  return manager;
}

Result<fw::Json> autostart_status(const fw::AppHandle& app, const fw::IpcPayload&) {
  QEL_TRY_ASSIGN(const fw::AutostartManager* manager, autostart(app));
  QEL_TRY_ASSIGN(bool enabled, manager->is_enabled());
  return fw::Json(enabled);
}

// Answers the state read back after the switch, not the one asked for.
Result<fw::Json> autostart_set(const fw::AppHandle& app, const fw::IpcPayload& payload) {
  QEL_TRY_ASSIGN(bool enabled, fw::CommandArgs("autostart_set", payload).take_bool("enabled"));
  QEL_TRY_ASSIGN(const fw::AutostartManager* manager, autostart(app));
  // A failed switch returns its failure without reading the state back.
  QEL_TRY(enabled ? manager->enable() : manager->disable());
  QEL_TRY_ASSIGN(bool now_enabled, manager->is_enabled());
  return fw::Json(now_enabled);
}

// One table row; reads_arguments marks the handlers that take fields from the payload, and every
// other row is registered as taking none.
struct Command {
  std::string_view name;
  CommandFn run;
  bool reads_arguments = false;
};

// The array length must match the number of rows. request_notification_permission shares
// permission_status, so it reports "unknown" without asking the system, and four update names
// share update_answer.
constexpr std::array<Command, 12> kCommands = {{
    {"update_status", &update_answer},
    {"update_start", &update_answer},
    {"update_install", &update_answer},
    {"open_install_settings", &update_answer},
    {"play_update_info", &play_update_info},
    {"set_badge", &set_badge, true},
    {"focus_window", &focus_window},
    {"permission_status", &permission_status},
    {"request_notification_permission", &permission_status},
    {"open_notification_settings", &open_notification_settings},
    {"autostart_status", &autostart_status},
    {"autostart_set", &autostart_set, true},
}};

// Returns true once the request is claimed, whether answered now or later, and false for any name
// it does not know. The lookup is an exact, case-sensitive linear scan.
bool app_invoke_handler(const fw::AppHandle& app, fw::InvokeRequest& request) {
  // Answered when the desktop has answered, which may take a while.
  if (request.command == "notify_desktop") {
    notify_desktop(app, request.payload, request.resolver);
    return true;
  }
  for (const Command& command : kCommands) {
    if (command.name != request.command) continue;
    // The handler's Result goes to the resolver as it is, success or failure.
    request.resolver.respond(command.run(app, request.payload));
    return true;
  }
  return false;
}

}  // namespace

fw::Plugin app_plugin() {
  fw::PluginBuilder plugin{std::string(kPluginName)};
  plugin.setup(&noop_plugin_setup).invoke_handler(&app_invoke_handler);
  // notify_desktop takes arguments and is not in the table, so it is not registered here.
  for (const Command& command : kCommands)
    if (!command.reads_arguments) plugin.command_without_arguments(std::string(command.name));
  return plugin.build();
}

}  // namespace qel
