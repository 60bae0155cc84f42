/*
 * Translates ECMAScript regular expression sources into ICU's syntax and runs them through ICU.
 * `create` translates the source, then compiles it into a shared `RegexPattern`. `exec` and `test`
 * each build a fresh matcher over the UTF-8 input, so one compiled pattern can serve several
 * calls. Every match is bounded by the same time limit.
 */
#include "regexp.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstring>

namespace qel::web {

namespace {

// ECMAScript's \s: WhiteSpace and LineTerminator.
constexpr const char* kWhiteSpaceSet =
    "\\t\\n\\x{B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";
// ECMAScript's "." without the "s" flag: anything but a LineTerminator.
constexpr const char* kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

// `strchr` also finds the string's terminating NUL, so a NUL character must be excluded before the
// lookup.
bool is_syntax_character(char c) {
  return c != '\0' && std::strchr("^$\\.*+?()[]{}|/", c);
}
// Inside a "v"-flag class: the class set syntax characters and reserved punctuators.
bool is_class_escapable(char c) {
  return is_syntax_character(c) || (c != '\0' && std::strchr("-&!#%,:;<=>@`~", c));
}
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A match that runs longer than this many of ICU's match steps (about a tenth of a second) is
// abandoned and counts as no match, so a pattern that backtracks exponentially cannot stall the
// caller's thread.
constexpr int32_t kMatchTimeLimit = 1000;

// This is the deleter for `unique_ptr`, so the UText opened over the input is closed on every
// return path, including early failures.
struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

// This is a single pass over the source bytes. `class_depth` counts open `[` so each escape knows
// whether it sits inside a class; `in_class` is taken before `c` is handled. For example, `\d+$`
// becomes `[0-9]+\z`.
Result<std::string> translate_ecmascript_regexp(std::string_view source) {
  std::string out;
  int class_depth = 0;
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    const bool in_class = class_depth > 0;
    if (c == '\\') {
      if (i + 1 >= source.size()) return fail("\\ at end of pattern");
      const char e = source[++i];
      switch (e) {
        case 'd':
          // Inside a class the expansion is a bare range list that merges into the enclosing set.
          // Outside a class it gets its own brackets. The negated forms are always bracketed.
          out += in_class ? "0-9" : "[0-9]";
          continue;
        case 'D':
          out += "[^0-9]";
          continue;
        case 'w':
          out += in_class ? "A-Za-z0-9_" : "[A-Za-z0-9_]";
          continue;
        case 'W':
          out += "[^A-Za-z0-9_]";
          continue;
        case 's':
          out += in_class ? std::string(kWhiteSpaceSet) : "[" + std::string(kWhiteSpaceSet) + "]";
          continue;
        case 'S':
          out += "[^" + std::string(kWhiteSpaceSet) + "]";
          continue;
        case 'v':
          out += "\\x{B}";
          continue;
        case 'b':
          // Inside a class, `\b` means U+0008 backspace, not a word boundary.
          out += in_class ? "\\x{8}" : "\\b";
          continue;
        case 'u':
          if (i + 1 < source.size() && source[i + 1] == '{') {
            const size_t close = source.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) return fail("invalid \\u{...}");
            for (size_t k = i + 2; k < close; ++k) {
              if (!is_hex(source[k])) return fail("invalid \\u{...}");
            }
            out += "\\x{" + std::string(source.substr(i + 2, close - i - 2)) + "}";
            i = close;
            continue;
          }
          if (i + 4 >= source.size() || !is_hex(source[i + 1]) || !is_hex(source[i + 2]) ||
              !is_hex(source[i + 3]) || !is_hex(source[i + 4]))
            return fail("invalid Unicode escape");
          out += "\\x{" + std::string(source.substr(i + 1, 4)) + "}";
          i += 4;
          continue;
        case '0':
          // `\0` followed by another digit is rejected; on its own it stands for NUL.
          if (i + 1 < source.size() && source[i + 1] >= '0' && source[i + 1] <= '9')
            return fail("invalid decimal escape");
          out += "\\x{0}";
          continue;
        case 'q':
          // A class string disjunction: ICU's sets hold no strings.
          return fail("\\q{...} cannot be expressed by the regular expression engine");
        case 'B':
        case 't':
        case 'n':
        case 'f':
        case 'r':
        case 'c':
        case 'x':
        case 'p':
        case 'P':
        case 'k':
          // These escapes are passed to ICU unchanged.
          out.push_back('\\');
          out.push_back(e);
          continue;
        default:
          // Outside a class, `\1` to `\9` are back-references and are copied as they are.
          if (e >= '1' && e <= '9' && !in_class) {
            out.push_back('\\');
            out.push_back(e);
            continue;
          }
          // An identity escape is allowed only for a syntax character, or inside a class for a
          // class-escapable one. Anything else, such as `\a`, is an error.
          if (in_class ? is_class_escapable(e) : is_syntax_character(e)) {
            out.push_back('\\');
            out.push_back(e);
            continue;
          }
          return fail(std::string("invalid escape \\") + e);
      }
    }
    if (c == '[') {
      // "[^]" matches any code point and "[]" none; ICU reads neither.
      if (source.substr(i, 3) == "[^]") {
        out += "[\\x{0}-\\x{10FFFF}]";
        i += 2;
        continue;
      }
      if (source.substr(i, 2) == "[]") {
        out += "[^\\x{0}-\\x{10FFFF}]";
        i += 1;
        continue;
      }
      // Nested classes deepen the count. A `]` outside any class is copied as a literal.
      ++class_depth;
      out.push_back(c);
      continue;
    }
    if (c == ']' && in_class) {
      --class_depth;
      out.push_back(c);
      continue;
    }
    if (!in_class && c == '.') {
      out += kDot;
      continue;
    }
    // ICU's "$" also matches before a final line terminator; ECMAScript's only at the end.
    if (!in_class && c == '$') {
      out += "\\z";
      continue;
    }
    out.push_back(c);
  }
  if (class_depth != 0) return fail("unterminated character class");
  return out;
}

// `UREGEX_ERROR_ON_UNKNOWN_ESCAPES` makes ICU reject escapes it does not know instead of reading
// them as literals. On failure the message carries ICU's error name.
Result<RegExp> RegExp::create(std::string_view source, IgnoreCase ignore_case) {
  QEL_TRY_ASSIGN(const std::string translated, translate_ecmascript_regexp(source));
  uint32_t flags = UREGEX_ERROR_ON_UNKNOWN_ESCAPES;
  if (ignore_case == IgnoreCase::Yes) flags |= UREGEX_CASE_INSENSITIVE;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(translated), flags, parse_error, status));
  if (U_FAILURE(status) || !pattern)
    return fail(std::string("invalid regular expression: ") + u_errorName(status));
  RegExp regexp;
  regexp.pattern_ = std::move(pattern);
  return regexp;
}

// `find(0)` searches from the start of the input, and groups are read from 1 to `groupCount`. A
// timeout or any ICU failure yields nullopt, the same as no match.
std::optional<std::vector<std::optional<std::string>>> RegExp::exec(std::string_view input) const {
  UErrorCode status = U_ZERO_ERROR;
  // Matching reads the UTF-8 text in place; group offsets are byte offsets.
  std::unique_ptr<UText, UTextCloser> text(
      utext_openUTF8(nullptr, input.data(), static_cast<int64_t>(input.size()), &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  matcher->reset(text.get());
  // The limit must be set before `find`. Exceeding it sets a failure status, which the check below
  // turns into no match.
  matcher->setTimeLimit(kMatchTimeLimit, status);
  if (!matcher->find(0, status) || U_FAILURE(status)) return std::nullopt;
  std::vector<std::optional<std::string>> captures;
  const int32_t group_count = matcher->groupCount();
  captures.reserve(static_cast<size_t>(group_count));
  for (int32_t group = 1; group <= group_count; ++group) {
    const int64_t start = matcher->start64(group, status);
    const int64_t end = matcher->end64(group, status);
    // A group that did not take part reports start -1. The status is reset so the remaining groups
    // are still read.
    if (U_FAILURE(status) || start < 0 || end < start) {
      captures.emplace_back();
      status = U_ZERO_ERROR;
      continue;
    }
    captures.emplace_back(
        std::string(input.substr(static_cast<size_t>(start), static_cast<size_t>(end - start))));
  }
  return captures;
}

// This follows the same steps as `exec` but collects no captures.
bool RegExp::test(std::string_view input) const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> text(
      utext_openUTF8(nullptr, input.data(), static_cast<int64_t>(input.size()), &status));
  if (U_FAILURE(status)) return false;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(status));
  if (U_FAILURE(status) || !matcher) return false;
  matcher->reset(text.get());
  matcher->setTimeLimit(kMatchTimeLimit, status);
  return matcher->find(0, status) && U_SUCCESS(status);
}

}  // namespace qel::web
