/*
 * Finds the user's and the app's folders by the XDG base directory rules: an XDG variable counts
 * only when it holds an absolute path, and otherwise a fixed folder under HOME is used. App
 * folders append identifier_ to the config, data or cache folder, and the download folder comes
 * from user-dirs.dirs in the config folder. Without XDG_RUNTIME_DIR, the runtime folder is a
 * private per-user folder under the temporary folder.
 */
#include "qel/fw/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "qel/base/text.h"
#include "qel/fw/os.h"

namespace qel::fw {

namespace {

namespace fs = std::filesystem;

// XDG variables count only when they hold an absolute path.
std::optional<fs::path> absolute_env(std::string_view name) {
  std::optional<std::string> value = read_env_var(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> xdg_dir(std::string_view variable, const fs::path& fallback_under_home) {
  // A relative or empty XDG variable is ignored like an unset one: with HOME=/home/u, config_dir
  // gives /home/u/.config.
  if (std::optional<fs::path> dir = absolute_env(variable)) return *dir;
  std::optional<std::string> home = read_env_var("HOME");
  if (!home || home->empty()) return fail("home directory not found");
  return fs::path(*home) / fallback_under_home;
}

// One line of user-dirs.dirs: XDG_DOWNLOAD_DIR="$HOME/Downloads" or an
// absolute path in quotes.
std::optional<fs::path> user_dir_from_line(std::string_view line, std::string_view key,
                                           const fs::path& home) {
  // Leading spaces and tabs are allowed, then the key must be followed directly by '=':
  // "XDG_DOWNLOAD_DIR_X=" does not match.
  line = trim_start(line, kSpaceOrTab);
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  // Only a double-quoted value is accepted; an unquoted one yields nothing.
  if (line.size() < 2 || line.front() != '"') return std::nullopt;
  const std::size_t close = line.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string value;
  // A backslash keeps the character after it literally and is itself dropped; one just before the
  // closing quote stays as written.
  for (std::size_t i = 1; i < close; ++i) {
    if (line[i] == '\\' && i + 1 < close) ++i;
    value.push_back(line[i]);
  }
  constexpr std::string_view kHome = "$HOME";
  // "$HOME/Downloads" gives home/Downloads and "$HOME" alone gives home; "$HOMEx" is refused, and
  // extra slashes in "$HOME//a" are stripped so the result stays under home.
  if (value.compare(0, kHome.size(), kHome) == 0) {
    std::string rest = value.substr(kHome.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? home : home / rest;
  }
  // Any other value must be an absolute path.
  if (value.empty() || value.front() != '/') return std::nullopt;
  return fs::path(value);
}

// A folder of our own under the temporary folder: created 0700, and only used
// when it is a real folder that belongs to us and nobody else can enter.
Result<fs::path> private_temp_dir() {
  std::string base = "/tmp";
  if (std::optional<fs::path> tmp = absolute_env("TMPDIR")) base = tmp->string();
  // One folder per user id, such as /tmp/qel-runtime-1000 for uid 1000.
  const fs::path dir = fs::path(base) / ("qel-runtime-" + std::to_string(::getuid()));
  // An existing entry is fine here; the checks below decide whether it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat info {};
  // lstat rather than stat, so a symlink in its place is refused rather than followed.
  if (::lstat(dir.c_str(), &info) != 0)
    return fail("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  // Any group or other permission bit set makes the folder unusable, as does another owner.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
    return fail(dir.string() + " is not a private folder of this user");
  return dir;
}

}  // namespace

Result<fs::path> PathResolver::home_dir() const {
  std::optional<std::string> home = read_env_var("HOME");
  if (!home || home->empty()) return fail("home directory not found");
  return fs::path(*home);
}

Result<fs::path> PathResolver::config_dir() const {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

Result<fs::path> PathResolver::data_dir() const {
  return xdg_dir("XDG_DATA_HOME", fs::path(".local") / "share");
}

Result<fs::path> PathResolver::cache_dir() const {
  return xdg_dir("XDG_CACHE_HOME", ".cache");
}

Result<fs::path> PathResolver::runtime_dir() const {
  if (std::optional<fs::path> dir = absolute_env("XDG_RUNTIME_DIR")) return *dir;
  return private_temp_dir();
}

Result<fs::path> PathResolver::download_dir() const {
  QEL_TRY_ASSIGN(const fs::path home, home_dir());
  // Without a config folder the file is skipped; a missing file reads no lines and also falls
  // back.
  if (Result<fs::path> config = config_dir()) {
    std::ifstream dirs(*config / "user-dirs.dirs");
    std::string line;
    std::optional<fs::path> found;
    // The last assignment wins, as when the file is sourced by a shell.
    while (std::getline(dirs, line))
      if (auto dir = user_dir_from_line(line, "XDG_DOWNLOAD_DIR", home)) found = std::move(dir);
    if (found) return *found;
  }
  // Used when no line gave a usable XDG_DOWNLOAD_DIR.
  return home / "Downloads";
}

Result<fs::path> PathResolver::app_config_dir() const {
  QEL_TRY_ASSIGN(const fs::path dir, config_dir());
  return dir / identifier_;
}

Result<fs::path> PathResolver::app_data_dir() const {
  QEL_TRY_ASSIGN(const fs::path dir, data_dir());
  return dir / identifier_;
}

Result<fs::path> PathResolver::app_local_data_dir() const {
  // Same folder as app_data_dir here.
  return app_data_dir();
}

Result<fs::path> PathResolver::app_cache_dir() const {
  QEL_TRY_ASSIGN(const fs::path dir, cache_dir());
  return dir / identifier_;
}

Result<fs::path> PathResolver::autostart_dir() const {
  QEL_TRY_ASSIGN(const fs::path dir, config_dir());
  return dir / "autostart";
}

}  // namespace qel::fw
