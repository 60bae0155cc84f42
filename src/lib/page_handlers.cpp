/*
 * Implements the web view's page-load, title and download handlers, plus the helpers they need.
 * redact_url shortens URLs to their origin and path for the smoke log. The title handler stores a
 * cleaned, length-capped title that the page-load handler later logs. The download path is derived
 * from the URL's last path segment and made unique in the download folder within a platform byte
 * limit.
 */
#include "qel/shell/page_handlers.h"

#include "qel/base/utf8.h"
#include "qel/config/deployment.h"
#include "qel/fw/os.h"

namespace qel {

namespace {

constexpr std::string_view kDefaultDownloadName = "download";

}  // namespace

std::string redact_url(const web::Url& url) {
  const std::optional<std::string>& host = url.serialized_host();
  if (!host || host->empty()) return url.scheme() + ":";
  const web::Origin origin = url.origin();
  std::string text =
      origin.is_opaque() ? url.scheme() + "://" + *host : origin.ascii_serialization();
  text += url.pathname();
  return text;
}

// After 500 ms the page clicks a temporary link to kSmokeOutsideHost, so a navigation to a host
// outside the boot target is attempted from within the page.
std::string navigation_smoke_script() {
  std::string script = "setTimeout(() => { const a = document.createElement('a'); a.href = '";
  script += "https://";
  script += config::kSmokeOutsideHost;
  script += "/qel-smoke";
  script += "'; document.body.append(a); a.click(); a.remove(); }, 500)";
  return script;
}

void on_page_load(const PageLoadHook& hook, const fw::WebView& web_view, const web::Url& url,
                  fw::PageLoadEvent event) {
  if (event != fw::PageLoadEvent::Finished) return;

  // The page-load URL replaces the current URL, and the title logged is the last one the title
  // handler stored.
  if (auto current = hook.current_url->lock()) **current = url;
  std::string title;
  if (auto last = hook.handles.last_title->lock()) title = **last;
  if (hook.handles.smoke) {
    std::string line(smoke_event::kPageLoad);
    line += redact_url(url);
    line += smoke_event::kTitleField;
    line += title;
    smoke_log(hook.handles.smoke, line);
  }

  if (!hook.handles.smoke) return;
  if (!fw::read_env_var_os(kSmokeNavCasesVar)) return;
  if (url.origin() != hook.target_origin) return;
  // exchange returns the previous value, so only the first finished load on the target origin
  // injects the script.
  if (hook.smoke_nav_fired->exchange(true)) return;
  (void)fw::evaluate_script(web_view, navigation_smoke_script());
}

std::string clean_title(std::string_view title) {
  // Cut at the start of code point 161 (counting lead bytes), then clean.
  std::size_t code_points = 0;
  std::size_t end = 0;
  for (; end < title.size(); ++end) {
    if (is_utf8_continuation(static_cast<unsigned char>(title[end]))) continue;
    // Breaks on the lead byte of the code point after the limit, so the last kept character keeps
    // its continuation bytes. With a limit of 2, "aé b" keeps "aé".
    if (code_points == kMaxTitleCodePoints) break;
    ++code_points;
  }
  std::string clean(title.substr(0, end));
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  return clean;
}

void on_title_changed(const TitleHook& hook, const fw::WebView& /*web_view*/,
                      const std::string& title) {
  // Held for the whole handler: CurrentUrl, then LastTitle, then the log.
  auto current = hook.current_url->lock();
  // A failed lock on the current URL drops the title without storing it.
  if (!current) return;
  const std::string clean = clean_title(title);
  if (auto last = hook.handles.last_title->lock()) **last = clean;
  if (!hook.handles.smoke) return;
  std::string line(smoke_event::kTitle);
  line += redact_url(**current);
  line += smoke_event::kTitleField;
  line += clean;
  smoke_log(hook.handles.smoke, line);
  if (clean.find(kOfflineTitleMark) != std::string::npos)
    smoke_log(hook.handles.smoke, smoke_event::kOffline);
}

std::string download_file_name(const web::Url& url) {
  std::string name;
  if (!url.has_opaque_path() && !url.path_segments().empty()) name = url.path_segments().back();
  // The parser resolves dot segments; never let one through as a file name.
  if (name.empty() || name == "." || name == "..") name = kDefaultDownloadName;
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  return name;
}

namespace {

// The first bytes of `text`, at most `max_bytes`, never half a character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// "<stem><counter><ext>" within `max_bytes`: the stem gives way first; when
// the extension and counter leave no room for it, the whole name is cut.
std::string fitted_name(std::string_view stem, std::string_view counter, std::string_view ext,
                        std::size_t max_bytes) {
  const std::size_t fixed = counter.size() + ext.size();
  // Example: stem "report", counter " (2)", ext ".pdf", limit 10: fixed is 8, so the stem is cut
  // to "re", giving "re (2).pdf".
  if (fixed < max_bytes) {
    return std::string(utf8_prefix(stem, max_bytes - fixed)) + std::string(counter) +
           std::string(ext);
  }
  // With a limit of 6, the same parts give "re (2)": the stem and extension are cut together and
  // the counter is kept whole.
  const std::string whole = std::string(stem) + std::string(ext);
  if (counter.size() >= max_bytes) return std::string(utf8_prefix(whole, max_bytes));
  return std::string(utf8_prefix(whole, max_bytes - counter.size())) + std::string(counter);
}

}  // namespace

std::filesystem::path unique_download_path(const std::filesystem::path& folder,
                                           const std::string& name, std::size_t max_bytes) {
  // The extension is the text after the last "."; a name whose only "." is
  // its first character has none.
  const std::size_t dot = name.rfind('.');
  // ".bashrc" has no extension, and "a.tar.gz" splits into "a.tar" and ".gz".
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string ext = has_extension ? name.substr(dot) : std::string();

  std::filesystem::path candidate = folder / fitted_name(stem, "", ext, max_bytes);
  // The first try carries no counter; then " (1)", " (2)", and so on until a path is free: "a.pdf"
  // taken gives "a (1).pdf".
  for (uint64_t n = 1; fw::path_exists(candidate); ++n)
    candidate = folder / fitted_name(stem, " (" + std::to_string(n) + ")", ext, max_bytes);
  return candidate;
}

bool on_download(const fw::AppHandle& app, const fw::WebView& /*web_view*/,
                 fw::DownloadEvent& event) {
  // Finished events are let through untouched; only starting downloads get a destination.
  if (event.kind == fw::DownloadEvent::Kind::Finished) return true;
  Result<std::filesystem::path> folder = app.path().download_dir();
  // If the download folder cannot be resolved, the event is left without a destination and false
  // is returned.
  if (!folder) return false;
  event.destination = unique_download_path(*folder, download_file_name(event.url),
                                           app.platform().download_name_max_bytes);
  return true;
}

}  // namespace qel
