#include "https_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace qel::fw::plugins {

namespace {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Transfer {
  CURL* curl = nullptr;
  const BodySink* sink = nullptr;
  uint64_t received = 0;
  uint64_t max_bytes = 0;
  bool too_large = false;
  bool aborted = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  transfer->received += length;
  if (transfer->received > transfer->max_bytes) {
    transfer->too_large = true;
    return 0;
  }
  std::optional<uint64_t> total;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) ==
          CURLE_OK &&
      announced >= 0) {
    total = static_cast<uint64_t>(announced);
  }
  if (!(*transfer->sink)(std::string_view(data, length), total)) {
    transfer->aborted = true;
    return 0;
  }
  return length;
}

}  // namespace

Result<long> https_get(const std::string& url, const HttpsOptions& options, const BodySink& sink) {
  init_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot start an https request");
  char error_text[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.sink = &sink;
  transfer.max_bytes = options.max_bytes;

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Nothing but https, for the first request and for every redirect.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  // A transfer that stalls for a minute is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  if (!options.user_agent.empty())
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(c);
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return fail(url + ": the answer is larger than " + std::to_string(options.max_bytes) +
                " bytes");
  }
  if (transfer.aborted) return fail(url + ": the transfer was stopped");
  if (code != CURLE_OK) {
    std::string text = url + ": " + curl_easy_strerror(code);
    if (error_text[0] != '\0') text += std::string(" (") + error_text + ")";
    return fail(text);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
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
