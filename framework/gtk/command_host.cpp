#include "command_host.h"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "command_request.h"
#include "qel/fw/gobject.h"
#include "native_window.h"
#include "page_scripts.h"
#include "runtime_impl.h"

namespace qel::fw::gtk {

namespace {

// A body larger than this is refused before it is read to the end.
constexpr gsize kMaxBody = 64u * 1024u * 1024u;

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_with_reply(WebKitURISchemeRequest* request, const std::string& origin,
                       const CommandReply& reply) {
  const gsize size = reply.body.size();
  GObjectPtr<GInputStream> stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_data(
          g_memdup2(reply.body.data(), size), static_cast<gssize>(size), g_free));
  GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(reply.status),
                                        reply.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Without it the page cannot read the answer; with the sender's own origin
  // no other frame can.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              allow_origin_for(origin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One page call between the bridge and its answer. The bridge answers at most
// once, from any thread; when it drops the call unanswered (a wrong invoke key)
// the request is closed with a network error, which the bridge script leaves
// unanswered too.
class PendingCall {
 public:
  PendingCall(GtkRuntime& runtime, GObjectPtr<WebKitURISchemeRequest> request, std::string origin)
      : runtime_(runtime), request_(std::move(request)), origin_(std::move(origin)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    if (answered_.exchange(true)) return;
    if (runtime_.is_main_thread()) {
      finish_with_error(request_.get(), "dropped");
      return;
    }
    auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request_));
    if (!runtime_.post([request] { finish_with_error(request->get(), "dropped"); }))
      (void)request->release();  // the loop is gone: never touch WebKit off its thread
  }

  static void answer(const std::shared_ptr<PendingCall>& call, InvokeResponse response) {
    if (call->answered_.exchange(true)) return;
    CommandReply reply = to_command_reply(response);
    if (call->runtime_.is_main_thread()) {
      finish_with_reply(call->request_.get(), call->origin_, reply);
      return;
    }
    (void)call->runtime_.post([call, reply = std::move(reply)] {
      finish_with_reply(call->request_.get(), call->origin_, reply);
    });
  }

 private:
  GtkRuntime& runtime_;
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::string origin_;
  std::atomic<bool> answered_{false};
};

void dispatch(GtkRuntime& runtime, GObjectPtr<WebKitURISchemeRequest> request,
              CommandRequest command) {
  RuntimeHost* host = runtime.host();
  std::shared_ptr<NativeWindow> window =
      runtime.window_of(webkit_uri_scheme_request_get_web_view(request.get()));
  if (host == nullptr || !window) return finish_with_error(request.get(), "no window");

  Expected<IpcMessage, CommandReply> message = to_ipc_message(command, window->label());
  if (!message) return finish_with_reply(request.get(), command.origin, message.error());

  auto call = std::make_shared<PendingCall>(runtime, std::move(request), command.origin);
  host->ipc(window->id(), std::move(message).value(),
            [call](InvokeResponse response) { PendingCall::answer(call, std::move(response)); });
}

// The body of a page's POST is in memory already (WebKit hands over the
// request's form data); reading it here saves the round trips of an
// asynchronous read. Larger than kMaxBody: refused.
std::optional<std::vector<uint8_t>> read_body(GInputStream* body) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[16 * 1024];
  for (;;) {
    GErrorPtr error;
    const gssize got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, error.out());
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxBody) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return "";
  const char* value = soup_message_headers_get_one(headers, name);
  return value != nullptr ? value : "";
}

}  // namespace

void receive_command(GtkRuntime& runtime, WebKitURISchemeRequest* raw_request) {
  GObjectPtr<WebKitURISchemeRequest> request =
      GObjectPtr<WebKitURISchemeRequest>::retain(raw_request);
  CommandRequest command;
  const char* method = webkit_uri_scheme_request_get_http_method(raw_request);
  command.method = method != nullptr ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(raw_request);
  command.path = path != nullptr ? path : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(raw_request);
  command.origin = header(headers, "Origin");
  command.invoke_key = header(headers, std::string(kInvokeKeyHeader).c_str());
  command.content_type = header(headers, "Content-Type");

  GInputStream* body = webkit_uri_scheme_request_get_http_body(raw_request);
  if (body != nullptr) {
    std::optional<std::vector<uint8_t>> bytes = read_body(body);
    g_object_unref(body);
    if (!bytes) return finish_with_error(raw_request, "unreadable or too large request body");
    command.body = std::move(*bytes);
  }
  dispatch(runtime, std::move(request), std::move(command));
}

}  // namespace qel::fw::gtk
