// The product's icons, embedded when the program is built.
#pragma once

#include <cstdint>
#include <span>

#include "qel/fw/context.h"

namespace qel::config {

// icons/32x32.png as stored: the notification-area icon's PNG file.
std::span<const uint8_t> tray_icon_png();

// The same picture decoded: 32 x 32 RGBA, rows top to bottom (4,096 bytes).
fw::DefaultWindowIcon default_window_icon();

}  // namespace qel::config
