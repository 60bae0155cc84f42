// The pattern parser, and the regular expression and pattern string it generates.
// https://urlpattern.spec.whatwg.org/#parsing-patterns

#include "urlpattern/pattern_parser.h"

#include <cassert>

#include "unicode.h"
#include "urlpattern/tokenizer.h"

namespace qel::web::urlpattern {

using namespace unicode;

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<PartList> parse_a_pattern_string(std::string_view input, const Options& options,
                                        const EncodingCallback& encoding_callback) {
  // 1. Let parser be a new pattern parser whose encoding callback is encoding callback and
  //    segment wildcard regexp is the result of running generate a segment wildcard regexp given
  //    options.
  PatternParser parser(encoding_callback, generate_a_segment_wildcard_regexp(options));
  return parser.parse(input, options);
}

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

}  // namespace qel::web::urlpattern
