// UTF-8 for every layer: reading code points the way
// https://encoding.spec.whatwg.org/#utf-8-decoder does (no overlong forms, no surrogates, nothing
// above U+10FFFF), writing them, and telling where a code point's bytes begin.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The second to fourth bytes of a code point are 10xxxxxx: cutting text before one would split
// the code point.
inline bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// One step of the decoder at `bytes[at]` (at < size): the code point and the bytes it took, or no
// code point and the bytes of the ill-formed sequence there (at least one; the decoder reads them
// as one U+FFFD and goes on at the byte that broke the sequence).
struct Utf8Step {
  std::optional<char32_t> code_point;
  std::size_t length;
};

inline Utf8Step decode_utf8_at(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t needed = 0;
  char32_t code_point = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
    needed = 2;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
    needed = 3;
    code_point = lead & 0x07;
  } else {
    return {std::nullopt, 1};
  }
  std::size_t length = 1;
  for (; length <= needed; ++length) {
    if (at + length >= bytes.size()) return {std::nullopt, length};
    const auto next = static_cast<unsigned char>(bytes[at + length]);
    if (next < lower || next > upper) return {std::nullopt, length};
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length};
}

// Whether every step of the decoder over `bytes` gives a code point.
inline bool is_well_formed_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, at);
    if (!step.code_point) return false;
    at += step.length;
  }
  return true;
}

// https://encoding.spec.whatwg.org/#utf-8-encode, for one scalar value.
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace qel
