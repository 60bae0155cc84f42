/*
 * Adapts the generated icon data to the config API: the tray PNG as stored, its decoded RGBA
 * pixels with their size, and the packaging PNGs.
 */
#include "qel/config/icons.h"

#include "generated_assets.h"

namespace qel::config {

std::span<const uint8_t> tray_icon_png() {
  return generated::icon_png();
}

fw::DefaultWindowIcon default_window_icon() {
  const generated::IconPixels pixels = generated::icon_rgba();
  return fw::DefaultWindowIcon{pixels.rgba, pixels.width, pixels.height};
}

std::vector<std::span<const uint8_t>> bundle_icon_pngs() {
  const auto stored = generated::bundle_icons();
  return {stored.begin(), stored.end()};
}

}  // namespace qel::config
