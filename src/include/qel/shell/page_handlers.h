// The page-load, title and download hooks of the main web view, and the URL
// form of the smoke log.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "qel/fw/app.h"
#include "qel/fw/window.h"
#include "qel/shell/navigation.h"
#include "qel/shell/smoke_log.h"
#include "qel/web/url.h"

namespace qel {

// Origin and path only: never query, fragment or credentials; "<scheme>:"
// without a host.
std::string redact_url(const web::Url& url);

// Set once, when the navigation smoke script runs.
using SmokeNavFired = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kSmokeNavCasesVar = "QEL_SMOKE_NAV_CASES";
inline constexpr std::string_view kOfflineTitleMark = "연결할 수 없습니다";
inline constexpr std::size_t kMaxTitleCodePoints = 160;

// The script that clicks a link to the smoke test's outside page.
std::string navigation_smoke_script();

struct PageLoadHook {
  web::Origin target_origin;
  CurrentUrl current_url;
  ShellHandles handles;
  SmokeNavFired smoke_nav_fired;
};
void on_page_load(const PageLoadHook& hook, const fw::WebView& web_view, const web::Url& url,
                  fw::PageLoadEvent event);

struct TitleHook {
  CurrentUrl current_url;
  ShellHandles handles;
};
void on_title_changed(const TitleHook& hook, const fw::WebView& web_view, const std::string& title);

// The first 160 code points, then every CR and LF as a space.
std::string clean_title(std::string_view title);

// The last path segment as written, "download" when there is none, with
// "/", "\" and ":" as "_".
std::string download_file_name(const web::Url& url);
// `folder`/`name`, or "<stem> (<n>)<ext>" for the first n that is free. A
// name longer than `max_bytes` keeps its extension and counter and loses the
// end of its stem, cut between two characters.
std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::string& name, std::size_t max_bytes = 255);

bool on_download(const fw::AppHandle& app, const fw::WebView& web_view, fw::DownloadEvent& event);

}  // namespace qel
