// A small HTTPS server on 127.0.0.1 for the updater's tests, with a
// certificate authority and a server certificate made when it starts. It
// answers GET requests from a table of paths, one connection at a time, and
// stops when destroyed (or after a minute at the latest).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qel::fw::testing {

// The constructor starts the serving thread and the destructor stops and joins it; routes may
// change while it serves because route and answer both use mutex_.
class TlsTestServer {
 public:
  // The reply for one path: status code (200 unless set) and body.
  struct Answer {
    int status = 200;
    std::string body;
  };

  // Writes the authority's certificate to `ca_file`.
  explicit TlsTestServer(const std::filesystem::path& ca_file) {
    // The authority's P-256 key signs both certificates.
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    // A self-signed authority: key and signer are the same and issuer is null, so make_cert uses
    // the subject name as the issuer name.
    X509* ca = make_cert(ca_key, ca_key, nullptr, "QEL test CA", true);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = make_cert(key, ca_key, ca, "127.0.0.1", false);
    if (FILE* out = std::fopen(ca_file.c_str(), "w")) {
      PEM_write_X509(out, ca);
      std::fclose(out);
    }
    // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, which is why
    // the local objects are freed just below.
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port is left at 0, so bind picks any free loopback port, and getsockname then reads back
    // which one it chose.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The thread starts last because serve reads listen_fd_ and ctx_, which must already be set
    // up.
    thread_ = std::thread([this] { serve(); });
  }

  ~TlsTestServer() {
    // serve sees stop_ within one 20 ms poll, so join returns quickly, and the socket and context
    // are freed only once nothing uses them any more.
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void route(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    // A plain route removes any earlier redirect Location for the same path.
    locations_.erase(path);
    routes_[std::move(path)] = std::move(answer);
  }
  void redirect(const std::string& path, int status, std::string location) {
    // route runs first because it erases locations_[path]; adding the location after it is what
    // keeps the redirect.
    route(path, {status, ""});
    std::lock_guard lock(mutex_);
    locations_[path] = std::move(location);
  }
  // Counts connections whose request headers were read in full, including those answered with 404.
  int requests() const { return requests_; }

 private:
  static X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* name,
                         bool authority) {
    X509* cert = X509_new();
    // The version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert, 2);
    // A single static counter for every certificate in the process, so each one gets a different
    // serial number.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Valid from an hour ago until a day ahead, so small clock differences do not make the
    // certificate fail.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX v3;
    // For the authority the certificate is its own issuer; for the server certificate, the
    // authority is.
    X509V3_set_ctx(&v3, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, extension, -1);
      X509_EXTENSION_free(extension);
    };
    if (authority) {
      add(NID_basic_constraints, "critical,CA:TRUE");
      add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
      add(NID_basic_constraints, "CA:FALSE");
      add(NID_key_usage, "critical,digitalSignature");
      add(NID_ext_key_usage, "serverAuth");
      add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last so the signature covers every extension added above.
    X509_sign(cert, signer, EVP_sha256());
    return cert;
  }

  void serve() {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 20 ms poll keeps the loop checking stop_ and the deadline; a timeout or an
      // interruption simply loops again.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Send and receive timeouts of 5 s stop a client that stalls from blocking the single
      // serving thread for good.
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake, for example from a client that does not trust the authority, drops the
      // connection without counting a request.
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers or until 64 KiB; any body is ignored, and
    // an early close returns without counting.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    std::string path;
    // The path is the text between "GET " and the next space, so "GET /loop HTTP/1.1" gives
    // "/loop"; any other method leaves the path empty, which gets a 404.
    if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
    Answer reply{404, "not found"};
    std::string location;
    {
      std::lock_guard lock(mutex_);
      // The reply and location are copied under the lock because the test thread may change the
      // routes at the same time.
      if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
      if (auto it = locations_.find(path); it != locations_.end()) location = it->second;
    }
    // The reason phrase is always "X"; Connection: close matches the single request served on each
    // connection.
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) +
                           " X\r\nContent-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n";
    if (!location.empty()) response += "Location: " + location + "\r\n";
    response += "\r\n" + reply.body;
    std::size_t sent = 0;
    // SSL_write may send only part of the data, so it loops until everything is sent or a write
    // fails.
    while (sent < response.size()) {
      int n = SSL_write(ssl, response.data() + sent, static_cast<int>(response.size() - sent));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    SSL_shutdown(ssl);
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> routes_;
  std::map<std::string, std::string> locations_;
};

}  // namespace qel::fw::testing
