/*
 * Reads the update manifest JSON into an UpdateManifest, and pulls the version out of a
 * signature's trusted comment. parse_update_manifest checks the root object, the version, the
 * optional notes and pub_date, and then only the requested platform's entry. It fails at the first
 * problem with a text naming it. Both it and signed_version go through parse_version, so a leading
 * "v" is accepted in either place.
 */
#include "manifest.h"

#include "qel/fw/json.h"

namespace qel::fw::plugins {

namespace {

// Only one leading 'v' is stripped, so "vv1.2.3" reaches SemVer::parse as "v1.2.3".
std::optional<web::SemVer> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return web::SemVer::parse(text);
}

// A missing key and a JSON null both give an empty optional; any other type that is not a string
// is an error rather than being ignored.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return fail(std::string("the update manifest's \"") + key + "\" is not a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Chosen at compile time from the compiler's architecture macros. The result must match a key
// under the manifest's "platforms" object, or parse_update_manifest fails for this build.
std::string update_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<UpdateManifest> parse_update_manifest(std::string_view text, std::string_view platform) {
  // Without exceptions, bad JSON yields a discarded value, which becomes an error text on the next
  // line.
  Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("the update manifest is not valid JSON");
  if (!root.is_object()) return fail("the update manifest is not a JSON object");

  UpdateManifest manifest;
  auto version = root.find("version");
  if (version == root.end() || !version->is_string()) {
    return fail("the update manifest has no \"version\" string");
  }
  auto parsed = parse_version(version->get_ref<const std::string&>());
  if (!parsed) {
    return fail("the update manifest's version is not a semantic version: " +
                version->get<std::string>());
  }
  manifest.version = std::move(*parsed);
  QEL_TRY_ASSIGN(manifest.notes, optional_text(root, "notes"));
  QEL_TRY_ASSIGN(manifest.pub_date, optional_text(root, "pub_date"));

  auto platforms = root.find("platforms");
  if (platforms == root.end() || !platforms->is_object()) {
    return fail("the update manifest has no \"platforms\" object");
  }
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) {
    return fail("the update manifest has no entry for platform " + std::string(platform));
  }
  if (!entry->is_object()) {
    return fail("the update manifest's entry for " + std::string(platform) + " is not an object");
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
    return fail("the update manifest's entry for " + std::string(platform) + " has no \"url\"");
  }
  if (signature == entry->end() || !signature->is_string() ||
      signature->get_ref<const std::string&>().empty()) {
    return fail("the update signature is missing from the manifest's entry for " +
                std::string(platform));
  }
  manifest.artifact.url = url->get<std::string>();
  manifest.artifact.signature = signature->get<std::string>();
  return manifest;
}

// Fields are scanned left to right, and the first one starting with "version:" decides; e.g.
// "file:x version:v0.5.0" gives 0.5.0. If that field does not parse, the result is nullopt and
// later fields are not tried. Empty fields from repeated separators are skipped.
std::optional<web::SemVer> signed_version(std::string_view comment) {
  // Fields are separated by tabs or spaces: "timestamp:… file:… version:0.5.0".
  while (!comment.empty()) {
    std::size_t end = comment.find_first_of(" \t");
    std::string_view field = comment.substr(0, end);
    if (field.substr(0, 8) == "version:") return parse_version(field.substr(8));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace qel::fw::plugins
