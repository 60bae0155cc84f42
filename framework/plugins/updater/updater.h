// The updater: settings, the update check, download, signature check and
// the replacement of the program file.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manifest.h"
#include "minisign.h"
#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/json.h"
#include "qel/web/semver.h"

namespace qel::fw::plugins {

// The "updater" entry of the plugin settings. The install mode and the
// "dangerous*" and "allowDowngrades" keys are read and have no effect here:
// there is no installer to steer on Linux, and transport, certificate and
// version checks are never relaxed.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  MinisignPublicKey pubkey;
  // The signature's trusted comment must name the manifest's version.
  bool require_signed_version = false;
  std::optional<std::string> install_mode;
};

Result<UpdaterSettings> parse_updater_settings(const Json& settings);

struct UpdaterEnvironment {
  web::SemVer current_version;
  std::string product_name;
  std::filesystem::path program;          // the file an update replaces
  std::vector<std::string> program_args;  // for the new program, program first
  std::string platform = update_platform_key();
  std::optional<std::string> ca_file;  // tests: their own certificate authority
  uint64_t max_artifact_bytes = 512ull << 20;
};

struct UpdateInfo {
  web::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;

  Json to_json(const web::SemVer& current) const;
};

// Progress of a download, in the form the page receives:
// {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished"}.
using UpdateEventSink = std::function<void(const Json&)>;

class Updater {
 public:
  Updater(UpdaterSettings settings, UpdaterEnvironment environment);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The newer version the manifest offers, or nothing.
  Result<std::optional<UpdateInfo>> check() const;
  // Downloads and verifies the artifact, keeping it beside the program file
  // until install(). Refuses before downloading when the program file cannot
  // be replaced by this user.
  Status download(const UpdateEventSink& events);
  // Replaces the program file with the verified download and starts the new
  // program (start_program); the caller then ends the run.
  Status install();
  Status download_and_install(const UpdateEventSink& events);

  const UpdaterEnvironment& environment() const { return env_; }

 private:
  Result<UpdateManifest> fetch_manifest() const;
  Status check_replaceable() const;
  void discard_pending_locked();

  UpdaterSettings settings_;
  UpdaterEnvironment env_;
  std::mutex mutex_;  // the pending download; one download or install at a time
  bool busy_ = false;
  std::optional<std::filesystem::path> pending_;
};

// The plugin with a given environment maker (tests: their own CA).
struct UpdaterPluginHooks {
  std::function<void(UpdaterEnvironment&)> adjust_environment;
};
Plugin updater_plugin_with(UpdaterPluginHooks hooks);

}  // namespace qel::fw::plugins
