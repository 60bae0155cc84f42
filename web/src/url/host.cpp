// Host parsing and serializing, with IDNA through ICU's UTS #46.

#include "url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "qel/web/url.h"
#include "unicode.h"
#include "url/percent_encoding.h"

namespace qel::web {

using namespace unicode;

namespace {

// https://url.spec.whatwg.org/#forbidden-host-code-point
constexpr ByteSet kForbiddenHost = with(
    {}, {0x00, 0x09, 0x0A, 0x0D, ' ', '#', '/', ':', '<', '>', '?', '@', '[', '\\', ']', '^', '|'});

// https://url.spec.whatwg.org/#forbidden-domain-code-point: a forbidden host code point, a C0
// control, U+0025 (%) or U+007F DELETE.
constexpr ByteSet kForbiddenDomain = with(with_range(kForbiddenHost, 0x00, 0x1F), {'%', 0x7F});

bool has_code_point_in(std::string_view input, const ByteSet& set) {
  for (char c : input) {
    if (set.contains(c)) return true;
  }
  return false;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii's Unicode ToASCII, through ICU.
// CheckBidi, CheckJoiners and nontransitional processing are ICU options. ICU always checks
// hyphens and DNS lengths, so with beStrict false those errors are dropped.
std::optional<std::string> domain_parser_to_ascii(std::string_view domain, bool be_strict) {
  struct Idna {
    UIDNA* uidna = nullptr;
    Idna(bool strict) {
      UErrorCode status = U_ZERO_ERROR;
      uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                         UIDNA_NONTRANSITIONAL_TO_UNICODE;
      if (strict) options |= UIDNA_USE_STD3_RULES;
      uidna = uidna_openUTS46(options, &status);
      if (U_FAILURE(status)) uidna = nullptr;
    }
    ~Idna() {
      if (uidna) uidna_close(uidna);
    }
  };
  static const Idna strict_idna(true);
  static const Idna lenient_idna(false);
  const Idna& idna = be_strict ? strict_idna : lenient_idna;
  if (!idna.uidna) return std::nullopt;

  constexpr uint32_t kCheckHyphensErrors =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  constexpr uint32_t kVerifyDnsLengthErrors =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  const uint32_t ignored_errors = be_strict ? 0 : (kCheckHyphensErrors | kVerifyDnsLengthErrors);

  std::string output(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna.uidna, domain.data(), static_cast<int32_t>(domain.size()),
                               output.data(), static_cast<int32_t>(output.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      output.assign(static_cast<size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~ignored_errors) != 0) return std::nullopt;
    output.resize(static_cast<size_t>(length));
    return output;
  }
  return std::nullopt;
}

// Whether a label starts with the ACE prefix "xn--" (ASCII case-insensitively).
bool has_ace_label(std::string_view domain) {
  for (size_t label = 0; label < domain.size();) {
    if (domain.size() - label >= 4 && (domain[label] | 0x20) == 'x' &&
        (domain[label + 1] | 0x20) == 'n' && domain[label + 2] == '-' && domain[label + 3] == '-')
      return true;
    const size_t dot = domain.find('.', label);
    if (dot == std::string_view::npos) break;
    label = dot + 1;
  }
  return false;
}

bool is_ascii_string(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#strictly-split
std::vector<std::string_view> strictly_split(std::string_view input, char delimiter) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  while (true) {
    const size_t position = input.find(delimiter, start);
    if (position == std::string_view::npos) {
      tokens.push_back(input.substr(start));
      return tokens;
    }
    tokens.push_back(input.substr(start, position - start));
    start = position + 1;
  }
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// The number saturates: anything this large fails the IPv4 parser anyway.
std::optional<std::pair<uint64_t, bool>> ipv4_number_parse(std::string_view input) {
  // 1. If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  // 2. Let validationError be false.
  bool validation_error = false;
  // 3. Let R be 10.
  int radix = 10;
  // 4. If input contains at least two code points and the first two code points are either
  //    "0X" or "0x", then: set validationError to true, remove the first two code points from
  //    input, set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // 5. Otherwise, if input contains at least two code points and the first code point is
    //    U+0030 (0), then: set validationError to true, remove the first code point, set R to 8.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // 6. If input is the empty string, then return (0, true).
  if (input.empty()) return std::make_pair(uint64_t{0}, true);
  // 7. If input contains a code point that is not a radix-R digit, then return failure.
  // 8. Let output be the mathematical integer value that is represented by input in radix-R
  //    notation, using ASCII hex digits for digits with values 0 through 15.
  constexpr uint64_t kSaturated = uint64_t{1} << 40;
  uint64_t output = 0;
  for (char ch : input) {
    const auto c = static_cast<unsigned char>(ch);
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c)) return std::nullopt;
      digit = c - '0';
      if (digit >= radix) return std::nullopt;
    }
    output = output * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (output > kSaturated) output = kSaturated;
  }
  // 9. Return (output, validationError).
  return std::make_pair(output, validation_error);
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input) {
  // 1. Assert: input is not the empty string.
  assert(!input.empty() && "ends in a number checker on the empty string");
  // 2. Let parts be the result of strictly splitting input on U+002E (.).
  // 3. If the last item in parts is the empty string, then remove the last item from parts.
  if (input.back() == '.') input.remove_suffix(1);
  // 4. Let last be the last item in parts.
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // OPTIMIZATION: both of the following need a leading ASCII digit.
  if (last.empty() || !is_ascii_digit(static_cast<unsigned char>(last[0]))) return false;
  // 5. If last is not the empty string and contains only ASCII digits, then return true.
  bool only_digits = true;
  for (char c : last) only_digits = only_digits && is_ascii_digit(static_cast<unsigned char>(c));
  if (only_digits) return true;
  // 6. If parsing last as an IPv4 number does not return failure, then return true.
  if (ipv4_number_parse(last)) return true;
  // 7. Return false.
  return false;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<uint32_t> ipv4_parse(std::string_view input) {
  // 1. Let parts be the result of strictly splitting input on U+002E (.).
  auto parts = strictly_split(input, '.');
  // 2. If the last item in parts is the empty string, then:
  if (parts.back().empty()) {
    // 1. IPv4-empty-part validation error.
    // 2. If parts's size is greater than 1, then remove the last item from parts.
    if (parts.size() > 1) parts.pop_back();
  }
  // 3. If parts's size is less than 4, IPv4-too-few-parts validation error.
  // 4. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
  if (parts.size() > 4) return std::nullopt;
  // 5. Let numbers be an empty list.
  std::vector<uint64_t> numbers;
  // 6. For each part of parts:
  for (std::string_view part : parts) {
    // 1. Let result be the result of parsing part.
    auto result = ipv4_number_parse(part);
    // 2. If result is failure, IPv4-non-numeric-part validation error, return failure.
    if (!result) return std::nullopt;
    // 3. If result[1] is true, IPv4-non-decimal-part validation error.
    // 4. Append result[0] to numbers.
    numbers.push_back(result->first);
  }
  // 7. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
  // 8. If any but the last item in numbers is greater than 255, then return failure.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // 9. If the last item in numbers is greater than or equal to 256^(5 − numbers's size), then
  //    return failure.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  // 10. Let ipv4 be the last item in numbers.
  uint64_t ipv4 = numbers.back();
  // 11. Remove the last item from numbers.
  numbers.pop_back();
  // 12. Let counter be 0.
  // 13. For each n of numbers: increment ipv4 by n × 256^(3 − counter), increment counter by 1.
  for (size_t counter = 0; counter < numbers.size(); ++counter)
    ipv4 += numbers[counter] << (8 * (3 - counter));
  // 14. Return ipv4.
  return static_cast<uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
void ipv4_serialize(uint32_t address, std::string& output) {
  // 1. Let output be the empty string.
  // 2. Let n be the value of address.
  // 3. For each i in the range 1 to 4, inclusive: prepend n % 256, serialized, to output; if i
  //    is not 4, then prepend U+002E (.) to output; set n to floor(n / 256).
  // (The same, written from the most significant byte on.)
  for (int shift = 24; shift >= 0; shift -= 8) {
    output += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) output.push_back('.');
  }
  // 4. Return output.
}

using Ipv6Address = std::array<uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> ipv6_parse(std::string_view input) {
  // 1. Let address be a new IPv6 address whose pieces are all 0.
  Ipv6Address address{};
  // 2. Let pieceIndex be 0.
  size_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<size_t> compress;
  // 4. Let pointer be a pointer for input.
  size_t pointer = 0;
  auto c = [&]() -> int {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : kEof;
  };
  auto remaining_starts_with = [&](char ch) {
    return pointer + 1 < input.size() && input[pointer + 1] == ch;
  };

  // 5. If c is U+003A (:), then:
  if (c() == ':') {
    // 1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation
    //    error, return failure.
    if (!remaining_starts_with(':')) return std::nullopt;
    // 2. Increase pointer by 2.
    pointer += 2;
    // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
    ++piece_index;
    compress = piece_index;
  }

  // 6. While c is not the EOF code point:
  while (c() != kEof) {
    // 1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
    if (piece_index == 8) return std::nullopt;
    // 2. If c is U+003A (:), then:
    if (c() == ':') {
      // 1. If compress is non-null, IPv6-multiple-compression validation error, return failure.
      if (compress) return std::nullopt;
      // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then continue.
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // 3. Let value and length be 0.
    uint32_t value = 0;
    size_t length = 0;
    // 4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c
    //    interpreted as a hexadecimal number, and increase pointer and length by 1.
    while (length < 4 && c() != kEof && is_ascii_hex_digit(c())) {
      value = value * 0x10 + static_cast<uint32_t>(hex_value(c()));
      ++pointer;
      ++length;
    }
    // 5. If c is U+002E (.), then:
    if (c() == '.') {
      // 1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
      if (length == 0) return std::nullopt;
      // 2. Decrease pointer by length.
      pointer -= length;
      // 3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
      //    return failure.
      if (piece_index > 6) return std::nullopt;
      // 4. Let numbersSeen be 0.
      int numbers_seen = 0;
      // 5. While c is not the EOF code point:
      while (c() != kEof) {
        // 1. Let ipv4Piece be null.
        std::optional<uint32_t> ipv4_piece;
        // 2. If numbersSeen is greater than 0, then:
        if (numbers_seen > 0) {
          // 1. If c is a U+002E (.) and numbersSeen is less than 4, then increase pointer by 1.
          // 2. Otherwise, IPv4-in-IPv6-invalid-code-point validation error, return failure.
          if (c() == '.' && numbers_seen < 4)
            ++pointer;
          else
            return std::nullopt;
        }
        // 3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error,
        //    return failure.
        if (c() == kEof || !is_ascii_digit(c())) return std::nullopt;
        // 4. While c is an ASCII digit:
        while (c() != kEof && is_ascii_digit(c())) {
          // 1. Let number be c interpreted as decimal number.
          const auto number = static_cast<uint32_t>(c() - '0');
          // 2. If ipv4Piece is null, then set ipv4Piece to number.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // 3. Otherwise, if ipv4Piece is 0, IPv4-in-IPv6-invalid-code-point validation error,
            //    return failure.
            return std::nullopt;
          } else {
            // 4. Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          // 5. If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part validation
          //    error, return failure.
          if (*ipv4_piece > 255) return std::nullopt;
          // 6. Increase pointer by 1.
          ++pointer;
        }
        // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        // 6. Increase numbersSeen by 1.
        ++numbers_seen;
        // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // 6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return failure.
      if (numbers_seen != 4) return std::nullopt;
      // 7. Break.
      break;
    }
    if (c() == ':') {
      // 6. Otherwise, if c is U+003A (:):
      // 1. Increase pointer by 1.
      ++pointer;
      // 2. If c is the EOF code point, IPv6-invalid-code-point validation error, return failure.
      if (c() == kEof) return std::nullopt;
    } else if (c() != kEof) {
      // 7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error,
      //    return failure.
      return std::nullopt;
    }
    // 8. If length is greater than 1 and value is less than 0x10^(length − 1),
    //    IPv6-piece-leading-zero validation error.
    // 9. Set address[pieceIndex] to value.
    address[piece_index] = static_cast<uint16_t>(value);
    // 10. Increase pieceIndex by 1.
    ++piece_index;
  }

  // 7. If compress is non-null, then:
  if (compress) {
    // 1. Let swaps be pieceIndex − compress.
    size_t swaps = piece_index - *compress;
    // 2. Set pieceIndex to 7.
    piece_index = 7;
    // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
    //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
    //    error, return failure.
    return std::nullopt;
  }
  // 9. Return address.
  return address;
}

// https://url.spec.whatwg.org/#find-the-ipv6-address-compressed-piece-index
std::optional<size_t> find_the_ipv6_address_compressed_piece_index(const Ipv6Address& address) {
  // 1. Let longestIndex be null.
  std::optional<size_t> longest_index;
  // 2. Let longestSize be 1.
  size_t longest_size = 1;
  // 3. Let foundIndex be null.
  std::optional<size_t> found_index;
  // 4. Let foundSize be 0.
  size_t found_size = 0;
  // 5. For each pieceIndex of address's pieces's indices:
  for (size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    // 1. If address's pieces[pieceIndex] is not 0:
    if (address[piece_index] != 0) {
      // 1. If foundSize is greater than longestSize, then set longestIndex to foundIndex and
      //    longestSize to foundSize.
      if (found_size > longest_size) {
        longest_index = found_index;
        longest_size = found_size;
      }
      // 2. Set foundIndex to null.
      found_index.reset();
      // 3. Set foundSize to 0.
      found_size = 0;
    } else {
      // 2. Otherwise:
      // 1. If foundIndex is null, then set foundIndex to pieceIndex.
      if (!found_index) found_index = piece_index;
      // 2. Increment foundSize by 1.
      ++found_size;
    }
  }
  // 6. If foundSize is greater than longestSize, then return foundIndex.
  if (found_size > longest_size) return found_index;
  // 7. Return longestIndex.
  return longest_index;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
void ipv6_serialize(const Ipv6Address& address, std::string& output) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  // 1. Let output be the empty string.
  // 2. Let compress be the result of finding the IPv6 address compressed piece index given
  //    address.
  const auto compress = find_the_ipv6_address_compressed_piece_index(address);
  // 3. Let ignore0 be false.
  bool ignore0 = false;
  // 4. For each pieceIndex of address's pieces's indices:
  for (size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
    // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
    if (ignore0 && address[piece_index] == 0) continue;
    // 2. Otherwise, if ignore0 is true, set ignore0 to false.
    ignore0 = false;
    // 3. If compress is pieceIndex, then:
    if (compress == piece_index) {
      // 1. Let separator be "::" if pieceIndex is 0; otherwise U+003A (:).
      // 2. Append separator to output.
      output += piece_index == 0 ? "::" : ":";
      // 3. Set ignore0 to true and continue.
      ignore0 = true;
      continue;
    }
    // 4. Append address[pieceIndex], represented as the shortest possible lowercase hexadecimal
    //    number, to output.
    const uint16_t piece = address[piece_index];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        output.push_back(kLowerHex[digit]);
        started = true;
      }
    }
    // 5. If pieceIndex is not 7, then append U+003A (:) to output.
    if (piece_index != 7) output.push_back(':');
  }
  // 5. Return output.
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
bool opaque_host_parse(std::string_view input, std::string& output) {
  // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
  //    return failure.
  if (has_code_point_in(input, kForbiddenHost)) return false;
  // 2. If input contains a code point that is not a URL code point and not U+0025 (%),
  //    invalid-URL-unit validation error.
  // 3. If input contains a U+0025 (%) and the two code points following it are not ASCII hex
  //    digits, invalid-URL-unit validation error.
  // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
  //    percent-encode set.
  append_percent_encoded(output, input, kC0ControlPercentEncodeSet);
  return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii, appended to output.
bool append_domain_to_ascii(std::string_view domain, bool be_strict, std::string& output) {
  // 1. Let strictResult be the result of running domain parser ToASCII with domain and true.
  // 2. If strictResult is a failure value, domain-to-ASCII validation error.
  // 3. If beStrict is true: if strictResult is a failure value, then return failure; return
  //    strictResult.
  if (be_strict) {
    auto strict_result = domain_parser_to_ascii(domain, true);
    if (!strict_result) return false;
    output += *strict_result;
    return true;
  }
  // 4. Let result be null.
  const size_t start = output.size();
  // 5. If domain is an ASCII string, then set result to domain, lowercased.
  // 6. Otherwise: set result to the result of running domain parser ToASCII with domain and
  //    false; if result is a failure value, then return failure.
  //
  // Step 5 is not taken: the conformance data we test against (urltestdata.json,
  // toascii.json) still expects an ASCII domain with an invalid Punycode label ("xn--a",
  // "a.b.c.xn--pokxncvks") to fail, as the standard read before the shortcut came in. So
  // ToASCII runs on ASCII domains too; that is the stricter of the two readings.
  if (is_ascii_string(domain) && !has_ace_label(domain)) {
    // OPTIMIZATION: without an "xn--" label, ToASCII only lowercases an ASCII domain.
    output.resize(start + domain.size());
    char* lowered = output.data() + start;
    for (char c : domain) *lowered++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
  } else {
    auto result = domain_parser_to_ascii(domain, false);
    if (!result) return false;
    output += *result;
  }
  const std::string_view result = std::string_view(output).substr(start);
  // 7. If result is the empty string, then return failure.
  // 8. If result contains a forbidden domain code point, then return failure.
  if (result.empty() || has_code_point_in(result, kForbiddenDomain)) {
    output.resize(start);
    return false;
  }
  // 9. Return result.
  return true;
}

// OPTIMIZATION: an ASCII domain without U+0025 (%) is itself after percent-decoding and UTF-8
// decoding, and the domain parser lowercases it and no more when it has no forbidden domain
// code point and no label starts with "xn--". One pass appends it lowercased, or returns false
// (output as it was) for the full steps to run.
bool append_plain_ascii_domain(std::string_view input, std::string& output) {
  // Per byte: 0 for a byte that stays (lowercased), 1 for U+002E (.), 2 for one that takes the
  // domain off this path.
  static constexpr auto kKind = [] {
    std::array<uint8_t, 256> kind{};
    for (unsigned c = 0; c < 256; ++c)
      kind[c] = kForbiddenDomain.contains(static_cast<unsigned char>(c)) || c >= 0x80 ? 2 : 0;
    kind['.'] = 1;
    return kind;
  }();
  if (input.empty()) return false;
  const size_t start = output.size();
  output.resize(start + input.size());
  char* lowered = output.data() + start;
  size_t label_start = 0;
  auto is_ace_label = [&](size_t end) {
    return end - label_start >= 4 && lowered[label_start] == 'x' &&
           lowered[label_start + 1] == 'n' && lowered[label_start + 2] == '-' &&
           lowered[label_start + 3] == '-';
  };
  for (size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    const uint8_t kind = kKind[static_cast<unsigned char>(c)];
    if (kind == 0) continue;
    if (kind == 2 || is_ace_label(i)) {
      output.resize(start);
      return false;
    }
    label_start = i + 1;
  }
  if (is_ace_label(input.size())) {
    output.resize(start);
    return false;
  }
  return true;
}

}  // namespace

bool host_parse(std::string_view input, bool is_opaque, std::string& output) {
  // 1. If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return false;
    // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
    //    U+005D (]) removed.
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return false;
    output.push_back('[');
    ipv6_serialize(*address, output);
    output.push_back(']');
    return true;
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return opaque_host_parse(input, output);
  // 3. Assert: input is not the empty string.
  assert(!input.empty() && "host parser on the empty string");
  // 4. If input contains a percent-encoded byte, domain-percent-encoded validation error.
  // 5. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  //    input.
  // 6. Let asciiDomain be the result of running domain parser with domain and false.
  // 7. If asciiDomain is failure, then return failure.
  const size_t start = output.size();
  if (!append_plain_ascii_domain(input, output)) {
    std::string decoded;
    std::string_view domain = input;
    if (input.find('%') != std::string_view::npos) {
      decoded = to_scalar_value_utf8(percent_decode(input));
      domain = decoded;
    }
    if (!append_domain_to_ascii(domain, false, output)) return false;
  }
  // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(std::string_view(output).substr(start))) {
    const std::string ascii_domain = output.substr(start);
    output.resize(start);
    auto ipv4 = ipv4_parse(ascii_domain);
    if (!ipv4) return false;
    ipv4_serialize(*ipv4, output);
  }
  // 9. Return asciiDomain.
  return true;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string output;
  if (!append_domain_to_ascii(domain, be_strict, output)) return std::nullopt;
  return output;
}

}  // namespace qel::web
