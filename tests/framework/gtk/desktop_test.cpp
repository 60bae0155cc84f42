/*
 * Checks the desktop helpers one at a time with hand-made inputs. They read a launch time from the
 * end of a startup id, hold a token that can be taken once and expires, and map portal and
 * GSettings colour-scheme values. They also pick and scale an icon from several pictures, and lay
 * a pixbuf out as alpha-first bytes. The icon tests build solid squares of different colours, so
 * one pixel of a result shows which source picture was scaled.
 */
#include "desktop.h"

#include <gtest/gtest.h>

namespace qel::fw::gtk {
namespace {

// The time is the run of digits after the last "_TIME", so "a_TIME1_TIME2" gives 2. A missing
// marker, a marker with no digits or any character after the digits all give 0.
TEST(StartupTime, IsTheTimeAtTheEndOfTheId) {
  EXPECT_EQ(startup_time("launcher-42-host-velmarot-0_TIME1234"), 1234u);
  EXPECT_EQ(startup_time("_TIME99"), 99u);
  EXPECT_EQ(startup_time("a_TIME1_TIME2"), 2u);
  EXPECT_EQ(startup_time("xdg-activation-token-without-time"), 0u);
  EXPECT_EQ(startup_time("id_TIME"), 0u);
  EXPECT_EQ(startup_time("id_TIME12x"), 0u);
  EXPECT_EQ(startup_time("id_TIME99999999999"), 0u);  // beyond 32 bits
}

// take hands the token out only once, and only while it is younger than kLifetime. A second set
// before take replaces the first, so "d" wins over "c".
TEST(PendingToken, IsTakenOnceAndGoesStale) {
  PendingToken pending;
  const auto now = PendingToken::Clock::now();
  EXPECT_FALSE(pending.take(now));
  pending.set("a", now);
  EXPECT_EQ(pending.take(now + std::chrono::seconds(9)), "a");
  EXPECT_FALSE(pending.take(now));
  pending.set("b", now);
  EXPECT_FALSE(pending.take(now + PendingToken::kLifetime + std::chrono::seconds(1)));
  pending.set("c", now);
  pending.set("d", now);
  EXPECT_EQ(pending.take(now), "d");
}

TEST(ColorScheme, PortalAndGSettingsValues) {
  EXPECT_EQ(color_scheme_from_portal(0), ColorScheme::NoPreference);
  EXPECT_EQ(color_scheme_from_portal(1), ColorScheme::Dark);
  EXPECT_EQ(color_scheme_from_portal(2), ColorScheme::Light);
  EXPECT_EQ(color_scheme_from_portal(7), ColorScheme::NoPreference);
  EXPECT_EQ(color_scheme_from_gsettings("prefer-dark"), ColorScheme::Dark);
  EXPECT_EQ(color_scheme_from_gsettings("prefer-light"), ColorScheme::Light);
  EXPECT_EQ(color_scheme_from_gsettings("default"), ColorScheme::NoPreference);
  EXPECT_EQ(color_scheme_from_gsettings(""), ColorScheme::NoPreference);
}

// gdk_pixbuf_fill reads rgba as 0xRRGGBBAA, so 0xff000080 is red at half alpha and 0x00ff00ff is
// opaque green.
GObjectPtr<GdkPixbuf> square(int size, guint32 rgba) {
  GObjectPtr<GdkPixbuf> pixbuf =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return pixbuf;
}

// The smallest source at least as large as the request is scaled. 16 and 32 come from the 32
// source, 48 and 128 from the 128 one, and 200 from the 256 one. 512 has no larger source, so it
// scales the largest.
TEST(IconAtSize, ScalesTheSmallestPictureThatIsLargeEnough) {
  // Each source a colour of its own, to tell which one was scaled.
  std::vector<GObjectPtr<GdkPixbuf>> sources{square(32, 0xff000080), square(128, 0x00ff00ff),
                                             square(256, 0x0000ffff)};
  struct Case {
    int size;
    uint8_t green;  // 0xff: the 128 source
    uint8_t blue;   // 0xff: the 256 source
  };
  for (const Case& c : {Case{16, 0, 0}, Case{32, 0, 0}, Case{48, 0xff, 0}, Case{128, 0xff, 0},
                        Case{200, 0, 0xff}, Case{512, 0, 0xff}}) {
    GObjectPtr<GdkPixbuf> icon = icon_at_size(sources, c.size);
    ASSERT_TRUE(icon);
    EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), c.size);
    EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), c.size);
    // argb32_of writes A, R, G, B per pixel, so byte 2 is the first pixel's green and byte 3 its
    // blue; the 32 source has both at 0.
    const std::vector<uint8_t> argb = argb32_of(icon.get());
    ASSERT_EQ(argb.size(), static_cast<std::size_t>(c.size) * c.size * 4);
    EXPECT_EQ(argb[2], c.green) << c.size;
    EXPECT_EQ(argb[3], c.blue) << c.size;
  }
  // Pointer equality shows that a source of exactly the asked size is returned as it is, not
  // rescaled.
  EXPECT_EQ(icon_at_size(sources, 128).get(), sources[1].get()) << "an exact size is not copied";
  EXPECT_FALSE(icon_at_size({}, 32));
}

// A fill of 0x10203040 is R 0x10, G 0x20, B 0x30, A 0x40, and comes out alpha first. A pixbuf with
// no alpha channel gets alpha 0xff.
TEST(Argb32, AlphaFirstThenRgbInNetworkOrder) {
  GObjectPtr<GdkPixbuf> pixel = square(1, 0x10203040);
  EXPECT_EQ(argb32_of(pixel.get()), (std::vector<uint8_t>{0x40, 0x10, 0x20, 0x30}));
  GObjectPtr<GdkPixbuf> opaque =
      GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 1, 1));
  gdk_pixbuf_fill(opaque.get(), 0x10203000);
  EXPECT_EQ(argb32_of(opaque.get()), (std::vector<uint8_t>{0xff, 0x10, 0x20, 0x30}));
}

}  // namespace
}  // namespace qel::fw::gtk
