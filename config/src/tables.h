// The pieces that build_app_context assembles.
#pragma once

#include "qel/fw/acl.h"
#include "qel/fw/window_config.h"

namespace qel::config {

// The one window description, label "main".
fw::WindowConfig main_window_settings();

// The 17 permission manifests, generated from their command lists.
fw::ManifestMap build_permission_manifests();

// The commands that the two remote origins may call, with scope table,
// denied table and global scope. Throws when an origin pattern or a glob does
// not build (never with the stored values).
fw::CommandPermissionAuthority build_command_authority(fw::ManifestMap manifests);

}  // namespace qel::config
