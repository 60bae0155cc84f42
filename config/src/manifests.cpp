/*
 * Builds a permission manifest for each plugin from constant tables. Each ManifestSpec names a
 * plugin key, its command list, an optional default set and an optional extra entry.
 * build_manifest turns every command into a pair of entries, allow-<name> and deny-<name>, with
 * underscores turned into dashes, and copies the default set's names as given; for the opener it
 * also adds one scope-only entry of URL patterns. build_permission_manifests runs this over
 * kManifests and keys each result by the spec's key. No table is checked against another, so a
 * default-set name that matches no entry is passed on unchanged.
 */
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel/fw/json.h"
#include "tables.h"

namespace qel::config {

namespace {

using Names = std::span<const std::string_view>;

// --- Command lists, in byte order ---------------------------------------

constexpr std::string_view kAutostartCommands[] = {"disable", "enable", "is_enabled"};

// `qel_version` reports the version of QEL's own framework.
constexpr std::string_view kCoreAppCommands[] = {"app_hide",
                                                 "app_show",
                                                 "bundle_type",
                                                 "default_window_icon",
                                                 "fetch_data_store_identifiers",
                                                 "identifier",
                                                 "name",
                                                 "qel_version",
                                                 "register_listener",
                                                 "remove_data_store",
                                                 "remove_listener",
                                                 "set_app_theme",
                                                 "set_dock_visibility",
                                                 "supports_multiple_windows",
                                                 "version"};

// Each of these four names yields an allow- and a deny- entry, and all four allow- entries appear
// in kCoreEventDefault.
constexpr std::string_view kCoreEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};

// Five image commands; kCoreImageDefault allows every one of them.
constexpr std::string_view kCoreImageCommands[] = {"from_bytes", "from_path", "new", "rgba",
                                                   "size"};

// 22 menu commands, and kCoreMenuDefault allows all 22. A name such as set_as_help_menu_for_nsapp
// becomes the entry allow-set-as-help-menu-for-nsapp.
constexpr std::string_view kCoreMenuCommands[] = {"append",
                                                  "create_default",
                                                  "get",
                                                  "insert",
                                                  "is_checked",
                                                  "is_enabled",
                                                  "items",
                                                  "new",
                                                  "popup",
                                                  "prepend",
                                                  "remove",
                                                  "remove_at",
                                                  "set_accelerator",
                                                  "set_as_app_menu",
                                                  "set_as_help_menu_for_nsapp",
                                                  "set_as_window_menu",
                                                  "set_as_windows_menu_for_nsapp",
                                                  "set_checked",
                                                  "set_enabled",
                                                  "set_icon",
                                                  "set_text",
                                                  "text"};

// Eight path commands, all of them in kCorePathDefault.
constexpr std::string_view kCorePathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};

// A single command, so core:resources gets only allow-close and deny-close.
constexpr std::string_view kCoreResourcesCommands[] = {"close"};

// Twelve tray commands, and kCoreTrayDefault allows all twelve.
constexpr std::string_view kCoreTrayCommands[] = {"get_by_id",
                                                  "new",
                                                  "remove_by_id",
                                                  "set_icon",
                                                  "set_icon_as_template",
                                                  "set_icon_with_as_template",
                                                  "set_menu",
                                                  "set_show_menu_on_left_click",
                                                  "set_temp_dir_path",
                                                  "set_title",
                                                  "set_tooltip",
                                                  "set_visible"};

// 18 webview commands; kCoreWebviewDefault lists only 4 of them, and the other 14 are left out of
// the default set.
constexpr std::string_view kCoreWebviewCommands[] = {"clear_all_browsing_data",
                                                     "create_webview",
                                                     "create_webview_window",
                                                     "get_all_webviews",
                                                     "internal_toggle_devtools",
                                                     "print",
                                                     "reparent",
                                                     "set_webview_auto_resize",
                                                     "set_webview_background_color",
                                                     "set_webview_focus",
                                                     "set_webview_position",
                                                     "set_webview_size",
                                                     "set_webview_zoom",
                                                     "webview_close",
                                                     "webview_hide",
                                                     "webview_position",
                                                     "webview_show",
                                                     "webview_size"};

// 78 window commands produce 156 entries, the largest manifest here; kCoreWindowDefault allows 28
// of them.
constexpr std::string_view kCoreWindowCommands[] = {"activity_name",
                                                    "available_monitors",
                                                    "center",
                                                    "close",
                                                    "create",
                                                    "current_monitor",
                                                    "cursor_position",
                                                    "destroy",
                                                    "get_all_windows",
                                                    "hide",
                                                    "inner_position",
                                                    "inner_size",
                                                    "internal_toggle_maximize",
                                                    "is_always_on_top",
                                                    "is_closable",
                                                    "is_decorated",
                                                    "is_enabled",
                                                    "is_focused",
                                                    "is_fullscreen",
                                                    "is_maximizable",
                                                    "is_maximized",
                                                    "is_minimizable",
                                                    "is_minimized",
                                                    "is_resizable",
                                                    "is_visible",
                                                    "maximize",
                                                    "minimize",
                                                    "monitor_from_point",
                                                    "outer_position",
                                                    "outer_size",
                                                    "primary_monitor",
                                                    "request_user_attention",
                                                    "scale_factor",
                                                    "scene_identifier",
                                                    "set_always_on_bottom",
                                                    "set_always_on_top",
                                                    "set_background_color",
                                                    "set_badge_count",
                                                    "set_badge_label",
                                                    "set_closable",
                                                    "set_content_protected",
                                                    "set_cursor_grab",
                                                    "set_cursor_icon",
                                                    "set_cursor_position",
                                                    "set_cursor_visible",
                                                    "set_decorations",
                                                    "set_effects",
                                                    "set_enabled",
                                                    "set_focus",
                                                    "set_focusable",
                                                    "set_fullscreen",
                                                    "set_icon",
                                                    "set_ignore_cursor_events",
                                                    "set_max_size",
                                                    "set_maximizable",
                                                    "set_min_size",
                                                    "set_minimizable",
                                                    "set_overlay_icon",
                                                    "set_position",
                                                    "set_progress_bar",
                                                    "set_resizable",
                                                    "set_shadow",
                                                    "set_simple_fullscreen",
                                                    "set_size",
                                                    "set_size_constraints",
                                                    "set_skip_taskbar",
                                                    "set_theme",
                                                    "set_title",
                                                    "set_title_bar_style",
                                                    "set_visible_on_all_workspaces",
                                                    "show",
                                                    "start_dragging",
                                                    "start_resize_dragging",
                                                    "theme",
                                                    "title",
                                                    "toggle_maximize",
                                                    "unmaximize",
                                                    "unminimize"};

// open_path has no allow- entry in kOpenerDefault, unlike the other two opener commands.
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};

// Both process commands are listed in kProcessDefault.
constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

// The qel-app plugin's 13 commands. Its spec has no default set, so its manifest gets none, only
// the allow- and deny- pair for each command.
constexpr std::string_view kQelAppCommands[] = {
    "autostart_set",     "autostart_status",      "focus_window",
    "notify_desktop",    "open_install_settings", "open_notification_settings",
    "permission_status", "play_update_info",      "request_notification_permission",
    "set_badge",         "update_install",        "update_start",
    "update_status"};

// Nine push commands, and this spec likewise has no default set. register_listener and
// remove_listener also appear in core:app, but each manifest builds its own entries under its own
// key.
constexpr std::string_view kQelPushCommands[] = {
    "push_clear",    "push_delete_token", "push_set_context",  "push_show",      "push_status",
    "push_take_tap", "push_token",        "register_listener", "remove_listener"};

// All four updater commands are listed in kUpdaterDefault.
constexpr std::string_view kUpdaterCommands[] = {"check", "download", "download_and_install",
                                                 "install"};

// Three commands, all listed in kWindowStateDefault.
constexpr std::string_view kWindowStateCommands[] = {"filename", "restore_state",
                                                     "save_window_state"};

// --- Default sets, in their given (unsorted) order ------------------------

constexpr std::string_view kAutostartDefault[] = {"allow-enable", "allow-disable",
                                                  "allow-is-enabled"};

// The core manifest has no commands of its own. Its default set lists, by name, the default set of
// each of the nine core:<name> manifests.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default"};

// Eight of core:app's 15 commands. app_hide, app_show, default_window_icon, set_app_theme,
// set_dock_visibility and the two data-store commands are left out.
constexpr std::string_view kCoreAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-qel-version",     "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows"};

// All four event commands, in a different order from the command list; only membership matters for
// the entries, and this order is copied as it stands.
constexpr std::string_view kCoreEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                                  "allow-emit-to"};

// All five image commands.
constexpr std::string_view kCoreImageDefault[] = {"allow-new", "allow-from-bytes",
                                                  "allow-from-path", "allow-rgba", "allow-size"};

// Every one of the 22 menu commands, in this given order.
constexpr std::string_view kCoreMenuDefault[] = {"allow-new",
                                                 "allow-append",
                                                 "allow-prepend",
                                                 "allow-insert",
                                                 "allow-remove",
                                                 "allow-remove-at",
                                                 "allow-items",
                                                 "allow-get",
                                                 "allow-popup",
                                                 "allow-create-default",
                                                 "allow-set-as-app-menu",
                                                 "allow-set-as-window-menu",
                                                 "allow-text",
                                                 "allow-set-text",
                                                 "allow-is-enabled",
                                                 "allow-set-enabled",
                                                 "allow-set-accelerator",
                                                 "allow-set-as-windows-menu-for-nsapp",
                                                 "allow-set-as-help-menu-for-nsapp",
                                                 "allow-is-checked",
                                                 "allow-set-checked",
                                                 "allow-set-icon"};

// All eight path commands, in their own order.
constexpr std::string_view kCorePathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

// The single resources command.
constexpr std::string_view kCoreResourcesDefault[] = {"allow-close"};

// All twelve tray commands.
constexpr std::string_view kCoreTrayDefault[] = {"allow-new",
                                                 "allow-get-by-id",
                                                 "allow-remove-by-id",
                                                 "allow-set-icon",
                                                 "allow-set-menu",
                                                 "allow-set-tooltip",
                                                 "allow-set-title",
                                                 "allow-set-visible",
                                                 "allow-set-temp-dir-path",
                                                 "allow-set-icon-as-template",
                                                 "allow-set-icon-with-as-template",
                                                 "allow-set-show-menu-on-left-click"};

// Only listing webviews, reading their position and size, and internal_toggle_devtools.
constexpr std::string_view kCoreWebviewDefault[] = {"allow-get-all-webviews",
                                                    "allow-webview-position", "allow-webview-size",
                                                    "allow-internal-toggle-devtools"};

// 28 names, none of them a set- command: queries on window state, monitors, cursor and theme, plus
// internal-toggle-maximize.
constexpr std::string_view kCoreWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize"};

// allow-default-urls is not made from a command. build_manifest creates it only because the
// opener's spec carries Extra::DefaultUrls; without that flag this name would match no entry.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};

// Both process commands.
constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

// All four updater commands, in this given order.
constexpr std::string_view kUpdaterDefault[] = {"allow-check", "allow-download", "allow-install",
                                                "allow-download-and-install"};

// All three window-state commands.
constexpr std::string_view kWindowStateDefault[] = {"allow-filename", "allow-restore-state",
                                                    "allow-save-window-state"};

// The opener's one entry without commands: the URLs its default permission admits.
constexpr std::string_view kDefaultUrlsEntry = "allow-default-urls";
// Each pattern becomes one JSON object with a single url key in that entry's scope_allow, in this
// order, giving four objects.
constexpr std::string_view kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

// Selects an entry beyond the command pairs; DefaultUrls is the only kind, and only the opener row
// uses it.
enum class Extra : uint8_t { None, DefaultUrls };

// One row of kManifests. The commands become allow/deny pairs, and default_set becomes the
// manifest's default set.
struct ManifestSpec {
  // The manifest's key in the returned map, such as core:window.
  std::string_view key;
  // A span over one of the constant arrays above; it is empty for core, which then gets no command
  // entries.
  Names commands;
  std::optional<Names> default_set;  // absent, not empty, for the own plugins
  // Defaults to None, so a row names it only when it needs the extra entry.
  Extra extra = Extra::None;
};

// The count must match the rows. A missing row would leave a default-built spec with an empty key
// and no commands, and an extra row fails to compile.
constexpr std::array<ManifestSpec, 17> kManifests{{
    {"autostart", kAutostartCommands, Names(kAutostartDefault)},
    {"core", {}, Names(kCoreDefault)},
    {"core:app", kCoreAppCommands, Names(kCoreAppDefault)},
    {"core:event", kCoreEventCommands, Names(kCoreEventDefault)},
    {"core:image", kCoreImageCommands, Names(kCoreImageDefault)},
    {"core:menu", kCoreMenuCommands, Names(kCoreMenuDefault)},
    {"core:path", kCorePathCommands, Names(kCorePathDefault)},
    {"core:resources", kCoreResourcesCommands, Names(kCoreResourcesDefault)},
    {"core:tray", kCoreTrayCommands, Names(kCoreTrayDefault)},
    {"core:webview", kCoreWebviewCommands, Names(kCoreWebviewDefault)},
    {"core:window", kCoreWindowCommands, Names(kCoreWindowDefault)},
    {"opener", kOpenerCommands, Names(kOpenerDefault), Extra::DefaultUrls},
    {"process", kProcessCommands, Names(kProcessDefault)},
    {"qel-app", kQelAppCommands, std::nullopt},
    {"qel-push", kQelPushCommands, std::nullopt},
    {"updater", kUpdaterCommands, Names(kUpdaterDefault)},
    {"window-state", kWindowStateCommands, Names(kWindowStateDefault)},
}};

// Replaces every underscore and keeps every other character, so is_always_on_top becomes
// is-always-on-top.
std::string kebab(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// The key is copied before the entry is moved into the call, so the stored entry keeps its own
// identifier.
void insert_entry(fw::PermissionManifest& manifest, fw::PermissionEntry entry) {
  std::string id = entry.identifier;
  manifest.permissions.emplace(std::move(id), std::move(entry));
}

// Only the identifier is set; the command lists and scope stay default-built until the caller
// fills them.
fw::PermissionEntry entry_named(std::string identifier) {
  fw::PermissionEntry entry;
  entry.identifier = std::move(identifier);
  return entry;
}

// For the opener, 3 commands give 6 entries, and Extra::DefaultUrls adds allow-default-urls for 7
// in all. core gets only its default set and no entries.
fw::PermissionManifest build_manifest(const ManifestSpec& spec) {
  fw::PermissionManifest manifest;
  // When default_set is absent, manifest.default_set is left as default-constructed.
  if (spec.default_set) {
    // The set is named default, its second field is left empty, and its members are appended in
    // the table's given order.
    fw::PermissionSet set{"default", "", {}};
    for (std::string_view member : *spec.default_set) set.permissions.emplace_back(member);
    manifest.default_set = std::move(set);
  }
  for (std::string_view command : spec.commands) {
    // For example, reveal_item_in_dir yields allow-reveal-item-in-dir, whose allowed_commands
    // holds the original underscored name.
    fw::PermissionEntry allow = entry_named("allow-" + kebab(command));
    allow.allowed_commands = {std::string(command)};
    insert_entry(manifest, std::move(allow));
    fw::PermissionEntry deny = entry_named("deny-" + kebab(command));
    deny.denied_commands = {std::string(command)};
    insert_entry(manifest, std::move(deny));
  }
  // Only the opener row reaches this branch.
  if (spec.extra == Extra::DefaultUrls) {
    fw::PermissionEntry urls = entry_named(std::string(kDefaultUrlsEntry));
    // emplace() comes first so that scope_allow holds a list before any URL is pushed.
    urls.scope_allow.emplace();
    for (std::string_view url : kDefaultUrls) urls.scope_allow->push_back(fw::Json{{"url", url}});
    insert_entry(manifest, std::move(urls));
  }
  return manifest;
}

}  // namespace

// One manifest per kManifests row, 17 in all, each keyed by the row's key.
fw::ManifestMap build_permission_manifests() {
  fw::ManifestMap manifests;
  for (const ManifestSpec& spec : kManifests) manifests.emplace(spec.key, build_manifest(spec));
  return manifests;
}

}  // namespace qel::config
