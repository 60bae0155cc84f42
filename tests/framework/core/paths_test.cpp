// The path resolver reads the user's folders from the environment.
#include "qel/fw/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "qel/fw/sim/sim_os.h"

namespace qel::fw {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary home folder named in a simulated OS whose HOME points at it.
// That OS is installed with set_os for the resolver to read; TearDown uninstalls it before
// deleting the folder.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qel-paths-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    os_.set_env("HOME", home_.string());
    set_os(&os_);
  }
  void TearDown() override {
    set_os(nullptr);
    fs::remove_all(home_);
  }

  fs::path home_;
  sim::SimOs os_;
  // The resolver is built with the identifier that names every app-specific folder below.
  PathResolver paths_{"com.example.test"};
};

TEST_F(PathsTest, FoldersComeFromHomeUnlessXdgNamesAnAbsolutePath) {
  EXPECT_EQ(*paths_.home_dir(), home_);
  EXPECT_EQ(*paths_.config_dir(), home_ / ".config");
  EXPECT_EQ(*paths_.data_dir(), home_ / ".local/share");
  EXPECT_EQ(*paths_.cache_dir(), home_ / ".cache");
  EXPECT_EQ(*paths_.app_config_dir(), home_ / ".config/com.example.test");
  EXPECT_EQ(*paths_.app_data_dir(), home_ / ".local/share/com.example.test");
  // The app's local data folder is the same as its data folder.
  EXPECT_EQ(*paths_.app_local_data_dir(), *paths_.app_data_dir());
  EXPECT_EQ(*paths_.app_cache_dir(), home_ / ".cache/com.example.test");
  EXPECT_EQ(*paths_.autostart_dir(), home_ / ".config/autostart");
  EXPECT_EQ(*paths_.download_dir(), home_ / "Downloads");

  // An XDG variable takes effect only when it holds an absolute path. The autostart folder follows
  // the config folder.
  os_.set_env("XDG_CONFIG_HOME", "/etc/xdg-test");
  os_.set_env("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  os_.set_env("XDG_CACHE_HOME", "/var/cache/test");
  os_.set_env("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(*paths_.config_dir(), fs::path("/etc/xdg-test"));
  EXPECT_EQ(*paths_.autostart_dir(), fs::path("/etc/xdg-test/autostart"));
  EXPECT_EQ(*paths_.data_dir(), home_ / ".local/share");
  EXPECT_EQ(*paths_.cache_dir(), fs::path("/var/cache/test"));
  EXPECT_EQ(*paths_.runtime_dir(), fs::path("/run/user/4242"));
}

TEST_F(PathsTest, DownloadFolderFollowsUserDirs) {
  fs::create_directories(home_ / ".config");
  const struct {
    std::string line;
    fs::path expected;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", home_ / "Fetched"},
      {"XDG_DOWNLOAD_DIR=\"/srv/downloads\"", "/srv/downloads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", home_},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"", home_ / "Downloads"},
      {"XDG_DOWNLOAD_DIR=relative", home_ / "Downloads"},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"", home_ / "Downloads"},
  };
  for (const auto& c : cases) {
    // std::ofstream truncates the file, so each case sees only the desktop line plus its own line.
    std::ofstream(home_ / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    << c.line << "\n";
    EXPECT_EQ(*paths_.download_dir(), c.expected) << c.line;
  }
}

TEST_F(PathsTest, NoHomeIsAnErrorAndRuntimeFallsBackToAPrivateFolder) {
  // Without HOME, the home folder and every folder derived from it fail.
  os_.unset_env("HOME");
  EXPECT_FALSE(paths_.home_dir());
  EXPECT_FALSE(paths_.config_dir());
  EXPECT_FALSE(paths_.download_dir());

  // With no XDG_RUNTIME_DIR set, the runtime folder falls back to a new folder under TMPDIR, made
  // readable only by its owner.
  os_.set_env("TMPDIR", home_.string());
  const Result<fs::path> runtime = paths_.runtime_dir();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_EQ(runtime->parent_path(), home_);
  // Masking with perms::all compares only the permission bits.
  EXPECT_EQ(fs::status(*runtime).permissions() & fs::perms::all, fs::perms::owner_all);

  // A folder of that name that others can enter is not used.
  fs::permissions(*runtime, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  EXPECT_FALSE(paths_.runtime_dir());
}

}  // namespace
}  // namespace qel::fw
