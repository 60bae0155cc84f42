// Page-command permissions: the manifests (vocabulary only) and the resolved
// tables from which the command bridge decides.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/json_fwd.h"
#include "qel/web/glob.h"
#include "qel/web/url.h"
#include "qel/web/urlpattern.h"

namespace qel::fw {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<Json>> scope_allow;
  std::optional<std::vector<Json>> scope_deny;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint32_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // in the given order, not sorted
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionEntry> permissions;  // by identifier bytes
  std::map<std::string, PermissionSet> permission_sets;
  std::shared_ptr<const Json> global_scope_schema;  // none when null
};

using ManifestMap = std::map<std::string, PermissionManifest>;

// A compiled URL pattern admitting every path, query and fragment of one
// https origin on the default port. Copies share the compiled pattern.
class RemoteOriginPattern {
 public:
  // From "https://<host>"; the error is the pattern parser's.
  static Result<RemoteOriginPattern> from_origin(std::string_view origin_text);
  bool admits(const web::Url& url) const;
  const std::string& origin_text() const { return origin_text_; }
  const web::UrlPattern& pattern() const { return *pattern_; }

 private:
  std::shared_ptr<const web::UrlPattern> pattern_;
  std::string origin_text_;
};

enum class GrantContextKind : uint8_t { Local, Remote };

struct GrantContext {
  GrantContextKind kind = GrantContextKind::Local;
  std::optional<RemoteOriginPattern> remote;  // present for Remote
};

struct CommandGrant {
  GrantContext context;
  std::vector<web::Glob> windows;
  std::vector<web::Glob> webviews;
  std::optional<uint64_t> scope_id;
};

// Keyed by "plugin:<plugin>|<command>", compared byte for byte.
using ResolvedCommandPermission = std::map<std::string, std::vector<CommandGrant>>;
using DeniedCommandPermission = std::map<std::string, std::vector<CommandGrant>>;

struct ScopeLists {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

using ScopeTable = std::map<uint64_t, ScopeLists>;
// Scope lists that apply to every command of a plugin, by plugin name.
using GlobalScope = std::map<std::string, ScopeLists>;

struct CommandPermissionAuthority {
  bool has_app_manifest = false;
  ManifestMap manifests;
  ResolvedCommandPermission allowed;
  DeniedCommandPermission denied;
  ScopeTable scopes;
  GlobalScope global_scope;
};

}  // namespace qel::fw
