// The product's icons, embedded when the program is built.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qel/fw/context.h"

namespace qel::config {

// icons/32x32.png as stored: the notification-area icon's PNG file.
std::span<const uint8_t> tray_icon_png();

// The same picture decoded: 32 x 32 RGBA, rows top to bottom (4,096 bytes).
fw::DefaultWindowIcon default_window_icon();

// The packaging icons that are PNG files (32 x 32, 128 x 128, 256 x 256), as
// stored, smallest first.
std::vector<std::span<const uint8_t>> bundle_icon_pngs();

}  // namespace qel::config
