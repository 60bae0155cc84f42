// The WHATWG URL Pattern Standard, step by step: https://urlpattern.spec.whatwg.org/
//
// A thrown TypeError is an error value here; its text says what was wrong.

#include "qel/web/urlpattern.h"

#include <unicode/uchar.h>

#include <cassert>
#include <functional>

#include "regexp.h"
#include "unicode.h"
#include "url_parser.h"

namespace qel::web {

using namespace unicode;

namespace {

// ---------------------------------------------------------------------------
// Tokens: https://urlpattern.spec.whatwg.org/#tokens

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
bool is_a_valid_name_code_point(char32_t code_point, bool first) {
  // 1. If first is true return the result of checking if code point is contained in the
  //    IdentifierStart set of code points.
  if (first)
    return code_point == '$' || code_point == '_' ||
           u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_START);
  // 2. Otherwise return the result of checking if code point is contained in the IdentifierPart
  //    set of code points.
  return code_point == '$' || code_point == 0x200C || code_point == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_CONTINUE);
}

// https://urlpattern.spec.whatwg.org/#tokenizer
class Tokenizer {
 public:
  Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // https://urlpattern.spec.whatwg.org/#tokenize
  Result<TokenList> tokenize();

 private:
  size_t length() const { return input_.size(); }

  // https://urlpattern.spec.whatwg.org/#get-the-next-code-point
  void get_the_next_code_point() {
    // 1. Set tokenizer's code point to the Unicode code point in tokenizer's input at the
    //    position indicated by tokenizer's next index.
    code_point_ = input_[next_index_];
    // 2. Increment tokenizer's next index by 1.
    ++next_index_;
  }

  // https://urlpattern.spec.whatwg.org/#seek-and-get-the-next-code-point
  void seek_and_get_the_next_code_point(size_t index) {
    // 1. Set tokenizer's next index to index.
    next_index_ = index;
    // 2. Run get the next code point given tokenizer.
    get_the_next_code_point();
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token
  void add_a_token(TokenType type, size_t next_position, size_t value_position,
                   size_t value_length) {
    // 1. Let token be a new token.
    Token token;
    // 2. Set token's type to type.
    token.type = type;
    // 3. Set token's index to tokenizer's index.
    token.index = index_;
    // 4. Set token's value to the code point substring from value position with length value
    //    length within tokenizer's input.
    token.value = utf8_encode(input_.substr(value_position, value_length));
    // 5. Append token to the back of tokenizer's token list.
    token_list_.push_back(std::move(token));
    // 6. Set tokenizer's index to next position.
    index_ = next_position;
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-length
  void add_a_token_with_default_length(TokenType type, size_t next_position,
                                       size_t value_position) {
    // 1. Let computed length be next position − value position.
    // 2. Run add a token given tokenizer, type, next position, value position, and computed
    //    length.
    add_a_token(type, next_position, value_position, next_position - value_position);
  }

  // https://urlpattern.spec.whatwg.org/#add-a-token-with-default-position-and-length
  void add_a_token_with_default_position_and_length(TokenType type) {
    // 1. Run add a token with default length given tokenizer, type, tokenizer's next index, and
    //    tokenizer's index.
    add_a_token_with_default_length(type, next_index_, index_);
  }

  // https://urlpattern.spec.whatwg.org/#process-a-tokenizing-error
  Status process_a_tokenizing_error(size_t next_position, size_t value_position) {
    // 1. If tokenizer's policy is "strict", then throw a TypeError.
    if (policy_ == TokenizePolicy::Strict)
      return fail("invalid pattern: unexpected \"" + utf8_encode(input_.substr(value_position, 1)) +
                  "\" at position " + std::to_string(value_position));
    // 2. Assert: tokenizer's policy is "lenient".
    // 3. Run add a token with default length given tokenizer, "invalid-char", next position, and
    //    value position.
    add_a_token_with_default_length(TokenType::InvalidChar, next_position, value_position);
    return ok();
  }

  std::u32string_view input_;
  TokenizePolicy policy_;
  TokenList token_list_;
  size_t index_ = 0;
  size_t next_index_ = 0;
  char32_t code_point_ = 0;
};

Result<TokenList> Tokenizer::tokenize() {
  // 4. While tokenizer's index is less than tokenizer's input's code point length:
  while (index_ < length()) {
    // 1. Run seek and get the next code point given tokenizer and tokenizer's index.
    seek_and_get_the_next_code_point(index_);
    // 2. If tokenizer's code point is U+002A (*): run add a token with default position and
    //    length given tokenizer and "asterisk"; continue.
    if (code_point_ == '*') {
      add_a_token_with_default_position_and_length(TokenType::Asterisk);
      continue;
    }
    // 3. If tokenizer's code point is U+002B (+) or U+003F (?): run add a token with default
    //    position and length given tokenizer and "other-modifier"; continue.
    if (code_point_ == '+' || code_point_ == '?') {
      add_a_token_with_default_position_and_length(TokenType::OtherModifier);
      continue;
    }
    // 4. If tokenizer's code point is U+005C (\):
    if (code_point_ == '\\') {
      // 1. If tokenizer's index is equal to tokenizer's input's code point length − 1: run
      //    process a tokenizing error given tokenizer, tokenizer's next index, and tokenizer's
      //    index; continue.
      if (index_ == length() - 1) {
        QEL_TRY(process_a_tokenizing_error(next_index_, index_));
        continue;
      }
      // 2. Let escaped index be tokenizer's next index.
      const size_t escaped_index = next_index_;
      // 3. Run get the next code point given tokenizer.
      get_the_next_code_point();
      // 4. Run add a token with default length given tokenizer, "escaped-char", tokenizer's next
      //    index, and escaped index.
      add_a_token_with_default_length(TokenType::EscapedChar, next_index_, escaped_index);
      // 5. Continue.
      continue;
    }
    // 5. If tokenizer's code point is U+007B ({): "open"; continue.
    if (code_point_ == '{') {
      add_a_token_with_default_position_and_length(TokenType::Open);
      continue;
    }
    // 6. If tokenizer's code point is U+007D (}): "close"; continue.
    if (code_point_ == '}') {
      add_a_token_with_default_position_and_length(TokenType::Close);
      continue;
    }
    // 7. If tokenizer's code point is U+003A (:):
    if (code_point_ == ':') {
      // 1. Let name position be tokenizer's next index.
      size_t name_position = next_index_;
      // 2. Let name start be name position.
      const size_t name_start = name_position;
      // 3. While name position is less than tokenizer's input's code point length:
      while (name_position < length()) {
        // 1. Run seek and get the next code point given tokenizer and name position.
        seek_and_get_the_next_code_point(name_position);
        // 2. Let first code point be true if name position equals name start and false
        //    otherwise.
        const bool first_code_point = name_position == name_start;
        // 3. Let valid code point be the result of running is a valid name code point given
        //    tokenizer's code point and first code point.
        // 4. If valid code point is false break.
        if (!is_a_valid_name_code_point(code_point_, first_code_point)) break;
        // 5. Set name position to tokenizer's next index.
        name_position = next_index_;
      }
      // 4. If name position is less than or equal to name start: run process a tokenizing error
      //    given tokenizer, name start, and tokenizer's index; continue.
      if (name_position <= name_start) {
        QEL_TRY(process_a_tokenizing_error(name_start, index_));
        continue;
      }
      // 5. Run add a token with default length given tokenizer, "name", name position, and name
      //    start.
      add_a_token_with_default_length(TokenType::Name, name_position, name_start);
      // 6. Continue.
      continue;
    }
    // 8. If tokenizer's code point is U+0028 (():
    if (code_point_ == '(') {
      // 1. Let depth be 1.
      size_t depth = 1;
      // 2. Let regexp position be tokenizer's next index.
      size_t regexp_position = next_index_;
      // 3. Let regexp start be regexp position.
      const size_t regexp_start = regexp_position;
      // 4. Let error be false.
      bool error = false;
      // 5. While regexp position is less than tokenizer's input's code point length:
      while (regexp_position < length()) {
        // 1. Run seek and get the next code point given tokenizer and regexp position.
        seek_and_get_the_next_code_point(regexp_position);
        // 2. If tokenizer's code point is not an ASCII code point: run process a tokenizing
        //    error given tokenizer, regexp start, and tokenizer's index; set error to true;
        //    break.
        if (code_point_ > 0x7F) {
          QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
          error = true;
          break;
        }
        // 3. If regexp position equals regexp start and tokenizer's code point is U+003F (?):
        //    run process a tokenizing error ...; set error to true; break.
        if (regexp_position == regexp_start && code_point_ == '?') {
          QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
          error = true;
          break;
        }
        // 4. If tokenizer's code point is U+005C (\):
        if (code_point_ == '\\') {
          // 1. If regexp position equals tokenizer's input's code point length − 1: run process
          //    a tokenizing error ...; set error to true; break.
          if (regexp_position == length() - 1) {
            QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
            error = true;
            break;
          }
          // 2. Run get the next code point given tokenizer.
          get_the_next_code_point();
          // 3. If tokenizer's code point is not an ASCII code point: run process a tokenizing
          //    error ...; set error to true; break.
          if (code_point_ > 0x7F) {
            QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
            error = true;
            break;
          }
          // 4. Set regexp position to tokenizer's next index.
          regexp_position = next_index_;
          // 5. Continue.
          continue;
        }
        if (code_point_ == ')') {
          // 5. If tokenizer's code point is U+0029 ()):
          // 1. Decrement depth by 1.
          --depth;
          // 2. If depth is 0: set regexp position to tokenizer's next index; break.
          if (depth == 0) {
            regexp_position = next_index_;
            break;
          }
        } else if (code_point_ == '(') {
          // 6. Otherwise if tokenizer's code point is U+0028 (():
          // 1. Increment depth by 1.
          ++depth;
          // 2. If regexp position equals tokenizer's input's code point length − 1: run process
          //    a tokenizing error ...; set error to true; break.
          if (regexp_position == length() - 1) {
            QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
            error = true;
            break;
          }
          // 3. Let temporary position be tokenizer's next index.
          const size_t temporary_position = next_index_;
          // 4. Run get the next code point given tokenizer.
          get_the_next_code_point();
          // 5. If tokenizer's code point is not U+003F (?): run process a tokenizing error ...;
          //    set error to true; break.
          if (code_point_ != '?') {
            QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
            error = true;
            break;
          }
          // 6. Set tokenizer's next index to temporary position.
          next_index_ = temporary_position;
        }
        // 7. Set regexp position to tokenizer's next index.
        regexp_position = next_index_;
      }
      // 6. If error is true continue.
      if (error) continue;
      // 7. If depth is not zero: run process a tokenizing error given tokenizer, regexp start,
      //    and tokenizer's index; continue.
      if (depth != 0) {
        QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
        continue;
      }
      // 8. Let regexp length be regexp position − regexp start − 1.
      const size_t regexp_length = regexp_position - regexp_start - 1;
      // 9. If regexp length is zero: run process a tokenizing error ...; continue.
      if (regexp_length == 0) {
        QEL_TRY(process_a_tokenizing_error(regexp_start, index_));
        continue;
      }
      // 10. Run add a token given tokenizer, "regexp", regexp position, regexp start, and regexp
      //     length.
      add_a_token(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
      // 11. Continue.
      continue;
    }
    // 9. Run add a token with default position and length given tokenizer and "char".
    add_a_token_with_default_position_and_length(TokenType::Char);
  }
  // 5. Run add a token with default length given tokenizer, "end", tokenizer's index, and
  //    tokenizer's index.
  add_a_token_with_default_length(TokenType::End, index_, index_);
  // 6. Return tokenizer's token list.
  return std::move(token_list_);
}

Result<TokenList> tokenize(std::string_view input, TokenizePolicy policy) {
  const std::u32string code_points = utf8_decode_without_bom(input);
  return Tokenizer(code_points, policy).tokenize();
}

// ---------------------------------------------------------------------------
// Parts and options: https://urlpattern.spec.whatwg.org/#parts

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class PartModifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  PartModifier modifier;
  std::string name;
  std::string prefix;
  std::string suffix;
};

using PartList = std::vector<Part>;

// https://urlpattern.spec.whatwg.org/#options
struct Options {
  std::string delimiter_code_point;
  std::string prefix_code_point;
  IgnoreCase ignore_case = IgnoreCase::No;
};

// https://urlpattern.spec.whatwg.org/#default-options
Options default_options() {
  return {"", "", IgnoreCase::No};
}
// https://urlpattern.spec.whatwg.org/#hostname-options
Options hostname_options() {
  return {".", "", IgnoreCase::No};
}
// https://urlpattern.spec.whatwg.org/#pathname-options
Options pathname_options() {
  return {"/", "/", IgnoreCase::No};
}

// https://urlpattern.spec.whatwg.org/#encoding-callback
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#full-wildcard-regexp-value
constexpr std::string_view kFullWildcardRegexpValue = ".*";

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_a_regexp_string(std::string_view input) {
  // 1. Assert: input is an ASCII string.
  // 2. Let result be the empty string.
  std::string result;
  // 4. While index is less than input's length:
  for (char c : input) {
    // 3. If c is one of: . + * ? ^ $ { } ( ) [ ] | / \, then append "\" to the end of result.
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    // 4. Append c to the end of result.
    result.push_back(c);
  }
  // 5. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_a_pattern_string(std::string_view input) {
  // 1. Assert: input is an ASCII string.
  // 2. Let result be the empty string.
  std::string result;
  // 4. While index is less than input's length:
  for (char c : input) {
    // 3. If c is one of: + * ? : { } ( ) \, then append U+005C (\) to the end of result.
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    // 4. Append c to the end of result.
    result.push_back(c);
  }
  // 5. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
std::string_view convert_a_modifier_to_a_string(PartModifier modifier) {
  switch (modifier) {
    // 1. If modifier is "zero-or-more", then return "*".
    case PartModifier::ZeroOrMore:
      return "*";
    // 2. If modifier is "optional", then return "?".
    case PartModifier::Optional:
      return "?";
    // 3. If modifier is "one-or-more", then return "+".
    case PartModifier::OneOrMore:
      return "+";
    // 4. Return the empty string.
    case PartModifier::None:
      return "";
  }
  return "";
}

// https://urlpattern.spec.whatwg.org/#generate-a-segment-wildcard-regexp
std::string generate_a_segment_wildcard_regexp(const Options& options) {
  // 1. Let result be "[^".
  // 2. Append the result of running escape a regexp string given options's delimiter code point
  //    to the end of result.
  // 3. Append "]+?" to the end of result.
  // 4. Return result.
  return "[^" + escape_a_regexp_string(options.delimiter_code_point) + "]+?";
}

char32_t first_code_point(std::string_view s) {
  const auto code_points = utf8_decode_without_bom(s.substr(0, 4));
  return code_points.empty() ? 0 : code_points.front();
}

char32_t last_code_point(std::string_view s) {
  if (s.empty()) return 0;
  size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const auto code_points = utf8_decode_without_bom(s.substr(start));
  return code_points.empty() ? 0 : code_points.back();
}

// https://urlpattern.spec.whatwg.org/#pattern-parser
class PatternParser {
 public:
  PatternParser(EncodingCallback encoding_callback, std::string segment_wildcard_regexp)
      : encoding_callback_(std::move(encoding_callback)),
        segment_wildcard_regexp_(std::move(segment_wildcard_regexp)) {}

  Result<PartList> parse(std::string_view input, const Options& options);

 private:
  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-token
  const Token* try_to_consume_a_token(TokenType type) {
    // 1. Assert: parser's index is less than parser's token list size.
    assert(index_ < token_list_.size() && "pattern parser ran past the end token");
    // 2. Let next token be parser's token list[parser's index].
    const Token& next_token = token_list_[index_];
    // 3. If next token's type is not type return null.
    if (next_token.type != type) return nullptr;
    // 4. Increment parser's index by 1.
    ++index_;
    // 5. Return next token.
    return &next_token;
  }

  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-modifier-token
  const Token* try_to_consume_a_modifier_token() {
    // 1. Let token be the result of running try to consume a token given parser and
    //    "other-modifier".
    // 2. If token is not null, then return token.
    if (const Token* token = try_to_consume_a_token(TokenType::OtherModifier)) return token;
    // 3. Set token to the result of running try to consume a token given parser and "asterisk".
    // 4. Return token.
    return try_to_consume_a_token(TokenType::Asterisk);
  }

  // https://urlpattern.spec.whatwg.org/#try-to-consume-a-regexp-or-wildcard-token
  const Token* try_to_consume_a_regexp_or_wildcard_token(const Token* name_token) {
    // 1. Let token be the result of running try to consume a token given parser and "regexp".
    const Token* token = try_to_consume_a_token(TokenType::Regexp);
    // 2. If name token is null and token is null, then set token to the result of running try to
    //    consume a token given parser and "asterisk".
    if (!name_token && !token) token = try_to_consume_a_token(TokenType::Asterisk);
    // 3. Return token.
    return token;
  }

  // https://urlpattern.spec.whatwg.org/#consume-a-required-token
  Result<const Token*> consume_a_required_token(TokenType type) {
    // 1. Let result be the result of running try to consume a token given parser and type.
    const Token* result = try_to_consume_a_token(type);
    // 2. If result is null, then throw a TypeError.
    if (!result)
      return fail("invalid pattern: unexpected \"" + token_list_[index_].value + "\" at position " +
                  std::to_string(token_list_[index_].index));
    // 3. Return result.
    return result;
  }

  // https://urlpattern.spec.whatwg.org/#consume-text
  std::string consume_text() {
    // 1. Let result be the empty string.
    std::string result;
    // 2. While true:
    while (true) {
      // 1. Let token be the result of running try to consume a token given parser and "char".
      const Token* token = try_to_consume_a_token(TokenType::Char);
      // 2. If token is null, then set token to the result of running try to consume a token
      //    given parser and "escaped-char".
      if (!token) token = try_to_consume_a_token(TokenType::EscapedChar);
      // 3. If token is null, then break.
      if (!token) break;
      // 4. Append token's value to the end of result.
      result += token->value;
    }
    // 3. Return result.
    return result;
  }

  // https://urlpattern.spec.whatwg.org/#maybe-add-a-part-from-the-pending-fixed-value
  Status maybe_add_a_part_from_the_pending_fixed_value() {
    // 1. If parser's pending fixed value is the empty string, then return.
    if (pending_fixed_value_.empty()) return ok();
    // 2. Let encoded value be the result of running parser's encoding callback given parser's
    //    pending fixed value.
    QEL_TRY_ASSIGN(std::string encoded_value, encoding_callback_(pending_fixed_value_));
    // 3. Set parser's pending fixed value to the empty string.
    pending_fixed_value_.clear();
    // 4. Let part be a new part whose type is "fixed-text", value is encoded value, and modifier
    //    is "none".
    // 5. Append part to parser's part list.
    part_list_.push_back(
        {PartType::FixedText, std::move(encoded_value), PartModifier::None, "", "", ""});
    return ok();
  }

  // https://urlpattern.spec.whatwg.org/#is-a-duplicate-name
  bool is_a_duplicate_name(const std::string& name) const {
    // 1. For each part of parser's part list: if part's name is name, then return true.
    for (const Part& part : part_list_) {
      if (part.name == name) return true;
    }
    // 2. Return false.
    return false;
  }

  Status add_a_part(const std::string& prefix, const Token* name_token,
                    const Token* regexp_or_wildcard_token, const std::string& suffix,
                    const Token* modifier_token);

  TokenList token_list_;
  EncodingCallback encoding_callback_;
  std::string segment_wildcard_regexp_;
  PartList part_list_;
  std::string pending_fixed_value_;
  size_t index_ = 0;
  size_t next_numeric_name_ = 0;
};

// https://urlpattern.spec.whatwg.org/#add-a-part
Status PatternParser::add_a_part(const std::string& prefix, const Token* name_token,
                                 const Token* regexp_or_wildcard_token, const std::string& suffix,
                                 const Token* modifier_token) {
  // 1. Let modifier be "none".
  PartModifier modifier = PartModifier::None;
  // 2. If modifier token is not null:
  if (modifier_token) {
    // 1. If modifier token's value is "?" then set modifier to "optional".
    // 2. Otherwise if modifier token's value is "*" then set modifier to "zero-or-more".
    // 3. Otherwise if modifier token's value is "+" then set modifier to "one-or-more".
    if (modifier_token->value == "?")
      modifier = PartModifier::Optional;
    else if (modifier_token->value == "*")
      modifier = PartModifier::ZeroOrMore;
    else if (modifier_token->value == "+")
      modifier = PartModifier::OneOrMore;
  }
  // 3. If name token is null and regexp or wildcard token is null and modifier is "none":
  if (!name_token && !regexp_or_wildcard_token && modifier == PartModifier::None) {
    // 1. Append prefix to the end of parser's pending fixed value.
    pending_fixed_value_ += prefix;
    // 2. Return.
    return ok();
  }
  // 4. Run maybe add a part from the pending fixed value given parser.
  QEL_TRY(maybe_add_a_part_from_the_pending_fixed_value());
  // 5. If name token is null and regexp or wildcard token is null:
  if (!name_token && !regexp_or_wildcard_token) {
    // 1. Assert: suffix is the empty string.
    assert(suffix.empty() && "a {text} group has no suffix");
    // 2. If prefix is the empty string, then return.
    if (prefix.empty()) return ok();
    // 3. Let encoded value be the result of running parser's encoding callback given prefix.
    QEL_TRY_ASSIGN(std::string encoded_value, encoding_callback_(prefix));
    // 4. Let part be a new part whose type is "fixed-text", value is encoded value, and modifier
    //    is modifier.
    // 5. Append part to parser's part list.
    part_list_.push_back({PartType::FixedText, std::move(encoded_value), modifier, "", "", ""});
    // 6. Return.
    return ok();
  }
  // 6. Let regexp value be the empty string.
  std::string regexp_value;
  if (!regexp_or_wildcard_token) {
    // 7. If regexp or wildcard token is null, then set regexp value to parser's segment wildcard
    //    regexp.
    regexp_value = segment_wildcard_regexp_;
  } else if (regexp_or_wildcard_token->type == TokenType::Asterisk) {
    // 8. Otherwise if regexp or wildcard token's type is "asterisk", then set regexp value to
    //    the full wildcard regexp value.
    regexp_value = kFullWildcardRegexpValue;
  } else {
    // 9. Otherwise set regexp value to regexp or wildcard token's value.
    regexp_value = regexp_or_wildcard_token->value;
  }
  // 10. Let type be "regexp".
  PartType type = PartType::Regexp;
  if (regexp_value == segment_wildcard_regexp_) {
    // 11. If regexp value is parser's segment wildcard regexp: set type to "segment-wildcard";
    //     set regexp value to the empty string.
    type = PartType::SegmentWildcard;
    regexp_value.clear();
  } else if (regexp_value == kFullWildcardRegexpValue) {
    // 12. Otherwise if regexp value is the full wildcard regexp value: set type to
    //     "full-wildcard"; set regexp value to the empty string.
    type = PartType::FullWildcard;
    regexp_value.clear();
  }
  // 13. Let name be the empty string.
  std::string name;
  if (name_token) {
    // 14. If name token is not null, then set name to name token's value.
    name = name_token->value;
  } else if (regexp_or_wildcard_token) {
    // 15. Otherwise if regexp or wildcard token is not null: set name to parser's next numeric
    //     name, serialized; increment parser's next numeric name by 1.
    name = std::to_string(next_numeric_name_);
    ++next_numeric_name_;
  }
  // 16. If the result of running is a duplicate name given parser and name is true, then throw a
  //     TypeError.
  if (is_a_duplicate_name(name))
    return fail("invalid pattern: duplicate group name \"" + name + "\"");
  // 17. Let encoded prefix be the result of running parser's encoding callback given prefix.
  QEL_TRY_ASSIGN(std::string encoded_prefix, encoding_callback_(prefix));
  // 18. Let encoded suffix be the result of running parser's encoding callback given suffix.
  QEL_TRY_ASSIGN(std::string encoded_suffix, encoding_callback_(suffix));
  // 19. Let part be a new part whose type is type, value is regexp value, modifier is modifier,
  //     name is name, prefix is encoded prefix, and suffix is encoded suffix.
  // 20. Append part to parser's part list.
  part_list_.push_back({type, std::move(regexp_value), modifier, std::move(name),
                        std::move(encoded_prefix), std::move(encoded_suffix)});
  return ok();
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<PartList> PatternParser::parse(std::string_view input, const Options& options) {
  // 2. Set parser's token list to the result of running tokenize given input and "strict".
  QEL_TRY_ASSIGN(token_list_, tokenize(input, TokenizePolicy::Strict));
  // 3. While parser's index is less than parser's token list's size:
  while (index_ < token_list_.size()) {
    // 1. Let char token be the result of running try to consume a token given parser and "char".
    const Token* char_token = try_to_consume_a_token(TokenType::Char);
    // 2. Let name token be the result of running try to consume a token given parser and "name".
    const Token* name_token = try_to_consume_a_token(TokenType::Name);
    // 3. Let regexp or wildcard token be the result of running try to consume a regexp or
    //    wildcard token given parser and name token.
    const Token* regexp_or_wildcard_token = try_to_consume_a_regexp_or_wildcard_token(name_token);
    // 4. If name token is not null or regexp or wildcard token is not null:
    if (name_token || regexp_or_wildcard_token) {
      // 1. Let prefix be the empty string.
      std::string prefix;
      // 2. If char token is not null then set prefix to char token's value.
      if (char_token) prefix = char_token->value;
      // 3. If prefix is not the empty string and not options's prefix code point: append prefix
      //    to the end of parser's pending fixed value; set prefix to the empty string.
      if (!prefix.empty() && prefix != options.prefix_code_point) {
        pending_fixed_value_ += prefix;
        prefix.clear();
      }
      // 4. Run maybe add a part from the pending fixed value given parser.
      QEL_TRY(maybe_add_a_part_from_the_pending_fixed_value());
      // 5. Let modifier token be the result of running try to consume a modifier token given
      //    parser.
      const Token* modifier_token = try_to_consume_a_modifier_token();
      // 6. Run add a part given parser, prefix, name token, regexp or wildcard token, the empty
      //    string, and modifier token.
      QEL_TRY(add_a_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token));
      // 7. Continue.
      continue;
    }
    // 5. Let fixed token be char token.
    const Token* fixed_token = char_token;
    // 6. If fixed token is null, then set fixed token to the result of running try to consume a
    //    token given parser and "escaped-char".
    if (!fixed_token) fixed_token = try_to_consume_a_token(TokenType::EscapedChar);
    // 7. If fixed token is not null: append fixed token's value to parser's pending fixed value;
    //    continue.
    if (fixed_token) {
      pending_fixed_value_ += fixed_token->value;
      continue;
    }
    // 8. Let open token be the result of running try to consume a token given parser and "open".
    const Token* open_token = try_to_consume_a_token(TokenType::Open);
    // 9. If open token is not null:
    if (open_token) {
      // 1. Let prefix be the result of running consume text given parser.
      const std::string prefix = consume_text();
      // 2. Set name token to the result of running try to consume a token given parser and
      //    "name".
      name_token = try_to_consume_a_token(TokenType::Name);
      // 3. Set regexp or wildcard token to the result of running try to consume a regexp or
      //    wildcard token given parser and name token.
      regexp_or_wildcard_token = try_to_consume_a_regexp_or_wildcard_token(name_token);
      // 4. Let suffix be the result of running consume text given parser.
      const std::string suffix = consume_text();
      // 5. Run consume a required token given parser and "close".
      QEL_TRY(consume_a_required_token(TokenType::Close));
      // 6. Let modifier token be the result of running try to consume a modifier token given
      //    parser.
      const Token* modifier_token = try_to_consume_a_modifier_token();
      // 7. Run add a part given parser, prefix, name token, regexp or wildcard token, suffix, and
      //    modifier token.
      QEL_TRY(add_a_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token));
      // 8. Continue.
      continue;
    }
    // 10. Run maybe add a part from the pending fixed value given parser.
    QEL_TRY(maybe_add_a_part_from_the_pending_fixed_value());
    // 11. Run consume a required token given parser and "end".
    QEL_TRY(consume_a_required_token(TokenType::End));
  }
  // 4. Return parser's part list.
  return std::move(part_list_);
}

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<PartList> parse_a_pattern_string(std::string_view input, const Options& options,
                                        const EncodingCallback& encoding_callback) {
  // 1. Let parser be a new pattern parser whose encoding callback is encoding callback and
  //    segment wildcard regexp is the result of running generate a segment wildcard regexp given
  //    options.
  PatternParser parser(encoding_callback, generate_a_segment_wildcard_regexp(options));
  return parser.parse(input, options);
}

struct RegularExpressionAndNameList {
  std::string regular_expression_string;
  std::vector<std::string> name_list;
  // Per name: the group is "(<regexp value>)?". ECMAScript rejects a quantifier's iteration that
  // matches the empty string (RepeatMatcher), so such a group never captures ""; it stays
  // undefined. ICU accepts the empty iteration, so an empty capture there is read as undefined.
  std::vector<bool> empty_capture_is_undefined;
};

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
RegularExpressionAndNameList generate_a_regular_expression_and_name_list(const PartList& part_list,
                                                                         const Options& options) {
  // 1. Let result be "^".
  std::string result = "^";
  // 2. Let name list be a new list.
  std::vector<std::string> name_list;
  std::vector<bool> empty_capture_is_undefined;
  // 3. For each part of part list:
  for (const Part& part : part_list) {
    // 1. If part's type is "fixed-text":
    if (part.type == PartType::FixedText) {
      if (part.modifier == PartModifier::None) {
        // 1. If part's modifier is "none", then append the result of running escape a regexp
        //    string given part's value to the end of result.
        result += escape_a_regexp_string(part.value);
      } else {
        // 2. Otherwise: append "(?:", the escaped value, ")" and the modifier.
        result += "(?:" + escape_a_regexp_string(part.value) + ")";
        result += convert_a_modifier_to_a_string(part.modifier);
      }
      // 3. Continue.
      continue;
    }
    // 2. Assert: part's name is not the empty string.
    assert(!part.name.empty() && "a matching group has a name");
    // 3. Append part's name to name list.
    name_list.push_back(part.name);
    empty_capture_is_undefined.push_back(part.prefix.empty() && part.suffix.empty() &&
                                         part.modifier == PartModifier::Optional);
    // 4. Let regexp value be part's value.
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      // 5. If part's type is "segment-wildcard", then set regexp value to the result of running
      //    generate a segment wildcard regexp given options.
      regexp_value = generate_a_segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      // 6. Otherwise if part's type is "full-wildcard", then set regexp value to full wildcard
      //    regexp value.
      regexp_value = kFullWildcardRegexpValue;
    }
    // 7. If part's prefix is the empty string and part's suffix is the empty string:
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
        // 1. If part's modifier is "none" or "optional": "(" regexp value ")" modifier.
        result += "(" + regexp_value + ")";
        result += convert_a_modifier_to_a_string(part.modifier);
      } else {
        // 2. Otherwise: "((?:" regexp value ")" modifier ")".
        result += "((?:" + regexp_value + ")";
        result += convert_a_modifier_to_a_string(part.modifier);
        result += ")";
      }
      // 3. Continue.
      continue;
    }
    // 8. If part's modifier is "none" or "optional": "(?:" prefix "(" regexp value ")" suffix ")"
    //    modifier; continue.
    if (part.modifier == PartModifier::None || part.modifier == PartModifier::Optional) {
      result += "(?:" + escape_a_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                escape_a_regexp_string(part.suffix) + ")";
      result += convert_a_modifier_to_a_string(part.modifier);
      continue;
    }
    // 9. Assert: part's modifier is "zero-or-more" or "one-or-more".
    // 10. Assert: part's prefix is not the empty string or part's suffix is not the empty string.
    // 11-22. "(?:" prefix "((?:" regexp value ")(?:" suffix prefix "(?:" regexp value "))*)"
    //        suffix ")", then "?" for "zero-or-more".
    const std::string prefix = escape_a_regexp_string(part.prefix);
    const std::string suffix = escape_a_regexp_string(part.suffix);
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    if (part.modifier == PartModifier::ZeroOrMore) result += "?";
  }
  // 4. Append "$" to the end of result.
  result += "$";
  // 5. Return (result, name list).
  return {std::move(result), std::move(name_list), std::move(empty_capture_is_undefined)};
}

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_a_pattern_string(const PartList& part_list, const Options& options) {
  // 1. Let result be the empty string.
  std::string result;
  // 2. Let index list be the result of getting the indices for part list.
  // 3. For each index of index list:
  for (size_t index = 0; index < part_list.size(); ++index) {
    // 1. Let part be part list[index].
    const Part& part = part_list[index];
    // 2. Let previous part be part list[index - 1] if index is greater than 0, otherwise null.
    const Part* previous_part = index > 0 ? &part_list[index - 1] : nullptr;
    // 3. Let next part be part list[index + 1] if index is less than index list's size - 1,
    //    otherwise null.
    const Part* next_part = index + 1 < part_list.size() ? &part_list[index + 1] : nullptr;
    // 4. If part's type is "fixed-text" then:
    if (part.type == PartType::FixedText) {
      // 1. If part's modifier is "none" then: append the escaped value; continue.
      if (part.modifier == PartModifier::None) {
        result += escape_a_pattern_string(part.value);
        continue;
      }
      // 2. Append "{", the escaped value, "}" and the modifier; continue.
      result += "{" + escape_a_pattern_string(part.value) + "}";
      result += convert_a_modifier_to_a_string(part.modifier);
      continue;
    }
    // 5. Let custom name be true if part's name[0] is not an ASCII digit; otherwise false.
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // 6. Let needs grouping be true if at least one of the following are true: part's suffix is
    //    not the empty string; part's prefix is not the empty string and is not options's prefix
    //    code point.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix_code_point);
    // 7. If all of the following are true: needs grouping is false; custom name is true; part's
    //    type is "segment-wildcard"; part's modifier is "none"; next part is not null; next
    //    part's prefix is the empty string; and next part's suffix is the empty string; then:
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == PartModifier::None && next_part && next_part->prefix.empty() &&
        next_part->suffix.empty()) {
      if (next_part->type == PartType::FixedText) {
        // 1. If next part's type is "fixed-text": set needs grouping to true if the result of
        //    running is a valid name code point given next part's value's first code point and
        //    the boolean false is true.
        needs_grouping = is_a_valid_name_code_point(first_code_point(next_part->value), false);
      } else {
        // 2. Otherwise: set needs grouping to true if next part's name[0] is an ASCII digit.
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
      }
    }
    // 8. If all of the following are true: needs grouping is false; part's prefix is the empty
    //    string; previous part is not null; previous part's type is "fixed-text"; and previous
    //    part's value's last code point is options's prefix code point; then set needs grouping
    //    to true.
    if (!needs_grouping && part.prefix.empty() && previous_part &&
        previous_part->type == PartType::FixedText && !options.prefix_code_point.empty() &&
        last_code_point(previous_part->value) ==
            static_cast<unsigned char>(options.prefix_code_point[0]))
      needs_grouping = true;
    // 9. Assert: part's name is not the empty string or null.
    // 10. If needs grouping is true, then append "{" to the end of result.
    if (needs_grouping) result += "{";
    // 11. Append the result of running escape a pattern string given part's prefix to the end
    //     of result.
    result += escape_a_pattern_string(part.prefix);
    // 12. If custom name is true: append ":" and part's name to the end of result.
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      // 13. If part's type is "regexp" then: append "(", part's value and ")".
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      // 14. Otherwise if part's type is "segment-wildcard" and custom name is false: append "(",
      //     the segment wildcard regexp and ")".
      result += "(" + generate_a_segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // 15. Otherwise if part's type is "full-wildcard":
      // 1. If custom name is false and one of the following is true: previous part is null;
      //    previous part's type is "fixed-text"; previous part's modifier is not "none"; needs
      //    grouping is true; or part's prefix is not the empty string; then append "*".
      if (!custom_name && (!previous_part || previous_part->type == PartType::FixedText ||
                           previous_part->modifier != PartModifier::None || needs_grouping ||
                           !part.prefix.empty())) {
        result += "*";
      } else {
        // 2. Otherwise: append "(", full wildcard regexp value and ")".
        result += "(" + std::string(kFullWildcardRegexpValue) + ")";
      }
    }
    // 16. If all of the following are true: part's type is "segment-wildcard"; custom name is
    //     true; part's suffix is not the empty string; and the result of running is a valid name
    //     code point given part's suffix's first code point and the boolean false is true; then
    //     append U+005C (\) to the end of result.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_a_valid_name_code_point(first_code_point(part.suffix), false))
      result += "\\";
    // 17. Append the result of running escape a pattern string given part's suffix to the end of
    //     result.
    result += escape_a_pattern_string(part.suffix);
    // 18. If needs grouping is true, then append "}" to the end of result.
    if (needs_grouping) result += "}";
    // 19. Append the result of running convert a modifier to a string given part's modifier to
    //     the end of result.
    result += convert_a_modifier_to_a_string(part.modifier);
  }
  // 4. Return result.
  return result;
}

}  // namespace

struct UrlPattern::Impl {
  // https://urlpattern.spec.whatwg.org/#component
  struct Component {
    std::string pattern_string;
    RegExp regular_expression;
    std::vector<std::string> group_name_list;
    bool has_regexp_groups = false;
    std::vector<bool> empty_capture_is_undefined;
    // OPTIMIZATION: the empty pattern and the lone "*" match without the regular expression.
    enum class Shortcut { None, Empty, FullWildcard } shortcut = Shortcut::None;

    // RegExpBuiltinExec(regular expression, input).
    std::optional<std::vector<std::optional<std::string>>> exec(const std::string& input) const;
  };

  Component protocol_component;
  Component username_component;
  Component password_component;
  Component hostname_component;
  Component port_component;
  Component pathname_component;
  Component search_component;
  Component hash_component;
};

namespace {

using Component = UrlPattern::Impl::Component;

// https://urlpattern.spec.whatwg.org/#compile-a-component
Result<Component> compile_a_component(std::string_view input,
                                      const EncodingCallback& encoding_callback,
                                      const Options& options) {
  // 1. Let part list be the result of running parse a pattern string given input, options, and
  //    encoding callback.
  QEL_TRY_ASSIGN(const PartList part_list,
                 parse_a_pattern_string(input, options, encoding_callback));
  // 2. Let (regular expression string, name list) be the result of running generate a regular
  //    expression and name list given part list and options.
  auto [regular_expression_string, name_list, empty_capture_is_undefined] =
      generate_a_regular_expression_and_name_list(part_list, options);
  // 3-5. Let flags be "vi" if options's ignore case is true, otherwise "v".
  // 6. Let regular expression be RegExpCreate(regular expression string, flags). If this throws
  //    an exception, catch it, and throw a TypeError.
  auto regular_expression = RegExp::create(regular_expression_string, options.ignore_case);
  if (!regular_expression)
    return fail("invalid pattern \"" + std::string(input) + "\": " + regular_expression.error());
  // 7. Let pattern string be the result of running generate a pattern string given part list
  //    and options.
  Component component;
  component.pattern_string = generate_a_pattern_string(part_list, options);
  // 8. Let has regexp groups be false.
  // 9. For each part of part list: if part's type is "regexp", then set has regexp groups to
  //    true.
  for (const Part& part : part_list) {
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  // 10. Return a new component.
  component.regular_expression = std::move(*regular_expression);
  component.group_name_list = std::move(name_list);
  component.empty_capture_is_undefined = std::move(empty_capture_is_undefined);
  if (part_list.empty()) {
    component.shortcut = Component::Shortcut::Empty;
  } else if (part_list.size() == 1 && part_list[0].type == PartType::FullWildcard &&
             part_list[0].prefix.empty() && part_list[0].suffix.empty() &&
             part_list[0].modifier == PartModifier::None) {
    component.shortcut = Component::Shortcut::FullWildcard;
  }
  return component;
}

// ECMAScript's LineTerminator, which "." does not match: LF, CR, U+2028, U+2029.
bool contains_line_terminator(std::string_view input) {
  return input.find_first_of("\n\r") != std::string_view::npos ||
         input.find("\xE2\x80\xA8") != std::string_view::npos ||
         input.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

std::optional<std::vector<std::optional<std::string>>> Component::exec(
    const std::string& input) const {
  switch (shortcut) {
    case Shortcut::Empty:
      // "^$"
      if (!input.empty()) return std::nullopt;
      return std::vector<std::optional<std::string>>{};
    case Shortcut::FullWildcard:
      // "^(.*)$"
      if (contains_line_terminator(input)) return std::nullopt;
      return std::vector<std::optional<std::string>>{input};
    case Shortcut::None:
      break;
  }
  return regular_expression.exec(input);
}

namespace {

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
UrlPatternComponentResult create_a_component_match_result(
    const Component& component, std::string input,
    const std::vector<std::optional<std::string>>& exec_result) {
  // 1. Let result be a new URLPatternComponentResult.
  UrlPatternComponentResult result;
  // 2. Set result["input"] to input.
  result.input = std::move(input);
  // 3. Let groups be a record<USVString, (USVString or undefined)>.
  // 4. Let index be 1.
  // 5. While index is less than or equal to component's group name list's size:
  for (size_t index = 1; index <= component.group_name_list.size(); ++index) {
    // 1. Let name be component's group name list[index − 1].
    // 2. Let value be Get(execResult, ToString(index)).
    // 3. Set groups[name] to value.
    std::optional<std::string> value;
    if (index <= exec_result.size()) value = exec_result[index - 1];
    if (value && value->empty() && component.empty_capture_is_undefined[index - 1]) value.reset();
    result.groups.emplace_back(component.group_name_list[index - 1], std::move(value));
  }
  // 6. Set result["groups"] to groups.
  // 7. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#create-a-dummy-url
Url create_a_dummy_url() {
  // 1. Let dummyInput be "https://dummy.invalid/".
  // 2. Return the result of running the basic URL parser on dummyInput.
  static const Url dummy = *Url::parse("https://dummy.invalid/");
  return dummy;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_a_special_scheme(const Component& protocol_component) {
  // 1. Let special scheme list be a list populated with all of the special schemes.
  // 2. For each scheme of special scheme list: if RegExpBuiltinExec(protocol component's regular
  //    expression, scheme) is not null, then return true.
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol_component.regular_expression.test(scheme)) return true;
  }
  // 3. Return false.
  return false;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_an_ipv6_address(std::string_view input) {
  // 1. If input's code point length is less than 2, then return false.
  // 2. Let input code points be input interpreted as a list of code points.
  const std::u32string input_code_points = utf8_decode_without_bom(input);
  if (input_code_points.size() < 2) return false;
  // 3. If input code points[0] is U+005B ([), then return true.
  if (input_code_points[0] == '[') return true;
  // 4. If input code points[0] is U+007B ({) and input code points[1] is U+005B ([), then return
  //    true.
  if (input_code_points[0] == '{' && input_code_points[1] == '[') return true;
  // 5. If input code points[0] is U+005C (\) and input code points[1] is U+005B ([), then return
  //    true.
  if (input_code_points[0] == '\\' && input_code_points[1] == '[') return true;
  // 6. Return false.
  return false;
}

// ---------------------------------------------------------------------------
// Encoding callbacks: https://urlpattern.spec.whatwg.org/#canon-encoding-callbacks

// https://urlpattern.spec.whatwg.org/#canonicalize-a-protocol
Result<std::string> canonicalize_a_protocol(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let parseResult be the result of running the basic URL parser given value followed by
  //    "://dummy.invalid/".
  auto parse_result = Url::parse(std::string(value) + "://dummy.invalid/");
  // 3. If parseResult is failure, then throw a TypeError.
  if (!parse_result) return fail("invalid protocol \"" + std::string(value) + "\"");
  // 4. Return parseResult's scheme.
  return parse_result->scheme();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-username
Result<std::string> canonicalize_a_username(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set the username given dummyURL and value.
  UrlParser::set_the_username(dummy_url, value);
  // 4. Return dummyURL's username.
  return dummy_url.username();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-password
Result<std::string> canonicalize_a_password(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set the password given dummyURL and value.
  UrlParser::set_the_password(dummy_url, value);
  // 4. Return dummyURL's password.
  return dummy_url.password();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hostname
Result<std::string> canonicalize_a_hostname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Let parseResult be the result of running the basic URL parser given value with dummyURL
  //    as url and hostname state as state override.
  // 4. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Hostname))
    return fail("invalid hostname \"" + std::string(value) + "\"");
  // 5. Return dummyURL's host, serialized, or empty string if it is null.
  return dummy_url.hostname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-ipv6-hostname
Result<std::string> canonicalize_an_ipv6_hostname(std::string_view value) {
  // 1. Let result be the empty string.
  std::string result;
  // 2. For each code point in value interpreted as a list of code points:
  for (char c : value) {
    // 1. If all of the following are true: code point is not an ASCII hex digit; not U+005B ([);
    //    not U+005D (]); and not U+003A (:); then throw a TypeError.
    const auto code_point = static_cast<unsigned char>(c);
    if (!is_ascii_hex_digit(code_point) && c != '[' && c != ']' && c != ':')
      return fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
    // 2. Append the result of running ASCII lowercase given code point to the end of result.
    result.push_back(static_cast<char>(ascii_lowercase(code_point)));
  }
  // 3. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-port
Result<std::string> canonicalize_a_port(std::string_view port_value,
                                        std::optional<std::string_view> protocol_value) {
  // 1. If portValue is the empty string, return portValue.
  if (port_value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. If protocolValue was given, then set dummyURL's scheme to protocolValue.
  if (protocol_value) UrlParser::set_scheme(dummy_url, std::string(*protocol_value));
  // 4. Let parseResult be the result of running basic URL parser given portValue with dummyURL
  //    as url and port state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(port_value, dummy_url, UrlParser::State::Port))
    return fail("invalid port \"" + std::string(port_value) + "\"");
  // 6. Return dummyURL's port, serialized, or empty string if it is null.
  return dummy_url.port();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-pathname
Result<std::string> canonicalize_a_pathname(std::string_view value) {
  // 1. If value is the empty string, then return value.
  if (value.empty()) return std::string();
  // 2. Let leading slash be true if the first code point in value is U+002F (/) and otherwise
  //    false.
  const bool leading_slash = value.front() == '/';
  // 3. Let modified value be "/-" if leading slash is false and otherwise the empty string.
  std::string modified_value = leading_slash ? "" : "/-";
  // 4. Append value to the end of modified value.
  modified_value += value;
  // 5. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 6. Empty dummyURL's path.
  UrlParser::empty_path(dummy_url);
  // 7. Run basic URL parser given modified value with dummyURL as url and path start state as
  //    state override.
  (void)UrlParser::basic_url_parse(modified_value, dummy_url, UrlParser::State::PathStart);
  // 8. Let result be the result of URL path serializing dummyURL.
  std::string result = dummy_url.pathname();
  // 9. If leading slash is false, then set result to the code point substring from 2 to the end
  //    of the string within result.
  if (!leading_slash) result = result.size() >= 2 ? result.substr(2) : std::string();
  // 10. Return result.
  return result;
}

// https://urlpattern.spec.whatwg.org/#canonicalize-an-opaque-pathname
Result<std::string> canonicalize_an_opaque_pathname(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set dummyURL's path to the empty string.
  UrlParser::set_opaque_path(dummy_url, std::string());
  // 4. Let parseResult be the result of running URL parsing given value with dummyURL as url and
  //    opaque path state as state override.
  // 5. If parseResult is failure, then throw a TypeError.
  if (!UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::OpaquePath))
    return fail("invalid pathname \"" + std::string(value) + "\"");
  // 6. Return the result of URL path serializing dummyURL.
  return dummy_url.pathname();
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-search
Result<std::string> canonicalize_a_search(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  // 3. Set dummyURL's query to the empty string.
  Url dummy_url = create_a_dummy_url().with_query(std::string());
  // 4. Run basic URL parser given value with dummyURL as url and query state as state override.
  (void)UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Query);
  // 5. Return dummyURL's query.
  return dummy_url.query().value_or(std::string());
}

// https://urlpattern.spec.whatwg.org/#canonicalize-a-hash
Result<std::string> canonicalize_a_hash(std::string_view value) {
  // 1. If value is the empty string, return value.
  if (value.empty()) return std::string();
  // 2. Let dummyURL be the result of creating a dummy URL.
  Url dummy_url = create_a_dummy_url();
  // 3. Set dummyURL's fragment to the empty string.
  UrlParser::set_fragment(dummy_url, std::string());
  // 4. Run basic URL parser given value with dummyURL as url and fragment state as state
  //    override.
  (void)UrlParser::basic_url_parse(value, dummy_url, UrlParser::State::Fragment);
  // 5. Return dummyURL's fragment.
  return dummy_url.fragment().value_or(std::string());
}

Result<std::string> canonicalize_a_port_callback(std::string_view value) {
  return canonicalize_a_port(value, std::nullopt);
}

// ---------------------------------------------------------------------------
// URLPatternInit processing: https://urlpattern.spec.whatwg.org/#canon-processing-for-init

enum class InitType { Pattern, Url };

// https://urlpattern.spec.whatwg.org/#process-a-base-url-string
std::string process_a_base_url_string(std::string_view input, InitType type) {
  // 1. Assert: input is not null.
  // 2. If type is not "pattern" return input.
  if (type != InitType::Pattern) return std::string(input);
  // 3. Return the result of escaping a pattern string given input.
  return escape_a_pattern_string(input);
}

// https://urlpattern.spec.whatwg.org/#is-an-absolute-pathname
bool is_an_absolute_pathname(std::string_view input, InitType type) {
  // 1. If input is the empty string, then return false.
  if (input.empty()) return false;
  // 2. If input[0] is U+002F (/), then return true.
  if (input[0] == '/') return true;
  // 3. If type is "url", then return false.
  if (type == InitType::Url) return false;
  // 4. If input's code point length is less than 2, then return false.
  if (input.size() < 2) return false;
  // 5. If input[0] is U+005C (\) and input[1] is U+002F (/), then return true.
  if (input[0] == '\\' && input[1] == '/') return true;
  // 6. If input[0] is U+007B ({) and input[1] is U+002F (/), then return true.
  if (input[0] == '{' && input[1] == '/') return true;
  // 7. Return false.
  return false;
}

// https://urlpattern.spec.whatwg.org/#process-protocol-for-init
Result<std::string> process_protocol_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single trailing U+003A (:) removed, if any.
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.back() == ':') stripped_value.remove_suffix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(stripped_value);
  // 3. Return the result of running canonicalize a protocol given strippedValue.
  return canonicalize_a_protocol(stripped_value);
}

// https://urlpattern.spec.whatwg.org/#process-username-for-init
Result<std::string> process_username_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a username given value.
  return canonicalize_a_username(value);
}

// https://urlpattern.spec.whatwg.org/#process-password-for-init
Result<std::string> process_password_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a password given value.
  return canonicalize_a_password(value);
}

// https://urlpattern.spec.whatwg.org/#process-hostname-for-init
Result<std::string> process_hostname_for_init(std::string_view value, InitType type) {
  // 1. If type is "pattern" then return value.
  if (type == InitType::Pattern) return std::string(value);
  // 2. Return the result of running canonicalize a hostname given value.
  return canonicalize_a_hostname(value);
}

// https://urlpattern.spec.whatwg.org/#process-port-for-init
Result<std::string> process_port_for_init(std::string_view port_value,
                                          std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return portValue.
  if (type == InitType::Pattern) return std::string(port_value);
  // 2. Return the result of running canonicalize a port given portValue and protocolValue.
  return canonicalize_a_port(port_value, protocol_value);
}

// https://urlpattern.spec.whatwg.org/#process-pathname-for-init
Result<std::string> process_pathname_for_init(std::string_view pathname_value,
                                              std::string_view protocol_value, InitType type) {
  // 1. If type is "pattern" then return pathnameValue.
  if (type == InitType::Pattern) return std::string(pathname_value);
  // 2. If protocolValue is a special scheme or the empty string, then return the result of
  //    running canonicalize a pathname given pathnameValue.
  if (is_special_scheme(protocol_value) || protocol_value.empty())
    return canonicalize_a_pathname(pathname_value);
  // 3. Return the result of running canonicalize an opaque pathname given pathnameValue.
  return canonicalize_an_opaque_pathname(pathname_value);
}

// https://urlpattern.spec.whatwg.org/#process-search-for-init
Result<std::string> process_search_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading U+003F (?) removed, if any.
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '?') stripped_value.remove_prefix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(stripped_value);
  // 3. Return the result of running canonicalize a search given strippedValue.
  return canonicalize_a_search(stripped_value);
}

// https://urlpattern.spec.whatwg.org/#process-hash-for-init
Result<std::string> process_hash_for_init(std::string_view value, InitType type) {
  // 1. Let strippedValue be the given value with a single leading U+0023 (#) removed, if any.
  std::string_view stripped_value = value;
  if (!stripped_value.empty() && stripped_value.front() == '#') stripped_value.remove_prefix(1);
  // 2. If type is "pattern" then return strippedValue.
  if (type == InitType::Pattern) return std::string(stripped_value);
  // 3. Return the result of running canonicalize a hash given strippedValue.
  return canonicalize_a_hash(stripped_value);
}

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
// The component arguments are all null (type "pattern") or all the empty string (type "url"),
// so one flag stands for them.
Result<UrlPatternInit> process_a_urlpatterninit(const UrlPatternInit& init, InitType type) {
  // 1. Let result be the result of creating a new URLPatternInit.
  UrlPatternInit result;
  // 2-9. If protocol, username, ... hash is not null, set result[...] to it.
  if (type == InitType::Url) {
    result.protocol = result.username = result.password = result.hostname = result.port =
        result.pathname = result.search = result.hash = std::string();
  }
  // 10. Let baseURL be null.
  std::optional<Url> base_url;
  // 11. If init["baseURL"] exists:
  if (init.base_url) {
    // 1. Set baseURL to the result of running the basic URL parser on init["baseURL"].
    base_url = Url::parse(*init.base_url);
    // 2. If baseURL is failure, then throw a TypeError.
    if (!base_url) return fail("invalid base URL \"" + *init.base_url + "\"");
    // 3. If init["protocol"] does not exist, then set result["protocol"] to the result of
    //    processing a base URL string given baseURL's scheme and type.
    if (!init.protocol) result.protocol = process_a_base_url_string(base_url->scheme(), type);
    // 4. If type is not "pattern" and init contains none of "protocol", "hostname", "port" and
    //    "username", then set result["username"] to the result of processing a base URL string
    //    given baseURL's username and type.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username)
      result.username = process_a_base_url_string(base_url->username(), type);
    // 5. If type is not "pattern" and init contains none of "protocol", "hostname", "port",
    //    "username" and "password", then set result["password"] to the result of processing a
    //    base URL string given baseURL's password and type.
    if (type != InitType::Pattern && !init.protocol && !init.hostname && !init.port &&
        !init.username && !init.password)
      result.password = process_a_base_url_string(base_url->password(), type);
    // 6. If init contains neither "protocol" nor "hostname", then:
    if (!init.protocol && !init.hostname) {
      // 1. Let baseHost be the empty string.
      // 2. If baseURL's host is not null, then set baseHost to its serialization.
      // 3. Set result["hostname"] to the result of processing a base URL string given baseHost
      //    and type.
      result.hostname = process_a_base_url_string(base_url->hostname(), type);
    }
    // 7. If init contains none of "protocol", "hostname", and "port", then:
    if (!init.protocol && !init.hostname && !init.port) {
      // 1. If baseURL's port is null, then set result["port"] to the empty string.
      // 2. Otherwise, set result["port"] to baseURL's port, serialized.
      result.port = base_url->port();
    }
    // 8. If init contains none of "protocol", "hostname", "port", and "pathname", then set
    //    result["pathname"] to the result of processing a base URL string given the result of
    //    URL path serializing baseURL and type.
    if (!init.protocol && !init.hostname && !init.port && !init.pathname)
      result.pathname = process_a_base_url_string(base_url->pathname(), type);
    // 9. If init contains none of "protocol", "hostname", "port", "pathname", and "search",
    //    then:
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      // 1. Let baseQuery be baseURL's query.
      // 2. If baseQuery is null, then set baseQuery to the empty string.
      // 3. Set result["search"] to the result of processing a base URL string given baseQuery
      //    and type.
      result.search = process_a_base_url_string(base_url->query().value_or(std::string()), type);
    }
    // 10. If init contains none of "protocol", "hostname", "port", "pathname", "search", and
    //     "hash", then:
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search &&
        !init.hash) {
      // 1. Let baseFragment be baseURL's fragment.
      // 2. If baseFragment is null, then set baseFragment to the empty string.
      // 3. Set result["hash"] to the result of processing a base URL string given baseFragment
      //    and type.
      result.hash = process_a_base_url_string(base_url->fragment().value_or(std::string()), type);
    }
  }
  // 12. If init["protocol"] exists, then set result["protocol"] to the result of process
  //     protocol for init given init["protocol"] and type.
  if (init.protocol) {
    QEL_TRY_ASSIGN(result.protocol, process_protocol_for_init(*init.protocol, type));
  }
  // 13. If init["username"] exists, then set result["username"] to the result of process
  //     username for init given init["username"] and type.
  if (init.username) {
    QEL_TRY_ASSIGN(result.username, process_username_for_init(*init.username, type));
  }
  // 14. If init["password"] exists, then set result["password"] to the result of process
  //     password for init given init["password"] and type.
  if (init.password) {
    QEL_TRY_ASSIGN(result.password, process_password_for_init(*init.password, type));
  }
  // 15. If init["hostname"] exists, then set result["hostname"] to the result of process
  //     hostname for init given init["hostname"] and type.
  if (init.hostname) {
    QEL_TRY_ASSIGN(result.hostname, process_hostname_for_init(*init.hostname, type));
  }
  // 16. Let resultProtocolString be result["protocol"] if it exists; otherwise the empty string.
  const std::string result_protocol_string = result.protocol.value_or(std::string());
  // 17. If init["port"] exists, then set result["port"] to the result of process port for init
  //     given init["port"], resultProtocolString, and type.
  if (init.port) {
    QEL_TRY_ASSIGN(result.port, process_port_for_init(*init.port, result_protocol_string, type));
  }
  // 18. If init["pathname"] exists:
  if (init.pathname) {
    // 1. Set result["pathname"] to init["pathname"].
    result.pathname = init.pathname;
    // 2. If the following are all true: baseURL is not null; baseURL does not have an opaque
    //    path; and the result of running is an absolute pathname given result["pathname"] and
    //    type is false; then:
    if (base_url && !base_url->has_opaque_path() &&
        !is_an_absolute_pathname(*result.pathname, type)) {
      // 1. Let baseURLPath be the result of running process a base URL string given the result
      //    of URL path serializing baseURL and type.
      const std::string base_url_path = process_a_base_url_string(base_url->pathname(), type);
      // 2. Let slash index be the index of the last U+002F (/) code point found in baseURLPath,
      //    or null if there are no instances of the code point.
      const size_t slash_index = base_url_path.rfind('/');
      // 3. If slash index is not null:
      if (slash_index != std::string::npos) {
        // 1. Let new pathname be the code point substring from 0 to slash index + 1 within
        //    baseURLPath.
        std::string new_pathname = base_url_path.substr(0, slash_index + 1);
        // 2. Append result["pathname"] to the end of new pathname.
        new_pathname += *result.pathname;
        // 3. Set result["pathname"] to new pathname.
        result.pathname = std::move(new_pathname);
      }
    }
    // 3. Set result["pathname"] to the result of process pathname for init given
    //    result["pathname"], resultProtocolString, and type.
    QEL_TRY_ASSIGN(result.pathname,
                   process_pathname_for_init(*result.pathname, result_protocol_string, type));
  }
  // 19. If init["search"] exists then set result["search"] to the result of process search for
  //     init given init["search"] and type.
  if (init.search) {
    QEL_TRY_ASSIGN(result.search, process_search_for_init(*init.search, type));
  }
  // 20. If init["hash"] exists then set result["hash"] to the result of process hash for init
  //     given init["hash"] and type.
  if (init.hash) {
    QEL_TRY_ASSIGN(result.hash, process_hash_for_init(*init.hash, type));
  }
  // 21. Return result.
  return result;
}

// ---------------------------------------------------------------------------
// Constructor string parsing: https://urlpattern.spec.whatwg.org/#constructor-string-parsing

class ConstructorStringParser {
 public:
  enum class State {
    Init,
    Protocol,
    Authority,
    Username,
    Password,
    Hostname,
    Port,
    Pathname,
    Search,
    Hash,
    Done,
  };

  ConstructorStringParser(std::u32string input, TokenList token_list)
      : input_(std::move(input)), token_list_(std::move(token_list)) {}

  Result<UrlPatternInit> parse();

 private:
  std::optional<std::string>& result_component(State state) {
    switch (state) {
      case State::Protocol:
        return result_.protocol;
      case State::Username:
        return result_.username;
      case State::Password:
        return result_.password;
      case State::Hostname:
        return result_.hostname;
      case State::Port:
        return result_.port;
      case State::Pathname:
        return result_.pathname;
      case State::Search:
        return result_.search;
      case State::Hash:
        return result_.hash;
      case State::Init:
      case State::Authority:
      case State::Done:
        break;
    }
    assert(false && "state without a component");
    return result_.hash;
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(State new_state, size_t skip) {
    // 1. If parser's state is not "init", not "authority", and not "done", then set parser's
    //    result[parser's state] to the result of running make a component string given parser.
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done)
      result_component(state_) = make_a_component_string();
    // 2. If parser's state is not "init" and new state is not "done", then:
    if (state_ != State::Init && new_state != State::Done) {
      const bool from_before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                        state_ == State::Username || state_ == State::Password;
      const bool from_before_pathname =
          from_before_hostname || state_ == State::Hostname || state_ == State::Port;
      // 1. If parser's state is "protocol", "authority", "username", or "password"; new state is
      //    "port", "pathname", "search", or "hash"; and parser's result["hostname"] does not
      //    exist, then set parser's result["hostname"] to the empty string.
      if (from_before_hostname &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname)
        result_.hostname = std::string();
      // 2. If parser's state is "protocol", "authority", "username", "password", "hostname", or
      //    "port"; new state is "search" or "hash"; and parser's result["pathname"] does not
      //    exist, then: set it to "/" if parser's protocol matches a special scheme flag is true,
      //    otherwise to the empty string.
      if (from_before_pathname && (new_state == State::Search || new_state == State::Hash) &&
          !result_.pathname)
        result_.pathname = protocol_matches_a_special_scheme_flag_ ? "/" : "";
      // 3. If parser's state is "protocol", "authority", "username", "password", "hostname",
      //    "port", or "pathname"; new state is "hash"; and parser's result["search"] does not
      //    exist, then set parser's result["search"] to the empty string.
      if ((from_before_pathname || state_ == State::Pathname) && new_state == State::Hash &&
          !result_.search)
        result_.search = std::string();
    }
    // 3. Set parser's state to new state.
    state_ = new_state;
    // 4. Increment parser's token index by skip.
    token_index_ += skip;
    // 5. Set parser's component start to parser's token index.
    component_start_ = token_index_;
    // 6. Set parser's token increment to 0.
    token_increment_ = 0;
  }

  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    // 1. Set parser's token index to parser's component start.
    token_index_ = component_start_;
    // 2. Set parser's token increment to 0.
    token_increment_ = 0;
  }

  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set_state(State state) {
    // 1. Run rewind given parser.
    rewind();
    // 2. Set parser's state to state.
    state_ = state;
  }

  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const Token& get_a_safe_token(size_t index) const {
    // 1. If index is less than parser's token list's size, then return parser's token
    //    list[index].
    if (index < token_list_.size()) return token_list_[index];
    // 2. Assert: parser's token list's size is greater than or equal to 1.
    // 3. Let last index be parser's token list's size − 1.
    // 4. Let token be parser's token list[last index].
    // 5. Assert: token's type is "end".
    // 6. Return token.
    assert(!token_list_.empty() && token_list_.back().type == TokenType::End &&
           "token list ends with an end token");
    return token_list_.back();
  }

  // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
  bool is_a_non_special_pattern_char(size_t index, std::string_view value) const {
    // 1. Let token be the result of running get a safe token given parser and index.
    const Token& token = get_a_safe_token(index);
    // 2. If token's value is not value, then return false.
    if (token.value != value) return false;
    // 3. If any of the following are true: token's type is "char"; "escaped-char"; or
    //    "invalid-char"; then return true.
    // 4. Return false.
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }

  // https://urlpattern.spec.whatwg.org/#is-a-protocol-suffix
  bool is_a_protocol_suffix() const { return is_a_non_special_pattern_char(token_index_, ":"); }

  // https://urlpattern.spec.whatwg.org/#next-is-authority-slashes
  bool next_is_authority_slashes() const {
    // 1. If the result of running is a non-special pattern char given parser, parser's token
    //    index + 1, and "/" is false, then return false.
    if (!is_a_non_special_pattern_char(token_index_ + 1, "/")) return false;
    // 2. If the result of running is a non-special pattern char given parser, parser's token
    //    index + 2, and "/" is false, then return false.
    if (!is_a_non_special_pattern_char(token_index_ + 2, "/")) return false;
    // 3. Return true.
    return true;
  }

  // https://urlpattern.spec.whatwg.org/#is-an-identity-terminator
  bool is_an_identity_terminator() const {
    return is_a_non_special_pattern_char(token_index_, "@");
  }
  // https://urlpattern.spec.whatwg.org/#is-a-password-prefix
  bool is_a_password_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#is-a-port-prefix
  bool is_a_port_prefix() const { return is_a_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#is-a-pathname-start
  bool is_a_pathname_start() const { return is_a_non_special_pattern_char(token_index_, "/"); }

  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_a_search_prefix() const {
    // 1. If result of running is a non-special pattern char given parser, parser's token index
    //    and "?" is true, then return true.
    if (is_a_non_special_pattern_char(token_index_, "?")) return true;
    // 2. If parser's token list[parser's token index]'s value is not "?", then return false.
    if (token_list_[token_index_].value != "?") return false;
    // 3. Let previous index be parser's token index − 1.
    // 4. If previous index is less than 0, then return true.
    if (token_index_ == 0) return true;
    // 5. Let previous token be the result of running get a safe token given parser and previous
    //    index.
    const Token& previous_token = get_a_safe_token(token_index_ - 1);
    // 6. If any of the following are true, then return false: previous token's type is "name",
    //    "regexp", "close", or "asterisk".
    if (previous_token.type == TokenType::Name || previous_token.type == TokenType::Regexp ||
        previous_token.type == TokenType::Close || previous_token.type == TokenType::Asterisk)
      return false;
    // 7. Return true.
    return true;
  }

  // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
  bool is_a_hash_prefix() const { return is_a_non_special_pattern_char(token_index_, "#"); }

  // https://urlpattern.spec.whatwg.org/#is-a-group-open
  bool is_a_group_open() const { return token_list_[token_index_].type == TokenType::Open; }
  // https://urlpattern.spec.whatwg.org/#is-a-group-close
  bool is_a_group_close() const { return token_list_[token_index_].type == TokenType::Close; }
  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-open
  bool is_an_ipv6_open() const { return is_a_non_special_pattern_char(token_index_, "["); }
  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-close
  bool is_an_ipv6_close() const { return is_a_non_special_pattern_char(token_index_, "]"); }

  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::string make_a_component_string() const {
    // 1. Assert: parser's token index is less than parser's token list's size.
    assert(token_index_ < token_list_.size() && "component string past the end token");
    // 2. Let token be parser's token list[parser's token index].
    const Token& token = token_list_[token_index_];
    // 3. Let component start token be the result of running get a safe token given parser and
    //    parser's component start.
    const Token& component_start_token = get_a_safe_token(component_start_);
    // 4. Let component start input index be component start token's index.
    const size_t component_start_input_index = component_start_token.index;
    // 5. Let end index be token's index.
    const size_t end_index = token.index;
    // 6. Return the code point substring from component start input index to end index within
    //    parser's input.
    return utf8_encode(std::u32string_view(input_).substr(component_start_input_index,
                                                          end_index - component_start_input_index));
  }

  // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
  Status compute_protocol_matches_a_special_scheme_flag() {
    // 1. Let protocol string be the result of running make a component string given parser.
    const std::string protocol_string = make_a_component_string();
    // 2. Let protocol component be the result of compiling a component given protocol string,
    //    canonicalize a protocol, and default options.
    QEL_TRY_ASSIGN(
        const Component protocol_component,
        compile_a_component(protocol_string, canonicalize_a_protocol, default_options()));
    // 3. If the result of running protocol component matches a special scheme given protocol
    //    component is true, then set parser's protocol matches a special scheme flag to true.
    if (protocol_component_matches_a_special_scheme(protocol_component))
      protocol_matches_a_special_scheme_flag_ = true;
    return ok();
  }

  std::u32string input_;
  TokenList token_list_;
  UrlPatternInit result_;
  size_t component_start_ = 0;
  size_t token_index_ = 0;
  size_t token_increment_ = 1;
  size_t group_depth_ = 0;
  int hostname_ipv6_bracket_depth_ = 0;
  bool protocol_matches_a_special_scheme_flag_ = false;
  State state_ = State::Init;
};

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
Result<UrlPatternInit> ConstructorStringParser::parse() {
  // 2. While parser's token index is less than parser's token list size:
  while (token_index_ < token_list_.size()) {
    // 1. Set parser's token increment to 1.
    token_increment_ = 1;
    // 2. If parser's token list[parser's token index]'s type is "end" then:
    if (token_list_[token_index_].type == TokenType::End) {
      // 1. If parser's state is "init":
      if (state_ == State::Init) {
        // 1. Run rewind given parser.
        rewind();
        if (is_a_hash_prefix()) {
          // 2. If the result of running is a hash prefix given parser is true, then run change
          //    state given parser, "hash" and 1.
          change_state(State::Hash, 1);
        } else if (is_a_search_prefix()) {
          // 3. Otherwise if the result of running is a search prefix given parser is true: run
          //    change state given parser, "search" and 1.
          change_state(State::Search, 1);
        } else {
          // 4. Otherwise: run change state given parser, "pathname" and 0.
          change_state(State::Pathname, 0);
        }
        // 5. Increment parser's token index by parser's token increment.
        token_index_ += token_increment_;
        // 6. Continue.
        continue;
      }
      // 2. If parser's state is "authority":
      if (state_ == State::Authority) {
        // 1. Run rewind and set state given parser, and "hostname".
        rewind_and_set_state(State::Hostname);
        // 2. Increment parser's token index by parser's token increment.
        token_index_ += token_increment_;
        // 3. Continue.
        continue;
      }
      // 3. Run change state given parser, "done" and 0.
      change_state(State::Done, 0);
      // 4. Break.
      break;
    }
    // 3. If the result of running is a group open given parser is true:
    if (is_a_group_open()) {
      // 1. Increment parser's group depth by 1.
      ++group_depth_;
      // 2. Increment parser's token index by parser's token increment.
      token_index_ += token_increment_;
      // 3. Continue.
      continue;
    }
    // 4. If parser's group depth is greater than 0:
    if (group_depth_ > 0) {
      if (is_a_group_close()) {
        // 1. If the result of running is a group close given parser is true, then decrement
        //    parser's group depth by 1.
        --group_depth_;
      } else {
        // 2. Otherwise: increment parser's token index by parser's token increment; continue.
        token_index_ += token_increment_;
        continue;
      }
    }
    // 5. Switch on parser's state and run the associated steps:
    switch (state_) {
      case State::Init:
        // 1. If the result of running is a protocol suffix given parser is true: run rewind and
        //    set state given parser and "protocol".
        if (is_a_protocol_suffix()) rewind_and_set_state(State::Protocol);
        break;
      case State::Protocol:
        // 1. If the result of running is a protocol suffix given parser is true:
        if (is_a_protocol_suffix()) {
          // 1. Run compute protocol matches a special scheme flag given parser.
          QEL_TRY(compute_protocol_matches_a_special_scheme_flag());
          // 2. Let next state be "pathname".
          State next_state = State::Pathname;
          // 3. Let skip be 1.
          size_t skip = 1;
          if (next_is_authority_slashes()) {
            // 4. If the result of running next is authority slashes given parser is true: set
            //    next state to "authority"; set skip to 3.
            next_state = State::Authority;
            skip = 3;
          } else if (protocol_matches_a_special_scheme_flag_) {
            // 5. Otherwise if parser's protocol matches a special scheme flag is true, then set
            //    next state to "authority".
            next_state = State::Authority;
          }
          // 6. Run change state given parser, next state, and skip.
          change_state(next_state, skip);
        }
        break;
      case State::Authority:
        if (is_an_identity_terminator()) {
          // 1. If the result of running is an identity terminator given parser is true, then run
          //    rewind and set state given parser and "username".
          rewind_and_set_state(State::Username);
        } else if (is_a_pathname_start() || is_a_search_prefix() || is_a_hash_prefix()) {
          // 2. Otherwise if any of the following are true: is a pathname start; is a search
          //    prefix; or is a hash prefix; then run rewind and set state given parser and
          //    "hostname".
          rewind_and_set_state(State::Hostname);
        }
        break;
      case State::Username:
        if (is_a_password_prefix()) {
          // 1. If the result of running is a password prefix given parser is true, then run change
          //    state given parser, "password", and 1.
          change_state(State::Password, 1);
        } else if (is_an_identity_terminator()) {
          // 2. Otherwise if the result of running is an identity terminator given parser is true,
          //    then run change state given parser, "hostname", and 1.
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        // 1. If the result of running is an identity terminator given parser is true, then run
        //    change state given parser, "hostname", and 1.
        if (is_an_identity_terminator()) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        if (is_an_ipv6_open()) {
          // 1. If the result of running is an IPv6 open given parser is true, then increment
          //    parser's hostname IPv6 bracket depth by 1.
          ++hostname_ipv6_bracket_depth_;
        } else if (is_an_ipv6_close()) {
          // 2. Otherwise if the result of running is an IPv6 close given parser is true, then
          //    decrement parser's hostname IPv6 bracket depth by 1.
          --hostname_ipv6_bracket_depth_;
        } else if (is_a_port_prefix() && hostname_ipv6_bracket_depth_ == 0) {
          // 3. Otherwise if the result of running is a port prefix given parser is true and
          //    parser's hostname IPv6 bracket depth is zero, then run change state given parser,
          //    "port", and 1.
          change_state(State::Port, 1);
        } else if (is_a_pathname_start()) {
          // 4. Otherwise if is a pathname start: change state given parser, "pathname", and 0.
          change_state(State::Pathname, 0);
        } else if (is_a_search_prefix()) {
          // 5. Otherwise if is a search prefix: change state given parser, "search", and 1.
          change_state(State::Search, 1);
        } else if (is_a_hash_prefix()) {
          // 6. Otherwise if is a hash prefix: change state given parser, "hash", and 1.
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_a_pathname_start()) {
          // 1. If is a pathname start: change state given parser, "pathname", and 0.
          change_state(State::Pathname, 0);
        } else if (is_a_search_prefix()) {
          // 2. Otherwise if is a search prefix: change state given parser, "search", and 1.
          change_state(State::Search, 1);
        } else if (is_a_hash_prefix()) {
          // 3. Otherwise if is a hash prefix: change state given parser, "hash", and 1.
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_a_search_prefix()) {
          // 1. If is a search prefix: change state given parser, "search", and 1.
          change_state(State::Search, 1);
        } else if (is_a_hash_prefix()) {
          // 2. Otherwise if is a hash prefix: change state given parser, "hash", and 1.
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        // 1. If is a hash prefix: change state given parser, "hash", and 1.
        if (is_a_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
        // 1. Do nothing.
        break;
      case State::Done:
        // 1. Assert: This step is never reached.
        assert(false && "constructor string parser ran in the done state");
        break;
    }
    // 6. Increment parser's token index by parser's token increment.
    token_index_ += token_increment_;
  }
  // 3. If parser's result contains "hostname" and not "port", then set parser's result["port"]
  //    to the empty string.
  if (result_.hostname && !result_.port) result_.port = std::string();
  // 4. Return parser's result.
  return result_;
}

// The component strings that a match runs against.
struct MatchComponents {
  std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// https://urlpattern.spec.whatwg.org/#url-pattern-match, from step 19 on: the regular
// expressions against the component strings.
std::optional<UrlPatternResult> match_components(const UrlPattern::Impl& url_pattern,
                                                 MatchComponents components,
                                                 std::vector<UrlPatternInput> inputs) {
  struct Run {
    const Component& component;
    std::string& input;
    UrlPatternComponentResult UrlPatternResult::*result;
  };
  const Run runs[] = {
      {url_pattern.protocol_component, components.protocol, &UrlPatternResult::protocol},
      {url_pattern.username_component, components.username, &UrlPatternResult::username},
      {url_pattern.password_component, components.password, &UrlPatternResult::password},
      {url_pattern.hostname_component, components.hostname, &UrlPatternResult::hostname},
      {url_pattern.port_component, components.port, &UrlPatternResult::port},
      {url_pattern.pathname_component, components.pathname, &UrlPatternResult::pathname},
      {url_pattern.search_component, components.search, &UrlPatternResult::search},
      {url_pattern.hash_component, components.hash, &UrlPatternResult::hash},
  };
  // 19-26. Let protocolExecResult ... hashExecResult be RegExpBuiltinExec(component's regular
  //        expression, component string).
  std::vector<std::vector<std::optional<std::string>>> exec_results;
  exec_results.reserve(std::size(runs));
  for (const Run& run : runs) {
    auto exec_result = run.component.exec(run.input);
    // 27. If any of them are null then return null.
    if (!exec_result) return std::nullopt;
    exec_results.push_back(std::move(*exec_result));
  }
  // 28. Let result be a new URLPatternResult.
  UrlPatternResult result;
  // 29. Set result["inputs"] to inputs.
  result.inputs = std::move(inputs);
  // 30-37. Set result[component] to the result of creating a component match result given the
  //        component, its string, and its exec result.
  for (size_t i = 0; i < std::size(runs); ++i) {
    result.*(runs[i].result) = create_a_component_match_result(
        runs[i].component, std::move(runs[i].input), exec_results[i]);
  }
  // 38. Return result.
  return result;
}

MatchComponents components_of(const Url& url) {
  // 13.3-10. Set protocol to url's scheme, username to url's username, ... hash to url's
  //          fragment or the empty string if the value is null.
  return {url.scheme(),
          url.username(),
          url.password(),
          url.hostname(),
          url.port(),
          url.pathname(),
          url.query().value_or(std::string()),
          url.fragment().value_or(std::string())};
}

// https://urlpattern.spec.whatwg.org/#url-pattern-match for a URLPatternInput.
Result<std::optional<UrlPatternResult>> match(const UrlPattern::Impl& url_pattern,
                                              const UrlPatternInput& input,
                                              const std::optional<std::string>& base_url_string) {
  // 1-8. Let protocol, username, ... hash be the empty string.
  MatchComponents components;
  // 9. Let inputs be an empty list.
  std::vector<UrlPatternInput> inputs;
  // 11. Otherwise, append input to inputs.
  inputs.push_back(input);
  // 12. If input is a URLPatternInit then:
  if (const auto* init = std::get_if<UrlPatternInit>(&input)) {
    // 1. If baseURLString was given, throw a TypeError.
    if (base_url_string) return fail("a base URL is not allowed with a URLPatternInit input");
    // 2. Let applyResult be the result of process a URLPatternInit given input, "url", protocol,
    //    username, password, hostname, port, pathname, search, and hash. If this throws an
    //    exception, catch it, and return null.
    auto apply_result = process_a_urlpatterninit(*init, InitType::Url);
    if (!apply_result) return std::optional<UrlPatternResult>();
    // 3-10. Set protocol ... hash to applyResult[...].
    components = {apply_result->protocol.value_or(std::string()),
                  apply_result->username.value_or(std::string()),
                  apply_result->password.value_or(std::string()),
                  apply_result->hostname.value_or(std::string()),
                  apply_result->port.value_or(std::string()),
                  apply_result->pathname.value_or(std::string()),
                  apply_result->search.value_or(std::string()),
                  apply_result->hash.value_or(std::string())};
  } else {
    // 13. Otherwise:
    // 1. Let url be input.
    // 2. If input is a USVString:
    const std::string& input_string = std::get<std::string>(input);
    // 1. Let baseURL be null.
    std::optional<Url> base_url;
    // 2. If baseURLString was given, then:
    if (base_url_string) {
      // 1. Set baseURL to the result of running the basic URL parser on baseURLString.
      base_url = Url::parse(*base_url_string);
      // 2. If baseURL is failure, return null.
      if (!base_url) return std::optional<UrlPatternResult>();
      // 3. Append baseURLString to inputs.
      inputs.emplace_back(*base_url_string);
    }
    // 3. Set url to the result of running the basic URL parser on input with baseURL.
    auto url = Url::parse(input_string, base_url ? &*base_url : nullptr);
    // 4. If url is failure, return null.
    if (!url) return std::optional<UrlPatternResult>();
    // 3-10. Set protocol ... hash from url.
    components = components_of(*url);
  }
  return match_components(url_pattern, std::move(components), std::move(inputs));
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#url-pattern-create
Result<UrlPattern> UrlPattern::create(const UrlPatternInput& input,
                                      std::optional<std::string> base_url,
                                      UrlPatternOptions options) {
  // 1. Let init be null.
  UrlPatternInit init;
  if (const auto* input_string = std::get_if<std::string>(&input)) {
    // 2. If input is a scalar value string then:
    // 1. Set init to the result of running parse a constructor string given input.
    QEL_TRY_ASSIGN(init, parse_constructor_string(*input_string));
    // 2. If baseURL is null and init["protocol"] does not exist, then throw a TypeError.
    if (!base_url && !init.protocol)
      return fail("a relative pattern \"" + *input_string + "\" needs a base URL");
    // 3. If baseURL is not null, set init["baseURL"] to baseURL.
    if (base_url) init.base_url = base_url;
  } else {
    // 3. Otherwise:
    // 1. Assert: input is a URLPatternInit.
    // 2. If baseURL is not null, then throw a TypeError.
    if (base_url) return fail("a base URL is not allowed with a URLPatternInit input");
    // 3. Set init to input.
    init = std::get<UrlPatternInit>(input);
  }
  // 4. Let processedInit be the result of process a URLPatternInit given init, "pattern", null,
  //    null, null, null, null, null, null, and null.
  QEL_TRY_ASSIGN(UrlPatternInit processed_init, process_a_urlpatterninit(init, InitType::Pattern));
  // 5. For each componentName of « "protocol", "username", "password", "hostname", "port",
  //    "pathname", "search", "hash" »: if processedInit[componentName] does not exist, then set
  //    processedInit[componentName] to "*".
  for (auto* component : {&processed_init.protocol, &processed_init.username,
                          &processed_init.password, &processed_init.hostname, &processed_init.port,
                          &processed_init.pathname, &processed_init.search, &processed_init.hash}) {
    if (!*component) *component = "*";
  }
  // 6. If processedInit["protocol"] is a special scheme and processedInit["port"] is a string
  //    which represents its corresponding default port in radix-10 using ASCII digits then set
  //    processedInit["port"] to the empty string.
  if (is_special_scheme(*processed_init.protocol)) {
    const auto port = default_port(*processed_init.protocol);
    if (port && *processed_init.port == std::to_string(*port)) processed_init.port = std::string();
  }
  // 7. Let urlPattern be a new URL pattern.
  auto url_pattern = std::make_shared<Impl>();
  // 8. Set urlPattern's protocol component to the result of compiling a component given
  //    processedInit["protocol"], canonicalize a protocol, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->protocol_component,
      compile_a_component(*processed_init.protocol, canonicalize_a_protocol, default_options()));
  // 9. Set urlPattern's username component ... canonicalize a username, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->username_component,
      compile_a_component(*processed_init.username, canonicalize_a_username, default_options()));
  // 10. Set urlPattern's password component ... canonicalize a password, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->password_component,
      compile_a_component(*processed_init.password, canonicalize_a_password, default_options()));
  if (hostname_pattern_is_an_ipv6_address(*processed_init.hostname)) {
    // 11. If the result running hostname pattern is an IPv6 address given
    //     processedInit["hostname"] is true, then set urlPattern's hostname component to the
    //     result of compiling a component given processedInit["hostname"], canonicalize an IPv6
    //     hostname, and hostname options.
    QEL_TRY_ASSIGN(url_pattern->hostname_component,
                   compile_a_component(*processed_init.hostname, canonicalize_an_ipv6_hostname,
                                       hostname_options()));
  } else {
    // 12. Otherwise, ... canonicalize a hostname, and hostname options.
    QEL_TRY_ASSIGN(
        url_pattern->hostname_component,
        compile_a_component(*processed_init.hostname, canonicalize_a_hostname, hostname_options()));
  }
  // 13. Set urlPattern's port component ... canonicalize a port, and default options.
  QEL_TRY_ASSIGN(
      url_pattern->port_component,
      compile_a_component(*processed_init.port, canonicalize_a_port_callback, default_options()));
  // 14. Let compileOptions be a copy of the default options with the ignore case property set to
  //     options["ignoreCase"].
  const IgnoreCase ignore_case = options.ignore_case ? IgnoreCase::Yes : IgnoreCase::No;
  Options compile_options = default_options();
  compile_options.ignore_case = ignore_case;
  if (protocol_component_matches_a_special_scheme(url_pattern->protocol_component)) {
    // 15. If the result of running protocol component matches a special scheme given
    //     urlPattern's protocol component is true, then:
    // 1. Let pathCompileOptions be copy of the pathname options with the ignore case property
    //    set to options["ignoreCase"].
    Options path_compile_options = pathname_options();
    path_compile_options.ignore_case = ignore_case;
    // 2. Set urlPattern's pathname component to the result of compiling a component given
    //    processedInit["pathname"], canonicalize a pathname, and pathCompileOptions.
    QEL_TRY_ASSIGN(url_pattern->pathname_component,
                   compile_a_component(*processed_init.pathname, canonicalize_a_pathname,
                                       path_compile_options));
  } else {
    // 16. Otherwise set urlPattern's pathname component to the result of compiling a component
    //     given processedInit["pathname"], canonicalize an opaque pathname, and compileOptions.
    QEL_TRY_ASSIGN(url_pattern->pathname_component,
                   compile_a_component(*processed_init.pathname, canonicalize_an_opaque_pathname,
                                       compile_options));
  }
  // 17. Set urlPattern's search component ... canonicalize a search, and compileOptions.
  QEL_TRY_ASSIGN(
      url_pattern->search_component,
      compile_a_component(*processed_init.search, canonicalize_a_search, compile_options));
  // 18. Set urlPattern's hash component ... canonicalize a hash, and compileOptions.
  QEL_TRY_ASSIGN(url_pattern->hash_component,
                 compile_a_component(*processed_init.hash, canonicalize_a_hash, compile_options));
  // 19. Return urlPattern.
  UrlPattern pattern;
  pattern.impl_ = std::move(url_pattern);
  return pattern;
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-test
Result<bool> UrlPattern::test(const UrlPatternInput& input,
                              std::optional<std::string> base_url) const {
  // 1. Let result be the result of match given this's associated URL pattern, input, and baseURL
  //    if given.
  QEL_TRY_ASSIGN(const auto result, match(*impl_, input, base_url));
  // 2. If result is null, return false.
  // 3. Return true.
  return result.has_value();
}

bool UrlPattern::test(const Url& url) const {
  // 10. If input is a URL, then append the serialization of input to inputs.
  return match_components(*impl_, components_of(url), {url.href()}).has_value();
}

// https://urlpattern.spec.whatwg.org/#dom-urlpattern-exec
Result<std::optional<UrlPatternResult>> UrlPattern::exec(
    const UrlPatternInput& input, std::optional<std::string> base_url) const {
  // 1. Return the result of match given this's associated URL pattern, input, and baseURL if
  //    given.
  return match(*impl_, input, base_url);
}

const std::string& UrlPattern::protocol() const {
  return impl_->protocol_component.pattern_string;
}
const std::string& UrlPattern::username() const {
  return impl_->username_component.pattern_string;
}
const std::string& UrlPattern::password() const {
  return impl_->password_component.pattern_string;
}
const std::string& UrlPattern::hostname() const {
  return impl_->hostname_component.pattern_string;
}
const std::string& UrlPattern::port() const {
  return impl_->port_component.pattern_string;
}
const std::string& UrlPattern::pathname() const {
  return impl_->pathname_component.pattern_string;
}
const std::string& UrlPattern::search() const {
  return impl_->search_component.pattern_string;
}
const std::string& UrlPattern::hash() const {
  return impl_->hash_component.pattern_string;
}

// https://urlpattern.spec.whatwg.org/#url-pattern-has-regexp-groups
bool UrlPattern::has_regexp_groups() const {
  // 1-8. If any component's has regexp groups is true, then return true.
  // 9. Return false.
  for (const Component* component :
       {&impl_->protocol_component, &impl_->username_component, &impl_->password_component,
        &impl_->hostname_component, &impl_->port_component, &impl_->pathname_component,
        &impl_->search_component, &impl_->hash_component}) {
    if (component->has_regexp_groups) return true;
  }
  return false;
}

// https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  // 1. Let parser be a new constructor string parser whose input is input and token list is the
  //    result of running tokenize given input and "lenient".
  QEL_TRY_ASSIGN(TokenList token_list, tokenize(input, TokenizePolicy::Lenient));
  ConstructorStringParser parser(utf8_decode_without_bom(input), std::move(token_list));
  return parser.parse();
}

}  // namespace qel::web
