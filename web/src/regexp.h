// ECMAScript regular expressions (the "v" flag, optionally "i") as URL Pattern
// compiles them, served by ICU's regular expression engine. The source is
// translated where the two syntaxes differ; what ICU cannot express is
// rejected at compile time rather than matched differently.
#pragma once

#include <unicode/uversion.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"

namespace U_ICU_NAMESPACE {
class RegexPattern;
}

namespace qel::web {

enum class IgnoreCase { No, Yes };

class RegExp {
 public:
  // https://tc39.es/ecma262/#sec-regexpcreate with flags "v" or "vi". The error
  // says why the source was rejected.
  static Result<RegExp> create(std::string_view source, IgnoreCase ignore_case);

  // https://tc39.es/ecma262/#sec-regexpbuiltinexec (lastIndex 0, no "g" or "y"):
  // nothing when there is no match, otherwise the captures 1..n, nullopt for a
  // group that did not participate.
  std::optional<std::vector<std::optional<std::string>>> exec(std::string_view input) const;
  bool test(std::string_view input) const;

 private:
  std::shared_ptr<const icu::RegexPattern> pattern_;
};

// The ICU form of an ECMAScript "v"-flag source, or the reason it has none.
Result<std::string> translate_ecmascript_regexp(std::string_view source);

}  // namespace qel::web
