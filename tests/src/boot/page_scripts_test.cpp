/*
 * Pins the exact text of the JSON string encoder and of the two page scripts the shell injects.
 * The boot script publishes window.__QEL_BOOT__ only on the local asset origin. The app-info
 * script defines window.__QEL_APP__ only on an allowed https host or on the trusted origin.
 */
#include "qel/shell/page_scripts.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace qel {
namespace {

TEST(JsonString, EscapesOnlyWhatJsonNeeds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x0b\x1f", 4), "\"\\u0000\\u0001\\u000b\\u001f\""},
      {"/ \x7f \xea\xb0\x80 \xe2\x80\xa8", "\"/ \x7f \xea\xb0\x80 \xe2\x80\xa8\""},
      {"https://h.example/?q=a\\b", "\"https://h.example/?q=a\\\\b\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_string(text), expected);
}

// The boot script checks the page's scheme and host and also requires no port, user or password.
// Only then does it freeze the target into __QEL_BOOT__, and the backslash in the target is
// doubled by the JSON encoding.
TEST(BootTargetScript, ExactText) {
  const web::Url target = *web::Url::parse("https://staging.example/inbox?q=a\\b#f");
  EXPECT_EQ(boot_target_script(target, "http", "qel.localhost"),
            "(() => { const bootUrl = new URL(location.href); if (bootUrl.protocol === 'http:' && "
            "bootUrl.hostname === 'qel.localhost' && !bootUrl.port && !bootUrl.username && "
            "!bootUrl.password) { window.__QEL_BOOT__ = Object.freeze({ target: "
            "\"https://staging.example/inbox?q=a\\\\b#f\" }); } })();");
  // Another runtime's asset host goes into the test instead.
  EXPECT_NE(boot_target_script(target, "qel", "localhost")
                .find("bootUrl.protocol === 'qel:' && bootUrl.hostname === 'localhost' &&"),
            std::string::npos);
}

// The page is allowed on https with the default port and a listed host. A missing trusted origin
// is written as the literal null, so the "null !== null" branch is always false. A trusted origin
// is written with its port, here 8443.
TEST(AppInfoScript, ExactText) {
  constexpr std::array<std::string_view, 2> hosts = {"app.example", "staging.example"};
  EXPECT_EQ(app_info_script(hosts, std::nullopt, "0.4.1", "windows"),
            "(() => { const allowed = (location.protocol === 'https:' && !location.port && "
            "[\"app.example\",\"staging.example\"].includes(location.hostname)) || (null !== null "
            "&& location.origin === null); if (allowed) Object.defineProperty(window, "
            "'__QEL_APP__', { value: Object.freeze({version:\"0.4.1\",platform:\"windows\"}), "
            "configurable: false }); })();");
  const web::Origin trusted = web::Url::parse("https://trusted.example:8443/x")->origin();
  EXPECT_NE(
      app_info_script(hosts, trusted, "0.4.1", "linux")
          .find("|| (\"https://trusted.example:8443\" !== null && location.origin === "
                "\"https://trusted.example:8443\"); if (allowed) Object.defineProperty(window, "
                "'__QEL_APP__', { value: Object.freeze({version:\"0.4.1\",platform:\"linux\"})"),
      std::string::npos);
}

}  // namespace
}  // namespace qel
