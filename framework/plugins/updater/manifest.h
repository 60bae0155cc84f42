// The update manifest: what the update endpoint answers.
//
//   {
//     "version": "0.5.0",                       semantic version, "v" prefix allowed
//     "notes": "…",                             optional text
//     "pub_date": "2025-06-01T12:00:00Z",       optional text
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/velmarot-0.5.0",    the program file itself, https only
//         "signature": "…"                      the minisign signature file, as text or base64
//       }
//     }
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/web/semver.h"

namespace qel::fw::plugins {

struct UpdateArtifact {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  web::SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  UpdateArtifact artifact;  // of the platform asked for
};

// This build's platform key: "linux-" followed by the processor architecture.
std::string update_platform_key();

// Fails with a text that says what is wrong; entries of other platforms are
// not looked at.
Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform);

// The version in a trusted comment's "version:<semver>" field, if any.
std::optional<web::SemVer> signed_version(std::string_view trusted_comment);

}  // namespace qel::fw::plugins
