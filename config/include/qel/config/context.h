// The compiled-in application context.
#pragma once

#include <memory>

#include "qel/fw/assets.h"
#include "qel/fw/context.h"

namespace qel::config {

// The embedded boot page files (index.html, boot.css, boot.js) with the boot
// script's policy hash.
std::unique_ptr<fw::AssetProvider> make_asset_table();

// Builds the whole context from literals; throws only if a stored value fails
// to parse (never with the stored values). Called once, on its own thread.
fw::AppContext build_app_context(std::unique_ptr<fw::AssetProvider> assets);

}  // namespace qel::config
