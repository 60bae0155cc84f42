// UTF-8 <-> code points, the way the WHATWG standards read them: input is a
// scalar value string, so ill-formed UTF-8 reads as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "qel/base/utf8.h"

namespace qel::web::unicode {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
// The EOF code point: past the end of the input.
inline constexpr int kEof = -1;

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom
std::u32string utf8_decode_without_bom(std::string_view bytes);
// https://encoding.spec.whatwg.org/#utf-8-encode
using qel::append_utf8;
std::string utf8_encode(std::u32string_view code_points);

// Whether UTF-8 decode without BOM reads bytes without a U+FFFD for an error, so that the
// bytes are already the UTF-8 encoding of the scalar value string they decode to.
using qel::is_well_formed_utf8;
// The bytes as the UTF-8 encoding of the scalar value string they decode to: ill-formed
// sequences become U+FFFD.
std::string to_scalar_value_utf8(std::string_view bytes);

inline bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ascii_upper_alpha(char32_t c) {
  return c >= 'A' && c <= 'Z';
}
inline char32_t ascii_lowercase(char32_t c) {
  return is_ascii_upper_alpha(c) ? c + 0x20 : c;
}
inline int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

std::string ascii_lowercase(std::string_view text);

}  // namespace qel::web::unicode
