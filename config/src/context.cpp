/*
 * Assembles the application context from constants: identity and version, one main window, a fixed
 * security policy, the frontend folder, packaging icon paths and plugin settings built from the
 * update constants. It adds the command authority derived from the permission manifests, the
 * embedded icons and the asset provider it is given. build_app_context throws by itself only when
 * SemVer::parse rejects the version.
 */
#include "qel/config/context.h"

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qel/config/deployment.h"
#include "qel/config/icons.h"
#include "qel/fw/json.h"
#include "tables.h"

namespace qel::config {

namespace {

constexpr std::string_view kExecutableName = "velmarot";
constexpr std::string_view kDescription = "QEL native app";
constexpr std::string_view kPackageName = "velmarot";
// A relative path, stored exactly as given in the build section's frontend_dist.
constexpr std::string_view kFrontendFolder = "../offline";

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src https: http://127.0.0.1:* http://localhost:*";

// The nine names are copied into policy.capabilities in this order.
constexpr std::array<std::string_view, 9> kCapabilities = {
    "remote-velmarot",       "remote-desktop-update", "remote-android-update",
    "remote-desktop-notify", "remote-android-notify", "remote-android-opener",
    "remote-android-push",   "remote-ios-opener",     "remote-ios-push"};

// These are paths only, listed in bundle.icons. They include .icns and .ico files, while
// context.bundle_icons gets only the embedded PNG bytes.
constexpr std::array<std::string_view, 5> kPackagingIcons = {"icons/32x32.png", "icons/128x128.png",
                                                             "icons/128x128@2x.png",
                                                             "icons/icon.icns", "icons/icon.ico"};

fw::SecurityPolicy security_policy() {
  fw::SecurityPolicy policy;
  policy.csp = std::string(kContentSecurityPolicy);
  policy.dev_csp = std::nullopt;
  policy.freeze_prototype = false;
  policy.csp_modification_disabled = false;
  policy.asset_protocol = fw::AssetProtocolConfig{false, {}};
  policy.pattern = fw::PatternKind::Brownfield;
  policy.capabilities.assign(kCapabilities.begin(), kCapabilities.end());
  policy.headers = std::nullopt;
  return policy;
}

fw::PluginSettings plugin_settings() {
  // One URL serves both plugins: it is qel-app's manifestUrl and the updater's single endpoint.
  const std::string manifest_url(kUpdateManifestUrl);
  fw::PluginSettings settings;
  settings.emplace("qel-app", fw::Json{{"manifestUrl", manifest_url}});
  settings.emplace("updater", fw::Json{
                                  {"endpoints", fw::Json::array({manifest_url})},
                                  {"pubkey", std::string(kUpdatePublicKey)},
                                  {"requireSignedVersion", true},
                                  {"windows", fw::Json{{"installMode", "passive"}}},
                              });
  return settings;
}

}  // namespace

fw::AppContext build_app_context(std::unique_ptr<fw::AssetProvider> assets) {
  fw::AppIdentity identity{std::string(kProductName), std::string(kExecutableName),
                           std::string(kVersion), std::string(kIdentifier)};

  fw::AppSection app;
  app.windows.push_back(main_window_settings());
  app.security = security_policy();
  app.tray_icon = std::nullopt;

  fw::BuildSection build;
  build.frontend_dist = fw::FrontendFolder{std::string(kFrontendFolder)};
  fw::PackagingSection bundle;
  bundle.icons.assign(kPackagingIcons.begin(), kPackagingIcons.end());

  // identity, app, build and bundle are moved in here and not used afterwards.
  fw::AppConfiguration config{std::move(identity), std::move(app), std::move(build),
                              std::move(bundle), plugin_settings()};

  // This parses the same kVersion that identity holds as text, so the two always agree.
  std::optional<web::SemVer> version = web::SemVer::parse(kVersion);
  if (!version) throw std::runtime_error("product version does not parse");
  fw::ProductInfo product{std::string(kProductName), std::move(*version), "", kDescription,
                          kPackageName};

  // The authority is built from every manifest that build_permission_manifests returns.
  fw::CommandPermissionAuthority authority = build_command_authority(build_permission_manifests());

  fw::AppContext context;
  context.config = std::move(config);
  context.product = std::move(product);
  context.app_icon = std::nullopt;
  context.tray_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  context.bundle_icons = bundle_icon_pngs();
  context.authority = std::move(authority);
  context.assets = std::move(assets);
  // Brownfield is set both here and in policy.pattern; the two are separate fields, so changing
  // one leaves the other as it is.
  context.pattern = fw::PatternKind::Brownfield;
  context.plugin_global_api_scripts = std::nullopt;
  return context;
}

}  // namespace qel::config
