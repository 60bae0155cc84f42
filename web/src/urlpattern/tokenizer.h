// The URL Pattern tokenizer: https://urlpattern.spec.whatwg.org/#tokenizing
// Private to qel_web.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"

namespace qel::web::urlpattern {

// https://urlpattern.spec.whatwg.org/#tokens
enum class TokenType {
  Open,
  Close,
  Regexp,
  Name,
  Char,
  EscapedChar,
  OtherModifier,
  Asterisk,
  End,
  InvalidChar,
};

struct Token {
  TokenType type = TokenType::InvalidChar;
  // The position of the token's first code point in the pattern string.
  size_t index = 0;
  std::string value;
};

using TokenList = std::vector<Token>;

enum class TokenizePolicy { Strict, Lenient };

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_a_valid_name_code_point(char32_t code_point, bool first);

// https://urlpattern.spec.whatwg.org/#tokenize
Result<TokenList> tokenize(std::string_view input, TokenizePolicy policy);

}  // namespace qel::web::urlpattern
