/*
 * Converts between UTF-8 bytes and code points, with each ill-formed sequence read as U+FFFD.
 * `to_scalar_value_utf8` chains decode and encode only when the bytes need repair.
 */
#include "unicode.h"

namespace qel::web::unicode {

std::u32string utf8_decode_without_bom(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, at);
    out.push_back(step.code_point.value_or(kReplacementCharacter));
    at += step.length;
  }
  return out;
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::string to_scalar_value_utf8(std::string_view bytes) {
  // Well-formed input is returned as a copy and skips the decode and encode round trip.
  if (is_well_formed_utf8(bytes)) return std::string(bytes);
  return utf8_encode(utf8_decode_without_bom(bytes));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only bytes A–Z change, so bytes of multibyte sequences, all 0x80 or above, are left intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  }
  return out;
}

}  // namespace qel::web::unicode
