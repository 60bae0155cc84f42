// Serves the compiled-in asset table over HTTP on 127.0.0.1, answering each
// request exactly as the framework's local asset host does (resolve_asset with
// the configured policy). For browser tests only.
//
//   qel-asset-serve [--max-seconds N]
//
// Prints "PORT <n>" once listening and "REQUEST <method> <target>" for every
// request, on standard output. Ends when standard input closes or after N
// seconds (default 300), whichever comes first.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "qel/base/unique_fd.h"
#include "qel/config/context.h"
#include "qel/fw/bridge.h"

namespace {

// Reading stops after 16384 bytes even without a blank line; the request line is then parsed from
// whatever arrived.
constexpr std::size_t kMaxHeader = 16 * 1024;
// Bounds each receive and send on a connection, so a stalled client holds its thread for at most
// ten seconds per call.
constexpr int kSocketTimeoutSeconds = 10;
// Beyond this many live connection threads, a newly accepted connection is dropped without a
// reply.
constexpr int kMaxConnections = 64;

// Serialises print_line between the accept loop and the connection threads, so output lines never
// interleave.
std::mutex g_output_lock;
// Only the accept loop increments this counter; each connection thread decrements it when it
// finishes.
std::atomic<int> g_connections{0};

void print_line(const std::string& line) {
  std::lock_guard<std::mutex> guard(g_output_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushing each line lets a harness reading the pipe see "PORT" at once.
  std::fflush(stdout);
}

// Any status not listed gets the generic "Internal Server Error" phrase.
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 405:
      return "Method Not Allowed";
    default:
      return "Internal Server Error";
  }
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the process; send() may write only part, hence the loop.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void answer(int fd, int status, std::string_view type, std::string_view body,
            const std::optional<std::string>& policy, bool head) {
  // Content-Length is the body's size even for HEAD, which omits the body itself; each connection
  // carries one request.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                    "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (policy) out += "Content-Security-Policy: " + *policy + "\r\n";
  out += "\r\n";
  if (!head) out.append(body);
  send_all(fd, out);
}

void serve_connection(qel::UniqueFd connection, const qel::fw::AppContext& context) {
  const int fd = connection.get();
  timeval timeout{kSocketTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);

  std::string request;
  char buffer[4096];
  // Only the header block is awaited; any request body is never read.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxHeader) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  // The method runs up to the first space and the target lies between the first and second spaces,
  // both on the first line. For "GET /a.js HTTP/1.1\r\n", this gives "GET" and "/a.js".
  const std::size_t line_end = request.find("\r\n");
  const std::size_t first_space = request.find(' ');
  const std::size_t second_space =
      first_space == std::string::npos ? std::string::npos : request.find(' ', first_space + 1);
  if (line_end == std::string::npos || second_space == std::string::npos ||
      second_space > line_end) {
    // A connection that closed or timed out without sending anything gets no reply.
    if (!request.empty()) answer(fd, 400, "text/plain", "bad request", std::nullopt, false);
    return;
  }
  const std::string method = request.substr(0, first_space);
  const std::string target = request.substr(first_space + 1, second_space - first_space - 1);
  // Logged before the method check, so the harness sees rejected requests too.
  print_line("REQUEST " + method + " " + target);

  if (method != "GET" && method != "HEAD") {
    answer(fd, 405, "text/plain", "method not allowed", std::nullopt, false);
  } else {
    // The asset host sees the path alone.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    const qel::fw::AssetResponse response =
        qel::fw::resolve_asset(*context.assets, context.config.app.security, path);
    const std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                                response.body.size());
    answer(fd, response.status, response.content_type, body, response.content_security_policy,
           method == "HEAD");
  }
}

}  // namespace

int main(int argc, char** argv) {
  long max_seconds = 300;
  for (int i = 1; i < argc; ++i) {
    // A "--max-seconds" with no value after it falls through to the usage message.
    if (std::string_view(argv[i]) == "--max-seconds" && i + 1 < argc) {
      // strtol yields 0 for text that is not a number, so the deadline has already passed and the
      // loop never runs.
      max_seconds = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: qel-asset-serve [--max-seconds N]\n");
      return 2;
    }
  }

  // Built once and shared by reference with every connection thread; it outlives them because main
  // never returns.
  const qel::fw::AppContext context =
      qel::config::build_app_context(qel::config::make_asset_table());

  const qel::UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listening) return 1;
  const int listener = listening.get();
  const int reuse = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back for the PORT line.
  address.sin_port = 0;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0) {
    std::perror("qel-asset-serve: listen");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  print_line("PORT " + std::to_string(ntohs(address.sin_port)));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(max_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // The 500 ms timeout rechecks the deadline even when nothing happens; a failed poll, such as
    // one interrupted by a signal, just retries.
    if (::poll(fds, 2, 500) < 0) continue;
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char byte;
      // Each byte arriving on standard input is consumed and ignored; only end of file or an error
      // stops the loop.
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;  // the test harness went away
    }
    if (!(fds[0].revents & POLLIN)) continue;
    qel::UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection || g_connections.load() >= kMaxConnections) continue;
    ++g_connections;
    // The connection is moved into the thread, which owns it from then on.
    std::thread([connection = std::move(connection), &context]() mutable {
      serve_connection(std::move(connection), context);
      --g_connections;
    }).detach();
  }
  // Detached connection threads end with the process.
  std::fflush(stdout);
  // _Exit runs no destructors or exit handlers, so threads still using context are not raced by
  // teardown; standard output was flushed by hand because _Exit does not flush it.
  std::_Exit(0);
}
