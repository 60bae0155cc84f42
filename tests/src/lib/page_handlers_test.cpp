/*
 * Checks the helpers that shape what the shell logs and saves. redact_url reduces a URL to its
 * origin and path, clean_title cuts a page title to 160 code points and then turns line breaks
 * into spaces, and download_file_name takes a download's name from the URL's last path segment.
 * unique_download_path picks a name that is free in a folder. The download-path tests use a
 * fixture that gives each test its own temporary folder and writes each returned file, so every
 * later call in that test must pick a new name.
 */
#include "qel/shell/page_handlers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell_test_util.h"

namespace qel {
namespace {

// Each pair is an input URL and its redacted form, and both go through test::expand so the same
// brace placeholders are substituted on both sides. User info, query and fragment are dropped, and
// the http default port 80 disappears while 8443 stays. Percent escapes stay as written. URLs with
// no host (mailto, tel, about, data, and file with an empty host) shrink to their scheme and
// colon, while a file URL naming a server keeps its host and path.
TEST(RedactUrl, OriginAndPathOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://user:pw@{prod}:8443/a/b?q=1#frag", "https://{prod}:8443/a/b"},
      {"http://{prod}:80/", "http://{prod}/"},
      {"https://{prod}/a%20b/c", "https://{prod}/a%20b/c"},
      {"mailto:someone@example.com", "mailto:"},
      {"tel:+15551234567", "tel:"},
      {"about:blank", "about:"},
      {"file:///tmp/report.pdf", "file:"},
      {"file://server/share/x", "file://server/share/x"},
      {"qel://localhost/index.html", "qel://localhost/index.html"},
      {"data:text/plain,hello", "data:"},
  };
  for (const auto& [input, expected] : cases) {
    const std::string text = test::expand(input);
    // The parse result is dereferenced without a check, so every input in the table must parse;
    // the expanded text is streamed so a failure names its case.
    EXPECT_EQ(redact_url(*web::Url::parse(text)), test::expand(expected)) << text;
  }
}

TEST(CleanTitle, CutsAtCodePointsThenReplacesLineBreaks) {
  // 200 ASCII bytes are 200 code points, so the cut leaves exactly 160 bytes.
  EXPECT_EQ(clean_title(std::string(200, 'a')), std::string(160, 'a'));
  std::string korean;
  // Each character is three UTF-8 bytes, so 160 code points are 480 bytes; a cut counted in bytes
  // would stop at 160 bytes and split a character.
  for (int i = 0; i < 200; ++i) korean += "가";
  EXPECT_EQ(clean_title(korean), korean.substr(0, 160 * 3));
  // "\r" and "\n" are each replaced on their own, so "\r\n" becomes two spaces: "a\r\nb" gives "a
  // b".
  EXPECT_EQ(clean_title("a\r\nb\nc\rd"), "a  b c d");
  // The cut comes first: a line break past 160 code points is gone, not a space.
  EXPECT_EQ(clean_title(std::string(160, 'x') + "\n\n"), std::string(160, 'x'));
  // Empty input stays empty rather than turning into a placeholder title.
  EXPECT_EQ(clean_title(""), "");
}

TEST(DownloadFileName, LastSegmentAsWritten) {
  // The segment stays percent-encoded, and each ':' or '\\' becomes '_'. A trailing slash, a bare
  // root, a URL with no path segments (data:, blob:) or a last segment of ".." all fall back to
  // "download".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://files.example/docs/report.pdf?x=1", "report.pdf"},
      {"https://files.example/my%20file.pdf", "my%20file.pdf"},
      {"https://files.example/c:stream.txt", "c_stream.txt"},
      {"custom://host/a\\b:c", "a_b_c"},
      {"https://files.example/dir/", "download"},
      {"https://files.example/", "download"},
      {"data:text/plain,hello", "download"},
      {"blob:https://files.example/0b0e2b4c", "download"},
      {"https://files.example/a/..", "download"},
  };
  // As above, every URL here must parse because the optional is dereferenced unchecked.
  for (const auto& [url, name] : cases)
    EXPECT_EQ(download_file_name(*web::Url::parse(url)), name) << url;
}

// Gives each test an empty folder of its own and helpers that simulate the same download arriving
// several times.
class UniqueDownloadPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins gtest's random seed and the test name, so two tests never share a
    // folder. remove_all runs first, so leftovers from an earlier run with the same seed do not
    // take names.
    folder_ =
        std::filesystem::temp_directory_path() /
        ("qel-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  // Removes the folder and every file the helpers created.
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // The names a download of `name` gets when it arrives `times` times in a row.
  std::vector<std::string> names_for(const std::string& name, int times) {
    std::vector<std::string> names;
    for (int i = 0; i < times; ++i) {
      // The two-argument form is used here, so no byte limit is passed by the test.
      const std::filesystem::path path = unique_download_path(folder_, name);
      names.push_back(path.filename().string());
      // No returned name may escape the folder or land in a subfolder.
      EXPECT_EQ(path.parent_path(), folder_);
      // The temporary stream writes and closes at the end of the statement, so the next iteration
      // sees this name as taken.
      std::ofstream(path) << "x";
    }
    return names;
  }
  // Same as names_for, but passes a byte limit for the file name and does not check the parent
  // folder.
  std::vector<std::string> names_for_within(const std::string& name, int times,
                                            std::size_t max_bytes) {
    std::vector<std::string> names;
    for (int i = 0; i < times; ++i) {
      const std::filesystem::path path = unique_download_path(folder_, name, max_bytes);
      names.push_back(path.filename().string());
      std::ofstream(path) << "x";
    }
    return names;
  }
  // Set in SetUp; every path the helpers receive is built inside it.
  std::filesystem::path folder_;
};

TEST_F(UniqueDownloadPath, CounterGoesBetweenStemAndExtension) {
  using Names = std::vector<std::string>;
  // The first arrival keeps its name, and later ones get " (1)", " (2)" inserted before the
  // extension.
  EXPECT_EQ(names_for("report.pdf", 3), (Names{"report.pdf", "report (1).pdf", "report (2).pdf"}));
  // Only the last dot starts the extension, so the counter lands between ".tar" and ".gz".
  EXPECT_EQ(names_for("archive.tar.gz", 2), (Names{"archive.tar.gz", "archive.tar (1).gz"}));
  EXPECT_EQ(names_for("README", 2), (Names{"README", "README (1)"}));
  // A leading dot does not start an extension: ".env" is all stem, and the counter goes at its
  // end.
  EXPECT_EQ(names_for(".env", 2), (Names{".env", ".env (1)"}));
  // A trailing dot counts as an empty extension, so the counter goes before that dot.
  EXPECT_EQ(names_for("notes.", 2), (Names{"notes.", "notes (1)."}));
  // The fallback name from download_file_name gets the same numbering as any other name.
  EXPECT_EQ(names_for("download", 3), (Names{"download", "download (1)", "download (2)"}));
}

// WebKit adds ".wkdownload" while it writes, so the GTK runtime allows 244
// bytes; a longer name is cut in its stem and stays unique.
TEST_F(UniqueDownloadPath, LongNamesAreCutInTheStemAndKeepTheirExtension) {
  using Names = std::vector<std::string>;
  // 250 + 4 = 254 bytes exceeds 244, so the stem is cut to 240 and ".pdf" is kept. For the repeat,
  // " (1)" takes 4 more bytes, so the stem shrinks to 236 and the name is again 244 bytes.
  const std::string long_stem(250, 'a');
  EXPECT_EQ(names_for_within(long_stem + ".pdf", 2, 244),
            (Names{std::string(240, 'a') + ".pdf", std::string(236, 'a') + " (1).pdf"}));
  // 244 bytes fit as they are; the counter then takes room from the stem.
  EXPECT_EQ(names_for_within(std::string(240, 'b') + ".pdf", 2, 244),
            (Names{std::string(240, 'b') + ".pdf", std::string(236, 'b') + " (1).pdf"}));
  // A cut never splits a character: "가" is three bytes.
  std::string korean;
  // 90 three-byte characters make a 270-byte stem. With ".text" taking 5 bytes, 239 bytes are
  // left, which is not a multiple of 3, so the cut backs off to 237 bytes, or 79 whole characters.
  for (int i = 0; i < 90; ++i) korean += "\xea\xb0\x80";
  EXPECT_EQ(names_for_within(korean + ".text", 1, 244)[0], korean.substr(0, 237) + ".text");
  // An extension that leaves no room for a stem is cut with the rest.
  const std::string long_ext = "x." + std::string(300, 'e');
  const Names cut = names_for_within(long_ext, 2, 244);
  // With no room for a stem, the first name is simply the first 244 bytes, extension included.
  EXPECT_EQ(cut[0], long_ext.substr(0, 244));
  // The repeat keeps a 240-byte prefix and appends " (1)" at the very end, again exactly 244
  // bytes.
  EXPECT_EQ(cut[1], long_ext.substr(0, 240) + " (1)");
  // Every name the helper returned stays within the byte limit.
  for (const std::string& name : cut) EXPECT_LE(name.size(), 244u);
}

}  // namespace
}  // namespace qel
