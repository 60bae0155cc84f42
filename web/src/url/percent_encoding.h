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

// A set of bytes as a table with an entry per byte: a test is one load.
struct ByteSet {
  uint8_t members[256] = {};  // 1 for a member

  constexpr bool contains(unsigned char byte) const { return members[byte] != 0; }
  constexpr bool contains(char byte) const { return contains(static_cast<unsigned char>(byte)); }
};

// The set with the given bytes added.
constexpr ByteSet with(ByteSet set, std::initializer_list<unsigned char> bytes) {
  for (unsigned char byte : bytes) set.members[byte] = 1;
  return set;
}
constexpr ByteSet with_range(ByteSet set, unsigned first, unsigned last) {
  for (unsigned c = first; c <= last; ++c) set.members[c] = 1;
  return set;
}

// The percent-encode sets over UTF-8 bytes: each holds all code points above U+007E, so every
// byte of their UTF-8 encoding, 0x80 and up.
//
// https://url.spec.whatwg.org/#c0-control-percent-encode-set: the C0 controls and all code
// points greater than U+007E (~).
inline constexpr ByteSet kC0ControlPercentEncodeSet =
    with_range(with_range({}, 0x00, 0x1F), 0x7F, 0xFF);
// https://url.spec.whatwg.org/#fragment-percent-encode-set: ... and U+0020 SPACE, U+0022 ("),
// U+003C (<), U+003E (>), and U+0060 (`).
inline constexpr ByteSet kFragmentPercentEncodeSet =
    with(kC0ControlPercentEncodeSet, {' ', '"', '<', '>', '`'});
// https://url.spec.whatwg.org/#query-percent-encode-set: the C0 control percent-encode set and
// U+0020 SPACE, U+0022 ("), U+0023 (#), U+003C (<), and U+003E (>).
inline constexpr ByteSet kQueryPercentEncodeSet =
    with(kC0ControlPercentEncodeSet, {' ', '"', '#', '<', '>'});
// https://url.spec.whatwg.org/#special-query-percent-encode-set: the query percent-encode set
// and U+0027 (').
inline constexpr ByteSet kSpecialQueryPercentEncodeSet = with(kQueryPercentEncodeSet, {'\''});
// https://url.spec.whatwg.org/#path-percent-encode-set: the query percent-encode set and
// U+003F (?), U+005E (^), U+0060 (`), U+007B ({), and U+007D (}).
inline constexpr ByteSet kPathPercentEncodeSet =
    with(kQueryPercentEncodeSet, {'?', '^', '`', '{', '}'});
// https://url.spec.whatwg.org/#userinfo-percent-encode-set: the path percent-encode set and
// U+002F (/), U+003A (:), U+003B (;), U+003D (=), U+0040 (@), U+005B ([) to U+005D (]),
// inclusive, and U+007C (|).
inline constexpr ByteSet kUserinfoPercentEncodeSet =
    with_range(with(kPathPercentEncodeSet, {'/', ':', ';', '=', '@', '|'}), '[', ']');
// https://url.spec.whatwg.org/#component-percent-encode-set: the userinfo percent-encode set
// and U+0024 ($) to U+0026 (&), inclusive, U+002B (+), and U+002C (,).
inline constexpr ByteSet kComponentPercentEncodeSet =
    with_range(with(kUserinfoPercentEncodeSet, {'+', ','}), '$', '&');
// https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set: the
// component percent-encode set and U+0021 (!), U+0027 (') to U+0029 RIGHT PARENTHESIS,
// inclusive, and U+007E (~).
inline constexpr ByteSet kApplicationXWwwFormUrlencodedPercentEncodeSet =
    with_range(with(kComponentPercentEncodeSet, {'!', '~'}), '\'', ')');

const ByteSet& percent_encode_set(PercentEncodeSet set);

// The index of the first byte of input in set, or input's size.
inline size_t find_first_in(std::string_view input, const ByteSet& set) {
  const char* data = input.data();
  const size_t size = input.size();
  size_t i = 0;
  const uint8_t* members = set.members;
  const auto member = [members](char c) { return members[static_cast<unsigned char>(c)]; };
  for (; i + 4 <= size; i += 4) {
    if ((member(data[i]) | member(data[i + 1]) | member(data[i + 2]) | member(data[i + 3])) != 0)
      break;
  }
  for (; i < size; ++i) {
    if (member(data[i]) != 0) return i;
  }
  return size;
}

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

// percent_decode is public (qel/web/url.h).

}  // namespace qel::web
