// The navigation policy of the main window and the two web-view hooks that
// apply it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/cell.h"
#include "qel/fw/app.h"
#include "qel/fw/window.h"
#include "qel/shell/external_open.h"
#include "qel/shell/smoke_log.h"
#include "qel/web/url.h"

namespace qel {

enum class NavDecision : uint8_t { Allow, OpenExternal, Block };
// "Allow", "OpenExternal", "Block".
std::string_view to_text(NavDecision decision);

struct NavPolicy {
  // The allowed web hosts, in table order.
  std::vector<std::string> hosts;
  // A further origin whose pages are allowed; absent as built.
  std::optional<web::Origin> origin;
  // The local asset host as the runtime serves it ("http" and "qel.localhost"
  // on the Windows build; the Linux runtime has its own scheme).
  std::string asset_scheme;
  std::string asset_host;
};

// The main web view's current address.
using CurrentUrl = SharedCell<web::Url>;

bool is_listed_host(const std::vector<std::string>& hosts, std::string_view host);
bool origin_matches(const std::optional<web::Origin>& policy_origin, const web::Origin& origin);
NavDecision classify_navigation(const web::Url& url, const NavPolicy& policy);

struct NavigationHook {
  ExternalOpener opener;
  NavPolicy policy;
  ShellHandles handles;
  CurrentUrl current_url;
};
// True lets the navigation go ahead.
bool on_navigation(const NavigationHook& hook, const web::Url& url);

struct NewWindowHook {
  fw::AppHandle app;
  ExternalOpener opener;
  NavPolicy policy;
  ShellHandles handles;
};
// Always denies: an allowed request becomes a navigation of the main window.
fw::NewWindowResponse on_new_window(const NewWindowHook& hook, const web::Url& url,
                                    const fw::NewWindowFeatures& features);

// Runs on the framework's async runtime.
void navigate_main_window(const fw::AppHandle& app, const web::Url& url);

}  // namespace qel
