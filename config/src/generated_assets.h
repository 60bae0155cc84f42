// What qel-asset-gen embeds when the program is built (the generated source
// defines these).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel::config::generated {

struct StoredFile {
  std::string_view key;             // "/boot.js"
  std::span<const uint8_t> stored;  // a complete Brotli stream
  std::size_t plain_size;
};

struct IconPixels {
  std::span<const uint8_t> rgba;
  uint32_t width;
  uint32_t height;
};

// In table order.
std::span<const StoredFile> stored_files();
// Exact key, case-sensitive; allocates nothing.
const StoredFile* find_stored_file(std::string_view key);
// The policy hash source of boot.js, quotes included.
std::string_view boot_script_hash();
std::span<const uint8_t> icon_png();
IconPixels icon_rgba();
// The packaging icons that are PNG files, in the order given to the generator.
std::span<const std::span<const uint8_t>> bundle_icons();

}  // namespace qel::config::generated
