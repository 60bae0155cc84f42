// Percent-encoding: https://url.spec.whatwg.org/#percent-encoded-bytes
// Private to qel_web.
#pragma once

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

bool is_in_percent_encode_set(char32_t c, PercentEncodeSet set);

// https://url.spec.whatwg.org/#percent-encode
void percent_encode_byte(std::string& output, unsigned char byte);

// https://url.spec.whatwg.org/#string-percent-encode-after-encoding (UTF-8)
void percent_encode_after_encoding(std::string& output, std::u32string_view input,
                                   PercentEncodeSet percent_encode_set);

// https://url.spec.whatwg.org/#code-point-utf-8-percent-encode
void utf8_percent_encode_code_point(std::string& output, char32_t code_point,
                                    PercentEncodeSet percent_encode_set);

// https://url.spec.whatwg.org/#string-utf-8-percent-encode
std::string utf8_percent_encode(std::string_view input, PercentEncodeSet percent_encode_set);

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input);

}  // namespace qel::web
