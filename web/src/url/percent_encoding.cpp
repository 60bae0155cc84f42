// Percent-encoding and the application/x-www-form-urlencoded serializer.

#include "url/percent_encoding.h"

#include "qel/web/url.h"
#include "unicode.h"

namespace qel::web {

using namespace unicode;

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

std::string utf8_percent_encode(std::string_view input, PercentEncodeSet percent_encode_set) {
  std::string output;
  percent_encode_after_encoding(output, utf8_decode_without_bom(input), percent_encode_set);
  return output;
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

}  // namespace qel::web
