// Percent-encoding and the application/x-www-form-urlencoded serializer.

#include "url/percent_encoding.h"

#include "qel/web/url.h"
#include "unicode.h"

namespace qel::web {

using namespace unicode;

const ByteSet& percent_encode_set(PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::C0Control:
      return kC0ControlPercentEncodeSet;
    case PercentEncodeSet::Fragment:
      return kFragmentPercentEncodeSet;
    case PercentEncodeSet::Query:
      return kQueryPercentEncodeSet;
    case PercentEncodeSet::SpecialQuery:
      return kSpecialQueryPercentEncodeSet;
    case PercentEncodeSet::Path:
      return kPathPercentEncodeSet;
    case PercentEncodeSet::Userinfo:
      return kUserinfoPercentEncodeSet;
    case PercentEncodeSet::Component:
      return kComponentPercentEncodeSet;
    case PercentEncodeSet::ApplicationXWwwFormUrlencoded:
      break;
  }
  return kApplicationXWwwFormUrlencodedPercentEncodeSet;
}

void percent_encode_byte(std::string& output, unsigned char byte) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  const char encoded[3] = {'%', kUpperHex[byte >> 4], kUpperHex[byte & 0x0F]};
  output.append(encoded, 3);
}

void append_percent_encoded(std::string& output, std::string_view utf8, const ByteSet& set,
                            bool space_as_plus) {
  // For each byte of the UTF-8 encoding: 1. If spaceAsPlus is true and byte is 0x20 (SP), then
  // append U+002B (+) to output and continue. 4. If isomorph (the byte as a code point) is not
  // in percentEncodeSet, then append isomorph to output. 5. Otherwise, percent-encode byte and
  // append the result to output. (U+0020 is in the application/x-www-form-urlencoded
  // percent-encode set.)
  for (;;) {
    const size_t run = find_first_in(utf8, set);
    output.append(utf8.data(), run);
    if (run == utf8.size()) return;
    const auto byte = static_cast<unsigned char>(utf8[run]);
    if (space_as_plus && byte == ' ')
      output.push_back('+');
    else
      percent_encode_byte(output, byte);
    utf8.remove_prefix(run + 1);
  }
}

std::string utf8_percent_encode(std::string_view input, PercentEncodeSet percent_encode_set_name) {
  std::string output;
  const ByteSet& set = percent_encode_set(percent_encode_set_name);
  // 2. Let spaceAsPlus be true if percentEncodeSet is application/x-www-form-urlencoded
  //    percent-encode set; otherwise false.
  const bool space_as_plus =
      percent_encode_set_name == PercentEncodeSet::ApplicationXWwwFormUrlencoded;
  if (is_well_formed_utf8(input))
    append_percent_encoded(output, input, set, space_as_plus);
  else
    append_percent_encoded(output, to_scalar_value_utf8(input), set, space_as_plus);
  return output;
}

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

// https://url.spec.whatwg.org/#concept-urlencoded-serializer's per-name and per-value step:
// percent-encode after encoding with the application/x-www-form-urlencoded percent-encode set,
// over bytes that are already encoded.
std::string form_urlencoded_byte_serialize(std::string_view bytes) {
  std::string output;
  append_percent_encoded(output, bytes, kApplicationXWwwFormUrlencodedPercentEncodeSet,
                         /*space_as_plus=*/true);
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
