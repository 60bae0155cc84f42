// The WHATWG URL Standard, step by step: https://url.spec.whatwg.org/
//
// Validation errors are not reported: a step that only notes one keeps the
// standard's words as a comment and does nothing. The encoding argument is
// always UTF-8 (the legacy encodings matter only to HTML's document parser).

#include "qel/web/url.h"

#include <unicode/uidna.h>

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>

#include "unicode.h"
#include "url_parser.h"

namespace qel::web {

using namespace unicode;

namespace {

// Outside the Unicode range, so no input code point equals it.
constexpr char32_t kEofCodePoint = 0xFFFFFFFF;

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

// https://url.spec.whatwg.org/#percent-encode-set
bool is_in_percent_encode_set(char32_t c, PercentEncodeSet set) {
  // The C0 control percent-encode set: C0 controls and all code points greater than U+007E (~).
  if (is_c0_control(c) || c > 0x7E) return true;
  switch (set) {
    case PercentEncodeSet::C0Control:
      return false;
    case PercentEncodeSet::Fragment:
      // ... and U+0020 SPACE, U+0022 ("), U+003C (<), U+003E (>), and U+0060 (`).
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case PercentEncodeSet::Query:
      // ... and U+0020 SPACE, U+0022 ("), U+0023 (#), U+003C (<), and U+003E (>).
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case PercentEncodeSet::SpecialQuery:
      // The query percent-encode set and U+0027 (').
      return is_in_percent_encode_set(c, PercentEncodeSet::Query) || c == '\'';
    case PercentEncodeSet::Path:
      // The query percent-encode set and U+003F (?), U+005E (^), U+0060 (`), U+007B ({), and
      // U+007D (}).
      return is_in_percent_encode_set(c, PercentEncodeSet::Query) || c == '?' || c == '^' ||
             c == '`' || c == '{' || c == '}';
    case PercentEncodeSet::Userinfo:
      // The path percent-encode set and U+002F (/), U+003A (:), U+003B (;), U+003D (=),
      // U+0040 (@), U+005B ([) to U+005D (]), inclusive, and U+007C (|).
      return is_in_percent_encode_set(c, PercentEncodeSet::Path) || c == '/' || c == ':' ||
             c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') || c == '|';
    case PercentEncodeSet::Component:
      // The userinfo percent-encode set and U+0024 ($) to U+0026 (&), inclusive, U+002B (+),
      // and U+002C (,).
      return is_in_percent_encode_set(c, PercentEncodeSet::Userinfo) || (c >= '$' && c <= '&') ||
             c == '+' || c == ',';
    case PercentEncodeSet::ApplicationXWwwFormUrlencoded:
      // The component percent-encode set and U+0021 (!), U+0027 (') to U+0029 RIGHT
      // PARENTHESIS, inclusive, and U+007E (~).
      return is_in_percent_encode_set(c, PercentEncodeSet::Component) || c == '!' ||
             (c >= '\'' && c <= ')') || c == '~';
  }
  return true;
}

// https://url.spec.whatwg.org/#percent-encode
void percent_encode_byte(std::string& output, unsigned char byte) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  output.push_back('%');
  output.push_back(kUpperHex[byte >> 4]);
  output.push_back(kUpperHex[byte & 0x0F]);
}

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding (encoding is UTF-8, so
// "encode or fail" never fails and the potentialError loop runs once.)
void percent_encode_after_encoding(std::string& output, std::u32string_view input,
                                   PercentEncodeSet percent_encode_set) {
  // 2. Let spaceAsPlus be true if percentEncodeSet is application/x-www-form-urlencoded
  //    percent-encode set; otherwise false.
  const bool space_as_plus = percent_encode_set == PercentEncodeSet::ApplicationXWwwFormUrlencoded;
  std::string encode_output;
  for (char32_t code_point : input) {
    encode_output.clear();
    append_utf8(encode_output, code_point);
    // 7.3. For each byte of encodeOutput converted to a byte sequence:
    for (char ch : encode_output) {
      const auto byte = static_cast<unsigned char>(ch);
      // 1. If spaceAsPlus is true and byte is 0x20 (SP), then append U+002B (+) to output and
      //    continue.
      if (space_as_plus && byte == 0x20) {
        output.push_back('+');
        continue;
      }
      // 2. Let isomorph be a code point whose value is byte's value.
      // 4. If isomorph is not in percentEncodeSet, then append isomorph to output.
      // 5. Otherwise, percent-encode byte and append the result to output.
      if (!is_in_percent_encode_set(byte, percent_encode_set))
        output.push_back(static_cast<char>(byte));
      else
        percent_encode_byte(output, byte);
    }
  }
}

// https://url.spec.whatwg.org/#code-point-utf-8-percent-encode
void utf8_percent_encode_code_point(std::string& output, char32_t code_point,
                                    PercentEncodeSet percent_encode_set) {
  // OPTIMIZATION: an ASCII code point is one byte.
  if (code_point < 0x80) {
    if (is_in_percent_encode_set(code_point, percent_encode_set))
      percent_encode_byte(output, static_cast<unsigned char>(code_point));
    else
      output.push_back(static_cast<char>(code_point));
    return;
  }
  percent_encode_after_encoding(output, std::u32string_view(&code_point, 1), percent_encode_set);
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  // 1. Let output be an empty byte sequence.
  std::string output;
  output.reserve(input.size());
  // 2. For each byte byte in input:
  for (size_t i = 0; i < input.size(); ++i) {
    const char byte = input[i];
    // 1. If byte is not 0x25 (%), then append byte to output.
    // 2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are not in the
    //    ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to 0x66 (f), all
    //    inclusive, append byte to output.
    if (byte != '%' || i + 2 >= input.size() ||
        !is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) ||
        !is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      output.push_back(byte);
      continue;
    }
    // 3. Otherwise:
    //    1. Let bytePoint be the two bytes after byte in input, decoded, and then interpreted as a
    //       hexadecimal number.
    //    2. Append a byte whose value is bytePoint to output.
    //    3. Skip the next two bytes in input.
    output.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                       hex_value(static_cast<unsigned char>(input[i + 2]))));
    i += 2;
  }
  // 3. Return output.
  return output;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

// https://url.spec.whatwg.org/#normalized-windows-drive-letter
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// https://url.spec.whatwg.org/#start-with-a-windows-drive-letter
bool starts_with_a_windows_drive_letter(std::u32string_view s) {
  // its length is greater than or equal to 2
  if (s.size() < 2) return false;
  // its first two code points are a Windows drive letter
  if (!is_windows_drive_letter(s.substr(0, 2))) return false;
  // its length is 2 or its third code point is U+002F (/), U+005C (\), U+003F (?), or U+0023 (#).
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool equals_ascii_case_insensitive(std::u32string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lowercase(a[i]) != ascii_lowercase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot_url_path_segment(std::u32string_view segment) {
  return segment == U"." || equals_ascii_case_insensitive(segment, "%2e");
}

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot_url_path_segment(std::u32string_view segment) {
  return segment == U".." || equals_ascii_case_insensitive(segment, ".%2e") ||
         equals_ascii_case_insensitive(segment, "%2e.") ||
         equals_ascii_case_insensitive(segment, "%2e%2e");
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

// ---------------------------------------------------------------------------
// IDNA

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
  for (std::string_view label : strictly_split(domain, '.')) {
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-')
      return true;
  }
  return false;
}

bool is_ascii_string(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Hosts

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
  auto parts = strictly_split(input, '.');
  // 3. If the last item in parts is the empty string, then remove the last item from parts.
  if (parts.back().empty()) {
    parts.pop_back();
    if (parts.empty()) return false;
  }
  // 4. Let last be the last item in parts.
  const std::string_view last = parts.back();
  // 5. If last is not the empty string and contains only ASCII digits, then return true.
  if (!last.empty()) {
    bool only_digits = true;
    for (char c : last) only_digits = only_digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (only_digits) return true;
  }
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
std::string ipv4_serialize(uint32_t address) {
  // 1. Let output be the empty string.
  std::string output;
  // 2. Let n be the value of address.
  uint32_t n = address;
  // 3. For each i in the range 1 to 4, inclusive:
  for (int i = 1; i <= 4; ++i) {
    // 1. Prepend n % 256, serialized, to output.
    output.insert(0, std::to_string(n % 256));
    // 2. If i is not 4, then prepend U+002E (.) to output.
    if (i != 4) output.insert(0, ".");
    // 3. Set n to floor(n / 256).
    n /= 256;
  }
  // 4. Return output.
  return output;
}

using Ipv6Address = std::array<uint16_t, 8>;

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> ipv6_parse(std::u32string_view input) {
  // 1. Let address be a new IPv6 address whose pieces are all 0.
  Ipv6Address address{};
  // 2. Let pieceIndex be 0.
  size_t piece_index = 0;
  // 3. Let compress be null.
  std::optional<size_t> compress;
  // 4. Let pointer be a pointer for input.
  size_t pointer = 0;
  auto c = [&]() -> char32_t { return pointer < input.size() ? input[pointer] : kEofCodePoint; };
  auto remaining_starts_with = [&](char32_t ch) {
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
  while (c() != kEofCodePoint) {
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
    while (length < 4 && c() != kEofCodePoint && is_ascii_hex_digit(c())) {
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
      while (c() != kEofCodePoint) {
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
        if (c() == kEofCodePoint || !is_ascii_digit(c())) return std::nullopt;
        // 4. While c is an ASCII digit:
        while (c() != kEofCodePoint && is_ascii_digit(c())) {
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
      if (c() == kEofCodePoint) return std::nullopt;
    } else if (c() != kEofCodePoint) {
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
std::string ipv6_serialize(const Ipv6Address& address) {
  static constexpr char kLowerHex[] = "0123456789abcdef";
  // 1. Let output be the empty string.
  std::string output;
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
  return output;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
std::optional<std::string> opaque_host_parse(std::u32string_view input) {
  // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
  //    return failure.
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  // 2. If input contains a code point that is not a URL code point and not U+0025 (%),
  //    invalid-URL-unit validation error.
  // 3. If input contains a U+0025 (%) and the two code points following it are not ASCII hex
  //    digits, invalid-URL-unit validation error.
  // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
  //    percent-encode set.
  std::string output;
  for (char32_t c : input) utf8_percent_encode_code_point(output, c, PercentEncodeSet::C0Control);
  return output;
}

// https://url.spec.whatwg.org/#concept-host-parser
// The host comes back serialized (https://url.spec.whatwg.org/#concept-host-serializer): the
// URL record keeps only that form.
std::optional<std::string> host_parse(std::u32string_view input, bool is_opaque) {
  // 1. If input starts with U+005B ([), then:
  if (!input.empty() && input.front() == '[') {
    // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
    //    U+005D (]) removed.
    auto address = ipv6_parse(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + ipv6_serialize(*address) + "]";
  }
  // 2. If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return opaque_host_parse(input);
  // 3. Assert: input is not the empty string.
  assert(!input.empty() && "host parser on the empty string");
  // 4. If input contains a percent-encoded byte, domain-percent-encoded validation error.
  // 5. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of
  //    input.
  const std::string domain =
      utf8_encode(utf8_decode_without_bom(percent_decode(utf8_encode(input))));
  // 6. Let asciiDomain be the result of running domain parser with domain and false.
  auto ascii_domain = domain_to_ascii(domain, false);
  // 7. If asciiDomain is failure, then return failure.
  if (!ascii_domain) return std::nullopt;
  // 8. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    auto ipv4 = ipv4_parse(*ascii_domain);
    if (!ipv4) return std::nullopt;
    return ipv4_serialize(*ipv4);
  }
  // 9. Return asciiDomain.
  return ascii_domain;
}

// https://url.spec.whatwg.org/#shorten-a-urls-path
void shorten_path(std::vector<std::string>& path, std::string_view scheme) {
  // 1. Assert: url does not have an opaque path.
  // 2. Let path be url's path.
  // 3. If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  //    letter, then return.
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  // 4. Remove path's last item, if any.
  if (!path.empty()) path.pop_back();
}

std::u32string strip_tab_and_newline(std::u32string input) {
  // 2. If input contains any ASCII tab or newline, invalid-URL-unit validation error.
  // 3. Remove all ASCII tab or newline from input.
  std::u32string out;
  out.reserve(input.size());
  for (char32_t c : input) {
    if (!is_ascii_tab_or_newline(c)) out.push_back(c);
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-basic-url-parser, steps 4 onwards: the state machine.
bool run_basic_url_parser(const std::u32string& input, const Url* base, Url& url,
                          std::optional<UrlParser::State> state_override);

uint64_t next_opaque_origin_id() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public helpers

std::string utf8_percent_encode(std::string_view input, PercentEncodeSet percent_encode_set) {
  std::string output;
  percent_encode_after_encoding(output, utf8_decode_without_bom(input), percent_encode_set);
  return output;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "ftp") return 21;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

// https://url.spec.whatwg.org/#concept-domain-to-ascii
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  // 1. Let strictResult be the result of running domain parser ToASCII with domain and true.
  // 2. If strictResult is a failure value, domain-to-ASCII validation error.
  // 3. If beStrict is true: if strictResult is a failure value, then return failure; return
  //    strictResult.
  if (be_strict) return domain_parser_to_ascii(domain, true);
  // 4. Let result be null.
  std::optional<std::string> result;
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
    result = ascii_lowercase(domain);
  } else {
    result = domain_parser_to_ascii(domain, false);
    if (!result) return std::nullopt;
  }
  // 7. If result is the empty string, then return failure.
  if (result->empty()) return std::nullopt;
  // 8. If result contains a forbidden domain code point, then return failure.
  for (char c : *result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // 9. Return result.
  return result;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer's per-name and per-value step:
// percent-encode after encoding with the application/x-www-form-urlencoded percent-encode set.
std::string form_urlencoded_byte_serialize(std::string_view bytes) {
  std::string output;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == 0x20)
      output.push_back('+');
    else if (!is_in_percent_encode_set(byte, PercentEncodeSet::ApplicationXWwwFormUrlencoded))
      output.push_back(static_cast<char>(byte));
    else
      percent_encode_byte(output, byte);
  }
  return output;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string form_urlencoded_serialize(
    const std::vector<std::pair<std::string, std::string>>& tuples) {
  // 1. Set encoding to the result of getting an output encoding from encoding.
  // 2. Let output be the empty string.
  std::string output;
  // 3. For each tuple of tuples:
  for (const auto& [tuple_name, tuple_value] : tuples) {
    // 1. Assert: tuple's name and tuple's value are scalar value strings.
    // 2. Let name be the result of running percent-encode after encoding with encoding, tuple's
    //    name, and the application/x-www-form-urlencoded percent-encode set.
    const std::string name =
        utf8_percent_encode(tuple_name, PercentEncodeSet::ApplicationXWwwFormUrlencoded);
    // 3. Let value be the result of running percent-encode after encoding with encoding, tuple's
    //    value, and the application/x-www-form-urlencoded percent-encode set.
    const std::string value =
        utf8_percent_encode(tuple_value, PercentEncodeSet::ApplicationXWwwFormUrlencoded);
    // 4. If output is not the empty string, then append U+0026 (&) to output.
    if (!output.empty()) output.push_back('&');
    // 5. Append name, followed by U+003D (=), followed by value, to output.
    output += name;
    output.push_back('=');
    output += value;
  }
  // 4. Return output.
  return output;
}

// ---------------------------------------------------------------------------
// The basic URL parser

std::optional<Url> UrlParser::basic_url_parse(std::string_view input_bytes, const Url* base) {
  std::u32string input = utf8_decode_without_bom(input_bytes);
  // 1. If url is not given:
  //    1. Set url to a new URL.
  Url url;
  //    2. If input contains any leading or trailing C0 control or space, invalid-URL-unit
  //       validation error.
  //    3. Remove any leading and trailing C0 control or space from input.
  size_t start = 0;
  size_t end = input.size();
  while (start < end && is_c0_control_or_space(input[start])) ++start;
  while (end > start && is_c0_control_or_space(input[end - 1])) --end;
  input = strip_tab_and_newline(input.substr(start, end - start));
  if (!run_basic_url_parser(input, base, url, std::nullopt)) return std::nullopt;
  return url;
}

bool UrlParser::basic_url_parse(std::string_view input, Url& url, State state_override) {
  return run_basic_url_parser(strip_tab_and_newline(utf8_decode_without_bom(input)), nullptr, url,
                              state_override);
}

void UrlParser::set_the_username(Url& url, std::string_view username) {
  // Set url's username to the result of running UTF-8 percent-encode on username using the
  // userinfo percent-encode set.
  url.username_ = utf8_percent_encode(username, PercentEncodeSet::Userinfo);
}

void UrlParser::set_the_password(Url& url, std::string_view password) {
  // Set url's password to the result of running UTF-8 percent-encode on password using the
  // userinfo percent-encode set.
  url.password_ = utf8_percent_encode(password, PercentEncodeSet::Userinfo);
}

// The state machine reaches the record's parts as a member of the parser (its friend).
class UrlParser::StateMachine {
 public:
  StateMachine(const std::u32string& input, const Url* base, Url& url,
               std::optional<State> state_override)
      : input_(input), base_(base), url_(url), state_override_(state_override) {}

  bool run();

 private:
  char32_t code_point_at(ptrdiff_t index) const {
    return index >= 0 && index < size() ? input_[static_cast<size_t>(index)] : kEofCodePoint;
  }
  ptrdiff_t size() const { return static_cast<ptrdiff_t>(input_.size()); }
  // remaining: the code point substring from pointer + 1 to the end of the string.
  std::u32string_view remaining() const {
    const ptrdiff_t from = pointer_ + 1;
    if (from >= size()) return {};
    return std::u32string_view(input_).substr(static_cast<size_t>(from));
  }
  bool remaining_starts_with(std::u32string_view prefix) const {
    return remaining().substr(0, prefix.size()) == prefix;
  }
  std::u32string_view substring_from_pointer() const {
    if (pointer_ >= size()) return {};
    return std::u32string_view(input_).substr(static_cast<size_t>(pointer_));
  }
  bool url_is_special() const { return is_special_scheme(url_.scheme_); }
  void append_buffer_to_path() {
    std::string segment;
    for (char32_t c : buffer_) append_utf8(segment, c);
    url_.path_.push_back(std::move(segment));
  }

  const std::u32string& input_;
  const Url* base_;
  Url& url_;
  std::optional<State> state_override_;
  ptrdiff_t pointer_ = 0;
  std::u32string buffer_;
};

bool UrlParser::StateMachine::run() {
  // 4. Let state be state override if given, or scheme start state otherwise.
  State state = state_override_.value_or(State::SchemeStart);
  // 5. Set encoding to the result of getting an output encoding from encoding.
  // 6. Let buffer be the empty string.
  buffer_.clear();
  // 7. Let atSignSeen, insideBrackets, and passwordTokenSeen be false.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // 8. Let pointer be a pointer for input.
  pointer_ = 0;
  const bool has_state_override = state_override_.has_value();

  // 9. Keep running the following state machine by switching on state. If after a run pointer
  //    points to the EOF code point, go to the next step. Otherwise, increase pointer by 1 and
  //    continue with the state machine.
  for (;; ++pointer_) {
    const char32_t c = code_point_at(pointer_);
    switch (state) {
      // https://url.spec.whatwg.org/#scheme-start-state
      case State::SchemeStart:
        if (c != kEofCodePoint && is_ascii_alpha(c)) {
          // 1. If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
          //    state.
          buffer_.push_back(ascii_lowercase(c));
          state = State::Scheme;
        } else if (!has_state_override) {
          // 2. Otherwise, if state override is not given, set state to no scheme state and
          //    decrease pointer by 1.
          state = State::NoScheme;
          --pointer_;
        } else {
          // 3. Otherwise, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#scheme-state
      case State::Scheme:
        if (c != kEofCodePoint && (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.')) {
          // 1. If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
          //    lowercased, to buffer.
          buffer_.push_back(ascii_lowercase(c));
        } else if (c == ':') {
          // 2. Otherwise, if c is U+003A (:), then:
          const std::string buffer_scheme = utf8_encode(buffer_);
          // 1. If state override is given, then:
          if (has_state_override) {
            // 1. If url's scheme is a special scheme and buffer is not a special scheme, then
            //    return.
            if (is_special_scheme(url_.scheme_) && !is_special_scheme(buffer_scheme)) return true;
            // 2. If url's scheme is not a special scheme and buffer is a special scheme, then
            //    return.
            if (!is_special_scheme(url_.scheme_) && is_special_scheme(buffer_scheme)) return true;
            // 3. If url includes credentials or has a non-null port, and buffer is "file", then
            //    return.
            if ((url_.includes_credentials() || url_.port_) && buffer_scheme == "file") return true;
            // 4. If url's scheme is "file" and its host is an empty host, then return.
            if (url_.scheme_ == "file" && url_.host_ && url_.host_->empty()) return true;
          }
          // 2. Set url's scheme to buffer.
          url_.scheme_ = buffer_scheme;
          // 3. If state override is given, then:
          if (has_state_override) {
            // 1. If url's port is url's scheme's default port, then set url's port to null.
            if (url_.port_ && url_.port_ == default_port(url_.scheme_)) url_.port_.reset();
            // 2. Return.
            return true;
          }
          // 4. Set buffer to the empty string.
          buffer_.clear();
          if (url_.scheme_ == "file") {
            // 5. If url's scheme is "file", then:
            // 1. If remaining does not start with "//", special-scheme-missing-following-solidus
            //    validation error.
            // 2. Set state to file state.
            state = State::File;
          } else if (url_is_special() && base_ && base_->scheme_ == url_.scheme_) {
            // 6. Otherwise, if url is special, base is non-null, and base's scheme is url's
            //    scheme:
            // 1. Assert: base is special (and therefore does not have an opaque path).
            // 2. Set state to special relative or authority state.
            state = State::SpecialRelativeOrAuthority;
          } else if (url_is_special()) {
            // 7. Otherwise, if url is special, set state to special authority slashes state.
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(U"/")) {
            // 8. Otherwise, if remaining starts with an U+002F (/), set state to path or
            //    authority state and increase pointer by 1.
            state = State::PathOrAuthority;
            ++pointer_;
          } else {
            // 9. Otherwise, set url's path to the empty string and set state to opaque path
            //    state.
            url_.path_.clear();
            url_.opaque_path_ = std::string();
            state = State::OpaquePath;
          }
        } else if (!has_state_override) {
          // 3. Otherwise, if state override is not given, set buffer to the empty string, state
          //    to no scheme state, and start over (from the first code point in input).
          buffer_.clear();
          state = State::NoScheme;
          pointer_ = -1;
          continue;
        } else {
          // 4. Otherwise, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#no-scheme-state
      case State::NoScheme:
        if (!base_ || (base_->has_opaque_path() && c != '#')) {
          // 1. If base is null, or base has an opaque path and c is not U+0023 (#),
          //    missing-scheme-non-relative-URL validation error, return failure.
          return false;
        } else if (base_->has_opaque_path() && c == '#') {
          // 2. Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
          //    base's scheme, url's path to base's path, url's query to base's query, url's
          //    fragment to the empty string, and set state to fragment state.
          url_.scheme_ = base_->scheme_;
          url_.path_ = base_->path_;
          url_.opaque_path_ = base_->opaque_path_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (base_->scheme_ != "file") {
          // 3. Otherwise, if base's scheme is not "file", set state to relative state and
          //    decrease pointer by 1.
          state = State::Relative;
          --pointer_;
        } else {
          // 4. Otherwise, set state to file state and decrease pointer by 1.
          state = State::File;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-relative-or-authority-state
      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(U"/")) {
          // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
          //    authority ignore slashes state and increase pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
          //    relative state and decrease pointer by 1.
          state = State::Relative;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#path-or-authority-state
      case State::PathOrAuthority:
        if (c == '/') {
          // 1. If c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 2. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#relative-state
      case State::Relative:
        // 1. Assert: base's scheme is not "file".
        assert(base_ && base_->scheme_ != "file" && "relative state with a file base");
        // 2. Set url's scheme to base's scheme.
        url_.scheme_ = base_->scheme_;
        if (c == '/') {
          // 3. If c is U+002F (/), then set state to relative slash state.
          state = State::RelativeSlash;
        } else if (url_is_special() && c == '\\') {
          // 4. Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          //    validation error, set state to relative slash state.
          state = State::RelativeSlash;
        } else {
          // 5. Otherwise:
          // 1. Set url's username to base's username, url's password to base's password, url's
          //    host to base's host, url's port to base's port, url's path to a clone of base's
          //    path, and url's query to base's query.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string, and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEofCodePoint) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            url_.query_.reset();
            // 2. Shorten url's path.
            shorten_path(url_.path_, url_.scheme_);
            // 3. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          }
        }
        break;

      // https://url.spec.whatwg.org/#relative-slash-state
      case State::RelativeSlash:
        if (url_is_special() && (c == '/' || c == '\\')) {
          // 1. If url is special and c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to special authority ignore slashes state.
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          // 2. Otherwise, if c is U+002F (/), then set state to authority state.
          state = State::Authority;
        } else {
          // 3. Otherwise, set url's username to base's username, url's password to base's
          //    password, url's host to base's host, url's port to base's port, state to path
          //    state, and then, decrease pointer by 1.
          url_.username_ = base_->username_;
          url_.password_ = base_->password_;
          url_.host_ = base_->host_;
          url_.port_ = base_->port_;
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-slashes-state
      case State::SpecialAuthoritySlashes:
        if (c == '/' && remaining_starts_with(U"/")) {
          // 1. If c is U+002F (/) and remaining starts with U+002F (/), then set state to special
          //    authority ignore slashes state and increase pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          // 2. Otherwise, special-scheme-missing-following-solidus validation error, set state to
          //    special authority ignore slashes state and decrease pointer by 1.
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#special-authority-ignore-slashes-state
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          // 1. If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
          //    decrease pointer by 1.
          state = State::Authority;
          --pointer_;
        }
        // 2. Otherwise, special-scheme-missing-following-solidus validation error.
        break;

      // https://url.spec.whatwg.org/#authority-state
      case State::Authority:
        if (c == '@') {
          // 1. If c is U+0040 (@), then:
          // 1. Invalid-credentials validation error.
          // 2. If atSignSeen is true, then prepend "%40" to buffer.
          if (at_sign_seen) buffer_.insert(0, U"%40");
          // 3. Set atSignSeen to true.
          at_sign_seen = true;
          // 4. For each codePoint in buffer:
          for (char32_t code_point : buffer_) {
            // 1. If codePoint is U+003A (:) and passwordTokenSeen is false, then set
            //    passwordTokenSeen to true and continue.
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            // 2. Let encodedCodePoints be the result of running UTF-8 percent-encode codePoint
            //    using the userinfo percent-encode set.
            // 3. If passwordTokenSeen is true, then append encodedCodePoints to url's password.
            // 4. Otherwise, append encodedCodePoints to url's username.
            utf8_percent_encode_code_point(password_token_seen ? url_.password_ : url_.username_,
                                           code_point, PercentEncodeSet::Userinfo);
          }
          // 5. Set buffer to the empty string.
          buffer_.clear();
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\')) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
          // 1. If atSignSeen is true and buffer is the empty string, host-missing validation
          //    error, return failure.
          if (at_sign_seen && buffer_.empty()) return false;
          // 2. Decrease pointer by buffer's code point length + 1, set buffer to the empty
          //    string, and set state to host state.
          pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          // 3. Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#host-state
      case State::Host:
      case State::Hostname:
        if (has_state_override && url_.scheme_ == "file") {
          // 1. If state override is given and url's scheme is "file", then decrease pointer by
          //    1 and set state to file host state.
          --pointer_;
          state = State::FileHost;
        } else if (c == ':' && !inside_brackets) {
          // 2. Otherwise, if c is U+003A (:) and insideBrackets is false:
          // 1. If buffer is the empty string, host-missing validation error, return failure.
          if (buffer_.empty()) return false;
          // 2. If state override is given and state override is hostname state, then return
          //    failure.
          if (state_override_ == State::Hostname) return false;
          // 3. Let host be the result of host parsing buffer with url is not special.
          auto host = host_parse(buffer_, !url_is_special());
          // 4. If host is failure, then return failure.
          if (!host) return false;
          // 5. Set url's host to host, buffer to the empty string, and state to port state.
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\')) {
          // 3. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease
          //    pointer by 1, and:
          --pointer_;
          if (url_is_special() && buffer_.empty()) {
            // 1. If url is special and buffer is the empty string, host-missing validation
            //    error, return failure.
            return false;
          } else if (has_state_override && buffer_.empty() &&
                     (url_.includes_credentials() || url_.port_)) {
            // 2. Otherwise, if state override is given, buffer is the empty string, and either
            //    url includes credentials or url's port is non-null, then return failure.
            return false;
          }
          // 3. Let host be the result of host parsing buffer with url is not special.
          auto host = host_parse(buffer_, !url_is_special());
          // 4. If host is failure, then return failure.
          if (!host) return false;
          // 5. Set url's host to host, buffer to the empty string, and state to path start
          //    state.
          url_.host_ = std::move(host);
          buffer_.clear();
          state = State::PathStart;
          // 6. If state override is given, then return.
          if (has_state_override) return true;
        } else {
          // 4. Otherwise:
          // 1. If c is U+005B ([), then set insideBrackets to true.
          if (c == '[') inside_brackets = true;
          // 2. If c is U+005D (]), then set insideBrackets to false.
          if (c == ']') inside_brackets = false;
          // 3. Append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#port-state
      case State::Port:
        if (c != kEofCodePoint && is_ascii_digit(c)) {
          // 1. If c is an ASCII digit, append c to buffer.
          buffer_.push_back(c);
        } else if (c == kEofCodePoint || c == '/' || c == '?' || c == '#' ||
                   (url_is_special() && c == '\\') || has_state_override) {
          // 2. Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          //    U+003F (?), or U+0023 (#); url is special and c is U+005C (\); or state override
          //    is given, then:
          // 1. If buffer is not the empty string:
          if (!buffer_.empty()) {
            // 1. Let port be the mathematical integer value that is represented by buffer in
            //    radix-10 using ASCII digits for digits with values 0 through 9.
            uint32_t port = 0;
            for (char32_t digit : buffer_) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 0xFFFF) break;
            }
            // 2. If port is not a 16-bit unsigned integer, port-out-of-range validation error,
            //    return failure.
            if (port > 0xFFFF) return false;
            // 3. Set url's port to null, if port is url's scheme's default port; otherwise to
            //    port.
            if (default_port(url_.scheme_) == static_cast<uint16_t>(port))
              url_.port_.reset();
            else
              url_.port_ = static_cast<uint16_t>(port);
            // 4. Set buffer to the empty string.
            buffer_.clear();
            // 5. If state override is given, then return.
            if (has_state_override) return true;
          }
          // 2. If state override is given, then return failure.
          if (has_state_override) return false;
          // 3. Set state to path start state and decrease pointer by 1.
          state = State::PathStart;
          --pointer_;
        } else {
          // 3. Otherwise, port-invalid validation error, return failure.
          return false;
        }
        break;

      // https://url.spec.whatwg.org/#file-state
      case State::File:
        // 1. Set url's scheme to "file".
        url_.scheme_ = "file";
        // 2. Set url's host to the empty string.
        url_.host_ = std::string();
        if (c == '/' || c == '\\') {
          // 3. If c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to file slash state.
          state = State::FileSlash;
        } else if (base_ && base_->scheme_ == "file") {
          // 4. Otherwise, if base is non-null and base's scheme is "file":
          // 1. Set url's host to base's host, url's path to a clone of base's path, and url's
          //    query to base's query.
          url_.host_ = base_->host_;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (c == '?') {
            // 2. If c is U+003F (?), then set url's query to the empty string and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          } else if (c == '#') {
            // 3. Otherwise, if c is U+0023 (#), set url's fragment to the empty string and state
            //    to fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          } else if (c != kEofCodePoint) {
            // 4. Otherwise, if c is not the EOF code point:
            // 1. Set url's query to null.
            url_.query_.reset();
            if (!starts_with_a_windows_drive_letter(substring_from_pointer())) {
              // 2. If the code point substring from pointer to the end of input does not start
              //    with a Windows drive letter, then shorten url's path.
              shorten_path(url_.path_, url_.scheme_);
            } else {
              // 3. Otherwise: File-invalid-Windows-drive-letter validation error. Set url's path
              //    to « ».
              url_.path_.clear();
            }
            // 4. Set state to path state and decrease pointer by 1.
            state = State::Path;
            --pointer_;
          }
        } else {
          // 5. Otherwise, set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-slash-state
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          // 1. If c is U+002F (/) or U+005C (\), then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to file host state.
          state = State::FileHost;
        } else {
          // 2. Otherwise:
          // 1. If base is non-null and base's scheme is "file", then:
          if (base_ && base_->scheme_ == "file") {
            // 1. Set url's host to base's host.
            url_.host_ = base_->host_;
            // 2. If the code point substring from pointer to the end of input does not start
            //    with a Windows drive letter and base's path[0] is a normalized Windows drive
            //    letter, then append base's path[0] to url's path.
            if (!starts_with_a_windows_drive_letter(substring_from_pointer()) &&
                !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_[0]))
              url_.path_.push_back(base_->path_[0]);
          }
          // 2. Set state to path state, and decrease pointer by 1.
          state = State::Path;
          --pointer_;
        }
        break;

      // https://url.spec.whatwg.org/#file-host-state
      case State::FileHost:
        if (c == kEofCodePoint || c == '/' || c == '\\' || c == '?' || c == '#') {
          // 1. If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#),
          //    then decrease pointer by 1 and then:
          --pointer_;
          if (!has_state_override && is_windows_drive_letter(buffer_)) {
            // 1. If state override is not given and buffer is a Windows drive letter,
            //    file-invalid-Windows-drive-letter-host validation error, set state to path
            //    state.
            state = State::Path;
          } else if (buffer_.empty()) {
            // 2. Otherwise, if buffer is the empty string, then:
            // 1. Set url's host to the empty string.
            url_.host_ = std::string();
            // 2. If state override is given, then return.
            if (has_state_override) return true;
            // 3. Set state to path start state.
            state = State::PathStart;
          } else {
            // 3. Otherwise, run these steps:
            // 1. Let host be the result of host parsing buffer with url is not special.
            auto host = host_parse(buffer_, !url_is_special());
            // 2. If host is failure, then return failure.
            if (!host) return false;
            // 3. If host is "localhost", then set host to the empty string.
            if (*host == "localhost") host = std::string();
            // 4. Set url's host to host.
            url_.host_ = std::move(host);
            // 5. If state override is given, then return.
            if (has_state_override) return true;
            // 6. Set buffer to the empty string and state to path start state.
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          // 2. Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#path-start-state
      case State::PathStart:
        if (url_is_special()) {
          // 1. If url is special, then:
          // 1. If c is U+005C (\), invalid-reverse-solidus validation error.
          // 2. Set state to path state.
          state = State::Path;
          // 3. If c is neither U+002F (/) nor U+005C (\), then decrease pointer by 1.
          if (c != '/' && c != '\\') --pointer_;
        } else if (!has_state_override && c == '?') {
          // 2. Otherwise, if state override is not given and c is U+003F (?), set url's query to
          //    the empty string and state to query state.
          url_.query_ = std::string();
          state = State::Query;
        } else if (!has_state_override && c == '#') {
          // 3. Otherwise, if state override is not given and c is U+0023 (#), set url's fragment
          //    to the empty string and state to fragment state.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c != kEofCodePoint) {
          // 4. Otherwise, if c is not the EOF code point:
          // 1. Set state to path state.
          state = State::Path;
          // 2. If c is not U+002F (/), then decrease pointer by 1.
          if (c != '/') --pointer_;
        } else if (has_state_override && !url_.host_) {
          // 5. Otherwise, if state override is given and url's host is null, append the empty
          //    string to url's path.
          url_.path_.emplace_back();
        }
        break;

      // https://url.spec.whatwg.org/#path-state
      case State::Path: {
        const bool is_slash = c == '/' || (url_is_special() && c == '\\');
        if (c == kEofCodePoint || is_slash || (!has_state_override && (c == '?' || c == '#'))) {
          // 1. If one of the following is true: c is the EOF code point or U+002F (/); url is
          //    special and c is U+005C (\); state override is not given and c is U+003F (?) or
          //    U+0023 (#); then:
          // 1. If url is special and c is U+005C (\), invalid-reverse-solidus validation error.
          if (is_double_dot_url_path_segment(buffer_)) {
            // 2. If buffer is a double-dot URL path segment, then:
            // 1. Shorten url's path.
            shorten_path(url_.path_, url_.scheme_);
            // 2. If neither c is U+002F (/), nor url is special and c is U+005C (\), append the
            //    empty string to url's path.
            if (!is_slash) url_.path_.emplace_back();
          } else if (is_single_dot_url_path_segment(buffer_) && !is_slash) {
            // 3. Otherwise, if buffer is a single-dot URL path segment and if neither c is
            //    U+002F (/), nor url is special and c is U+005C (\), append the empty string to
            //    url's path.
            url_.path_.emplace_back();
          } else if (!is_single_dot_url_path_segment(buffer_)) {
            // 4. Otherwise, if buffer is not a single-dot URL path segment, then:
            // 1. If url's scheme is "file", url's path is empty, and buffer is a Windows drive
            //    letter, then replace the second code point in buffer with U+003A (:).
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
              buffer_[1] = ':';
            // 2. Append buffer to url's path.
            append_buffer_to_path();
          }
          // 5. Set buffer to the empty string.
          buffer_.clear();
          if (c == '?') {
            // 6. If c is U+003F (?), then set url's query to the empty string and state to query
            //    state.
            url_.query_ = std::string();
            state = State::Query;
          }
          if (c == '#') {
            // 7. If c is U+0023 (#), then set url's fragment to the empty string and state to
            //    fragment state.
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else {
          // 2. Otherwise, run these steps:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the path percent-encode set and append the result to
          //    buffer.
          std::string encoded;
          utf8_percent_encode_code_point(encoded, c, PercentEncodeSet::Path);
          for (char e : encoded) buffer_.push_back(static_cast<unsigned char>(e));
        }
        break;
      }

      // https://url.spec.whatwg.org/#cannot-be-a-base-url-path-state
      case State::OpaquePath:
        if (!url_.opaque_path_) url_.opaque_path_ = std::string();
        if (c == '?') {
          // 1. If c is U+003F (?), then set url's query to the empty string and state to query
          //    state.
          url_.query_ = std::string();
          state = State::Query;
        } else if (c == '#') {
          // 2. Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
          //    state to fragment state.
          url_.fragment_ = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // 3. Otherwise, if c is U+0020 SPACE:
          // 1. Invalid-URL-unit validation error.
          // 2. If remaining starts with U+003F (?) or U+0023 (#), then append "%20" to url's
          //    path.
          // 3. Otherwise, append U+0020 SPACE to url's path.
          if (remaining_starts_with(U"?") || remaining_starts_with(U"#"))
            *url_.opaque_path_ += "%20";
          else
            url_.opaque_path_->push_back(' ');
        } else if (c != kEofCodePoint) {
          // 4. Otherwise, if c is not the EOF code point:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the C0 control percent-encode set and append the
          //    result to url's path.
          utf8_percent_encode_code_point(*url_.opaque_path_, c, PercentEncodeSet::C0Control);
        }
        break;

      // https://url.spec.whatwg.org/#query-state
      case State::Query:
        // 1. If encoding is not UTF-8 and ...: then set encoding to UTF-8. (It always is.)
        if (!url_.query_) url_.query_ = std::string();
        if ((!has_state_override && c == '#') || c == kEofCodePoint) {
          // 2. If one of the following is true: state override is not given and c is
          //    U+0023 (#); c is the EOF code point; then:
          // 1. Let queryPercentEncodeSet be the special-query percent-encode set if url is
          //    special; otherwise the query percent-encode set.
          const auto query_percent_encode_set =
              url_is_special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query;
          // 2. Percent-encode after encoding, with encoding, buffer, and queryPercentEncodeSet,
          //    and append the result to url's query.
          percent_encode_after_encoding(*url_.query_, buffer_, query_percent_encode_set);
          // 3. Set buffer to the empty string.
          buffer_.clear();
          // 4. If c is U+0023 (#), then set url's fragment to the empty string and state to
          //    fragment state.
          if (c == '#') {
            url_.fragment_ = std::string();
            state = State::Fragment;
          }
        } else if (c != kEofCodePoint) {
          // 3. Otherwise, if c is not the EOF code point:
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. Append c to buffer.
          buffer_.push_back(c);
        }
        break;

      // https://url.spec.whatwg.org/#fragment-state
      case State::Fragment:
        if (!url_.fragment_) url_.fragment_ = std::string();
        // 1. If c is not the EOF code point, then:
        if (c != kEofCodePoint) {
          // 1. If c is not a URL code point and not U+0025 (%), invalid-URL-unit validation
          //    error.
          // 2. If c is U+0025 (%) and remaining does not start with two ASCII hex digits,
          //    invalid-URL-unit validation error.
          // 3. UTF-8 percent-encode c using the fragment percent-encode set and append the
          //    result to url's fragment.
          utf8_percent_encode_code_point(*url_.fragment_, c, PercentEncodeSet::Fragment);
        }
        break;
    }
    if (pointer_ >= size()) break;
  }
  // 10. Return url.
  return true;
}

namespace {

bool run_basic_url_parser(const std::u32string& input, const Url* base, Url& url,
                          std::optional<UrlParser::State> state_override) {
  return UrlParser::StateMachine(input, base, url, state_override).run();
}

}  // namespace

// ---------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::basic_url_parse(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  auto parsed_base = UrlParser::basic_url_parse(base, nullptr);
  if (!parsed_base) return std::nullopt;
  return UrlParser::basic_url_parse(input, &*parsed_base);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  // 1. Let output be url's scheme and U+003A (:) concatenated.
  std::string output = scheme_ + ":";
  // 2. If url's host is non-null:
  if (host_) {
    // 1. Append "//" to output.
    output += "//";
    // 2. If url includes credentials, then:
    if (includes_credentials()) {
      // 1. Append url's username to output.
      output += username_;
      // 2. If url's password is not the empty string, then append U+003A (:), followed by url's
      //    password, to output.
      if (!password_.empty()) output += ":" + password_;
      // 3. Append U+0040 (@) to output.
      output += "@";
    }
    // 3. Append url's host, serialized, to output.
    output += *host_;
    // 4. If url's port is non-null, append U+003A (:) followed by url's port, serialized, to
    //    output.
    if (port_) output += ":" + std::to_string(*port_);
  }
  // 3. If url's host is null, url does not have an opaque path, url's path's size is greater
  //    than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
  //    U+002E (.) to output.
  if (!host_ && !has_opaque_path() && path_.size() > 1 && path_[0].empty()) output += "/.";
  // 4. Append the result of URL path serializing url to output.
  output += pathname();
  // 5. If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (query_) output += "?" + *query_;
  // 6. If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  //    followed by url's fragment, to output.
  if (fragment_) output += "#" + *fragment_;
  // 7. Return output.
  return output;
}

// https://url.spec.whatwg.org/#dom-url-protocol
std::string Url::protocol() const {
  return scheme_ + ":";
}

// https://url.spec.whatwg.org/#dom-url-host
std::string Url::host() const {
  // 2. If url's host is null, then return the empty string.
  if (!host_) return {};
  // 3. If url's port is null, return url's host, serialized.
  if (!port_) return *host_;
  // 4. Return url's host, serialized, followed by U+003A (:) and url's port, serialized.
  return *host_ + ":" + std::to_string(*port_);
}

// https://url.spec.whatwg.org/#dom-url-hostname
std::string Url::hostname() const {
  return host_.value_or(std::string());
}

// https://url.spec.whatwg.org/#dom-url-port
std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// https://url.spec.whatwg.org/#url-path-serializer
std::string Url::pathname() const {
  // 1. If url has an opaque path, then return url's path.
  if (opaque_path_) return *opaque_path_;
  // 2. Let output be the empty string.
  std::string output;
  // 3. For each segment of url's path: append U+002F (/) followed by segment to output.
  for (const auto& segment : path_) {
    output.push_back('/');
    output += segment;
  }
  // 4. Return output.
  return output;
}

// https://url.spec.whatwg.org/#dom-url-search
std::string Url::search() const {
  // 1. If this's URL's query is either null or the empty string, then return the empty string.
  if (!query_ || query_->empty()) return {};
  // 2. Return U+003F (?), followed by this's URL's query.
  return "?" + *query_;
}

// https://url.spec.whatwg.org/#dom-url-hash
std::string Url::hash() const {
  // 1. If this's URL's fragment is either null or the empty string, then return the empty
  //    string.
  if (!fragment_ || fragment_->empty()) return {};
  // 2. Return U+0023 (#), followed by this's URL's fragment.
  return "#" + *fragment_;
}

Url Url::with_query(std::optional<std::string> query) const {
  Url copy = *this;
  copy.query_ = std::move(query);
  return copy;
}

// https://url.spec.whatwg.org/#concept-url-origin
Origin Url::origin() const {
  // "blob"
  if (scheme_ == "blob") {
    // 1. If url's blob URL entry is non-null, then return url's blob URL entry's environment's
    //    origin. (There is no blob URL store here.)
    // 2. Let pathURL be the result of parsing the result of URL path serializing url.
    auto path_url = UrlParser::basic_url_parse(pathname(), nullptr);
    // 3. If pathURL is failure, then return a new opaque origin.
    if (!path_url) return Origin::make_opaque();
    // 4. If pathURL's scheme is "http", "https", or "file", then return pathURL's origin.
    if (path_url->scheme_ == "http" || path_url->scheme_ == "https" || path_url->scheme_ == "file")
      return path_url->origin();
    // 5. Return a new opaque origin.
    return Origin::make_opaque();
  }
  // "ftp", "http", "https", "ws", "wss": return the tuple origin (url's scheme, url's host,
  // url's port, null).
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss")
    return Origin::make_tuple(scheme_, host_.value_or(std::string()), port_);
  // "file": When in doubt, return a new opaque origin.
  // Otherwise: return a new opaque origin.
  return Origin::make_opaque();
}

// ---------------------------------------------------------------------------
// Origin

Origin Origin::make_opaque() {
  Origin origin;
  origin.opaque_id_ = next_opaque_origin_id();
  return origin;
}

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin origin;
  origin.scheme_ = std::move(scheme);
  origin.host_ = std::move(host);
  origin.port_ = port;
  return origin;
}

// https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin
std::string Origin::ascii_serialization() const {
  // 1. If origin is an opaque origin, then return "null".
  if (is_opaque()) return "null";
  // 2. Otherwise, let result be origin's scheme.
  // 3. Append "://" to result.
  // 4. Append origin's host, serialized, to result.
  std::string result = scheme_ + "://" + host_;
  // 5. If origin's port is non-null, append a U+003A COLON character (:), and origin's port,
  //    serialized, to result.
  if (port_) result += ":" + std::to_string(*port_);
  // 6. Return result.
  return result;
}

// https://html.spec.whatwg.org/multipage/browsers.html#same-origin
bool Origin::operator==(const Origin& other) const {
  // 1. If A and B are the same opaque origin, then return true.
  if (is_opaque() || other.is_opaque()) return opaque_id_ == other.opaque_id_;
  // 2. If A and B are both tuple origins and their schemes, hosts, and port are identical, then
  //    return true.
  // 3. Return false.
  return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_;
}

}  // namespace qel::web
