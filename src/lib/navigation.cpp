#include "qel/shell/navigation.h"

#include "qel/config/deployment.h"
#include "qel/shell/page_handlers.h"
#include "qel/shell/resident.h"

namespace qel {

namespace {

bool host_is(const web::Url& url, std::string_view host) {
  return url.serialized_host().has_value() && *url.serialized_host() == host;
}

bool is_blank_or_srcdoc(const web::Url& url) {
  const std::string text = url.href();
  return text == "about:blank" || text == "about:srcdoc";
}

NavDecision classify_web(const web::Url& url, const NavPolicy& policy) {
  const bool credentials = url.includes_credentials();
  // The asset host in any other form than the boot page's is not ours to load.
  if (host_is(url, policy.asset_host))
    return credentials ? NavDecision::Block : NavDecision::OpenExternal;
  // Preview deployments are never the application, whatever the scheme or port.
  if (host_is(url, config::kPreviewHost)) return NavDecision::Block;
  const bool listed =
      url.serialized_host().has_value() && is_listed_host(policy.hosts, *url.serialized_host());
  // Credentials on our own hosts are never followed.
  if (listed && credentials) return NavDecision::Block;
  // Our own hosts, over https on the default port.
  if (url.scheme() == "https" && listed && !url.port_number().has_value())
    return NavDecision::Allow;
  // The origin the window was started on, even when it is not a listed host.
  if (origin_matches(policy.origin, url.origin())) return NavDecision::Allow;
  // Every other web page belongs to the desktop's browser.
  return NavDecision::OpenExternal;
}

void log_decision(const ShellHandles& handles, std::string_view kind, NavDecision decision,
                  const web::Url& url) {
  if (!handles.smoke) return;
  std::string event(kind);
  event += to_text(decision);
  event += smoke_event::kUrlField;
  event += redact_url(url);
  smoke_log(handles.smoke, event);
}

}  // namespace

std::string_view to_text(NavDecision decision) {
  switch (decision) {
    case NavDecision::Allow:
      return "Allow";
    case NavDecision::OpenExternal:
      return "OpenExternal";
    case NavDecision::Block:
      return "Block";
  }
  return "Block";
}

bool is_listed_host(const std::vector<std::string>& hosts, std::string_view host) {
  for (const std::string& listed : hosts)
    if (listed == host) return true;
  return false;
}

bool origin_matches(const std::optional<web::Origin>& policy_origin, const web::Origin& origin) {
  return policy_origin.has_value() && *policy_origin == origin;
}

NavDecision classify_navigation(const web::Url& url, const NavPolicy& policy) {
  const std::string& scheme = url.scheme();
  // Without a scheme there is nothing to judge.
  if (scheme.empty()) return NavDecision::Block;
  // 2: the boot page, and every other path of the local asset host.
  if (scheme == policy.asset_scheme && host_is(url, policy.asset_host) &&
      !url.port_number().has_value() && url.username().empty() && url.password().empty())
    return NavDecision::Allow;
  // Mail and phone links belong to the desktop; about: only for the two blank documents.
  if (scheme == "tel" || scheme == "mailto") return NavDecision::OpenExternal;
  if (scheme == "about") return is_blank_or_srcdoc(url) ? NavDecision::Allow : NavDecision::Block;
  if (scheme == "http" || scheme == "https") return classify_web(url, policy);
  return NavDecision::Block;
}

bool on_navigation(const NavigationHook& hook, const web::Url& url) {
  const NavDecision decision = classify_navigation(url, hook.policy);
  log_decision(hook.handles, smoke_event::kNav, decision, url);
  switch (decision) {
    case NavDecision::Allow:
      if (auto current = hook.current_url->lock()) **current = url;
      return true;
    case NavDecision::OpenExternal:
      open_external(hook.opener, url);
      return false;
    case NavDecision::Block:
      return false;
  }
  return false;
}

fw::NewWindowResponse on_new_window(const NewWindowHook& hook, const web::Url& url,
                                    const fw::NewWindowFeatures& /*features*/) {
  const NavDecision decision = classify_navigation(url, hook.policy);
  log_decision(hook.handles, smoke_event::kNewWindow, decision, url);
  switch (decision) {
    case NavDecision::Allow:
      // The main window takes the page instead; its navigation hook sees it.
      fw::spawn_detached_task(hook.app, [app = hook.app, url] { navigate_main_window(app, url); });
      break;
    case NavDecision::OpenExternal:
      open_external(hook.opener, url);
      break;
    case NavDecision::Block:
      break;
  }
  return fw::NewWindowResponse::Deny;
}

void navigate_main_window(const fw::AppHandle& app, const web::Url& url) {
  std::optional<fw::Window> window = fw::get_window_by_label(app, kMainWindowLabel);
  if (!window) return;
  (void)fw::navigate_web_view(window->web_view(), url);
}

}  // namespace qel
