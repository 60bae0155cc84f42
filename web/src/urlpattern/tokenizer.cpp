// The URL Pattern tokenizer: https://urlpattern.spec.whatwg.org/#tokenizing

#include "urlpattern/tokenizer.h"

#include <unicode/uchar.h>

#include <cassert>

#include "unicode.h"

namespace qel::web::urlpattern {

using namespace unicode;

// https://urlpattern.spec.whatwg.org/#is-a-valid-name-code-point
bool is_a_valid_name_code_point(char32_t code_point, bool first) {
  // In ASCII, IdentifierStart is the letters and IdentifierPart adds the digits and "_": no
  // need to ask ICU's property tables.
  if (code_point < 0x80) {
    return code_point == '$' || code_point == '_' || is_ascii_alpha(code_point) ||
           (!first && is_ascii_digit(code_point));
  }
  // 1. If first is true return the result of checking if code point is contained in the
  //    IdentifierStart set of code points.
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_START);
  // 2. Otherwise return the result of checking if code point is contained in the IdentifierPart
  //    set of code points.
  return code_point == 0x200C || code_point == 0x200D ||
         u_hasBinaryProperty(static_cast<UChar32>(code_point), UCHAR_ID_CONTINUE);
}

namespace {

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

}  // namespace

Result<TokenList> tokenize(std::string_view input, TokenizePolicy policy) {
  const std::u32string code_points = utf8_decode_without_bom(input);
  return Tokenizer(code_points, policy).tokenize();
}

}  // namespace qel::web::urlpattern
