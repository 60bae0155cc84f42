// The permission manifests: keys, counts, entry rule, default sets.
#include <gtest/gtest.h>

#include <optional>

#include "qel/config/context.h"
#include "qel/fw/json.h"

namespace qel::config {
namespace {

// Builds the application context once, on the first call, from the asset table and hands out its
// authority's manifest map, so every test below reads the same map.
const fw::ManifestMap& manifests() {
  static const fw::AppContext context = build_app_context(make_asset_table());
  return context.authority.manifests;
}

// One row per manifest. commands is the sum of allowed commands over all its entries, entries is
// the number of permission entries, and default_members is the size of its default set, or nullopt
// when the manifest must have no default set.
struct Expected {
  std::string_view key;
  std::size_t commands;
  std::size_t entries;
  std::optional<std::size_t> default_members;
};

// The rows follow the map's iteration order, because the first test walks both side by side. For
// example, "core:app" has 15 commands in 30 entries, one allow and one deny for each command,
// while "opener" has 7 entries for 3 commands because it adds allow-default-urls.
constexpr Expected kExpected[] = {
    {"autostart", 3, 6, 3},
    {"core", 0, 0, 9},
    {"core:app", 15, 30, 8},
    {"core:event", 4, 8, 4},
    {"core:image", 5, 10, 5},
    {"core:menu", 22, 44, 22},
    {"core:path", 8, 16, 8},
    {"core:resources", 1, 2, 1},
    {"core:tray", 12, 24, 12},
    {"core:webview", 18, 36, 4},
    {"core:window", 78, 156, 28},
    {"opener", 3, 7, 3},
    {"process", 2, 4, 2},
    {"qel-app", 13, 26, std::nullopt},
    {"qel-push", 9, 18, std::nullopt},
    {"updater", 4, 8, 4},
    {"window-state", 3, 6, 3},
};

// Gives a command name its entry-id spelling by turning each underscore into a hyphen, e.g.
// "emit_to" becomes "emit-to".
std::string kebab(std::string text) {
  for (char& c : text)
    if (c == '_') c = '-';
  return text;
}

TEST(Manifests, KeysCountsAndDefaultSetsInOrder) {
  // This is an ASSERT so the iterator below can never step past the map's end when the map holds
  // fewer manifests than the table has rows.
  ASSERT_EQ(manifests().size(), std::size(kExpected));
  std::size_t total_commands = 0, total_entries = 0, total_members = 0, sets = 0;
  auto it = manifests().begin();
  for (const Expected& expected : kExpected) {
    // Advances the map iterator in step with the table, so a manifest out of order fails on its
    // key even when its counts match.
    const auto& [key, manifest] = *it++;
    EXPECT_EQ(key, expected.key);
    std::size_t commands = 0;
    // Counts only allowed commands, so each deny entry adds zero and each allow entry adds one.
    for (const auto& [id, entry] : manifest.permissions) commands += entry.allowed_commands.size();
    EXPECT_EQ(commands, expected.commands) << key;
    EXPECT_EQ(manifest.permissions.size(), expected.entries) << key;
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    EXPECT_EQ(manifest.global_scope_schema, nullptr) << key;
    ASSERT_EQ(manifest.default_set.has_value(), expected.default_members.has_value()) << key;
    if (manifest.default_set) {
      EXPECT_EQ(manifest.default_set->identifier, "default");
      EXPECT_EQ(manifest.default_set->description, "");
      EXPECT_EQ(manifest.default_set->permissions.size(), *expected.default_members) << key;
      total_members += manifest.default_set->permissions.size();
      ++sets;
    }
    total_commands += commands;
    total_entries += manifest.permissions.size();
  }
  // Repeats the table's sums as a second check: 200 commands, 401 entries (twice 200 plus opener's
  // scope-only entry), 15 default sets for the 17 rows minus the two nullopt ones, and 116
  // members.
  EXPECT_EQ(total_commands, 200u);
  EXPECT_EQ(total_entries, 401u);
  EXPECT_EQ(sets, 15u);
  EXPECT_EQ(total_members, 116u);
}

TEST(Manifests, EveryEntryFollowsTheAllowDenyRule) {
  for (const auto& [key, manifest] : manifests()) {
    bool seen_deny = false;
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(id, entry.identifier);
      // No entry may set a description, platforms, version or deny scope; this is checked before
      // the skip below, so it holds for allow-default-urls as well.
      EXPECT_FALSE(entry.description || entry.platforms || entry.version || entry.scope_deny) << id;
      // allow-default-urls carries a scope and no command, so the one-command rule below would
      // reject it.
      if (id == "allow-default-urls") continue;
      EXPECT_FALSE(entry.scope_allow.has_value()) << key << " " << id;
      // Each entry names exactly one command, allowed or denied; this is an ASSERT because the [0]
      // indexing below needs that element.
      ASSERT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u) << id;
      if (!entry.allowed_commands.empty()) {
        // seen_deny turns on at the first deny entry and never resets within a manifest, so any
        // allow entry met after it fails.
        EXPECT_FALSE(seen_deny) << key << ": allow entries come first";
        EXPECT_EQ(id, "allow-" + kebab(entry.allowed_commands[0]));
        // Every allowed command needs its deny twin in the same manifest, e.g. "allow-emit-to"
        // requires "deny-emit-to".
        EXPECT_TRUE(manifest.permissions.contains("deny-" + kebab(entry.allowed_commands[0])));
      } else {
        seen_deny = true;
        EXPECT_EQ(id, "deny-" + kebab(entry.denied_commands[0]));
      }
    }
    // Every default member names an entry here, or (core) another manifest's set.
    if (!manifest.default_set) continue;
    for (const std::string& member : manifest.default_set->permissions) {
      if (key == "core") {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // Drops the 8 characters of ":default", so "core:path:default" targets the "core:path"
        // manifest, which must exist and carry a default set.
        const std::string target = member.substr(0, member.size() - 8);
        EXPECT_TRUE(manifests().contains(target) && manifests().at(target).default_set) << member;
      } else {
        // Outside core, a default member is an entry id of the same manifest.
        EXPECT_TRUE(manifest.permissions.contains(member)) << key << " " << member;
      }
    }
  }
}

TEST(Manifests, NamedEntriesAndOrders) {
  const fw::ManifestMap& all = manifests();
  EXPECT_EQ(all.at("autostart").default_set->permissions,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  EXPECT_EQ(all.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_TRUE(all.at("core").permissions.empty());

  const fw::PermissionEntry& urls = all.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow.has_value());
  // Vector equality is element by element, so the four url patterns must also appear in this
  // order.
  EXPECT_EQ(*urls.scope_allow, (std::vector<fw::Json>{{{"url", "mailto:*"}},
                                                      {{"url", "tel:*"}},
                                                      {{"url", "http://*"}},
                                                      {{"url", "https://*"}}}));
  // allow-default-urls is the third member of opener's default set.
  EXPECT_EQ(all.at("opener").default_set->permissions[2], "allow-default-urls");

  const fw::PermissionEntry& deny =
      all.at("core:window").permissions.at("deny-set-visible-on-all-workspaces");
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"set_visible_on_all_workspaces"});
  EXPECT_EQ(all.at("core:event").permissions.at("allow-emit-to").allowed_commands,
            std::vector<std::string>{"emit_to"});
  EXPECT_EQ(
      all.at("core:menu").permissions.at("allow-set-as-windows-menu-for-nsapp").allowed_commands,
      std::vector<std::string>{"set_as_windows_menu_for_nsapp"});

  // The framework-version command is named after QEL's own framework.
  EXPECT_EQ(all.at("core:app").permissions.at("allow-qel-version").allowed_commands,
            std::vector<std::string>{"qel_version"});
  // The version entry is the third member of core:app's default set.
  EXPECT_EQ(all.at("core:app").default_set->permissions[2], "allow-qel-version");
  EXPECT_TRUE(all.at("qel-app").permissions.contains("allow-update-status"));
  EXPECT_TRUE(all.at("qel-push").permissions.contains("deny-register-listener"));
}

}  // namespace
}  // namespace qel::config
