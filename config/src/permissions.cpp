/*
 * Builds the command permission authority that lets pages from the production and staging remote
 * origins, shown in the window labelled "main", call a fixed list of plugin commands. Each row of
 * the command table becomes a key of the form "plugin:<plugin>|<command>" that maps to two grants,
 * one per origin. The opener's URL command also points at a scope that allows only https URLs. The
 * manifests passed in are stored as they are, no app manifest is claimed, and nothing is denied.
 */
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qel/config/deployment.h"
#include "qel/fw/json.h"
#include "tables.h"

namespace qel::config {

namespace {

// Scope id of the opener's URL list.
constexpr uint64_t kOpenUrlScope = 1;

// A scope_id that is set names an entry of the scope table built in build_command_authority;
// nullopt means the grant carries no scope.
struct RemoteCommand {
  std::string_view plugin;
  std::string_view command;
  std::optional<uint64_t> scope_id;
};

// What the remote application's pages may call, and nothing else.
constexpr std::array<RemoteCommand, 12> kRemoteCommands{{
    {"qel-app", "autostart_set", std::nullopt},
    {"qel-app", "autostart_status", std::nullopt},
    {"qel-app", "focus_window", std::nullopt},
    {"qel-app", "notify_desktop", std::nullopt},
    {"qel-app", "open_notification_settings", std::nullopt},
    {"qel-app", "permission_status", std::nullopt},
    {"qel-app", "request_notification_permission", std::nullopt},
    {"qel-app", "set_badge", std::nullopt},
    {"opener", "open_url", kOpenUrlScope},
    {"process", "restart", std::nullopt},
    {"updater", "check", std::nullopt},
    {"updater", "download_and_install", std::nullopt},
}};

constexpr std::string_view kMainWindowGlob = "main";
constexpr std::string_view kOpenUrlAllowed = "https://*";

fw::RemoteOriginPattern origin_pattern(std::string_view host) {
  const std::string origin = "https://" + std::string(host);
  Result<fw::RemoteOriginPattern> pattern = fw::RemoteOriginPattern::from_origin(origin);
  if (!pattern) throw std::runtime_error("origin pattern " + origin + ": " + pattern.error());
  return std::move(pattern).value();
}

// Each grant is for the remote context and is limited to windows matching the "main" glob, with no
// webview restriction. The glob is built again for every grant.
fw::CommandGrant remote_grant(const fw::RemoteOriginPattern& pattern,
                              std::optional<uint64_t> scope_id) {
  std::optional<web::Glob> window = web::Glob::create(kMainWindowGlob);
  if (!window) throw std::runtime_error("window glob " + std::string(kMainWindowGlob));
  return fw::CommandGrant{
      .context = fw::GrantContext{fw::GrantContextKind::Remote, pattern},
      .windows = {std::move(*window)},
      .webviews = {},
      .scope_id = scope_id,
  };
}

}  // namespace

fw::CommandPermissionAuthority build_command_authority(fw::ManifestMap manifests) {
  // Compiled once; every grant's copy shares it.
  const fw::RemoteOriginPattern production = origin_pattern(kProductionHost);
  const fw::RemoteOriginPattern staging = origin_pattern(kStagingHost);

  fw::ResolvedCommandPermission allowed;
  for (const RemoteCommand& entry : kRemoteCommands) {
    // For example, {"opener", "open_url"} gives the key "plugin:opener|open_url". emplace keeps
    // the first value for a key, so a repeated row would add no grants.
    std::string key = "plugin:" + std::string(entry.plugin) + "|" + std::string(entry.command);
    allowed.emplace(std::move(key),
                    std::vector<fw::CommandGrant>{remote_grant(production, entry.scope_id),
                                                  remote_grant(staging, entry.scope_id)});
  }

  fw::ScopeTable scopes;
  scopes.emplace(kOpenUrlScope, fw::ScopeLists{{fw::Json{{"url", kOpenUrlAllowed}}}, {}});

  return fw::CommandPermissionAuthority{
      .has_app_manifest = false,
      .manifests = std::move(manifests),
      .allowed = std::move(allowed),
      .denied = {},
      .scopes = std::move(scopes),
      .global_scope = {},
  };
}

}  // namespace qel::config
