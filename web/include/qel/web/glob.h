// Glob matching of window labels: "*", "?" and bracket expressions, case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel::web {

class Glob {
 public:
  // Nothing when the pattern is malformed.
  static std::optional<Glob> create(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

}  // namespace qel::web
