// The configured command permissions, decided by the framework's bridge for
// pages of every kind.
#include <gtest/gtest.h>

#include <map>

#include "qel/config/context.h"
#include "qel/config/deployment.h"
#include "qel/fw/app.h"
#include "qel/fw/bridge.h"

namespace qel::config {
namespace {

// Given to the bridge and to every message alike, so each call passes the key check and reaches
// the permission decision.
constexpr std::string_view kKey = "launch-key";

// Built once and shared by every test, like the manifest tests' context.
const fw::AppContext& context() {
  static const fw::AppContext built = build_app_context(make_asset_table());
  return built;
}

fw::PlatformValues sim_platform() {
  fw::PlatformValues platform;
  platform.os_name = "windows";
  platform.asset_scheme = "http";
  platform.asset_host = "qel.localhost";
  platform.custom_scheme = "qel";
  platform.framework_origins = {"http://qel.localhost"};
  return platform;
}

std::string production(std::string_view rest = "") {
  return "https://" + std::string(kProductionHost) + std::string(rest);
}
std::string staging(std::string_view rest = "") {
  return "https://" + std::string(kStagingHost) + std::string(rest);
}

// One command that reached a stub plugin: the plugin's name and the request as it arrived,
// including the grants and scopes the bridge attached.
struct Call {
  std::string plugin;
  fw::InvokeRequest request;
};

class Permissions : public ::testing::Test {
 protected:
  // Registers a stub for each of the seven plugins. The stub records the request, resolves it with
  // null and reports it handled, so a command shows up in calls only when the bridge let it
  // through.
  void SetUp() override {
    for (const char* name :
         {"qel-app", "qel-push", "opener", "process", "updater", "autostart", "window-state"})
      plugins.emplace(name, fw::PluginCommands{[this, name](fw::InvokeRequest& request) {
                                                 calls.push_back(Call{name, request});
                                                 request.resolver.resolve(nullptr);
                                                 return true;
                                               },
                                               {}});
  }

  // The one reply to a command, or nothing when none came.
  std::optional<fw::InvokeResponse> send(std::string_view command, std::string_view sender,
                                         std::string_view window = "main") {
    // Builds a fresh bridge for each send over the shared authority. Its lookup returns null for
    // any name not in plugins, which the bridge reports as "not found".
    fw::CommandBridge bridge(context().authority, sim_platform(),
                             web::Url::parse("qel://localhost/index.html"), std::string(kKey),
                             [this](std::string_view name) -> const fw::PluginCommands* {
                               auto it = plugins.find(std::string(name));
                               return it == plugins.end() ? nullptr : &it->second;
                             });
    std::vector<fw::InvokeResponse> replies;
    bridge.handle(
        fw::IpcMessage{std::string(command), fw::Json::object(), std::string(kKey),
                       std::string(sender), std::string(window), std::string(window), std::nullopt},
        fw::WebViewRef{1, std::string(window)},
        [&](fw::InvokeResponse reply) { replies.push_back(std::move(reply)); });
    // A second reply to one command fails the test, but the first reply is still returned.
    EXPECT_LE(replies.size(), 1u);
    if (replies.empty()) return std::nullopt;
    return replies.front();
  }

  std::map<std::string, fw::PluginCommands> plugins;
  std::vector<Call> calls;
};

// The twelve command keys the authority grants, in "plugin:<name>|<command>" form. The tests below
// expect every other command to be refused.
constexpr std::string_view kGranted[] = {
    "plugin:qel-app|autostart_set",
    "plugin:qel-app|autostart_status",
    "plugin:qel-app|focus_window",
    "plugin:qel-app|notify_desktop",
    "plugin:qel-app|open_notification_settings",
    "plugin:qel-app|permission_status",
    "plugin:qel-app|request_notification_permission",
    "plugin:qel-app|set_badge",
    "plugin:opener|open_url",
    "plugin:process|restart",
    "plugin:updater|check",
    "plugin:updater|download_and_install",
};

TEST_F(Permissions, TheTableHoldsTwelveKeysWithTwoRemoteGrants) {
  const fw::CommandPermissionAuthority& authority = context().authority;
  ASSERT_EQ(authority.allowed.size(), std::size(kGranted));
  for (std::string_view key : kGranted) {
    // at() throws if the key is missing, and gtest reports the throw as a failure of this test.
    const std::vector<fw::CommandGrant>& grants = authority.allowed.at(std::string(key));
    ASSERT_EQ(grants.size(), 2u) << key;
    // Each key's grants come in a fixed order: production first, staging second.
    EXPECT_EQ(grants[0].context.remote->origin_text(), production());
    EXPECT_EQ(grants[1].context.remote->origin_text(), staging());
    for (const fw::CommandGrant& grant : grants) {
      EXPECT_EQ(grant.context.kind, fw::GrantContextKind::Remote);
      // This is an ASSERT because windows[0] is read next.
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].pattern(), "main");
      EXPECT_TRUE(grant.webviews.empty());
      // Only open_url carries a scope id, and it is 1, the single entry in scopes checked below.
      EXPECT_EQ(grant.scope_id,
                key == "plugin:opener|open_url" ? std::optional<uint64_t>(1) : std::nullopt);
    }
    // Copies of one origin share the compiled pattern.
    EXPECT_EQ(&grants[0].context.remote->pattern(),
              &authority.allowed.begin()->second[0].context.remote->pattern());
  }
  EXPECT_FALSE(authority.has_app_manifest);
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_TRUE(authority.global_scope.empty());
  ASSERT_EQ(authority.scopes.size(), 1u);
  // The one scope allows only https urls and denies nothing.
  EXPECT_EQ(authority.scopes.at(1).allow, (std::vector<fw::Json>{fw::Json{{"url", "https://*"}}}));
  EXPECT_TRUE(authority.scopes.at(1).deny.empty());
}

TEST_F(Permissions, BothOriginsReachEveryGrantedCommand) {
  // Origin matching must ignore paths, queries and fragments, and must treat an explicit :443 as
  // the default https port.
  for (const std::string& page :
       {production("/inbox?tab=all#msg-1"), staging("/settings?x-vercel-set-bypass-cookie=true#a"),
        production(), production(":443/inbox")}) {
    for (std::string_view key : kGranted) {
      // Cleared for each key, so calls[0] is always this key's call.
      calls.clear();
      const std::optional<fw::InvokeResponse> reply = send(key, page);
      ASSERT_TRUE(reply.has_value());
      EXPECT_TRUE(reply->ok) << key << " from " << page << ": " << reply->value;
      ASSERT_EQ(calls.size(), 1u);
      // Rebuilds the key from the recorded plugin name and command, which checks that the bridge
      // routed to the right stub and removed the prefix.
      EXPECT_EQ("plugin:" + calls[0].plugin + "|" + calls[0].request.command, key);
      EXPECT_EQ(calls[0].request.grants.size(), 1u);  // the grant of this origin only
    }
  }
}

TEST_F(Permissions, OpenUrlCarriesTheHttpsScope) {
  ASSERT_TRUE(send("plugin:opener|open_url", production("/inbox"))->ok);
  ASSERT_EQ(calls.size(), 1u);
  const fw::InvokeRequest& request = calls[0].request;
  ASSERT_EQ(request.command_scopes.size(), 1u);
  EXPECT_EQ(request.command_scopes[0].allow,
            (std::vector<fw::Json>{fw::Json{{"url", "https://*"}}}));
  EXPECT_TRUE(request.command_scopes[0].deny.empty());
  // There is no global scope to pass on, since the authority's global_scope is empty.
  EXPECT_FALSE(request.global_scope.has_value());
}

TEST_F(Permissions, EverythingElseIsRefusedBeforeAnyPlugin) {
  struct Case {
    std::string command;
    std::string sender;
    std::string window;
    std::string error;
  };
  // The bridge's refusal text for a command its tables don't allow, e.g. acl("greet") is "Command
  // greet not allowed by ACL".
  auto acl = [](std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
  };
  // Each case changes one thing from a granted call: the http scheme, port 8443, a subdomain, the
  // "other" window, the command's letter case, the "null" origin, or the preview host.
  std::vector<Case> cases{
      {"plugin:qel-app|notify_desktop", "http://" + std::string(kProductionHost) + "/inbox", "main",
       acl("plugin:qel-app|notify_desktop")},
      {"plugin:qel-app|notify_desktop", production(":8443/inbox"), "main",
       acl("plugin:qel-app|notify_desktop")},
      {"plugin:qel-app|notify_desktop", "https://sub." + std::string(kProductionHost) + "/", "main",
       acl("plugin:qel-app|notify_desktop")},
      {"plugin:qel-app|notify_desktop", production("/inbox"), "other",
       acl("plugin:qel-app|notify_desktop")},
      {"plugin:qel-app|Focus_window", production("/inbox"), "main",
       acl("plugin:qel-app|Focus_window")},
      {"plugin:qel-app|notify_desktop", "null", "main", acl("plugin:qel-app|notify_desktop")},
      {"plugin:qel-app|notify_desktop", "https://" + std::string(kPreviewHost), "main",
       acl("plugin:qel-app|notify_desktop")},
      // The boot page may call no plugin command at all.
      {"plugin:qel-app|focus_window", "http://qel.localhost", "main",
       acl("plugin:qel-app|focus_window")},
      {"plugin:opener|open_url", "http://qel.localhost/index.html", "main",
       acl("plugin:opener|open_url")},
      // Without the prefix: refused by the tables remotely, unknown locally.
      {"greet", production("/inbox"), "main", acl("greet")},
      {"greet", "http://qel.localhost", "main", "Command greet not found"},
  };
  // Commands the manifests define but the grants leave out, each tried from both production and
  // staging.
  for (std::string_view key : {"plugin:qel-app|open_install_settings",
                               "plugin:qel-app|play_update_info",
                               "plugin:qel-app|update_install",
                               "plugin:qel-app|update_start",
                               "plugin:qel-app|update_status",
                               "plugin:qel-push|push_clear",
                               "plugin:qel-push|push_delete_token",
                               "plugin:qel-push|push_set_context",
                               "plugin:qel-push|push_show",
                               "plugin:qel-push|push_status",
                               "plugin:qel-push|push_take_tap",
                               "plugin:qel-push|push_token",
                               "plugin:qel-push|register_listener",
                               "plugin:qel-push|remove_listener",
                               "plugin:opener|open_path",
                               "plugin:opener|reveal_item_in_dir",
                               "plugin:process|exit",
                               "plugin:updater|download",
                               "plugin:updater|install",
                               "plugin:autostart|enable",
                               "plugin:window-state|filename",
                               "plugin:core:window|close",
                               "plugin:core:event|listen"}) {
    cases.push_back({std::string(key), production("/inbox"), "main", acl(key)});
    cases.push_back({std::string(key), staging("/inbox"), "main", acl(key)});
  }
  for (const Case& c : cases) {
    const std::optional<fw::InvokeResponse> reply = send(c.command, c.sender, c.window);
    ASSERT_TRUE(reply.has_value()) << c.command;
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, fw::Json(c.error)) << c.command << " from " << c.sender;
  }
  // Since calls holds nothing, every refusal came from the bridge before any stub ran.
  EXPECT_TRUE(calls.empty());
}

TEST_F(Permissions, ChannelFetchIsOpenToEveryPage) {
  // The tables never apply; with no such plugin here the bridge says so.
  const std::optional<fw::InvokeResponse> reply =
      send(fw::kChannelFetchCommand, "https://anywhere.example");
  ASSERT_TRUE(reply.has_value());
  // The command skips the permission tables and goes straight to plugin lookup; no "__qel" plugin
  // is registered here, so the lookup fails.
  EXPECT_EQ(reply->value, fw::Json("plugin __qel not found"));
}

}  // namespace
}  // namespace qel::config
