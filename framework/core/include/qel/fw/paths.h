// The path resolver: the user's folders (XDG base directories and user dirs)
// and the application's own folders under its identifier.
#pragma once

#include <filesystem>
#include <string>

#include "qel/base/expected.h"

namespace qel::fw {

class PathResolver {
 public:
  // `identifier` names the application's own subfolders. The folders are read
  // from the environment (HOME, XDG_*) through os() when asked.
  explicit PathResolver(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::filesystem::path> home_dir() const;
  Result<std::filesystem::path> config_dir() const;   // $XDG_CONFIG_HOME or ~/.config
  Result<std::filesystem::path> data_dir() const;     // $XDG_DATA_HOME or ~/.local/share
  Result<std::filesystem::path> cache_dir() const;    // $XDG_CACHE_HOME or ~/.cache
  Result<std::filesystem::path> runtime_dir() const;  // $XDG_RUNTIME_DIR, else a private tmp dir
  Result<std::filesystem::path> download_dir()
      const;  // XDG_DOWNLOAD_DIR (user-dirs) or ~/Downloads
  Result<std::filesystem::path> app_config_dir() const;      // config_dir()/identifier
  Result<std::filesystem::path> app_data_dir() const;        // data_dir()/identifier
  Result<std::filesystem::path> app_local_data_dir() const;  // same as app_data_dir on Linux
  Result<std::filesystem::path> app_cache_dir() const;       // cache_dir()/identifier
  Result<std::filesystem::path> autostart_dir() const;       // config_dir()/autostart

  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

}  // namespace qel::fw
