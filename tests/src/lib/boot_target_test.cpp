/*
 * Tests how the shell picks the page it boots, which comes from the configured URL or from the
 * QEL_APP_URL override. The fixture installs a simulated OS through fw::set_os, and each resolve
 * call sets QEL_APP_URL and QEL_VERCEL_BYPASS afresh in that OS. Test texts carry placeholders
 * such as {prod} and {staging}, which go through test::expand before use, so the cases never spell
 * out host names. Results and errors are both compared as text.
 */
#include "qel/shell/boot_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/fw/sim/sim_os.h"
#include "shell_test_util.h"

namespace qel {
namespace {

using test::expand;

class ResolveBootTarget : public ::testing::Test {
 protected:
  // The simulated OS is installed for each test and removed in TearDown, so no later test reaches
  // os_ after the fixture is destroyed.
  void SetUp() override { fw::set_os(&os_); }
  void TearDown() override { fw::set_os(nullptr); }

  // The boot target's text, or the error's text form.
  std::string resolve(const std::optional<std::string>& app_url,
                      const std::optional<std::string>& bypass = std::nullopt,
                      const std::string& configured = "https://{prod}/inbox") {
    // Both variables are unset first because one test calls resolve many times, and a value left
    // over from an earlier case would change the outcome.
    os_.unset_env("QEL_APP_URL");
    os_.unset_env("QEL_VERCEL_BYPASS");
    if (app_url) os_.set_env("QEL_APP_URL", expand(*app_url));
    if (bypass) os_.set_env("QEL_VERCEL_BYPASS", *bypass);
    // The configured URL is dereferenced without a check, so every configured text a test passes
    // must parse.
    auto target = resolve_boot_target(*web::Url::parse(expand(configured)));
    // An error is turned into its text form, so one string comparison covers both a resolved href
    // and a refusal such as "origin not allowed".
    if (!target) return std::string(to_text(target.error()));
    return target->href();
  }

  fw::sim::SimOs os_;
};

// An unset variable, an empty one, one holding only whitespace and each byte sequence listed here
// all give the same result as having no override: the configured inbox URL.
TEST_F(ResolveBootTarget, BlankOverrideFallsBackToTheConfiguredUrl) {
  const std::string inbox = expand("https://{prod}/inbox");
  EXPECT_EQ(resolve(std::nullopt), inbox);
  for (const char* blank : {"", "   ", "\t\n\r\v\f", "\xc2\xa0", "\xe3\x80\x80",
                            "\xc2\x85\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9"
                            "\xe2\x80\xaf\xe2\x81\x9f"})
    EXPECT_EQ(resolve(std::string(blank)), inbox) << blank;
  // Not valid UTF-8 counts as unset.
  EXPECT_EQ(resolve(std::string("\xff")), inbox);
}

// Surrounding whitespace is trimmed from both ends. Equivalent spellings come back as one href;
// for example, the explicit default port 443 is dropped. Texts that do not parse give "invalid
// URL". Texts that parse but have a scheme other than https, an unlisted host or subdomain, a
// trailing dot, a non-default port or any credentials give "origin not allowed". A password with
// an empty user name counts as credentials.
TEST_F(ResolveBootTarget, OverrideIsTrimmedAndChecked) {
  struct Case {
    const char* app_url;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {" \n https://{staging}/inbox \t", "https://{staging}/inbox"},
      {"\xe3\x80\x80https://{staging}/a\xc2\xa0", "https://{staging}/a"},
      {"https://{PROD}/inbox", "https://{prod}/inbox"},
      {"https://{prod}:443/inbox", "https://{prod}/inbox"},
      {"https://{prod}/a?b#c", "https://{prod}/a?b#c"},
      {"inbox", "invalid URL"},
      {"{prod}/inbox", "invalid URL"},
      {"https://", "invalid URL"},
      {"http://{prod}/inbox", "origin not allowed"},
      {"https://other.example/inbox", "origin not allowed"},
      {"https://{prod}:8443/inbox", "origin not allowed"},
      {"https://user@{prod}/inbox", "origin not allowed"},
      {"https://user:secret@{prod}/inbox", "origin not allowed"},
      {"https://:secret@{prod}/inbox", "origin not allowed"},
      {"https://{prod}./inbox", "origin not allowed"},
      {"https://www.{prod}/inbox", "origin not allowed"},
      {"mailto:{prod}", "origin not allowed"},
      {"file:///inbox", "origin not allowed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve(std::string(c.app_url)), expand(c.expected)) << c.app_url;
}

// The configured URL has to pass the same origin check even when no override is set, so a
// plain-http configuration is refused.
TEST_F(ResolveBootTarget, ConfiguredUrlMustPassTheSameTest) {
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, "http://{prod}/inbox"), "origin not allowed");
  EXPECT_EQ(resolve(std::nullopt, std::nullopt, "https://{staging}/x"),
            expand("https://{staging}/x"));
}

// The bypass pairs are added only when the target is the staging host and the bypass value is not
// empty. They go at the end of the query and before the fragment. A space becomes '+', and "k/=&"
// followed by two non-ASCII bytes becomes k%2F%3D%26%C3%A9. A bypass-cookie pair that is already
// in the URL is kept, and the new pairs are still appended after it.
TEST_F(ResolveBootTarget, StagingGetsTheBypassPairs) {
  const std::string pairs = "x-vercel-protection-bypass=a+b&x-vercel-set-bypass-cookie=true";
  EXPECT_EQ(resolve("https://{staging}/inbox#frag", "a b"),
            expand("https://{staging}/inbox?" + pairs + "#frag"));
  EXPECT_EQ(resolve("https://{staging}/inbox?q=1#frag", "a b"),
            expand("https://{staging}/inbox?q=1&" + pairs + "#frag"));
  // A bare "?" takes no "&"; existing pairs stay as they were written.
  EXPECT_EQ(resolve("https://{staging}/inbox?", "a b"), expand("https://{staging}/inbox?" + pairs));
  EXPECT_EQ(resolve("https://{staging}/?x-vercel-set-bypass-cookie=false&k=a|b%20c", "a b"),
            expand("https://{staging}/?x-vercel-set-bypass-cookie=false&k=a|b%20c&" + pairs));
  EXPECT_EQ(
      resolve("https://{staging}/", " "),
      expand("https://{staging}/?x-vercel-protection-bypass=+&x-vercel-set-bypass-cookie=true"));
  EXPECT_EQ(resolve("https://{staging}/", "k/=&\xc3\xa9"),
            expand("https://{staging}/?x-vercel-protection-bypass=k%2F%3D%26%C3%A9&"
                   "x-vercel-set-bypass-cookie=true"));
  EXPECT_EQ(resolve("https://{staging}/", ""), expand("https://{staging}/"));
  EXPECT_EQ(resolve("https://{prod}/inbox", "a b"), expand("https://{prod}/inbox"));
  EXPECT_EQ(resolve(std::nullopt, "a b"), expand("https://{prod}/inbox"));
}

// The comparison is byte for byte. A host that differs only in letter case, has a trailing dot,
// carries a port or is empty is not allowed.
TEST(IsAllowedHost, ByteForByte) {
  EXPECT_TRUE(is_allowed_host(config::kProductionHost));
  EXPECT_TRUE(is_allowed_host(config::kStagingHost));
  EXPECT_FALSE(is_allowed_host(expand("{PROD}")));
  EXPECT_FALSE(is_allowed_host(expand("{prod}.")));
  EXPECT_FALSE(is_allowed_host(expand("{prod}:443")));
  EXPECT_FALSE(is_allowed_host(""));
}

}  // namespace
}  // namespace qel
