/*
 * Wraps one WebKit web context and its website data manager for a profile: persistent or ephemeral
 * storage, an optional proxy, a sandboxed web process, and two custom URI schemes. One scheme
 * serves application assets through the runtime host; the other hands requests to receive_command.
 * It also tracks each download in downloads_, keyed by the WebKitDownload pointer. A record is
 * made at download-started, filled at decide-destination, marked on failure, and removed and
 * reported at finished. Callbacks reach the application through runtime_.host() and cancel or do
 * nothing when there is no host.
 */
#include "web_context.h"

#include <libsoup/soup.h>

#include "command_channel.h"
#include "command_host.h"
#include "compat.h"
#include "native_window.h"
#include "page_scripts.h"
#include "qel/fw/csp.h"
#include "qel/fw/os.h"
#include "qel/web/url.h"
#include "runtime.h"

namespace qel::fw::gtk {

namespace {

// Asset URLs must name this host, because serve_asset rejects any other hostname.
constexpr std::string_view kAssetScheme = "qel";
constexpr std::string_view kAssetHost = "localhost";

}  // namespace

// Holds one download's state between WebKit's signals. A window of 0 means no known window owns
// the web view.
struct WebContext::Download {
  GObjectPtr<WebKitDownload> download;
  NativeId window = 0;
  std::string url;
  std::optional<std::filesystem::path> destination;
  std::string suggested;      // the web view's file name, for the failure report
  std::string cancel_reason;  // set when the download is cancelled here
  bool declined = false;      // the application chose not to keep it
  bool failed = false;
  SignalConnection decide_destination;
  SignalConnection failed_signal;
  SignalConnection finished;
};

// The key covers storage mode, data directory and proxy only. For example, data_dir /d with no
// proxy gives "persistent:/d|proxy:", and an ephemeral profile with proxy p gives
// "ephemeral|proxy:p".
std::string Profile::key() const {
  std::string key = ephemeral ? "ephemeral" : "persistent:" + data_dir.string();
  key += "|proxy:" + proxy.value_or("");
  return key;
}

WebContext::WebContext(GtkRuntime& runtime, Profile profile)
    : runtime_(runtime), profile_(std::move(profile)) {
  // An ephemeral manager is created without directories. A persistent one puts its data and cache
  // under the profile's two directories.
  if (profile_.ephemeral) {
    data_manager_ =
        GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string data = profile_.data_dir.string();
    const std::string cache = profile_.cache_dir.string();
    data_manager_ = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  }
  // The profile's proxy string becomes the custom proxy for this data manager, with no ignore
  // list.
  if (profile_.proxy) {
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(profile_.proxy->c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(
        data_manager_.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
  }
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data_manager_.get()));
  WebKitWebContext* context = context_.get();

  // The product always runs the web process in its sandbox; a machine that
  // cannot is served by WebKit's own environment switch, not by ours.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Before the first web process starts: each loads the module.
  channel_ = CommandChannel::open(runtime_, context);

  // Persistent profiles keep cookies in an SQLite file in the data directory. Ephemeral ones get
  // no persistent cookie storage.
  if (!profile_.ephemeral) {
    const std::string cookies = (profile_.data_dir / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data_manager_.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }

  // Both schemes are registered with this as user data, then marked secure and CORS-enabled.
  const std::string asset_scheme(kAssetScheme);
  const std::string command_scheme(kCommandScheme);
  webkit_web_context_register_uri_scheme(context, asset_scheme.c_str(), &on_asset_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context, command_scheme.c_str(), &on_command_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string* scheme : {&asset_scheme, &command_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }

  // Every download started from this context creates a record through this handler.
  download_started_ =
      SignalConnection(context, "download-started", callback(&on_download_started), this);
}

WebContext::~WebContext() = default;

void WebContext::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("asset host", [&] { static_cast<WebContext*>(self)->serve_asset(request); });
}

// Answers synchronously. Without a host, or for another hostname, the request ends in an error.
// Otherwise the host's body is copied, so asset may be destroyed when this returns.
void WebContext::serve_asset(WebKitURISchemeRequest* request) {
  RuntimeHost* host = runtime_.host();
  if (host == nullptr) return finish_with_error(request, "the application is not running");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::optional<web::Url> url = web::Url::parse(uri != nullptr ? uri : "");
  if (!url || url->hostname() != kAssetHost)
    return finish_with_error(request, "no such host on the local asset host");

  // The path as requested (still percent-encoded); the host decodes it.
  AssetResponse asset = host->asset_request(url->pathname());

  // The copy from g_memdup2 is freed by g_free when the stream is finalized. The declared length
  // is the body's size, so an empty body gives a zero-length response.
  const gsize size = asset.body.size();
  gpointer bytes = g_memdup2(asset.body.data(), size);
  GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  // The host's status is passed through unchanged, with no reason phrase.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(asset.status), nullptr);
  if (!asset.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (asset.content_security_policy) {
    const std::string policy =
        add_connect_source(*asset.content_security_policy,
                           std::string(kCommandScheme) + "://" + std::string(kCommandHost));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  // Every asset response forbids caching, so each load asks the host again.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WebContext::on_command_request(WebKitURISchemeRequest* request, gpointer self) {
  guarded("command host",
          [&] { receive_command(static_cast<WebContext*>(self)->runtime_, request); });
}

// The record keeps its own reference to the download, which keeps the pointer used as the map key
// alive until finish_download removes it.
void WebContext::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  guarded("download", [&] {
    auto* context = static_cast<WebContext*>(self);
    auto record = std::make_unique<Download>();
    record->download = GObjectPtr<WebKitDownload>::retain(download);
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      if (const char* uri = webkit_uri_request_get_uri(request)) record->url = uri;
    // A download from a web view that no window owns keeps window 0 and is cancelled at
    // decide-destination.
    if (auto window = context->runtime_.window_of(webkit_download_get_web_view(download)))
      record->window = window->id();
    record->decide_destination =
        SignalConnection(download, "decide-destination", callback(&on_decide_destination), self);
    record->failed_signal =
        SignalConnection(download, "failed", callback(&on_download_failed), self);
    record->finished =
        SignalConnection(download, "finished", callback(&on_download_finished), self);
    context->downloads_[download] = std::move(record);
  });
}

// Returns TRUE on every path. Downloads with no record are cancelled silently. Those with no host
// or no window are cancelled with a reason that on_download_failed prints.
gboolean WebContext::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                           gpointer self) {
  gboolean handled = TRUE;
  guarded("download destination", [&] {
    auto* context = static_cast<WebContext*>(self);
    const auto found = context->downloads_.find(download);
    RuntimeHost* host = context->runtime_.host();
    if (found == context->downloads_.end()) {
      webkit_download_cancel(download);
      return;
    }
    found->second->suggested = suggested != nullptr ? suggested : "";
    if (host == nullptr || found->second->window == 0) {
      found->second->cancel_reason = "it does not belong to a window";
      webkit_download_cancel(download);
      return;
    }
    // The web view's proposal: its suggested name, made a plain file name, in
    // the user's download folder.
    std::string name = suggested != nullptr ? suggested : "";
    // Slashes become underscores, and an empty, "." or ".." name becomes "download". For example,
    // "a/b.txt" is proposed as download_dir/a_b.txt. The host may accept the proposal, replace the
    // path, or refuse.
    for (char& c : name)
      if (c == '/') c = '_';
    if (name.empty() || name == "." || name == "..") name = "download";
    const std::filesystem::path proposed = context->profile_.download_dir / name;
    std::optional<std::filesystem::path> destination =
        host->download_requested(found->second->window, found->second->url, proposed);
    if (!destination) {
      // The application's own choice (no download folder, say): not a failure to report.
      found->second->declined = true;
      webkit_download_cancel(download);
      return;
    }
    // The chosen path is recorded before WebKit gets it, so failure and finish reports can name
    // it.
    found->second->destination = *destination;
    compat::set_download_destination(download, destination->string());
  });
  return handled;
}

// Only marks the record and prints; removing it is left to finish_download. A declined download is
// cancelled by choice, so it stays silent.
void WebContext::on_download_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* context = static_cast<WebContext*>(self);
  const auto found = context->downloads_.find(download);
  if (found == context->downloads_.end()) return;
  Download& record = *found->second;
  record.failed = true;
  if (record.declined) return;
  // A download is never lost without a word: say which one and why.
  const std::string name = record.destination         ? record.destination->string()
                           : record.suggested.empty() ? std::string("download")
                                                      : record.suggested;
  const std::string reason = !record.cancel_reason.empty() ? record.cancel_reason
                             : error != nullptr            ? std::string(error->message)
                                                           : std::string("unknown error");
  os().print_to_stderr("download failed: " + name + ": " + reason + "\n");
}

void WebContext::on_download_finished(WebKitDownload* download, gpointer self) {
  guarded("download finished", [&] { static_cast<WebContext*>(self)->finish_download(download); });
}

// The record is taken out of the map before reporting, so a later signal for the same download
// finds nothing. A failed download that had a destination is reported with success false and no
// path.
void WebContext::finish_download(WebKitDownload* download) {
  const auto found = downloads_.find(download);
  if (found == downloads_.end()) return;
  std::unique_ptr<Download> record = std::move(found->second);
  downloads_.erase(found);
  RuntimeHost* host = runtime_.host();
  // A cancelled download (no destination) is not reported as finished.
  if (host == nullptr || record->window == 0 || !record->destination) return;
  const bool success = !record->failed;
  host->download_finished(record->window, record->url, success ? record->destination : std::nullopt,
                          success);
}

}  // namespace qel::fw::gtk
