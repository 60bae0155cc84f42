// HTTPS requests for the updater (libsoup, with the desktop's proxy
// settings): https only, redirects included, bounded in size and time. Each
// call runs its transfer to the end on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qel/base/expected.h"

namespace qel::fw::plugins {

struct HttpsOptions {
  std::optional<std::string> ca_file;  // the system's certificate store when unset
  std::string user_agent;
  uint64_t max_bytes = 1 << 20;
  long connect_timeout_s = 15;
  long total_timeout_s = 0;  // 0: bounded by the stall limit only
};

struct HttpsResponse {
  long status = 0;
  std::string body;
};

// Called for each piece of the body as it arrives; `total` is the announced
// length when there is one. False aborts the transfer.
using BodySink = std::function<bool(std::string_view piece, std::optional<uint64_t> total)>;

// The response, or the transport's error text.
Result<long> https_get(const std::string& url, const HttpsOptions& options, const BodySink& sink);
Result<HttpsResponse> https_get_text(const std::string& url, const HttpsOptions& options);

}  // namespace qel::fw::plugins
