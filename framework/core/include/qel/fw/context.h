// The compiled-in context the application is started with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel/fw/acl.h"
#include "qel/fw/assets.h"
#include "qel/fw/json_fwd.h"
#include "qel/fw/window_config.h"
#include "qel/web/semver.h"
#include "qel/web/url.h"

namespace qel::fw {

struct AppIdentity {
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
};

// The page-script pattern. Only one kind exists; it carries no data.
enum class PatternKind : uint8_t { Brownfield };

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> scope;
};

struct SecurityPolicy {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  // When set, the asset host serves the configured policy without adding its
  // hash and nonce sources.
  bool csp_modification_disabled = false;
  AssetProtocolConfig asset_protocol;
  PatternKind pattern = PatternKind::Brownfield;
  std::vector<std::string> capabilities;  // names only
  std::optional<std::map<std::string, std::string>> headers;
};

struct TrayIconConfig {
  std::string icon_path;
  std::optional<std::string> tooltip;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  SecurityPolicy security;
  std::optional<TrayIconConfig> tray_icon;
  bool with_global_api = false;
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
};

// Where the application's own pages come from at build time.
struct FrontendFolder {
  std::string path;
};
struct FrontendUrl {
  web::Url url;
};
using FrontendDist = std::variant<FrontendFolder, FrontendUrl>;

struct BuildSection {
  std::optional<FrontendDist> frontend_dist;
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
};

struct PackagingSection {
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
};

using PluginSettings = std::map<std::string, Json>;

struct AppConfiguration {
  AppIdentity identity;
  AppSection app;
  BuildSection build;
  PackagingSection bundle;
  PluginSettings plugins;
};

struct ProductInfo {
  std::string name;
  web::SemVer version;
  std::string authors;
  std::string_view description;
  std::string_view package_name;
};

// 8-bit RGBA, rows top to bottom, borrowed from where the program stores it.
struct DefaultWindowIcon {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct RgbaImage {
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct AppContext {
  AppConfiguration config;
  std::unique_ptr<AssetProvider> assets;
  DefaultWindowIcon default_window_icon;
  std::optional<std::vector<uint8_t>> app_icon;
  // The packaging icons that are PNG files, as embedded in the program,
  // smallest first: the window's and the desktop's icon in several sizes.
  std::vector<std::span<const uint8_t>> bundle_icons;
  std::optional<RgbaImage> tray_icon;
  ProductInfo product;
  PatternKind pattern = PatternKind::Brownfield;
  CommandPermissionAuthority authority;
  std::optional<std::vector<std::string>> plugin_global_api_scripts;
};

}  // namespace qel::fw
