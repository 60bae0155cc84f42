// The command channel between the runtime and its module in the web process
// (web_extension/): a stream of frames on a local socket, each a 16-byte
// header (payload length, call id, one word; native byte order, both ends run
// on this machine) and the payload.
//
//   module -> runtime  hello   id 0, word kProtocol, the channel's token
//                      call    id > 0, word the page's id, the relay's text
//   runtime -> module  answer  id of the call, word kAnswered and the relay's
//                               answer text, or kDropped and nothing
//
// Header-only and free of GLib, so the module carries no more than it needs.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace qel::fw::gtk::channel {

inline constexpr std::size_t kHeaderSize = 16;
// As much as the command host reads of a body.
inline constexpr std::uint32_t kMaxPayload = 64u * 1024u * 1024u;
inline constexpr std::uint64_t kProtocol = 1;
inline constexpr std::uint64_t kDropped = 0;
inline constexpr std::uint64_t kAnswered = 1;

struct Frame {
  std::uint32_t id = 0;
  std::uint64_t word = 0;
  std::string payload;
};

inline void append_frame(std::string& out, std::uint32_t id, std::uint64_t word,
                         std::string_view payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  char header[kHeaderSize];
  std::memcpy(header, &length, 4);
  std::memcpy(header + 4, &id, 4);
  std::memcpy(header + 8, &word, 8);
  out.append(header, kHeaderSize);
  out.append(payload);
}

// Cuts a byte stream into frames. A payload over kMaxPayload fails the
// stream for good: the peer is not speaking this protocol.
class FrameReader {
 public:
  void feed(const char* data, std::size_t size) {
    if (!failed_) buffer_.append(data, size);
  }

  std::optional<Frame> next() {
    if (failed_ || buffer_.size() - start_ < kHeaderSize) return compact();
    const char* head = buffer_.data() + start_;
    std::uint32_t length = 0;
    std::memcpy(&length, head, 4);
    if (length > kMaxPayload) {
      failed_ = true;
      buffer_.clear();
      start_ = 0;
      return std::nullopt;
    }
    if (buffer_.size() - start_ < kHeaderSize + length) return compact();
    Frame frame;
    std::memcpy(&frame.id, head + 4, 4);
    std::memcpy(&frame.word, head + 8, 8);
    frame.payload.assign(head + kHeaderSize, length);
    start_ += kHeaderSize + length;
    return frame;
  }

  bool failed() const { return failed_; }

 private:
  // Drops what was read once the caller has taken every whole frame.
  std::optional<Frame> compact() {
    buffer_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  }

  std::string buffer_;
  std::size_t start_ = 0;
  bool failed_ = false;
};

enum class Io { Done, WouldBlock, Closed };

// Reads what the non-blocking socket `fd` has into `reader`: WouldBlock once
// it has nothing more, Closed when the peer is gone (or the read failed).
inline Io read_available(int fd, FrameReader& reader) {
  char chunk[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      reader.feed(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Io::WouldBlock;
    } else {
      return Io::Closed;
    }
  }
}

// Sends as much of `out` as the socket takes and drops it from `out`: Done
// when all went, WouldBlock when the rest must wait, Closed on failure.
inline Io send_pending(int fd, std::string& out) {
  while (!out.empty()) {
    const ssize_t sent = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      out.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Io::WouldBlock;
    } else {
      return Io::Closed;
    }
  }
  return Io::Done;
}

}  // namespace qel::fw::gtk::channel
