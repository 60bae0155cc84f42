/*
 * Tests how the shell sorts a navigation into Allow, OpenExternal or Block under a NavPolicy. The
 * policy holds the listed hosts, the platform's asset scheme and host, and an optional trusted
 * origin. It also tests the two helpers beneath that sorting, origin_matches and is_listed_host.
 * Most cases start from windows_policy and change one field.
 */
#include "qel/shell/navigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/config/deployment.h"
#include "qel/shell/boot_target.h"
#include "shell_test_util.h"

namespace qel {
namespace {

using test::expand;

NavPolicy windows_policy() {
  NavPolicy policy;
  policy.hosts.assign(kAllowedHosts.begin(), kAllowedHosts.end());
  policy.asset_scheme = "http";
  policy.asset_host = "qel.localhost";
  return policy;
}

struct VerdictCase {
  const char* url;
  NavDecision expected;
};

// The table shows these rules. The asset host is allowed only with its exact scheme and no port;
// another scheme or port opens externally. Credentials on the asset host or a listed host block
// the navigation, but on any other web host they only open externally. The preview host is always
// blocked. about:blank and about:srcdoc are allowed only with nothing after them. mailto and tel
// open externally, while sms and every other non-web scheme is blocked.
TEST(ClassifyNavigation, VerdictTable) {
  using enum NavDecision;
  const std::vector<VerdictCase> cases = {
      // The local asset host.
      {"http://qel.localhost/index.html", Allow},
      {"http://qel.localhost/other/page", Allow},
      {"http://qel.localhost:8080/index.html", OpenExternal},
      {"https://qel.localhost/index.html", OpenExternal},
      {"http://user@qel.localhost/index.html", Block},
      {"http://:pw@qel.localhost/index.html", Block},
      {"https://user@qel.localhost/", Block},
      // The listed hosts.
      {"https://{prod}/inbox", Allow},
      {"https://{staging}/inbox?x=1#y", Allow},
      {"https://{prod}:443/inbox", Allow},
      {"https://{PROD}/inbox", Allow},
      {"https://{prod}:8443/inbox", OpenExternal},
      {"http://{prod}/inbox", OpenExternal},
      {"https://user:pw@{prod}/inbox", Block},
      {"https://:pw@{prod}/inbox", Block},
      {"http://user@{staging}/", Block},
      {"https://sub.{prod}/", OpenExternal},
      {"https://{prod}./inbox", OpenExternal},
      // The hosting provider's live-preview host.
      {"https://{preview}/", Block},
      {"http://{preview}:8080/", Block},
      {"https://user:pw@{preview}/", Block},
      // Everything else on the web.
      {"https://other.example/page", OpenExternal},
      {"http://other.example/page", OpenExternal},
      {"https://user:pw@other.example/page", OpenExternal},
      {"mailto:someone@example.com", OpenExternal},
      {"tel:+15551234567", OpenExternal},
      {"about:blank", Allow},
      {"about:srcdoc", Allow},
      {"about:blank#top", Block},
      {"about:srcdoc?x", Block},
      {"about:config", Block},
      {"file:///etc/passwd", Block},
      {"data:text/html,hello", Block},
      {"blob:https://{prod}/0b0e2b4c", Block},
      {"javascript:alert(1)", Block},
      {"ftp://files.example/a", Block},
      {"ws://{prod}/socket", Block},
      {"sms:+15551234567", Block},
      {"qel://localhost/index.html", Block},
  };
  // Every table URL must parse. Verdicts are compared through to_text, so a failure prints the
  // decision names.
  const NavPolicy policy = windows_policy();
  for (const VerdictCase& c : cases) {
    const std::string text = expand(c.url);
    std::optional<web::Url> url = web::Url::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(to_text(classify_navigation(*url, policy)), to_text(c.expected)) << text;
  }
}

TEST(ClassifyNavigation, AssetHostComesFromThePlatform) {
  NavPolicy policy = windows_policy();
  policy.asset_scheme = "qel";
  policy.asset_host = "localhost";
  const auto verdict = [&](const char* text) {
    return classify_navigation(*web::Url::parse(text), policy);
  };
  EXPECT_EQ(verdict("qel://localhost/index.html"), NavDecision::Allow);
  EXPECT_EQ(verdict("qel://localhost:1/index.html"), NavDecision::Block);
  EXPECT_EQ(verdict("http://qel.localhost/index.html"), NavDecision::OpenExternal);
  EXPECT_EQ(verdict("http://localhost/index.html"), NavDecision::OpenExternal);
  EXPECT_EQ(verdict("https://user@localhost/"), NavDecision::Block);
}

// A trusted origin allows a URL only when its scheme, host and port all match. The same host on
// the default port, or over http, opens externally.
TEST(ClassifyNavigation, TrustedOriginAllowsOnlyThatOrigin) {
  NavPolicy policy = windows_policy();
  policy.origin = web::Url::parse("https://trusted.example:8443/")->origin();
  const auto verdict = [&](const char* text) {
    return classify_navigation(*web::Url::parse(text), policy);
  };
  EXPECT_EQ(verdict("https://trusted.example:8443/any?q"), NavDecision::Allow);
  EXPECT_EQ(verdict("https://trusted.example/"), NavDecision::OpenExternal);
  EXPECT_EQ(verdict("http://trusted.example:8443/"), NavDecision::OpenExternal);
}

// An empty expected origin never matches anything. Tuple origins match when the scheme, host and
// effective port are equal, so an explicit 443 equals an omitted port. An opaque origin matches
// only itself, so two make_opaque results never match each other.
TEST(OriginMatches, TupleAndOpaqueOrigins) {
  const web::Origin tuple = web::Url::parse("https://a.example/")->origin();
  const web::Origin opaque = web::Origin::make_opaque();
  EXPECT_FALSE(origin_matches(std::nullopt, tuple));
  EXPECT_TRUE(origin_matches(tuple, web::Url::parse("https://a.example:443/x")->origin()));
  EXPECT_FALSE(origin_matches(tuple, web::Url::parse("https://a.example:444/")->origin()));
  EXPECT_TRUE(origin_matches(opaque, opaque));
  EXPECT_FALSE(origin_matches(opaque, web::Origin::make_opaque()));
  EXPECT_FALSE(origin_matches(opaque, tuple));
}

// The host is compared against the list byte for byte, with no case folding and no stripping of a
// trailing dot; an empty host never matches.
TEST(IsListedHost, ExactBytesOnly) {
  const std::vector<std::string> hosts = {expand("{prod}"), expand("{staging}")};
  EXPECT_TRUE(is_listed_host(hosts, expand("{staging}")));
  EXPECT_FALSE(is_listed_host(hosts, expand("{PROD}")));
  EXPECT_FALSE(is_listed_host(hosts, expand("{prod}.")));
  EXPECT_FALSE(is_listed_host(hosts, ""));
}

}  // namespace
}  // namespace qel
