// The local asset host on a provider of plain in-memory files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qel/fw/bridge.h"

namespace qel::fw {
namespace {

// An AssetProvider over an in-memory map: fetch copies the stored string's bytes, list_entries is
// always empty and page_hashes ignores the page.
class MemoryAssets final : public AssetProvider {
 public:
  // The transparent std::less<> lets fetch look up a std::string_view key without building a
  // std::string first.
  std::map<std::string, std::string, std::less<>> files;
  // Returned whole by page_hashes for any page path; the tests shown leave it empty.
  std::vector<HashSource> hashes;

  void prepare(const AppHandle&) override {}
  // Returns nullopt for a missing key; the cases below show resolve_asset then trying its next
  // candidate path.
  std::optional<std::vector<uint8_t>> fetch(std::string_view key) const override {
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return std::vector<uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_entries() const override {
    return {};
  }
  std::vector<HashSource> page_hashes(std::string_view) const override { return hashes; }
};

// Turns a response body back into a string so it can be compared with the expected text.
std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The configured policy; ServedCsp adds hash sources inside its script-src directive.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; img-src 'self' data:";

// Lookups are case-sensitive and fall back to "/index.html": "/about" and "/about/" find
// "/about.html", "/docs" finds "/docs/index.html", and "/a%20b.css" is percent-decoded to "/a
// b.css", while "/APP.JS" and "/favicon.ico" get the index page as text/html.
TEST(ResolveAsset, TriesKeyThenHtmlThenFolderIndexThenIndex) {
  MemoryAssets assets;
  assets.files = {{"/index.html", "index"},
                  {"/about.html", "about"},
                  {"/docs/index.html", "docs"},
                  {"/a b.css", "spaced"},
                  {"/app.js", "js"}};
  SecurityPolicy policy;
  policy.csp = std::string(kPolicy);

  struct Case {
    std::string_view path;
    std::string_view body;
    std::string_view type;
  };
  for (const Case& c : std::vector<Case>{
           {"/", "index", "text/html"},
           {"", "index", "text/html"},
           {"/index.html", "index", "text/html"},
           {"/about", "about", "text/html"},
           {"/about/", "about", "text/html"},
           {"/docs", "docs", "text/html"},
           {"/a%20b.css", "spaced", "text/css"},
           {"/app.js", "js", "text/javascript"},
           {"/APP.JS", "index", "text/html"},
           {"/favicon.ico", "index", "text/html"},
       }) {
    const AssetResponse response = resolve_asset(assets, policy, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(text(response.body), c.body) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    // Only HTML responses carry the content security policy.
    EXPECT_EQ(response.content_security_policy.has_value(), c.type == "text/html") << c.path;
  }
}

// With no files even the index fallback misses, so the reply is 500. The message shows the decoded
// path without its outer slashes: "/missing%2Fpart/" becomes "missing/part", and "/" becomes
// "index.html".
TEST(ResolveAsset, NothingToServeIs500WithTheResolvedPath) {
  MemoryAssets assets;
  SecurityPolicy policy;
  const AssetResponse response = resolve_asset(assets, policy, "/missing%2Fpart/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(text(response.body), "asset not found: missing/part");
  EXPECT_FALSE(response.content_security_policy.has_value());
  EXPECT_EQ(text(resolve_asset(assets, policy, "/").body), "asset not found: index.html");
}

// A hash joins its directive after 'self'. A missing directive is added as "<name> 'self' <hash>",
// and in the "both" case script-src comes before style-src. The policy is unchanged when disabled
// or with no hashes. Blanks are trimmed and empty directives dropped, so " script-src  https: ;;"
// becomes "script-src https: 'self' 'sha256-abc='".
TEST(ServedCsp, HashesJoinTheirDirectiveAfterSelf) {
  const std::vector<HashSource> script{{HashSourceKind::Script, "'sha256-abc='"}};
  const std::vector<HashSource> both{{HashSourceKind::Style, "'sha256-css='"},
                                     {HashSourceKind::Script, "'sha256-abc='"}};
  struct Case {
    std::string_view policy;
    const std::vector<HashSource>* hashes;
    bool disabled;
    std::string_view served;
  };
  const std::vector<HashSource> none;
  for (const Case& c : std::vector<Case>{
           {kPolicy, &script, false,
            "default-src 'self'; script-src 'self' 'sha256-abc='; img-src 'self' data:"},
           {kPolicy, &script, true, kPolicy},
           {kPolicy, &none, false, kPolicy},
           {"default-src 'self'", &both, false,
            "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self' 'sha256-css='"},
           {" script-src  https: ;;", &script, false, "script-src https: 'self' 'sha256-abc='"},
       })
    EXPECT_EQ(build_served_csp(c.policy, *c.hashes, c.disabled), c.served) << c.policy;
}

}  // namespace
}  // namespace qel::fw
