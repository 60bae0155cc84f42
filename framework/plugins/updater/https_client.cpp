#include "https_client.h"

#include <libsoup/soup.h>

#include <array>
#include <functional>
#include <memory>

namespace qel::fw::plugins {

namespace {

// A transfer that moves nothing for this long is given up.
constexpr unsigned kStallSeconds = 60;
constexpr int kMaxRedirects = 5;
constexpr gsize kReadSize = 64 * 1024;
constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

std::string error_text(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// One transfer on a main context of its own, current on the calling thread
// while it runs: the caller's thread (a worker's, or a test's) is never asked
// to run a loop, and nothing of the transfer reaches another thread's context.
class Transfer {
 public:
  explicit Transfer(const HttpsOptions& options)
      : options_(options), context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
    // The desktop's proxy settings apply (the session's default resolver).
    session_ = soup_session_new_with_options(
        "timeout", kStallSeconds, "user-agent",
        options.user_agent.empty() ? nullptr : options.user_agent.c_str(), nullptr);
    // Bodies arrive as sent, so their length is the announced one.
    soup_session_remove_feature_by_type(session_, SOUP_TYPE_CONTENT_DECODER);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    stop_timer(connect_timer_);
    stop_timer(total_timer_);
    g_object_unref(session_);
    g_object_unref(cancellable_);
    // Whatever the session left behind (closing connections) ends here.
    for (int i = 0; i < 100 && g_main_context_iteration(context_, FALSE); ++i) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  Result<long> get(const std::string& url, const BodySink& sink) {
    if (options_.ca_file) {
      GError* error = nullptr;
      GTlsDatabase* database = g_tls_file_database_new(options_.ca_file->c_str(), &error);
      if (database == nullptr) {
        std::string text =
            "cannot read the certificate file " + *options_.ca_file + ": " + error_text(error);
        g_clear_error(&error);
        return fail(text);
      }
      g_object_set(session_, "tls-database", database, nullptr);
      g_object_unref(database);
    }
    if (options_.total_timeout_s > 0) {
      const auto seconds = static_cast<guint>(options_.total_timeout_s);
      total_timer_ = start_timer(seconds, "not done within " + std::to_string(seconds) + " s");
    }
    g_autoptr(GUri) uri = g_uri_parse(url.c_str(), kUriFlags, nullptr);
    for (int redirects = 0;; ++redirects) {
      // Nothing but https, for the first request and for every redirect.
      if (uri == nullptr || g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") != 0) {
        return fail(url + ": " +
                    (redirects == 0 ? "not an https URL" : "redirected away from https"));
      }
      g_autoptr(SoupMessage) message = soup_message_new_from_uri("GET", uri);
      soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
      g_autoptr(GInputStream) body = send(message);
      if (body == nullptr) return fail(url + ": " + failure_);
      const long status = soup_message_get_status(message);
      const char* location =
          soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
      const bool redirect =
          status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (!redirect || location == nullptr) {
        QEL_TRY(receive(url, message, body, sink));
        return status;
      }
      abandon(body);
      if (redirects == kMaxRedirects) return fail(url + ": more than 5 redirects");
      GUri* next = g_uri_parse_relative(uri, location, kUriFlags, nullptr);
      g_uri_unref(uri);
      uri = next;
    }
  }

 private:
  struct Timer {
    Transfer* transfer;
    std::string reason;
    GSource* source = nullptr;
  };

  // Runs the private context until the operation that `start` begins has
  // finished; its result is for the operation's _finish call.
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  GAsyncResult* await(const Start& start) {
    GAsyncResult* result = nullptr;
    start(
        [](GObject*, GAsyncResult* finished, gpointer data) {
          *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(finished));
        },
        &result);
    while (result == nullptr) g_main_context_iteration(context_, TRUE);
    return result;
  }

  // Cancels the transfer after `seconds`, giving `reason` as its failure.
  std::unique_ptr<Timer> start_timer(guint seconds, std::string reason) {
    auto timer = std::make_unique<Timer>(Timer{this, std::move(reason)});
    timer->source = g_timeout_source_new_seconds(seconds);
    g_source_set_callback(
        timer->source,
        [](gpointer data) -> gboolean {
          auto* fired = static_cast<Timer*>(data);
          fired->transfer->timed_out_ = fired->reason;
          g_cancellable_cancel(fired->transfer->cancellable_);
          return G_SOURCE_REMOVE;
        },
        timer.get(), nullptr);
    g_source_attach(timer->source, context_);
    return timer;
  }

  static void stop_timer(std::unique_ptr<Timer>& timer) {
    if (!timer) return;
    g_source_destroy(timer->source);
    g_source_unref(timer->source);
    timer.reset();
  }

  // The failure of an operation: the timer that stopped it, or its own error.
  void failed(GError* error) {
    failure_ = timed_out_.empty() ? error_text(error) : timed_out_;
    g_clear_error(&error);
  }

  // Closing a body stream before its end would read the rest of it first.
  static void abandon(GInputStream* body) {
    g_autoptr(GCancellable) now = g_cancellable_new();
    g_cancellable_cancel(now);
    g_input_stream_close(body, now, nullptr);
  }

  GInputStream* send(SoupMessage* message) {
    // The connection (with its TLS handshake) has a shorter limit than the rest.
    const auto seconds = static_cast<guint>(options_.connect_timeout_s);
    connect_timer_ = start_timer(seconds, "no connection within " + std::to_string(seconds) + " s");
    gulong connected = g_signal_connect(
        message, "network-event",
        G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
          if (event == G_SOCKET_CLIENT_COMPLETE)
            stop_timer(static_cast<Transfer*>(data)->connect_timer_);
        }),
        this);
    g_autoptr(GAsyncResult) sent = await([&](GAsyncReadyCallback done, gpointer data) {
      soup_session_send_async(session_, message, G_PRIORITY_DEFAULT, cancellable_, done, data);
    });
    GError* error = nullptr;
    GInputStream* stream = soup_session_send_finish(session_, sent, &error);
    g_signal_handler_disconnect(message, connected);
    stop_timer(connect_timer_);
    if (stream == nullptr) failed(error);
    return stream;
  }

  Status receive(const std::string& url, SoupMessage* message, GInputStream* body,
                 const BodySink& sink) {
    auto refuse = [&](std::string why) {
      abandon(body);
      return fail(url + ": " + why);
    };
    auto too_large = [&] {
      return refuse("the answer is larger than " + std::to_string(options_.max_bytes) + " bytes");
    };
    SoupMessageHeaders* headers = soup_message_get_response_headers(message);
    std::optional<uint64_t> total;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      total = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
      if (*total > options_.max_bytes) return too_large();
    }
    std::array<char, kReadSize> buffer;
    uint64_t received = 0;
    for (;;) {
      g_autoptr(GAsyncResult) read = await([&](GAsyncReadyCallback done, gpointer data) {
        g_input_stream_read_async(body, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                                  cancellable_, done, data);
      });
      GError* error = nullptr;
      const gssize length = g_input_stream_read_finish(body, read, &error);
      if (length < 0) {
        failed(error);
        return refuse(failure_);
      }
      if (length == 0) break;
      received += static_cast<uint64_t>(length);
      if (received > options_.max_bytes) return too_large();
      if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(length)), total)) {
        return refuse("the transfer was stopped");
      }
    }
    g_input_stream_close(body, nullptr, nullptr);
    return ok();
  }

  const HttpsOptions& options_;
  GMainContext* context_;
  GCancellable* cancellable_;
  SoupSession* session_ = nullptr;
  std::unique_ptr<Timer> connect_timer_;
  std::unique_ptr<Timer> total_timer_;
  std::string timed_out_;  // why a timer stopped the transfer
  std::string failure_;
};

}  // namespace

Result<long> https_get(const std::string& url, const HttpsOptions& options, const BodySink& sink) {
  Transfer transfer(options);
  return transfer.get(url, sink);
}

Result<HttpsResponse> https_get_text(const std::string& url, const HttpsOptions& options) {
  HttpsResponse response;
  QEL_TRY_ASSIGN(response.status,
                 https_get(url, options, [&](std::string_view piece, std::optional<uint64_t>) {
                   response.body.append(piece);
                   return true;
                 }));
  return response;
}

}  // namespace qel::fw::plugins
