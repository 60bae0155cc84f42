// The tray icon: PNG decoding and where its events go; application menus.
#include "qel/fw/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include "qel/fw/sim/driver.h"
#include "test_app.h"

namespace qel::fw {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Encodes in two passes. The first call, with a null buffer, reports the size needed; the second
// writes into a buffer of that size, which is then trimmed to what was written. Row stride 0 means
// tightly packed rows.
std::vector<uint8_t> encode_png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr), 0);
  std::vector<uint8_t> png(size);
  EXPECT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr), 0);
  png.resize(size);
  return png;
}

TEST(Png, DecodesToRgbaRowsTopToBottom) {
  // A 2x2 image at 4 bytes per pixel is 16 bytes. It includes a fully transparent blue pixel, and
  // the exact round trip shows colour is kept independently of alpha.
  const std::vector<uint8_t> pixels = {255, 0, 0,   255, 0,  255, 0,  128,  // row 0
                                       0,   0, 255, 0,   10, 20,  30, 40};  // row 1
  const Result<RgbaImage> image = decode_png_image(encode_png(2, 2, pixels));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 2u);
  EXPECT_EQ(image->rgba, pixels);
}

TEST(Png, BadBytesGiveAnError) {
  // Bytes starting with a GIF signature are reported as invalid PNG. A PNG cut in half and an
  // empty buffer also fail.
  std::vector<uint8_t> png = encode_png(1, 1, {1, 2, 3, 4});
  const std::vector<uint8_t> not_png = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_THAT(decode_png_image(not_png).error(), HasSubstr("invalid PNG"));
  png.resize(png.size() / 2);
  EXPECT_FALSE(decode_png_image(png));
  EXPECT_FALSE(decode_png_image({}));
}

TEST(Tray, EventsReachTheTraysHandlersAndMenuEventsTheListeners) {
  testing::EventLog log;
  sim::Driver sim;
  // The driver runs the app on its own thread. Setup registers two app-wide menu listeners and a
  // tray with its own menu and handlers, then installs the default menu bar.
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle& app) -> Status {
      add_menu_listener(app,
                        [&](const AppHandle&, const MenuEvent& e) { log.add("app1 " + e.id); });
      add_menu_listener(app,
                        [&](const AppHandle&, const MenuEvent& e) { log.add("app2 " + e.id); });
      // QEL_TRY_ASSIGN returns the error from setup early when a step fails.
      QEL_TRY_ASSIGN(MenuItem open, new_menu_item(app, "open", "Open", true, std::nullopt));
      QEL_TRY_ASSIGN(Menu menu, new_menu(app, {MenuEntry{open}}));
      QEL_TRY_ASSIGN(RgbaImage icon, decode_png_image(encode_png(1, 1, {1, 2, 3, 4})));
      QEL_TRY_ASSIGN(
          TrayIcon tray,
          TrayIconBuilder("qel")
              .icon(icon)
              .tooltip("QEL")
              .menu(menu)
              .show_menu_on_left_click(false)
              .on_menu_event([&](const AppHandle&, const MenuEvent& e) { log.add("tray " + e.id); })
              .on_tray_icon_event([&](const TrayIcon& icon_, const TrayIconEvent& e) {
                log.add("icon " + icon_.id() +
                        (e.button == MouseButton::Left ? " left" : " right") +
                        (e.state == MouseButtonState::Up ? " up" : " down"));
              })
              .build(app));
      store_managed_state(app, tray);
      QEL_TRY_ASSIGN(Menu bar, build_default_menu(app));
      QEL_TRY(install_app_menu(app, bar));
      return ok();
    });
    testing::run_app(std::move(builder), testing::make_context(),
                     [](const AppHandle&, RunEvent&) {});
  });
  // Everything below runs only after the simulated app reports it is ready.
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_EQ(sim.trays().size(), 1u);
  EXPECT_EQ(sim.trays()[0].spec.tooltip, "QEL");
  ASSERT_TRUE(sim.app_menu());
  EXPECT_EQ(sim.app_menu()->items.size(), 4u);

  // With show_menu_on_left_click(false), a left click opens no menu but still sends the down and
  // up icon events.
  ASSERT_TRUE(sim.tray_click(MouseButton::Left));
  EXPECT_EQ(sim.trays()[0].menu_openings, 0) << "no menu on a left click";
  ASSERT_TRUE(sim.tray_click(MouseButton::Right));
  EXPECT_EQ(sim.trays()[0].menu_openings, 1);
  // A tray menu item goes only to the tray's handler. An item from the app menu reaches both
  // listeners in the order they were added, and not the tray handler.
  ASSERT_TRUE(sim.tray_menu("open"));
  ASSERT_TRUE(sim.menu("reload"));
  EXPECT_THAT(log.entries(),
              ElementsAre("icon qel left down", "icon qel left up", "icon qel right down",
                          "icon qel right up", "tray open", "app1 reload", "app2 reload"));
}

TEST(Tray, ARuntimeFailureIsTheBuildsError) {
  Status built = ok();
  sim::Driver sim;
  // The failure is armed before the app starts.
  sim.runtime().fail_create_tray("no status notifier host");
  sim.start([&] {
    AppBuilder builder = new_app_builder();
    builder.set_setup_step([&](const AppHandle& app) -> Status {
      Result<TrayIcon> tray = TrayIconBuilder("qel").build(app);
      // built is written on the app's thread during setup and read only after wait_ready. Setup
      // still returns ok, so the app reaches ready and the error text arrives unchanged.
      built = tray ? ok() : Status(fail(tray.error()));
      return ok();
    });
    testing::run_app(std::move(builder), testing::make_context(),
                     [](const AppHandle&, RunEvent&) {});
  });
  ASSERT_TRUE(sim.wait_ready());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no status notifier host");
}

}  // namespace
}  // namespace qel::fw
