// The plugins' pure parts: file forms, the scope check, signatures, the
// manifest, the hand-over message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "desktop_entry.h"
#include "manifest.h"
#include "minisign.h"
#include "minisign_testing.h"
#include "opener_scope.h"
#include "plugin_util.h"
#include "qel/fw/plugins.h"
#include "single_instance.h"
#include "temp_dir.h"
#include "updater.h"
#include "window_state_file.h"

namespace qel::fw {
namespace {

using testing::SignatureForm;
using testing::TempDir;
using testing::TestKey;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, and the
// polling loop in the program-start test relies on that while the output is not yet written.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content in binary mode. The temporary stream flushes and closes at the end
// of the statement, so the file is complete once the call returns.
void put(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// --- window state ----------------------------------------------------------

constexpr std::string_view kMainRecordFile = R"({
  "main": {
    "width": 1280,
    "height": 800,
    "x": 100,
    "y": -20,
    "prev_x": 100,
    "prev_y": -20,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// Builds the record that kMainRecordFile describes. The flags it leaves unset must default to the
// file's values (not maximized, visible, decorated, not fullscreen), or the round-trip comparison
// fails.
plugins::WindowStateRecord main_record() {
  plugins::WindowStateRecord r;
  r.width = 1280;
  r.height = 800;
  // The saved previous position equals the current one, as in the file's prev_x and prev_y.
  r.x = r.prev_x = 100;
  r.y = r.prev_y = -20;
  return r;
}

// Serializing must reproduce the file text exactly, including two-space indentation and key order.
// Parsing that text must give back an equal list.
TEST(WindowStateFile, WritesTheExactFormAndReadsItBack) {
  plugins::WindowStates states{{"main", main_record()}};
  EXPECT_EQ(plugins::serialize_window_states(states), kMainRecordFile);
  EXPECT_EQ(plugins::parse_window_states(kMainRecordFile), states);
}

// The inputs cover an empty or cut-off text, non-JSON, a non-object top level, a record that is
// not an object, a record missing fields, a negative width, and an x of 3000000000, which is above
// the int32 maximum of 2147483647. Each one must give no records at all.
TEST(WindowStateFile, CorruptOrForeignContentGivesNoRecords) {
  for (std::string_view text :
       {"", "{", "not json", "[1,2]", "\"main\"", R"({"main": 3})", R"({"main": {"width": 1280}})",
        R"({"main": {"width": -1, "height": 1, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
        R"({"main": {"width": 1, "height": 1, "x": 3000000000, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})"}) {
    // Streaming the text names the input that failed.
    EXPECT_TRUE(plugins::parse_window_states(text).empty()) << text;
  }
  // A good record survives beside a bad one.
  Json mixed = Json::parse(kMainRecordFile);
  // A string-valued record is added beside the good one. The parser skips records one by one, so
  // "main" still comes through as the only pair in the list.
  mixed["other"] = "x";
  auto states = plugins::parse_window_states(mixed.dump());
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].first, "main");
}

// With flags 7, a maximized geometry only sets the maximized flag. The stored normal size and
// position (1280 wide at x 100) are kept, so leaving the maximized state restores them.
TEST(WindowStateFile, MaximizedWindowKeepsItsNormalGeometry) {
  WindowGeometry maximized;
  maximized.width = 1920;
  maximized.height = 1080;
  maximized.x = 0;
  maximized.y = 0;
  maximized.maximized = true;
  auto record = plugins::updated_record(main_record(), maximized, 7);
  EXPECT_EQ(record.width, 1280u);
  EXPECT_EQ(record.x, 100);
  EXPECT_TRUE(record.maximized);

  WindowGeometry moved;
  moved.width = 640;
  moved.height = 480;
  moved.x = 5;
  moved.y = 6;
  moved.visible = false;
  // A normal geometry overwrites size and position, and prev_x follows x. The visible flag stays
  // true because the flag it belongs to (8) is not part of mask 7.
  record = plugins::updated_record(record, moved, 7);
  EXPECT_EQ(record.width, 640u);
  EXPECT_EQ(record.prev_x, 5);
  EXPECT_FALSE(record.maximized);
  EXPECT_TRUE(record.visible) << "flag 8 was not asked for";
}

// Against a single 1920 x 1080 monitor, a window at x 100 is restored with all three requested
// flags and no centering.
TEST(WindowStateFile, PositionOffEveryMonitorIsDroppedForCentering) {
  std::vector<Monitor> monitors(1);
  monitors[0].width = 1920;
  monitors[0].height = 1080;
  monitors[0].primary = true;

  auto on_screen = plugins::plan_restore(main_record(), 7, monitors);
  EXPECT_EQ(on_screen.apply_flags, 7u);
  EXPECT_FALSE(on_screen.center);

  auto record = main_record();
  record.x = 2500;  // where a second monitor used to be
  // At x 2500 the position lies on no monitor. The flag worth 2 is cleared (7 becomes 5), so the
  // saved position is not applied and the window is centred, while the saved width of 1280 is
  // kept.
  auto off_screen = plugins::plan_restore(record, 7, monitors);
  EXPECT_EQ(off_screen.apply_flags, 5u);
  EXPECT_TRUE(off_screen.center);
  EXPECT_EQ(off_screen.geometry.width, 1280u);

  // When the monitor list is unknown, the plan always centres.
  EXPECT_TRUE(plugins::plan_restore(main_record(), 7, std::nullopt).center);
}

TEST(WindowStateFile, RestoredGeometryIsClampedToTheWorkAreaOfItsMonitor) {
  // Two monitors side by side; the right one has a 32-pixel panel on top
  // and is small (a scale-2 screen of 2560 x 1440 device pixels).
  std::vector<Monitor> monitors(2);
  monitors[0].width = 1920;
  monitors[0].height = 1080;
  monitors[0].primary = true;
  monitors[1].x = 1920;
  monitors[1].width = 1280;
  monitors[1].height = 720;
  monitors[1].scale = 2;
  monitors[1].work_x = 1920;
  monitors[1].work_y = 32;
  monitors[1].work_width = 1280;
  monitors[1].work_height = 688;

  struct Case {
    int32_t x, y;
    uint32_t width, height;
    int32_t want_x, want_y;
    uint32_t want_width, want_height;
    bool centred;
  };
  const Case cases[] = {
      {100, 50, 1280, 800, 100, 50, 1280, 800, false},     // fits: unchanged
      {100, -20, 1280, 800, 100, 0, 1280, 800, false},     // title bar above the screen
      {1000, 600, 1280, 800, 640, 280, 1280, 800, false},  // hangs over the bottom right
      {2000, 10, 1600, 900, 1920, 32, 1280, 688, false},   // saved at scale 1 on the small one
      {5000, 10, 2400, 1300, 0, 0, 1920, 1080, true},      // monitor gone: centred, sized to fit
  };
  // Traced cases: y -20 is pulled down to 0. At (1000, 600) a 1280 x 800 window overruns 1920 x
  // 1080, so x becomes 1920 - 1280 = 640 and y becomes 1080 - 800 = 280. At x 2000 the window
  // lands on the right monitor, and 1600 x 900 is shrunk to its 1280 x 688 work area at (1920,
  // 32). At x 5000 it lands on no monitor and is shrunk to the primary's 1920 x 1080.
  for (const Case& c : cases) {
    plugins::WindowStateRecord record = main_record();
    record.x = c.x;
    record.y = c.y;
    record.width = c.width;
    record.height = c.height;
    const plugins::RestorePlan plan = plugins::plan_restore(record, 7, monitors);
    // Labels any failure with the case's saved position.
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(plan.center, c.centred);
    EXPECT_EQ(plan.geometry.width, c.want_width);
    EXPECT_EQ(plan.geometry.height, c.want_height);
    // A centred plan's position is decided elsewhere, so only its size is checked.
    if (!c.centred) {
      EXPECT_EQ(plan.geometry.x, c.want_x);
      EXPECT_EQ(plan.geometry.y, c.want_y);
    }
  }
}

// The first write creates the file with permission bits 0600 when no mode is given.
TEST(AtomicWrite, InterruptedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  auto path = dir.path() / ".window-state.json";
  ASSERT_TRUE(plugins::write_file_atomically(path, kMainRecordFile));
  EXPECT_EQ(slurp(path), kMainRecordFile);
  // The empty braces zero the stat buffer before the call fills it.
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The callback returning false stands for a save cut off before completion. The call must report
  // failure and leave the earlier content whole and parseable.
  auto interrupted =
      plugins::write_file_atomically(path, "{\"new\": true}", 0600, [] { return false; });
  EXPECT_FALSE(interrupted);
  EXPECT_EQ(slurp(path), kMainRecordFile);
  EXPECT_EQ(plugins::parse_window_states(slurp(path)).size(), 1u);

  // A later uninterrupted write still replaces the file normally.
  ASSERT_TRUE(plugins::write_file_atomically(path, "{}"));
  EXPECT_EQ(slurp(path), "{}");
}

// --- autostart ---------------------------------------------------------------

TEST(DesktopEntry, QuotesExecArgumentsAsTheEntryRulesSay) {
  struct Case {
    std::string_view argument;
    std::string_view field;
  } cases[] = {
      {"/usr/bin/velmarot", "/usr/bin/velmarot"},
      {"--hidden", "--hidden"},
      {"/opt/My App/velmarot", "\"/opt/My App/velmarot\""},
      {"/opt/a\"b$c`d", "\"/opt/a\\\"b\\$c\\`d\""},
      {"/opt/a\\b", "\"/opt/a\\\\b\""},
      {"/opt/100%", "/opt/100%%"},
      {"", "\"\""},
  };
  // For "/a\b", quoting gives two backslashes and the value escape doubles each, giving four.
  for (const Case& c : cases) EXPECT_EQ(plugins::quote_exec_argument(c.argument), c.field);
  // The value escape comes after quoting: one backslash becomes four.
  EXPECT_EQ(plugins::escape_entry_value(plugins::quote_exec_argument("/a\\b")), "\"/a\\\\\\\\b\"");
}

// The entry is named after the application inside the given folder. The program path containing a
// space must come out quoted on the Exec line.
TEST(Autostart, EnableDisableRoundTripAndSwitchedOffEntries) {
  TempDir home;
  AutostartManager manager("QEL", home.path() / "autostart", "/opt/QEL App/velmarot", {"--hidden"});
  EXPECT_EQ(manager.entry_path(), home.path() / "autostart" / "QEL.desktop");
  // Using value_or(true) means an error result would fail the check, so an absent entry must read
  // as a successful false.
  EXPECT_EQ(manager.is_enabled().value_or(true), false);

  ASSERT_TRUE(manager.enable());
  const std::string text = slurp(manager.entry_path());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=QEL\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/QEL App/velmarot\" --hidden\n"), std::string::npos);
  EXPECT_EQ(manager.is_enabled().value_or(false), true);

  // Appending either switch-off key right after the entry's own lines puts it in the [Desktop
  // Entry] group, which disables the entry.
  for (std::string_view off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    put(manager.entry_path(), text + std::string(off) + "\n");
    EXPECT_EQ(manager.is_enabled().value_or(true), false) << off;
  }
  // The same keys in another group do not count.
  put(manager.entry_path(), text + "[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(manager.is_enabled().value_or(false), true);

  // Enabling rewrites the entry, dropping the appended switch-off lines.
  ASSERT_TRUE(manager.enable());  // switches a switched-off entry back on
  EXPECT_EQ(manager.is_enabled().value_or(false), true);
  ASSERT_TRUE(manager.disable());
  EXPECT_EQ(manager.is_enabled().value_or(true), false);
  // Disabling an entry that no longer exists is an error. The message carries the system's error
  // text with its number.
  auto again = manager.disable();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such file or directory (os error 2)");
}

// An entry path that is a directory reads as a successful false, not an error.
TEST(Autostart, AnEntryThatCannotBeReadAsAFileCountsAsAbsent) {
  TempDir home;
  AutostartManager manager("QEL", home.path() / "autostart", "/opt/QEL/velmarot", {"--hidden"});
  std::filesystem::create_directories(home.path() / "autostart");
  std::filesystem::create_directory(manager.entry_path());
  Result<bool> directory = manager.is_enabled();
  ASSERT_TRUE(directory) << directory.error();
  EXPECT_FALSE(*directory);

  std::filesystem::remove(manager.entry_path());
  // Link and target are the same path, so the link points at itself and opening it fails. This too
  // must read as absent.
  std::filesystem::create_symlink(manager.entry_path(), manager.entry_path());  // a loop
  Result<bool> loop = manager.is_enabled();
  ASSERT_TRUE(loop) << loop.error();
  EXPECT_FALSE(*loop);

  // A file in place of the autostart folder: that folder cannot be read, an error.
  std::filesystem::remove_all(home.path() / "autostart");
  // A regular file in place of the autostart folder makes the folder unreadable, and that is
  // reported as an error.
  put(home.path() / "autostart", "not a folder");
  Result<bool> no_folder = manager.is_enabled();
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "Not a directory (os error 20)");
}

// --- opener scope ----------------------------------------------------------

TEST(OpenerScope, UrlsAreMatchedAgainstAllowAndDenyGlobs) {
  std::vector<ScopeLists> scopes{ScopeLists{{Json{{"url", "https://*"}}}, {}}};
  struct Case {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a/b?c#d", true}, {"https://", true},
      {"HTTPS://example.com", false},        {"http://example.com", false},
      {"mailto:someone@example.com", false}, {"tel:+123456", false},
      {"javascript:alert(1)", false},        {"file:///etc/passwd", false},
      {" https://example.com", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plugins::check_open_scope(scopes, std::nullopt, "url", c.url, std::nullopt).allowed,
              c.allowed)
        << c.url;
  }

  // A deny match refuses a URL even though an allow glob matches it.
  scopes[0].deny.push_back(Json{{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(plugins::check_open_scope(scopes, std::nullopt, "url", "https://blocked.example/x",
                                         std::nullopt)
                   .allowed);
  // With no scopes and no global list, everything is refused. A global list alone is enough to
  // allow.
  EXPECT_FALSE(
      plugins::check_open_scope({}, std::nullopt, "url", "https://a", std::nullopt).allowed);
  ScopeLists global{{Json{{"url", "mailto:*"}}}, {}};
  EXPECT_TRUE(plugins::check_open_scope({}, global, "url", "mailto:x", std::nullopt).allowed);
}

// A requested app is passed on only when the matching allow entry names that same app under "app".
// Otherwise the verdict may still allow the URL, but without an app.
TEST(OpenerScope, WithIsPassedOnlyWhenTheMatchingEntryAllowsIt) {
  std::vector<ScopeLists> plain{ScopeLists{{Json{{"url", "https://*"}}}, {}}};
  auto verdict = plugins::check_open_scope(plain, std::nullopt, "url", "https://a", "firefox");
  EXPECT_TRUE(verdict.allowed);
  EXPECT_FALSE(verdict.with.has_value());

  std::vector<ScopeLists> named{ScopeLists{{Json{{"url", "https://*"}, {"app", "firefox"}}}, {}}};
  EXPECT_EQ(plugins::check_open_scope(named, std::nullopt, "url", "https://a", "firefox").with,
            "firefox");
  EXPECT_FALSE(plugins::check_open_scope(named, std::nullopt, "url", "https://a", "/bin/sh")
                   .with.has_value());
}

// --- minisign ----------------------------------------------------------------

TEST(Minisign, TheConfiguredPublicKeyParses) {
  // The setting holds the key in the settings form. key_id_hex prints the key ID as 16 uppercase
  // hex digits.
  auto key = plugins::parse_minisign_public_key(
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUNDMkFFMjc5RjA5OTZBNApSV1NrbGdtZko2"
      "N0NySy9NNzBDSUFSdUNpMkRzR3RuaWFxMUhxektWVldobmV3c1Qxck1NU3Z1Vwo=");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(plugins::key_id_hex(key->key_id), "ACC2AE279F0996A4");
}

// Keys are generated fresh for each run. The settings form and the key-file form of the same key
// must parse to identical key bytes.
TEST(Minisign, BothSignatureFormsVerifyAndTamperingIsCaught) {
  TestKey key = TestKey::generate();
  TestKey other = TestKey::generate();
  auto pk = plugins::parse_minisign_public_key(key.public_key_setting());
  ASSERT_TRUE(pk) << pk.error();
  auto pk_from_file = plugins::parse_minisign_public_key(key.public_key_file());
  ASSERT_TRUE(pk_from_file);
  EXPECT_EQ(pk_from_file->key, pk->key);

  const std::string message = "the new program\n";
  // Both signature forms must verify, and the parsed flag records which form was used. A
  // one-character change to the message gives the mismatch error.
  for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    std::string file = key.sign(message, form);
    auto signature = plugins::parse_minisign_signature(file);
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_EQ(signature->prehashed, form == SignatureForm::Prehashed);
    EXPECT_TRUE(plugins::verify_minisign(*pk, *signature, message));
    auto tampered = plugins::verify_minisign(*pk, *signature, "the new program!\n");
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "the update signature does not match the downloaded file");

    // The base64 form of the file reads the same.
    auto encoded = plugins::parse_minisign_signature(
        TestKey::base64(reinterpret_cast<const unsigned char*>(file.data()), file.size()));
    ASSERT_TRUE(encoded);
    EXPECT_TRUE(plugins::verify_minisign(*pk, *encoded, message));
  }

  // A signature made with a different key is refused, and the error says so, rather than reporting
  // a plain mismatch.
  auto foreign = plugins::parse_minisign_signature(other.sign(message));
  ASSERT_TRUE(foreign);
  auto by_other = plugins::verify_minisign(*pk, *foreign, message);
  ASSERT_FALSE(by_other);
  EXPECT_NE(by_other.error().find("signed by another key"), std::string::npos);

  // A changed trusted comment breaks the global signature.
  std::string file = key.sign(message, SignatureForm::Prehashed, "version:0.5.0");
  // The replacement has the same length (13 characters), so only the comment changes. The global
  // signature covers the trusted comment, so verification fails and names it.
  file.replace(file.find("version:0.5.0"), 13, "version:9.9.9");
  auto edited = plugins::parse_minisign_signature(file);
  ASSERT_TRUE(edited);
  auto comment = plugins::verify_minisign(*pk, *edited, message);
  ASSERT_FALSE(comment);
  EXPECT_NE(comment.error().find("trusted comment"), std::string::npos);
}

TEST(Minisign, MalformedInputIsRefused) {
  // Each input must be refused by both the signature parser and the public-key parser.
  for (std::string_view text : {"", "untrusted comment: x\n", "!!!!", "dW50cnVzdGVk",
                                "untrusted comment: x\nRWQ=\ntrusted comment: t\nAAAA\n"}) {
    EXPECT_FALSE(plugins::parse_minisign_signature(text)) << text;
    EXPECT_FALSE(plugins::parse_minisign_public_key(text)) << text;
  }
}

// --- manifest ------------------------------------------------------------------

TEST(UpdateManifest, ReadsThisPlatformsEntryAndSaysWhatIsWrong) {
  // The platform key comes from this build. Other entries under "platforms" are ignored even when
  // they are not objects, such as "other": 7. A leading "v" is dropped from the version.
  const std::string platform = plugins::update_platform_key();
  auto good = plugins::parse_update_manifest(
      R"({"version":"v0.5.0","notes":"n","pub_date":"2025-06-01T12:00:00Z","platforms":{")" +
          platform + R"(":{"url":"https://u/x","signature":"s"},"other":7}})",
      platform);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->version.to_string(), "0.5.0");
  EXPECT_EQ(good->notes, "n");
  EXPECT_EQ(good->artifact.url, "https://u/x");

  // The checks run in a fixed order: JSON, object, version string, semantic version, platforms
  // object, this platform's entry, signature. Each case fails at exactly one step; for example,
  // the first object case has platforms but no version.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{not json", "the update manifest is not valid JSON"},
      {"[]", "the update manifest is not a JSON object"},
      {R"({"platforms":{}})", "the update manifest has no \"version\" string"},
      {R"({"version":"five","platforms":{}})",
       "the update manifest's version is not a semantic version: five"},
      {R"({"version":"0.5.0"})", "the update manifest has no \"platforms\" object"},
      {R"({"version":"0.5.0","platforms":{"other":{}}})",
       "the update manifest has no entry for platform " + platform},
      {R"({"version":"0.5.0","platforms":{")" + platform + R"(":{"url":"https://u"}}})",
       "the update signature is missing from the manifest's entry for " + platform},
  };
  for (const Case& c : cases) {
    auto parsed = plugins::parse_update_manifest(c.text, platform);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// The version is taken from a "version:" token whether the tokens are separated by tabs or spaces,
// with a leading "v" dropped. No token gives no value.
TEST(UpdateManifest, SignedVersionIsReadFromTheTrustedComment) {
  EXPECT_EQ(plugins::signed_version("timestamp:1\tfile:velmarot\tversion:0.5.0")->to_string(),
            "0.5.0");
  EXPECT_EQ(plugins::signed_version("version:v1.2.3 file:x")->to_string(), "1.2.3");
  EXPECT_FALSE(plugins::signed_version("timestamp:1\tfile:velmarot").has_value());
}

// All four settings are read, including the nested Windows install mode.
TEST(UpdaterSettings, ReadsTheConfiguredEntry) {
  TestKey key = TestKey::generate();
  Json settings = {{"endpoints", {"https://updates.example/app/manifest.json"}},
                   {"pubkey", key.public_key_setting()},
                   {"requireSignedVersion", true},
                   {"windows", {{"installMode", "passive"}}}};
  auto parsed = plugins::parse_updater_settings(settings);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_TRUE(parsed->require_signed_version);
  EXPECT_EQ(parsed->install_mode, "passive");
  // A settings object holding only an unparsable key is refused. An unparsable key is also refused
  // when every other setting is valid.
  EXPECT_FALSE(plugins::parse_updater_settings(Json{{"pubkey", "x"}}));
  settings["pubkey"] = "not a key";
  EXPECT_FALSE(plugins::parse_updater_settings(settings));
}

// --- single-instance message ---------------------------------------------------

TEST(HandOverMessage, RoundTripsAnyBytesAndRefusesMalformedInput) {
  // The arguments include a 0xff byte, an embedded NUL and an empty string. The explicit length of
  // 3 keeps the NUL, which the plain literal constructor would stop at.
  plugins::HandOver message{{"/usr/bin/velmarot", "--hidden", std::string("\xff\0x", 3), ""},
                            "/home/u",
                            "launcher-42_TIME1234"};
  auto decoded = plugins::decode_hand_over(plugins::encode_hand_over(message));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, message.args);
  EXPECT_EQ(decoded->cwd, message.cwd);
  EXPECT_EQ(decoded->activation_token, message.activation_token);

  std::string bytes = plugins::encode_hand_over(message);
  // A message one byte short, one byte long, or holding only the four 0xff bytes is refused, so
  // the decoder needs the exact length.
  EXPECT_FALSE(plugins::decode_hand_over(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(plugins::decode_hand_over(bytes + "x"));
  EXPECT_FALSE(plugins::decode_hand_over(std::string("\xff\xff\xff\xff", 4)));
  std::string unknown_version = bytes;
  // Byte 4 follows the four-byte 0xffffffff marker and holds the version, so 3 makes it an unknown
  // version.
  unknown_version[4] = 3;
  EXPECT_FALSE(plugins::decode_hand_over(unknown_version));
}

TEST(HandOverMessage, VersionOneIsTheOlderBuildsFormAndVersionTwoIsRefusedByIt) {
  const plugins::HandOver message{{"velmarot"}, "/", "token"};
  // Version 1, byte for byte as older builds send and read it: count, args, folder.
  const std::string v1 = plugins::encode_hand_over(message, plugins::HandOverVersion::V1);
  // Little-endian layout: count 1, length 8 and the argument, length 1 and "/". That is 4 + 4 + 8
  // + 4 + 1 = 21 bytes, with no token.
  EXPECT_EQ(v1, std::string("\x01\0\0\0\x08\0\0\0velmarot\x01\0\0\0/", 21));
  auto decoded = plugins::decode_hand_over(v1);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->args, message.args);
  // Version 1 carries no activation token, so decoding leaves the token empty.
  EXPECT_TRUE(decoded->activation_token.empty());
  // Version 2 opens with an argument count above any that version 1 accepts.
  EXPECT_EQ(plugins::encode_hand_over(message).substr(0, 4), std::string("\xff\xff\xff\xff", 4));
}

}  // namespace
}  // namespace qel::fw

namespace qel::fw {
namespace {

// The child runs /bin/sh, whose own argv[0] is "sh". The script writes its first extra argument
// and the restart-parent variable, which must hold this test process's id.
TEST(ProgramStart, NewProgramGetsTheArgumentsAndTheParentMark) {
  testing::TempDir dir;
  const auto out = dir.path() / "out";
  ASSERT_TRUE(start_program(ProgramStart{
      "/bin/sh",
      // sh -c gives the first argument after the script as $0.
      {"sh", "-c", "echo \"$0 $" + std::string(plugins::kRestartParentEnv) + "\" > " + out.string(),
       "--hidden"}}));
  std::string text;
  // The child writes asynchronously, so the file is polled every 10 ms for up to 500 tries, about
  // 5 seconds, until it is non-empty.
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = slurp(out);
  }
  EXPECT_EQ(text, "--hidden " + std::to_string(::getpid()) + "\n");
  // A program path that does not exist must make start_program itself report failure.
  EXPECT_FALSE(start_program(ProgramStart{dir.path() / "missing", {"missing"}}));
}

}  // namespace
}  // namespace qel::fw
