// Parts, options and the pattern parser: https://urlpattern.spec.whatwg.org/#parsing-patterns
// Private to qel_web.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "regexp.h"

namespace qel::web::urlpattern {

// https://urlpattern.spec.whatwg.org/#parts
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
inline Options default_options() {
  return {"", "", IgnoreCase::No};
}
// https://urlpattern.spec.whatwg.org/#hostname-options
inline Options hostname_options() {
  return {".", "", IgnoreCase::No};
}
// https://urlpattern.spec.whatwg.org/#pathname-options
inline Options pathname_options() {
  return {"/", "/", IgnoreCase::No};
}

// https://urlpattern.spec.whatwg.org/#encoding-callback
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_a_pattern_string(std::string_view input);

// https://urlpattern.spec.whatwg.org/#parse-a-pattern-string
Result<PartList> parse_a_pattern_string(std::string_view input, const Options& options,
                                        const EncodingCallback& encoding_callback);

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
                                                                         const Options& options);

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_a_pattern_string(const PartList& part_list, const Options& options);

}  // namespace qel::web::urlpattern
