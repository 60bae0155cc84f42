// The embedded boot page: the asset table and the local asset host serving it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "qel/config/context.h"
#include "qel/fw/bridge.h"

namespace qel::config {
namespace {

// Reads a boot page source from the offline folder byte for byte; a missing file is flagged, but
// the test goes on with an empty string.
std::string source_file(std::string_view name) {
  std::ifstream in(std::string(QEL_SOURCE_DIR) + "/offline/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes as text, so results compare against the source files and print readably on failure.
std::string text(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Builds a CSP hash source. 32 digest bytes give 44 base64 characters, and with "'sha256-" and the
// closing quote the total is 53, as the hash test checks. The 64-byte buffer holds those 44
// characters and the NUL that EVP_EncodeBlock adds.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_TRUE(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr));
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written)) +
         "'";
}

// Drops a CR only when an LF follows, so lone CRs stay; the size difference equals the number of
// CR LF pairs.
std::string without_cr_before_lf(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
  return out;
}

class Assets : public ::testing::Test {
 protected:
  // Each test gets a fresh table.
  std::unique_ptr<fw::AssetProvider> table = make_asset_table();
};

// The table lists exactly three keys in this order; each stored entry is smaller than its source,
// and fetch gives back the source bytes.
TEST_F(Assets, ThreeCompressedEntriesInTableOrder) {
  const auto entries = table->list_entries();
  ASSERT_EQ(entries.size(), 3u);
  const std::string_view keys[] = {"/boot.js", "/boot.css", "/index.html"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].first, keys[i]);
    // Drops the leading slash to name the source file.
    const std::string plain = source_file(keys[i].substr(1));
    EXPECT_LT(entries[i].second.size(), plain.size()) << keys[i];  // stored compressed
    EXPECT_EQ(text(*table->fetch(keys[i])), plain) << keys[i];
  }
}

TEST_F(Assets, StoredFilesKeepTheirLineEnds) {
  const std::string script = text(*table->fetch("/boot.js"));
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 37);
  // 37 LFs, and dropping CRs before LFs removes 37 bytes, so each of the 37 LFs has a CR before
  // it.
  EXPECT_EQ(without_cr_before_lf(script).size() + 37, script.size());  // every line ends CR LF
  const std::string style = text(*table->fetch("/boot.css"));
  // The first CR LF is the last two bytes, so the style file has exactly one, at its end.
  EXPECT_EQ(style.find("\r\n"), style.size() - 2);
  const std::string document = text(*table->fetch("/index.html"));
  // Three LFs, no CR and no final LF: four lines, one of them empty.
  EXPECT_EQ(std::count(document.begin(), document.end(), '\n'), 3);
  EXPECT_EQ(document.find('\r'), std::string::npos);
  EXPECT_NE(document.back(), '\n');
  EXPECT_NE(document.find("\n\n"), std::string::npos);  // the third line is empty
}

TEST_F(Assets, FetchGivesSeparateEqualBuffers) {
  std::optional<std::vector<uint8_t>> first = table->fetch("/boot.js");
  std::optional<std::vector<uint8_t>> second = table->fetch("/boot.js");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Different data pointers show that each fetch returns its own buffer.
  EXPECT_NE(first->data(), second->data());
}

TEST_F(Assets, OnlyExactKeysAreFound) {
  // Wrong case, a missing slash, a trailing slash, a bare prefix, the root, the empty key and an
  // unlisted file all miss. Falling back to the page is the asset host's job, not the table's.
  for (std::string_view key : {"/BOOT.JS", "/Index.html", "boot.js", "index.html", "/boot",
                               "/boot.js/", "/", "", "/icon.svg"})
    EXPECT_FALSE(table->fetch(key).has_value()) << key;
}

TEST_F(Assets, EveryPageGetsTheBootScriptHashOverItsLfForm) {
  const std::string script = source_file("boot.js");
  // The hash covers the script with CR LF turned into LF, and differs from the hash of the file as
  // stored.
  const std::string expected = sha256_source(without_cr_before_lf(script));
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_NE(sha256_source(script), expected);
  // Any page path, even one not in the table or an empty one, gets the same single script hash.
  for (std::string_view page : {"/index.html", "/other.html", ""}) {
    const std::vector<fw::HashSource> hashes = table->page_hashes(page);
    ASSERT_EQ(hashes.size(), 1u) << page;
    EXPECT_EQ(hashes[0], (fw::HashSource{fw::HashSourceKind::Script, expected}));
  }
}

// Unlike the fixture, this test builds a full app context and resolves paths through its asset
// host.
TEST_F(Assets, TheAssetHostServesTheBootPageWithItsPolicy) {
  const fw::AppContext context = build_app_context(make_asset_table());
  const fw::SecurityPolicy& policy = context.config.app.security;
  const std::string hash = table->page_hashes("/index.html")[0].text;
  // The configured policy with the boot script hash added after script-src 'self'.
  const std::string served_policy = "default-src 'self'; script-src 'self' " + hash +
                                    "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                                    "connect-src https: http://127.0.0.1:* http://localhost:*";

  struct Case {
    std::string_view path;
    std::string_view file;
    std::string_view type;
  };
  // Any path that does not name boot.js or boot.css, wrong case included, falls back to
  // index.html; a trailing slash on /boot.js still serves the script.
  for (const Case& c : std::vector<Case>{{"/", "index.html", "text/html"},
                                         {"/index.html", "index.html", "text/html"},
                                         {"/index", "index.html", "text/html"},
                                         {"/inbox", "index.html", "text/html"},
                                         {"/favicon.ico", "index.html", "text/html"},
                                         {"/BOOT.JS", "index.html", "text/html"},
                                         {"/boot.css", "boot.css", "text/css"},
                                         {"/boot.js", "boot.js", "text/javascript"},
                                         {"/boot.js/", "boot.js", "text/javascript"}}) {
    const fw::AssetResponse response = fw::resolve_asset(*context.assets, policy, c.path);
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(text(response.body), source_file(c.file)) << c.path;
    // Only HTML responses carry the policy header.
    if (c.type == "text/html") {
      ASSERT_TRUE(response.content_security_policy.has_value()) << c.path;
      EXPECT_EQ(*response.content_security_policy, served_policy);
    } else {
      EXPECT_FALSE(response.content_security_policy.has_value()) << c.path;
    }
  }
}

}  // namespace
}  // namespace qel::config
