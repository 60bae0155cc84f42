// The opener's scope check: which URLs (and paths) a command may open.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/fw/acl.h"

namespace qel::fw::plugins {

struct OpenVerdict {
  bool allowed = false;
  // The program to open with: only what the matching allow entry permits.
  std::optional<std::string> with;
};

// Each scope entry is an object whose `field` ("url" or "path") is a glob over
// the target text: case-sensitive, "*" matching any run of characters, "/"
// included. The target is allowed when it matches an allow entry and no deny
// entry. An allow entry's "app" (true, or a program name) decides whether
// `with` is passed on; otherwise it is dropped.
OpenVerdict check_open_scope(const std::vector<ScopeLists>& command_scopes,
                             const std::optional<ScopeLists>& global_scope, std::string_view field,
                             std::string_view target, const std::optional<std::string>& with);

}  // namespace qel::fw::plugins
