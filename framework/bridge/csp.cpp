/*
 * Adds one source to a Content-Security-Policy's connect-src. The policy is split on ';' into
 * directives, each split on ASCII whitespace into a name and its sources. The directives are then
 * written back joined by "; ". The first connect-src, matched without regard to case, gets the
 * source. With no connect-src but a default-src present, a new connect-src is appended that copies
 * default-src's sources plus the new one. Any other directive, later duplicates included, keeps
 * its sources but is rewritten with single spaces.
 */
#include "qel/fw/csp.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "qel/base/text.h"

namespace qel::fw {

namespace {

bool is_blank(char c) {
  return kAsciiWhitespace.find(c) != std::string_view::npos;
}

std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t at = 0;
  // Each pass skips a run of blanks and then takes one token, so trailing blanks end the loop
  // without adding an empty token.
  while (at < text.size()) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > start) tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

std::string write(const Directive& directive) {
  std::string text(directive.name);
  for (std::string_view source : directive.sources) text.append(" ").append(source);
  return text;
}

// 'none' admits nothing and may not stand beside other sources.
std::string with_source(std::vector<std::string_view> sources, std::string_view name,
                        std::string_view source) {
  // 'none' is removed without regard to case, so connect-src 'none' with "qel-ipc:" becomes
  // "connect-src qel-ipc:". The duplicate check on the next line compares the source exactly, case
  // included.
  sources.erase(std::remove_if(sources.begin(), sources.end(),
                               [](std::string_view s) { return equals_ascii_ci(s, "'none'"); }),
                sources.end());
  if (std::find(sources.begin(), sources.end(), source) == sources.end()) sources.push_back(source);
  return write(Directive{name, std::move(sources)});
}

}  // namespace

std::string add_connect_source(std::string_view policy, std::string_view source) {
  std::vector<std::string> out;
  std::vector<Directive> parsed;
  std::size_t start = 0;
  // Uses <= so the text after the last ';' is read too; a trailing ';' leaves an empty piece that
  // is skipped.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    const std::string_view text = qel::trim(policy.substr(start, end - start));
    if (!text.empty()) {
      std::vector<std::string_view> tokens = split_tokens(text);
      // The first token is the directive name and the rest are its sources.
      parsed.push_back(Directive{tokens.front(), {tokens.begin() + 1, tokens.end()}});
    }
    start = end + 1;
  }

  // The first occurrence of a directive is the one that counts.
  const auto find = [&](std::string_view name) {
    return std::find_if(parsed.begin(), parsed.end(),
                        [&](const Directive& d) { return equals_ascii_ci(d.name, name); });
  };
  const auto connect = find("connect-src");
  const auto fallback = find("default-src");
  for (auto it = parsed.begin(); it != parsed.end(); ++it)
    out.push_back(it == connect ? with_source(it->sources, it->name, source) : write(*it));
  // With neither directive present, nothing is added: the policy then places no limit on
  // connections.
  if (connect == parsed.end() && fallback != parsed.end())
    out.push_back(with_source(fallback->sources, "connect-src", source));

  // An empty or all-blank policy yields an empty string.
  std::string joined;
  for (const std::string& directive : out) {
    if (!joined.empty()) joined.append("; ");
    joined.append(directive);
  }
  return joined;
}

}  // namespace qel::fw
