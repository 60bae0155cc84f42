/*
 * Drives the qel-app plugin's commands through PluginSimApp, which sends each call from a page
 * origin and window and returns "ok <json>" or "err <text>". AppPluginTest gives kUngrantedKeys
 * the same grants as set_badge and adds a "side" window. That lets argument checks, badge
 * attention, window focus, the play channel, autostart and desktop toasts reach the plugin past
 * the real ACL. ToastClickTest shows a toast, activates it in the simulator and waits until idle
 * before reading the main window. The last test uses default options to show that the real tables
 * still refuse those commands.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "notify/toast.h"
#include "plugin_sim_app.h"
#include "qel/fw/plugins.h"
#include "qel/fw/window.h"

namespace qel {
namespace {

using fw::Json;
using testing::PluginSimApp;

// The miscased and space-padded names are granted too, so UnknownAndMiscasedNamesAreDeclined gets
// the plugin's "not found" answer rather than an ACL refusal.
const std::vector<std::string> kUngrantedKeys = {
    "plugin:qel-app|update_status",
    "plugin:qel-app|update_start",
    "plugin:qel-app|update_install",
    "plugin:qel-app|open_install_settings",
    "plugin:qel-app|play_update_info",
    "plugin:qel-app|Set_badge",
    "plugin:qel-app|SET_BADGE",
    "plugin:qel-app|set_badge ",
    "plugin:qel-app|nope",
};

class AppPluginTest : public ::testing::Test {
 protected:
  // Prints the simulator's stderr when the app never became ready, so no test runs against a dead
  // app.
  void SetUp() override { ASSERT_TRUE(app_.ready()) << app_.sim().stderr_text(); }

  // Adds the plugin prefix; the origin is production and the window is "main", from
  // PluginSimApp::call's defaults.
  std::string call(const std::string& command, fw::IpcPayload payload = Json::object()) {
    return app_.call("plugin:qel-app|" + command, std::move(payload));
  }

  // The side window keeps the application running once "main" is closed.
  PluginSimApp app_{{.extra_keys = kUngrantedKeys, .side_window = true}};
};

// A payload and the exact reply text it must produce.
struct CallCase {
  fw::IpcPayload payload;
  std::string expected;
};

TEST_F(AppPluginTest, SetBadgeRefusesEverythingButAU32) {
  // Every case fails on `count`. 4294967296 is one past the u32 maximum. 3.0 and 1e2 are refused
  // as floats although whole, and 1e2 is reported as 100.0. A miscased key, an empty object and a
  // bare string all count as missing.
  const std::string prefix = "err invalid args `count` for command `set_badge`: ";
  const std::vector<CallCase> cases = {
      {Json{{"count", -1}}, prefix + "invalid value: integer `-1`, expected u32"},
      {Json{{"count", 4294967296}}, prefix + "invalid value: integer `4294967296`, expected u32"},
      {Json{{"count", 2.5}}, prefix + "invalid type: floating point `2.5`, expected u32"},
      {Json{{"count", 3.0}}, prefix + "invalid type: floating point `3.0`, expected u32"},
      {Json::parse(R"({"count": 1e2})"),
       prefix + "invalid type: floating point `100.0`, expected u32"},
      {Json{{"count", "3"}}, prefix + "invalid type: string \"3\", expected u32"},
      {Json{{"count", true}}, prefix + "invalid type: boolean `true`, expected u32"},
      {Json{{"count", nullptr}}, prefix + "invalid type: null, expected u32"},
      {Json{{"count", Json::object()}}, prefix + "invalid type: map, expected u32"},
      {Json{{"Count", 1}}, prefix + "command set_badge missing required key count"},
      {Json::object(), prefix + "command set_badge missing required key count"},
      {Json("count"), prefix + "command set_badge missing required key count"},
      {std::vector<uint8_t>{1, 2, 3}, prefix + "command set_badge expected a value for key count "
                                               "but the IPC call used a bytes payload"},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(call("set_badge", c.payload), c.expected);
  }
  // No refused call may have requested attention.
  EXPECT_TRUE(app_.main_window().attention_log.empty());
}

TEST_F(AppPluginTest, SetBadgeRequestsAttentionWhileTheCountIsAboveZero) {
  EXPECT_EQ(call("set_badge", Json{{"count", 1}}), "ok null");
  EXPECT_EQ(call("set_badge", Json::parse(R"({"count": 4294967295, "extra": "x"})")), "ok null");
  EXPECT_EQ(call("set_badge", Json{{"count", 0}}), "ok null");
  const std::vector<std::optional<fw::AttentionKind>> expected = {
      fw::AttentionKind::Informational, fw::AttentionKind::Informational, std::nullopt};
  // Each accepted call adds one entry. Count 1 and count 4294967295 (the u32 maximum, with the
  // extra key ignored) log Informational. Count 0 logs nullopt, which clears the request.
  EXPECT_EQ(app_.main_window().attention_log, expected);
}

TEST_F(AppPluginTest, FocusWindowBringsTheWindowForwardWhateverTheArguments) {
  ASSERT_TRUE(app_.sim().minimize("main"));
  ASSERT_TRUE(fw::hide_window(*fw::get_window_by_label(app_.app(), "main")));
  // Waits so that the minimize and hide have both landed before the call; the one-byte payload
  // shows that arguments are not read.
  ASSERT_TRUE(app_.sim().wait_idle());
  EXPECT_EQ(call("focus_window", std::vector<uint8_t>{0}), "ok null");
  fw::sim::WindowState window = app_.main_window();
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
  // A label naming some other window changes nothing; the call still succeeds.
  EXPECT_EQ(call("focus_window", Json{{"label", "other"}}), "ok null");
}

TEST_F(AppPluginTest, WithoutTheMainWindowWindowCommandsAnswerNull) {
  ASSERT_TRUE(app_.sim().close("main"));
  ASSERT_FALSE(app_.sim().window("main").has_value());
  for (const auto& [command, payload] :
       std::vector<std::pair<std::string, Json>>{{"plugin:qel-app|set_badge", Json{{"count", 3}}},
                                                 {"plugin:qel-app|focus_window", Json::object()}}) {
    // The calls come from "side". With "main" gone, both commands answer null and the side window
    // receives no attention request.
    EXPECT_EQ(app_.call(command, payload, testing::production_origin(), "side"), "ok null");
  }
  fw::sim::WindowState side = app_.sim().window("side").value();
  EXPECT_TRUE(side.attention_log.empty());
}

TEST_F(AppPluginTest, PermissionStatusIsAlwaysUnknown) {
  // Both commands answer "unknown", whatever the payload.
  EXPECT_EQ(call("permission_status"), R"(ok {"notifications":"unknown"})");
  EXPECT_EQ(call("request_notification_permission", std::vector<uint8_t>{7}),
            R"(ok {"notifications":"unknown"})");
}

TEST_F(AppPluginTest, UpdateCommandsFollowThePlayChannel) {
  struct ChannelCase {
    std::optional<std::string> channel;
    std::string expected;
  };
  // Only the exact value "play" gives play_channel; case changes, padding, empty and invalid UTF-8
  // give unsupported. "play" is listed last so the variable stays "play" for the checks below.
  const ChannelCase cases[] = {
      {std::nullopt, "err unsupported"}, {"play", "err play_channel"}, {"Play", "err unsupported"},
      {" play", "err unsupported"},      {"play ", "err unsupported"}, {"", "err unsupported"},
      {"pl\xff", "err unsupported"},     {"play", "err play_channel"},
  };
  for (const ChannelCase& c : cases) {
    if (c.channel) {
      app_.sim().os().set_env("QEL_APP_CHANNEL", *c.channel);
    } else {
      app_.sim().os().unset_env("QEL_APP_CHANNEL");
    }
    SCOPED_TRACE(c.channel.value_or("(unset)"));
    EXPECT_EQ(call("update_status"), c.expected);
  }
  // Still "play": the other three answer alike and start nothing.
  EXPECT_EQ(call("update_start"), "err play_channel");
  EXPECT_EQ(call("update_install", std::vector<uint8_t>{1}), "err play_channel");
  EXPECT_EQ(call("open_install_settings"), "err play_channel");
  // play_update_info answers unsupported even on the play channel.
  EXPECT_EQ(call("play_update_info"), "err unsupported");
  EXPECT_EQ(app_.sim().runtime().notification_settings_openings(), 0);
  // None of the refused update commands opened the settings or anything else.
  EXPECT_TRUE(app_.sim().opened().empty());
}

TEST_F(AppPluginTest, UnknownAndMiscasedNamesAreDeclined) {
  for (const std::string name : {"Set_badge", "SET_BADGE", "set_badge ", "nope"}) {
    // Only the exact name is matched, so each variant is declined and no badge is set.
    EXPECT_EQ(call(name, Json{{"count", 1}}), "err Command " + name + " not found");
  }
  EXPECT_TRUE(app_.main_window().attention_log.empty());
}

TEST_F(AppPluginTest, OpensTheNotificationSettings) {
  EXPECT_EQ(call("open_notification_settings"), "ok null");
  EXPECT_EQ(app_.sim().runtime().notification_settings_openings(), 1);
  // After the runtime is set to fail, its message comes back verbatim after "err ".
  app_.sim().runtime().fail_open_notification_settings("program not found");
  EXPECT_EQ(call("open_notification_settings"), "err program not found");
}

TEST_F(AppPluginTest, AutostartRoundTrip) {
  const fw::AutostartManager* manager = fw::autostart_manager(app_.app());
  ASSERT_NE(manager, nullptr);
  const std::filesystem::path entry = manager->entry_path();
  // The entry lies under the simulator's home, so the test never touches a real autostart folder.
  ASSERT_EQ(entry.string().rfind(app_.sim().home().string(), 0), 0u) << entry;

  EXPECT_EQ(call("autostart_set", Json{{"enabled", "true"}}),
            "err invalid args `enabled` for command `autostart_set`: invalid type: string "
            "\"true\", expected a boolean");
  // The string "true" is refused before anything is written.
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(call("autostart_status"), "ok false");

  EXPECT_EQ(call("autostart_set", Json{{"enabled", true}}), "ok true");
  EXPECT_EQ(call("autostart_status"), "ok true");
  {
    std::ofstream edit(entry, std::ios::app);
    edit << "Hidden=true\n";
  }
  // The file still exists, but a Hidden=true line makes the status read false.
  EXPECT_EQ(call("autostart_status"), "ok false");
  EXPECT_EQ(call("autostart_set", Json{{"enabled", false}}), "ok false");
  EXPECT_FALSE(std::filesystem::exists(entry));
  // Disabling twice: the second call finds no entry and returns the OS error text.
  EXPECT_EQ(call("autostart_set", Json{{"enabled", false}}),
            "err No such file or directory (os error 2)");
}

TEST_F(AppPluginTest, NotifyDesktopTakesItsArgumentsInOrder) {
  // Arguments are checked in the order title, body, href, and the first failure is reported. With
  // the title missing, the bad "//evil" href goes unmentioned. The href is judged only after all
  // three types pass; a protocol-relative or empty href is refused.
  const std::string title = "err invalid args `title` for command `notify_desktop`: ";
  const std::vector<CallCase> cases = {
      {Json::object(), title + "command notify_desktop missing required key title"},
      {Json{{"body", "b"}, {"href", "//evil"}},
       title + "command notify_desktop missing required key title"},
      {Json{{"title", 1}, {"body", "b"}, {"href", "/"}},
       title + "invalid type: integer `1`, expected a string"},
      {Json{{"title", "t"}, {"href", "/"}},
       "err invalid args `body` for command `notify_desktop`: command notify_desktop missing "
       "required key body"},
      {Json{{"title", "t"}, {"body", "b"}, {"href", 5}},
       "err invalid args `href` for command `notify_desktop`: invalid type: integer `5`, "
       "expected a string"},
      {std::vector<uint8_t>{1},
       title + "command notify_desktop expected a value for key title but the IPC call used a "
               "bytes payload"},
      {Json{{"title", "t"}, {"body", "b"}, {"href", "//evil.example/x"}}, "err invalid href"},
      {Json{{"title", "t"}, {"body", "b"}, {"href", ""}}, "err invalid href"},
  };
  for (const CallCase& c : cases) {
    EXPECT_EQ(call("notify_desktop", c.payload), c.expected);
  }
  // No case, including the rejected hrefs, showed a toast.
  EXPECT_TRUE(app_.sim().notifications().empty());
}

TEST_F(AppPluginTest, NotifyDesktopShowsTheCutTitleAndBody) {
  const std::string title(121, 't');
  const std::string body = std::string(200, 'b') + "cut";
  EXPECT_EQ(call("notify_desktop", Json{{"title", title}, {"body", body}, {"href", "/inbox"}}),
            "ok null");
  EXPECT_EQ(call("notify_desktop", Json{{"title", ""}, {"body", ""}, {"href", "/"}}), "ok null");
  std::vector<fw::sim::NotificationRecord> shown = app_.sim().notifications();
  ASSERT_EQ(shown.size(), 2u);
  // The 121-character title is cut to 120 and the body to its first 200 characters, dropping
  // "cut". The document must equal render_toast_xml's output for that content.
  ToastContent expected{"com.velmarot.app", std::string(120, 't'), std::string(200, 'b'), nullptr};
  EXPECT_EQ(shown[0].sender_id, "com.velmarot.app");
  EXPECT_EQ(shown[0].document, render_toast_xml(expected, "ToastGeneric"));
  EXPECT_TRUE(shown[0].has_activation_handler);
  // Empty title and body still show, as empty text elements.
  EXPECT_NE(shown[1].document.find(R"(<text id="1"></text><text id="2"></text>)"),
            std::string::npos);
}

TEST_F(AppPluginTest, NotifyDesktopReportsTheRuntimesFailure) {
  // Text that XML 1.0 forbids fails in the runtime's reading of the document.
  std::string answer =
      call("notify_desktop", Json{{"title", "a\x01"}, {"body", "b"}, {"href", "/"}});
  EXPECT_EQ(answer.rfind("err Windows API error: ", 0), 0u) << answer;
  // Only the prefix and a non-empty message are fixed; the runtime's wording is not.
  EXPECT_GT(answer.size(), std::string("err Windows API error: ").size());
  EXPECT_EQ(
      call("notify_desktop", Json{{"title", "Tom & Jerry\t"}, {"body", "<b>"}, {"href", "/"}}),
      "ok null");

  app_.sim().runtime().fail_show_notification("Element not found. (0x80070490)");
  EXPECT_EQ(call("notify_desktop", Json{{"title", "t"}, {"body", "b"}, {"href", "/"}}),
            "err Windows API error: Element not found. (0x80070490)");
  // Of the three calls, only the "Tom & Jerry" toast was recorded; the failed ones added nothing.
  EXPECT_EQ(app_.sim().notifications().size(), 1u);
}

TEST_F(AppPluginTest, NotifyDesktopNamesTheCharacterXmlForbids) {
  const std::string refused =
      "err Windows API error: the notification document is not well-formed "
      "XML: character ";
  // The explicit length keeps the NUL inside the string. Each character is named in the reply as
  // U+XXXX.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("a\0b", 3), refused + "U+0000 is not allowed in XML"},
      {"a\x1f", refused + "U+001F is not allowed in XML"},
      {"\xef\xbf\xbe", refused + "U+FFFE is not allowed in XML"},
      {"\xef\xbf\xbf", refused + "U+FFFF is not allowed in XML"},
  };
  for (const auto& [text, answer] : cases) {
    EXPECT_EQ(call("notify_desktop", Json{{"title", "t"}, {"body", text}, {"href", "/"}}), answer);
  }
  EXPECT_TRUE(app_.sim().notifications().empty());
}

// Toast clicks, each handled on a thread of its own as the desktop would.
class ToastClickTest : public AppPluginTest {
 protected:
  // Shows a toast for `href` and returns its index.
  std::size_t show_toast_for(const std::string& href) {
    EXPECT_EQ(call("notify_desktop", Json{{"title", "t"}, {"body", "b"}, {"href", href}}),
              "ok null");
    // The new toast is the last record, so its index is the count minus one.
    return app_.sim().notifications().size() - 1;
  }
  // Leaves "main" hidden and minimized, and waits until both have taken effect.
  void put_away_main_window() {
    ASSERT_TRUE(app_.sim().minimize("main"));
    ASSERT_TRUE(fw::hide_window(*fw::get_window_by_label(app_.app(), "main")));
    ASSERT_TRUE(app_.sim().wait_idle());
  }
};

TEST_F(ToastClickTest, OnTheBootPageNothingHappens) {
  std::size_t toast = show_toast_for("/inbox");
  put_away_main_window();
  const std::string boot_page = app_.main_window().current_url;
  ASSERT_EQ(boot_page.rfind("http://qel.localhost/", 0), 0u) << boot_page;
  ASSERT_TRUE(app_.sim().activate_notification(toast, ""));
  ASSERT_TRUE(app_.sim().wait_idle());
  fw::sim::WindowState window = app_.main_window();
  EXPECT_FALSE(window.visible);
  EXPECT_TRUE(window.minimized);
  EXPECT_TRUE(window.navigations.empty());
  // A click from the boot page neither shows the window nor navigates it.
  EXPECT_EQ(window.current_url, boot_page);
}

TEST_F(ToastClickTest, OnAnAllowedPageWhileHiddenShowsAndNavigates) {
  std::size_t toast = show_toast_for("/threads/7?x=1#m");
  ASSERT_TRUE(app_.sim().navigate("main", testing::production_origin() + "/inbox").value_or(false));
  put_away_main_window();
  // The activation argument plays no part; only the toast's own href is used.
  ASSERT_TRUE(app_.sim().activate_notification(toast, "ignored"));
  ASSERT_TRUE(app_.sim().wait_idle());
  fw::sim::WindowState window = app_.main_window();
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
  // The href's path, query and fragment are kept and joined to the page's origin. The window is
  // shown, restored and focused.
  EXPECT_EQ(window.navigations,
            std::vector<std::string>{testing::production_origin() + "/threads/7?x=1#m"});
}

TEST_F(ToastClickTest, KeepsAnExplicitPort) {
  std::size_t toast = show_toast_for("/inbox");
  const std::string page = "https://" + std::string(config::kStagingHost) + ":8443/a/b";
  ASSERT_TRUE(app_.sim().navigate("main", page).value_or(false));
  ASSERT_TRUE(app_.sim().activate_notification(toast, ""));
  ASSERT_TRUE(app_.sim().wait_idle());
  // The target keeps the page's scheme, host and port 8443, with the href's path.
  EXPECT_EQ(
      app_.main_window().navigations,
      std::vector<std::string>{"https://" + std::string(config::kStagingHost) + ":8443/inbox"});
}

TEST_F(ToastClickTest, RefusesPagesOutsideTheAllowedHosts) {
  std::size_t toast = show_toast_for("/inbox");
  // These pages use the wrong scheme, a subdomain and the preview host; each click is ignored.
  const std::string pages[] = {
      "http://" + std::string(config::kProductionHost) + "/inbox",
      "https://sub." + std::string(config::kProductionHost) + "/inbox",
      "https://" + std::string(config::kPreviewHost) + "/",
  };
  put_away_main_window();
  for (const std::string& page : pages) {
    ASSERT_TRUE(app_.sim().navigate("main", page).value_or(false)) << page;
    ASSERT_TRUE(app_.sim().activate_notification(toast, ""));
    ASSERT_TRUE(app_.sim().wait_idle());
    EXPECT_FALSE(app_.main_window().visible) << page;
  }
  // No click, from any of the three pages, led to a navigation.
  EXPECT_TRUE(app_.main_window().navigations.empty());
}

TEST_F(ToastClickTest, AfterTheWindowIsGoneNothingHappens) {
  std::size_t toast = show_toast_for("/inbox");
  ASSERT_TRUE(app_.sim().navigate("main", testing::production_origin() + "/inbox").value_or(false));
  ASSERT_TRUE(app_.sim().close("main"));
  ASSERT_FALSE(app_.sim().window("main").has_value());
  ASSERT_TRUE(app_.sim().activate_notification(toast, ""));
  ASSERT_TRUE(app_.sim().wait_idle());
  // Only "side" is left, and the click navigated no window.
  for (const fw::sim::WindowState& window : app_.sim().runtime().windows()) {
    EXPECT_TRUE(window.navigations.empty());
  }
}

TEST(AppPluginAcl, TheRealTablesRefuseTheUngrantedCommands) {
  // Default options: no extra grants and no side window.
  PluginSimApp app;
  ASSERT_TRUE(app.ready());
  EXPECT_EQ(app.call("plugin:qel-app|update_status"),
            "err Command plugin:qel-app|update_status not allowed by ACL");
  // set_badge is refused even from the boot page's origin, while permission_status below is
  // allowed.
  EXPECT_EQ(app.call("plugin:qel-app|set_badge", Json{{"count", 1}}, "http://qel.localhost"),
            "err Command plugin:qel-app|set_badge not allowed by ACL");
  EXPECT_EQ(app.call("plugin:qel-app|permission_status"), R"(ok {"notifications":"unknown"})");
}

}  // namespace
}  // namespace qel
