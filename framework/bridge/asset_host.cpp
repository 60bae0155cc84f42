/*
 * Serves bundled assets to web views. A request path is decoded and tried against a fixed list of
 * keys, and the first hit gets a content type from its extension. HTML pages also get a
 * Content-Security-Policy when a policy is configured. That header is the configured policy parsed
 * into directives, with the page's script and style hash sources merged into script-src and
 * style-src unless modification is disabled, then written back out.
 */
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "qel/base/text.h"
#include "qel/fw/bridge.h"

namespace qel::fw {

namespace {

constexpr std::string_view kIndexKey = "/index.html";

struct ContentTypeRule {
  std::string_view extension;
  std::string_view content_type;
};

// Matched by suffix with the first match winning. The comparison is case-sensitive, so ".HTML"
// falls through to application/octet-stream.
constexpr std::array<ContentTypeRule, 8> kContentTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
}};

std::string_view content_type_of(std::string_view key) {
  for (const ContentTypeRule& rule : kContentTypes)
    if (key.ends_with(rule.extension)) return rule.content_type;
  return "application/octet-stream";
}

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';' into directives and each directive on single spaces; the first token is the name
// and the rest are sources. Runs of spaces yield empty tokens, which are skipped, and empty
// directives are dropped. For example, "default-src 'self'; img-src *" gives default-src with
// ['self'] and img-src with [*].
std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  while (!policy.empty()) {
    const std::size_t semicolon = policy.find(';');
    const std::string_view text = qel::trim(policy.substr(0, semicolon));
    policy =
        semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
    if (text.empty()) continue;
    PolicyDirective directive;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find(' ', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) {
        std::string token(text.substr(start, end - start));
        if (directive.name.empty())
          directive.name = std::move(token);
        else
          directive.sources.push_back(std::move(token));
      }
      start = end + 1;
    }
    directives.push_back(std::move(directive));
  }
  return directives;
}

// With nothing to add, the directive is left as it is, even if it is absent. Otherwise it is
// created if missing, 'self' is added before the new sources unless already present, and each hash
// is added once.
void add_sources(std::vector<PolicyDirective>& directives, std::string_view name,
                 const std::vector<std::string>& sources) {
  if (sources.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const PolicyDirective& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(PolicyDirective{std::string(name), {}});
    it = std::prev(directives.end());
  }
  auto holds = [&](std::string_view source) {
    return std::find(it->sources.begin(), it->sources.end(), source) != it->sources.end();
  };
  if (!holds("'self'")) it->sources.emplace_back("'self'");
  for (const std::string& source : sources)
    if (!holds(source)) it->sources.push_back(source);
}

}  // namespace

std::string build_served_csp(std::string_view configured_policy,
                             const std::vector<HashSource>& hashes, bool modification_disabled) {
  std::vector<PolicyDirective> directives = parse_policy(configured_policy);
  if (!modification_disabled) {
    std::vector<std::string> script_sources;
    std::vector<std::string> style_sources;
    for (const HashSource& hash : hashes)
      (hash.kind == HashSourceKind::Script ? script_sources : style_sources).push_back(hash.text);
    add_sources(directives, "script-src", script_sources);
    add_sources(directives, "style-src", style_sources);
  }

  std::string served;
  for (const PolicyDirective& directive : directives) {
    // Directives are joined by "; " and sources by single spaces, so the output is a normalized
    // form of the policy, not its original text.
    if (!served.empty()) served += "; ";
    served += directive.name;
    for (const std::string& source : directive.sources) {
      served += ' ';
      served += source;
    }
  }
  return served;
}

AssetResponse resolve_asset(const AssetProvider& assets, const SecurityPolicy& policy,
                            std::string_view request_path) {
  std::string_view raw = request_path;
  // One trailing slash is dropped before decoding, so "/docs/" becomes key "/docs". "/" and ""
  // both end up as "/index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = web::percent_decode(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);
  const std::string key = "/" + path;

  // Tried in order: the exact key, the key plus .html, the key as a folder's index, and then the
  // root index. Any path that misses the first three is served /index.html when that asset exists.
  const std::array<std::string, 4> candidates{key, key + ".html", key + "/index.html",
                                              std::string(kIndexKey)};
  for (const std::string& candidate : candidates) {
    std::optional<std::vector<uint8_t>> bytes = assets.fetch(candidate);
    if (!bytes) continue;
    AssetResponse response;
    response.status = 200;
    response.content_type = std::string(content_type_of(candidate));
    response.body = std::move(*bytes);
    // The test is on the matched candidate, so the root index fallback gets the policy too.
    if (candidate.ends_with(".html") && policy.csp)
      response.content_security_policy = build_served_csp(
          *policy.csp, assets.page_hashes(candidate), policy.csp_modification_disabled);
    return response;
  }

  // Reached only when even /index.html is missing; the body names the decoded path.
  AssetResponse missing;
  missing.status = 500;
  missing.content_type = "text/plain";
  const std::string text = "asset not found: " + path;
  missing.body.assign(text.begin(), text.end());
  return missing;
}

}  // namespace qel::fw
