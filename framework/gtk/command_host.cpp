#include "command_host.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "native_window.h"
#include "page_scripts.h"
#include "qel/fw/command_request.h"
#include "qel/fw/gobject.h"
#include "qel/fw/page_bridge.h"
#include "runtime.h"

namespace qel::fw::gtk {

namespace {

// A body larger than this is refused before it is read to the end.
constexpr gsize kMaxBody = 64u * 1024u * 1024u;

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
// once, from any thread; `finish` runs on the main thread with the answer, or
// with none when the bridge dropped the call unanswered (a wrong invoke key).
class PendingCall {
 public:
  using Finish = std::function<void(const InvokeResponse* answer)>;

  PendingCall(GtkRuntime& runtime, Finish finish) : runtime_(runtime), finish_(std::move(finish)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  ~PendingCall() {
    if (answered_.exchange(true)) return;
    if (runtime_.is_main_thread()) {
      finish_(nullptr);
      return;
    }
    auto finish = std::make_shared<Finish>(std::move(finish_));
    if (!runtime_.post([finish] { (*finish)(nullptr); })) abandon(std::move(finish));
  }

  static void answer(const std::shared_ptr<PendingCall>& call, InvokeResponse response) {
    if (call->answered_.exchange(true)) return;
    if (call->runtime_.is_main_thread()) {
      // Taken out, so its WebKit objects go here, not wherever the call ends.
      const Finish finish = std::move(call->finish_);
      return finish(&response);
    }
    auto finish = std::make_shared<Finish>(std::move(call->finish_));
    if (!call->runtime_.post([finish, response = std::move(response)] { (*finish)(&response); }))
      abandon(std::move(finish));
  }

 private:
  // The loop is gone: WebKit's objects are never touched off its thread.
  static void abandon(std::shared_ptr<Finish> finish) {
    (void)new std::shared_ptr<Finish>(std::move(finish));
  }

  GtkRuntime& runtime_;
  Finish finish_;
  std::atomic<bool> answered_{false};
};

// Hands `message` to the host for `window`; `finish` as for PendingCall.
void send_to_host(GtkRuntime& runtime, const NativeWindow& window, IpcMessage message,
                  PendingCall::Finish finish) {
  RuntimeHost* host = runtime.host();
  if (host == nullptr) return finish(nullptr);
  auto call = std::make_shared<PendingCall>(runtime, std::move(finish));
  host->ipc(window.id(), std::move(message),
            [call](InvokeResponse response) { PendingCall::answer(call, std::move(response)); });
}

void dispatch(GtkRuntime& runtime, GObjectPtr<WebKitURISchemeRequest> request,
              CommandRequest command) {
  std::shared_ptr<NativeWindow> window =
      runtime.window_of(webkit_uri_scheme_request_get_web_view(request.get()));
  if (runtime.host() == nullptr || !window) return finish_with_error(request.get(), "no window");

  std::string origin = command.origin;
  Expected<IpcMessage, CommandReply> message = to_ipc_message(std::move(command), window->label());
  if (!message) return finish_with_reply(request.get(), origin, message.error());

  send_to_host(
      runtime, *window, std::move(message).value(),
      [request = std::move(request), origin = std::move(origin)](const InvokeResponse* answer) {
        if (answer == nullptr) return finish_with_error(request.get(), "dropped");
        finish_with_reply(request.get(), origin, to_command_reply(*answer));
      });
}

// The body of a page's POST is in memory already (WebKit hands over the
// request's form data); reading it here saves the round trips of an
// asynchronous read. Larger than kMaxBody: refused.
std::optional<std::vector<uint8_t>> read_body(GInputStream* body) {
  std::vector<uint8_t> bytes;
  // Its length when it says so: one read into one buffer.
  if (G_IS_SEEKABLE(body) && g_seekable_can_seek(G_SEEKABLE(body)) &&
      g_seekable_seek(G_SEEKABLE(body), 0, G_SEEK_END, nullptr, nullptr)) {
    const goffset end = g_seekable_tell(G_SEEKABLE(body));
    if (end < 0 || static_cast<gsize>(end) > kMaxBody ||
        !g_seekable_seek(G_SEEKABLE(body), 0, G_SEEK_SET, nullptr, nullptr))
      return std::nullopt;
    bytes.reserve(static_cast<std::size_t>(end));
  }
  uint8_t chunk[16 * 1024];
  for (;;) {
    const std::size_t at = bytes.size();
    GErrorPtr error;
    gssize got = 0;
    if (bytes.capacity() > at) {
      bytes.resize(bytes.capacity());
      got = g_input_stream_read(body, bytes.data() + at, bytes.size() - at, nullptr, error.out());
      bytes.resize(at + static_cast<std::size_t>(std::max<gssize>(got, 0)));
    } else {
      got = g_input_stream_read(body, chunk, sizeof chunk, nullptr, error.out());
      if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (got < 0 || bytes.size() > kMaxBody) return std::nullopt;
    if (got == 0) return bytes;
  }
}

std::string header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return "";
  const char* value = soup_message_headers_get_one(headers, name);
  return value != nullptr ? value : "";
}

}  // namespace

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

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

void receive_relayed_call(GtkRuntime& runtime, const NativeWindow& window, std::string posted,
                          RelayAnswer answer) {
  const std::size_t first = posted.find('\n');
  const std::size_t second = first == std::string::npos ? first : posted.find('\n', first + 1);
  if (second == std::string::npos) return answer(nullptr);  // not the relay's
  Expected<RelayedCall, std::string> call =
      decode_relayed_call(std::string_view(posted).substr(second + 1));
  if (!call) return answer(nullptr);

  IpcMessage message;
  message.command = std::move(call->command);
  message.sender = posted.substr(0, first);
  message.invoke_key = posted.substr(first + 1, second - first - 1);
  message.window_label = window.label();
  message.webview_label = window.label();
  message.unread =
      UnreadJson{std::move(posted), second + 1 + call->arguments_from, call->arguments_size};
  send_to_host(runtime, window, std::move(message),
               [answer = std::move(answer)](const InvokeResponse* response) {
                 if (response == nullptr) return answer(nullptr);
                 const std::string text = encode_relay_answer(*response);
                 answer(&text);
               });
}

void receive_relayed_command(GtkRuntime& runtime, const NativeWindow& window, JSCValue* value,
                             WebKitScriptMessageReply* raw_reply) {
  // One string is one conversion out of JavaScriptCore (each property read of
  // an object costs about as much).
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  webkit_script_message_reply_ref(raw_reply);
  std::shared_ptr<WebKitScriptMessageReply> reply(raw_reply, &webkit_script_message_reply_unref);
  // Unanswered, the reply goes out as undefined when released: the relay leaves
  // the call unsettled. An answer goes as the reply's error message, a plain
  // string: WebKit's conversion of a JavaScriptCore value for
  // webkit_script_message_reply_return_value costs about 60 us more a call.
  receive_relayed_call(runtime, window, text.get() != nullptr ? std::string(text.get()) : "",
                       [reply = std::move(reply)](const std::string* answer) {
                         // JSON text holds no NUL: the C string is all of it.
                         if (answer != nullptr)
                           webkit_script_message_reply_return_error_message(reply.get(),
                                                                            answer->c_str());
                       });
}

}  // namespace qel::fw::gtk
