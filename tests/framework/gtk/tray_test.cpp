#include "tray.h"

#include <gtest/gtest.h>

#include "desktop.h"

namespace qel::fw::gtk {
namespace {

// The tray's own picture as its pixmaps carry it.
TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  RgbaImage image;
  image.width = 2;
  image.height = 1;
  image.rgba = {0x10, 0x20, 0x30, 0x40, 0xff, 0x00, 0x80, 0x00};
  EXPECT_EQ(argb32_of(pixbuf_of(image).get()),
            (std::vector<uint8_t>{0x40, 0x10, 0x20, 0x30, 0x00, 0xff, 0x00, 0x80}));
  image.rgba.pop_back();  // short of its size: no pixmap rather than a torn one
  EXPECT_TRUE(argb32_of(pixbuf_of(image).get()).empty());
}

}  // namespace
}  // namespace qel::fw::gtk
