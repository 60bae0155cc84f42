// Percent-encoding: https://url.spec.whatwg.org/#percent-encoded-bytes
// Private to qel_web.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qel::web {

// https://url.spec.whatwg.org/#percent-encode-set
enum class PercentEncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  ApplicationXWwwFormUrlencoded,
};

// A set of bytes: every byte from 0x80 up, and the ASCII bytes whose bits are set. Each
// percent-encode set holds all code points above U+007E, so it is one of these over the
// UTF-8 bytes of its input.
struct ByteSet {
  uint64_t low = 0;   // 0x00-0x3F
  uint64_t high = 0;  // 0x40-0x7F

  constexpr bool contains(unsigned char byte) const {
    if (byte >= 0x80) return true;
    const uint64_t word = byte < 0x40 ? low : high;
    return (word >> (byte & 0x3F)) & 1;
  }
};

// The set with the given ASCII bytes added.
constexpr ByteSet with(ByteSet set, std::initializer_list<unsigned char> bytes) {
  for (unsigned char byte : bytes) {
    if (byte < 0x40)
      set.low |= uint64_t{1} << byte;
    else
      set.high |= uint64_t{1} << (byte - 0x40);
  }
  return set;
}
constexpr ByteSet with_range(ByteSet set, unsigned char first, unsigned char last) {
  for (unsigned c = first; c <= last; ++c) set = with(set, {static_cast<unsigned char>(c)});
  return set;
}

const ByteSet& percent_encode_set(PercentEncodeSet set);

// https://url.spec.whatwg.org/#percent-encode
void percent_encode_byte(std::string& output, unsigned char byte);

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding with UTF-8 as the
// encoding, for input that is already well-formed UTF-8, appended to output; spaceAsPlus is
// true for the application/x-www-form-urlencoded percent-encode set only. Runs of bytes
// outside the set are copied as they are.
void append_percent_encoded(std::string& output, std::string_view utf8, const ByteSet& set,
                            bool space_as_plus = false);

// https://url.spec.whatwg.org/#string-utf-8-percent-encode (ill-formed UTF-8 reads as U+FFFD)
std::string utf8_percent_encode(std::string_view input, PercentEncodeSet percent_encode_set);

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input);

}  // namespace qel::web
