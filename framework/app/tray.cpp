/*
 * Decodes PNG icon data with libpng's simplified API, asks the runtime whether a tray host exists,
 * and hands a builder to the app core to create the icon.
 */
#include "qel/fw/tray.h"

#include <png.h>

#include "app_core.h"

namespace qel::fw {

Result<RgbaImage> decode_png_image(std::span<const uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
    return fail(std::string("invalid PNG image: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  RgbaImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  // PNG_IMAGE_SIZE uses the format just set, so the buffer is width*height*4 bytes; the stride of
  // 0 below means tightly packed rows.
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    return fail("invalid PNG image: " + message);
  }
  return decoded;
}

bool tray_host_available(const AppHandle& app) {
  detail::AppCore& core = app.core();
  Result<bool> available =
      core.query<bool>([&core]() -> Result<bool> { return core.runtime().tray_host_available(); });
  // A failed query, such as one made after the loop has ended, reads as no host.
  return available && *available;
}

Result<TrayIcon> TrayIconBuilder::build(const AppHandle& app) {
  return app.core().build_tray(*this);
}

}  // namespace qel::fw
