/*
 * Saves and restores each window's size, position and state flags to a JSON file in the app's
 * config directory. Plugin setup checks the options, compiles the denylist globs and stores one
 * shared runtime as managed state; the helpers fall back to a static default runtime when setup
 * has not run. A save collects labels from this run and from the file, queries the live windows
 * with no lock held, then reloads the file under the lock, merges and writes it atomically. A
 * restore registers the label, reads its record and applies a plan made against the connected
 * monitors. The commands "filename", "save_window_state" and "restore_state" call these, and an
 * Exit event saves with the configured flags.
 */
#include <mutex>
#include <set>

#include "command_reply.h"
#include "plugin_util.h"
#include "qel/fw/command_args.h"
#include "qel/fw/invoke.h"
#include "qel/fw/os.h"
#include "qel/fw/plugins.h"
#include "qel/web/glob.h"
#include "window_state_file.h"

namespace qel::fw {

namespace {

// A state file is read only up to this many bytes; a file the bounded read fails on counts as
// holding no records.
constexpr std::size_t kMaxStateFileBytes = 1 << 20;

struct WindowStateRuntime {
  WindowStateOptions options;
  std::vector<web::Glob> denylist;
  std::mutex mutex;              // the file and the labels below
  // Restores add labels here, so a window restored this run is saved even when the file has no
  // record for it yet.
  std::set<std::string> labels;  // windows restored or saved during this run
};

using WindowStateHolder = std::shared_ptr<WindowStateRuntime>;

// The fallback is one static runtime shared by every app without the plugin, and its lock and
// label set are shared with it.
WindowStateHolder runtime_state(const AppHandle& app) {
  if (auto held = managed_state<WindowStateHolder>(app)) return *held;
  // Without the plugin the helpers still work, with the default options.
  static const WindowStateHolder fallback = std::make_shared<WindowStateRuntime>();
  return fallback;
}

// An empty denylist denies no label.
bool denied(const WindowStateRuntime& state, std::string_view label) {
  for (const web::Glob& glob : state.denylist) {
    if (glob.matches(label)) return true;
  }
  return false;
}

// Setup rejects an empty name or one containing '/', so the plugin's file lies directly in the
// config directory.
Result<std::filesystem::path> state_file(const AppHandle& app, const WindowStateRuntime& state) {
  QEL_TRY_ASSIGN(std::filesystem::path dir, app.path().app_config_dir());
  return dir / state.options.filename;
}

// What the file holds now; a missing, unreadable, corrupt or foreign file
// holds nothing.
plugins::WindowStates load(const std::filesystem::path& path) {
  auto text = plugins::read_file(path, kMaxStateFileBytes);
  if (!text) return {};
  return plugins::parse_window_states(*text);
}

}  // namespace

Status save_window_states(const AppHandle& app, WindowStateFlags flags) {
  WindowStateHolder state = runtime_state(app);
  QEL_TRY_ASSIGN(std::filesystem::path path, state_file(app, *state));
  std::set<std::string> labels;
  {
    std::lock_guard lock(state->mutex);
    labels = state->labels;
    // Labels already in the file are included too, so their records are refreshed for windows that
    // are open now.
    for (const auto& entry : load(path)) labels.insert(entry.first);
  }
  // Window queries may wait for the main thread: no lock is held meanwhile.
  std::vector<std::pair<std::string, WindowGeometry>> current;
  for (const std::string& label : labels) {
    if (denied(*state, label)) continue;
    auto window = get_window_by_label(app, label);
    if (!window) continue;  // closed: its last record stays
    if (auto geometry = window_geometry(*window)) current.emplace_back(label, *geometry);
  }
  // When no window answered, the file is left untouched and is not even created.
  if (current.empty()) return ok();

  std::lock_guard lock(state->mutex);
  // The file is read again because another save may have written between the two locks; merging
  // into this fresh copy keeps its records.
  plugins::WindowStates states = load(path);
  for (const auto& [label, geometry] : current) {
    plugins::WindowStateRecord* old = plugins::find_record(states, label);
    auto record = plugins::updated_record(
        old ? std::optional<plugins::WindowStateRecord>(*old) : std::nullopt, geometry, flags);
    // An existing record is replaced in place, keeping its file order; a new label is appended at
    // the end.
    if (old) {
      *old = record;
    } else {
      states.emplace_back(label, record);
    }
  }
  // The config directory may not exist yet on a first save.
  QEL_TRY(os().make_dirs(path.parent_path()));
  return plugins::write_file_atomically(path, plugins::serialize_window_states(states));
}

Status restore_window_state(const Window& window, WindowStateFlags flags) {
  const AppHandle& app = window.app();
  WindowStateHolder state = runtime_state(app);
  // A denied window is neither registered nor restored, so a later save also skips it.
  if (denied(*state, window.label())) return ok();
  QEL_TRY_ASSIGN(std::filesystem::path path, state_file(app, *state));
  std::optional<plugins::WindowStateRecord> record;
  {
    std::lock_guard lock(state->mutex);
    // The label is registered even when no record exists, so the next save writes one.
    state->labels.insert(window.label());
    plugins::WindowStates states = load(path);
    if (auto* found = plugins::find_record(states, window.label())) record = *found;
  }
  if (!record) return ok();
  std::optional<std::vector<Monitor>> monitors;
  // If the monitors cannot be listed, the plan gets no monitors and centres the window instead of
  // trusting the saved position.
  if (auto connected = available_monitors(app)) monitors = std::move(connected).value();
  plugins::RestorePlan plan = plugins::plan_restore(*record, flags, monitors);
  QEL_TRY(apply_window_geometry(window, plan.geometry, plan.apply_flags));
  if (plan.center) QEL_TRY(center_window(window));
  return ok();
}

namespace {

using plugins::answer;
using plugins::reject;

// Returns false for a command this plugin does not know, leaving the request unanswered here.
bool handle(const AppHandle& app, InvokeRequest& request) {
  WindowStateHolder state = runtime_state(app);
  CommandArgs args(request);
  if (request.command == "filename") {
    request.resolver.resolve(state->options.filename);
    return true;
  }
  if (request.command == "save_window_state") {
    // A missing "flags" argument means the plugin's configured flags.
    auto flags = args.take_optional_u32("flags");
    if (!flags) return reject(request, flags.error());
    answer(request, save_window_states(app, flags->value_or(state->options.flags)));
    return true;
  }
  if (request.command == "restore_state") {
    auto label = args.take_string("label");
    if (!label) return reject(request, label.error());
    auto flags = args.take_optional_u32("flags");
    if (!flags) return reject(request, flags.error());
    auto window = get_window_by_label(app, *label);
    if (!window) return reject(request, "window not found: " + *label);
    answer(request, restore_window_state(*window, flags->value_or(state->options.flags)));
    return true;
  }
  return false;
}

}  // namespace

Plugin window_state_plugin(WindowStateOptions options) {
  return PluginBuilder("window-state")
      .setup([options](const AppHandle& app, const Json*) -> Status {
        auto state = std::make_shared<WindowStateRuntime>();
        state->options = options;
        // The name is later joined to the config directory, so it must name a file directly inside
        // it.
        if (state->options.filename.empty() ||
            state->options.filename.find('/') != std::string::npos) {
          return fail("window-state: invalid file name " + state->options.filename);
        }
        for (const std::string& pattern : options.denylist) {
          auto glob = web::Glob::create(pattern);
          if (!glob) return fail("window-state: invalid denylist pattern " + pattern);
          state->denylist.push_back(std::move(*glob));
        }
        // State is stored only after every pattern compiled; a failed setup leaves the app on the
        // fallback runtime.
        store_managed_state(app, std::move(state));
        return ok();
      })
      .invoke_handler(handle)
      .on_event([](const AppHandle& app, const RunEvent& event) {
        // Only the plugin's managed state is used here, so without setup nothing is saved on exit;
        // a failed save is ignored.
        if (event.kind != RunEventKind::Exit) return;
        auto held = managed_state<WindowStateHolder>(app);
        if (!held) return;
        (void)save_window_states(app, (*held)->options.flags);
      })
      .build();
}

}  // namespace qel::fw
