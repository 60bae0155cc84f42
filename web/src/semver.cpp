// Semantic Versioning 2.0.0: https://semver.org/spec/v2.0.0.html
#include "qel/web/semver.h"

#include <limits>

namespace qel::web {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_identifier_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool is_numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// <numeric identifier>: "0" or a positive digit followed by digits, no leading zero.
std::optional<uint64_t> parse_numeric_identifier(std::string_view s) {
  if (!is_numeric(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers, none empty. Pre-release numeric identifiers carry no leading zero
// (rule 9); build identifiers may (rule 10).
std::optional<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> identifiers;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view identifier =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (identifier.empty()) return std::nullopt;
    for (char c : identifier) {
      if (!is_identifier_character(c)) return std::nullopt;
    }
    if (pre_release && is_numeric(identifier) && identifier.size() > 1 && identifier[0] == '0')
      return std::nullopt;
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string out;
  for (const auto& identifier : identifiers) {
    if (!out.empty()) out.push_back('.');
    out += identifier;
  }
  return out;
}

// Rule 11.4: precedence of two pre-release identifiers.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  // 11.4.1: identifiers of digits only compare numerically (no leading zeros, so by length and
  // then lexically).
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // 11.4.3: numeric identifiers have lower precedence than alphanumeric ones.
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // 11.4.2: the others compare lexically in ASCII sort order.
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  // <version core> [ "-" <pre-release> ] [ "+" <build> ]
  const size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  const size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto pre_release = parse_identifiers(text.substr(hyphen + 1), true);
    if (!pre_release) return std::nullopt;
    version.pre_release = std::move(*pre_release);
    text = text.substr(0, hyphen);
  }
  // Rule 2: X.Y.Z, non-negative integers without leading zeros.
  const size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const size_t second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  auto major = parse_numeric_identifier(text.substr(0, first_dot));
  auto minor = parse_numeric_identifier(text.substr(first_dot + 1, second_dot - first_dot - 1));
  auto patch = parse_numeric_identifier(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string SemVer::to_string() const {
  std::string out = std::to_string(major);
  out.push_back('.');
  out += std::to_string(minor);
  out.push_back('.');
  out += std::to_string(patch);
  if (!pre_release.empty()) {
    out.push_back('-');
    out += join(pre_release);
  }
  if (!build.empty()) {
    out.push_back('+');
    out += join(build);
  }
  return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  // 11.2: major, minor and patch compare numerically.
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // 11.3: a pre-release version has lower precedence than the normal version.
  if (pre_release.empty() != other.pre_release.empty())
    return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  // 11.4: identifier by identifier; a larger set wins when all before are equal.
  const size_t common = std::min(pre_release.size(), other.pre_release.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  return pre_release.size() <=> other.pre_release.size();
}

}  // namespace qel::web
