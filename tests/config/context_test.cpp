// The configuration record as built: identity, the window description, the
// policy, plugin settings, product information and the default icon.
#include "qel/config/context.h"

#include <gtest/gtest.h>

#include <concepts>
#include <filesystem>
#include <functional>
#include <type_traits>

#include "qel/config/deployment.h"
#include "qel/config/icons.h"
#include "qel/fw/json.h"
#include "qel/fw/tray.h"

namespace qel::config {
namespace {

class Context : public ::testing::Test {
 protected:
  // Builds the context once for the whole suite; every test reads the same object, and none
  // changes it.
  static void SetUpTestSuite() {
    context = new fw::AppContext(build_app_context(make_asset_table()));
  }
  // Deletes what SetUpTestSuite created, after the last test.
  static void TearDownTestSuite() { delete context; }
  static fw::AppContext* context;
};
fw::AppContext* Context::context = nullptr;

TEST_F(Context, IdentityAndProduct) {
  const fw::AppIdentity& identity = context->config.identity;
  EXPECT_EQ(identity.product_name, "QEL");
  EXPECT_EQ(identity.executable_name, "velmarot");
  // The identity's version string and the parsed product version both match kVersion.
  EXPECT_EQ(identity.version, kVersion);
  EXPECT_EQ(identity.identifier, "com.velmarot.app");

  EXPECT_EQ(context->product.name, "QEL");
  EXPECT_EQ(context->product.version.to_string(), kVersion);
  // Authors is an empty string, not absent.
  EXPECT_EQ(context->product.authors, "");
  EXPECT_EQ(context->product.description, "QEL native app");
  EXPECT_EQ(context->product.package_name, "velmarot");
  EXPECT_FALSE(context->app_icon.has_value());
  EXPECT_FALSE(context->tray_icon.has_value());
  EXPECT_FALSE(context->plugin_global_api_scripts.has_value());
  // The context owns an asset provider even though no icons are set.
  ASSERT_NE(context->assets, nullptr);
}

TEST_F(Context, SecurityPolicyAndSections) {
  const fw::SecurityPolicy& security = context->config.app.security;
  ASSERT_TRUE(security.csp.has_value());
  EXPECT_EQ(security.csp->size(), 151u);
  // The configured policy has no script hash; the asset host adds it when it serves HTML, as
  // assets_test checks.
  EXPECT_EQ(*security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src https: http://127.0.0.1:* http://localhost:*");
  EXPECT_FALSE(security.dev_csp.has_value());
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.csp_modification_disabled);
  EXPECT_FALSE(security.asset_protocol.enabled);
  EXPECT_TRUE(security.asset_protocol.scope.empty());
  EXPECT_FALSE(security.headers.has_value());
  // Nine capability names, compared in order.
  EXPECT_EQ(security.capabilities,
            (std::vector<std::string>{
                "remote-velmarot", "remote-desktop-update", "remote-android-update",
                "remote-desktop-notify", "remote-android-notify", "remote-android-opener",
                "remote-android-push", "remote-ios-opener", "remote-ios-push"}));

  const fw::AppSection& app = context->config.app;
  EXPECT_FALSE(app.tray_icon.has_value());
  // All three flags are off.
  EXPECT_FALSE(app.with_global_api || app.macos_private_api || app.enable_gtk_app_id);

  const fw::BuildSection& build = context->config.build;
  ASSERT_TRUE(build.frontend_dist.has_value());
  ASSERT_TRUE(std::holds_alternative<fw::FrontendFolder>(*build.frontend_dist));
  // The frontend is the offline folder, and no dev server or build commands are set.
  EXPECT_EQ(std::get<fw::FrontendFolder>(*build.frontend_dist).path, "../offline");
  EXPECT_FALSE(build.dev_url || build.before_dev_command || build.before_build_command);

  const fw::PackagingSection& bundle = context->config.bundle;
  // Icon paths are compared in order.
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
  EXPECT_FALSE(bundle.publisher || bundle.copyright);
}

TEST_F(Context, PluginSettingsNameTheUpdateManifest) {
  const fw::PluginSettings& plugins = context->config.plugins;
  // Exactly two plugin entries: qel-app and updater.
  ASSERT_EQ(plugins.size(), 2u);
  const std::string manifest(kUpdateManifestUrl);
  // The qel-app entry carries the manifest URL, which noop_plugin_setup ignores.
  EXPECT_EQ(plugins.at("qel-app"), (fw::Json{{"manifestUrl", manifest}}));
  // The updater reads the same manifest URL as its only endpoint and requires signed versions.
  EXPECT_EQ(plugins.at("updater"), (fw::Json{{"endpoints", {manifest}},
                                             {"pubkey", std::string(kUpdatePublicKey)},
                                             {"requireSignedVersion", true},
                                             {"windows", {{"installMode", "passive"}}}}));
  // qel-push has no settings entry at all.
  EXPECT_FALSE(plugins.contains("qel-push"));
  EXPECT_TRUE(manifest.starts_with("https://"));
  EXPECT_TRUE(manifest.ends_with("/app/manifest.json"));
}

// Field values compared with the framework's defaults. Optionals of a type
// without a plain equality count as equal only when both are absent.
template <class T>
constexpr bool kPlain =
    std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, web::Url> || std::is_same_v<T, std::filesystem::path> ||
    std::is_same_v<T, std::array<uint8_t, 16>>;

// Plain fields compare with ==. Any other type fails to compile here, so a new field of such a
// type needs its own overload.
template <class T>
bool same(const T& a, const T& b) {
  static_assert(kPlain<T>, "field type needs a comparison");
  return a == b;
}

template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  // if constexpr keeps non-plain payloads from ever reaching ==.
  if constexpr (kPlain<T>)
    return *a == *b;
  else
    return false;
}

// Expands to one name and comparer pair: the member name as a string and a lambda that compares
// that member of two window configs.
#define QEL_FIELD(member)                                                       \
  {                                                                             \
#member, [](const fw::WindowConfig& a,                                      \
                const fw::WindowConfig& b) { return same(a.member, b.member); } \
  }

TEST_F(Context, MainWindowDiffersFromTheDefaultsOnlyInItsStarredFields) {
  // Exactly one window is configured.
  ASSERT_EQ(context->config.app.windows.size(), 1u);
  const fw::WindowConfig& main = context->config.app.windows[0];
  EXPECT_EQ(main.label, "main");
  // From create to title, the fields checked here by value are the eight left out of the list
  // below.
  EXPECT_FALSE(main.create);
  ASSERT_TRUE(std::holds_alternative<fw::ExternalUrl>(main.url));
  // The start page is /inbox on the production host over https.
  EXPECT_EQ(std::get<fw::ExternalUrl>(main.url).url.href(),
            "https://" + std::string(kProductionHost) + "/inbox");
  EXPECT_TRUE(main.center);
  EXPECT_EQ(main.width, 1280);
  EXPECT_EQ(main.height, 860);
  EXPECT_EQ(main.min_width, 360);
  EXPECT_EQ(main.min_height, 560);
  EXPECT_EQ(main.title, "QEL");

  // A default-constructed config supplies the framework's defaults.
  const fw::WindowConfig defaults;
  // A new framework field changes kWindowConfigKeys and breaks the count check below until it is
  // listed here or counted as starred.
  const std::vector<std::pair<
      std::string_view, std::function<bool(const fw::WindowConfig&, const fw::WindowConfig&)>>>
      unstarred{QEL_FIELD(label),
                QEL_FIELD(user_agent),
                QEL_FIELD(drag_drop_enabled),
                QEL_FIELD(x),
                QEL_FIELD(y),
                QEL_FIELD(max_width),
                QEL_FIELD(max_height),
                QEL_FIELD(prevent_overflow),
                QEL_FIELD(resizable),
                QEL_FIELD(maximizable),
                QEL_FIELD(minimizable),
                QEL_FIELD(closable),
                QEL_FIELD(fullscreen),
                QEL_FIELD(focus),
                QEL_FIELD(focusable),
                QEL_FIELD(transparent),
                QEL_FIELD(maximized),
                QEL_FIELD(visible),
                QEL_FIELD(decorations),
                QEL_FIELD(always_on_bottom),
                QEL_FIELD(always_on_top),
                QEL_FIELD(visible_on_all_workspaces),
                QEL_FIELD(content_protected),
                QEL_FIELD(skip_taskbar),
                QEL_FIELD(window_classname),
                QEL_FIELD(theme),
                QEL_FIELD(title_bar_style),
                QEL_FIELD(traffic_light_position),
                QEL_FIELD(hidden_title),
                QEL_FIELD(accept_first_mouse),
                QEL_FIELD(tabbing_identifier),
                QEL_FIELD(additional_browser_args),
                QEL_FIELD(shadow),
                QEL_FIELD(window_effects),
                QEL_FIELD(incognito),
                QEL_FIELD(parent),
                QEL_FIELD(proxy_url),
                QEL_FIELD(zoom_hotkeys_enabled),
                QEL_FIELD(browser_extensions_enabled),
                QEL_FIELD(use_https_scheme),
                QEL_FIELD(devtools),
                QEL_FIELD(background_color),
                QEL_FIELD(background_throttling),
                QEL_FIELD(javascript_disabled),
                QEL_FIELD(allow_link_preview),
                QEL_FIELD(disable_input_accessory_view),
                QEL_FIELD(data_directory),
                QEL_FIELD(data_store_identifier),
                QEL_FIELD(scroll_bar_style),
                QEL_FIELD(activity_name),
                QEL_FIELD(created_by_activity_name),
                QEL_FIELD(requested_by_scene_identifier),
                QEL_FIELD(general_autofill_enabled)};
  // The 61 fields less the 8 starred ones.
  EXPECT_EQ(unstarred.size() + 8, fw::kWindowConfigKeys.size());
  // Each failure names the field, since the lambdas alone would not say which one differs.
  for (const auto& [name, equal] : unstarred) EXPECT_TRUE(equal(main, defaults)) << name;
}

TEST_F(Context, DefaultWindowIconIsTheDecodedTrayPng) {
  // Copies the icon struct; its rgba still points at the stored bytes, as the pointer check shows.
  const fw::DefaultWindowIcon icon = context->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Referenced where it is stored, not copied.
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());

  // Decoding the tray PNG at run time must give the same size and the same bytes as the stored
  // icon.
  const Result<fw::RgbaImage> decoded = fw::decode_png_image(tray_icon_png());
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 32u);
  // The four-iterator std::equal also fails when the lengths differ.
  EXPECT_TRUE(
      std::equal(icon.rgba.begin(), icon.rgba.end(), decoded->rgba.begin(), decoded->rgba.end()));
}

}  // namespace
}  // namespace qel::config
