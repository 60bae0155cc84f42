// The command channel between the runtime and its module in the web process
// (web_extension/): a stream of frames on a socket pair whose one end the
// runtime hands each web process (command_channel.h), each a 16-byte
// header (payload length, call id, one word; native byte order, both ends run
// on this machine) and the payload.
//
//   module -> runtime  call    id > 0, word the page's id, the relay's text
//   runtime -> module  answer  id of the call, word kAnswered and the relay's
//                               answer text, or kDropped and nothing
//
// Header-only and free of GLib, so the module carries no more than it needs.
#pragma once

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace qel::fw::gtk::channel {

// The WebKit message a web process asks the runtime for its channel with; the
// answer carries its end of the socket pair, or nothing.
inline constexpr std::string_view kChannelRequest = "qel-channel";

inline constexpr std::size_t kHeaderSize = 16;
// As much as the command host reads of a body.
inline constexpr std::uint32_t kMaxPayload = 64u * 1024u * 1024u;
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

// Cuts a byte stream into frames. A payload over the limit fails the stream
// for good, before any of it is kept: the peer is not speaking this protocol.
class FrameReader {
 public:
  explicit FrameReader(std::uint32_t limit = kMaxPayload) : limit_(limit) {}

  void feed(const char* data, std::size_t size) {
    while (size > 0 && !failed_) {
      if (!in_payload_) {
        const std::size_t take = std::min(size, kHeaderSize - have_);
        std::memcpy(header_ + have_, data, take);
        have_ += take;
        data += take;
        size -= take;
        if (have_ == kHeaderSize) start_payload();
        continue;
      }
      const std::size_t take = std::min<std::size_t>(size, length_ - partial_.payload.size());
      partial_.payload.append(data, take);
      data += take;
      size -= take;
      if (partial_.payload.size() == length_) finish_frame();
    }
  }

  std::optional<Frame> next() {
    if (whole_.empty()) return std::nullopt;
    Frame frame = std::move(whole_.front());
    whole_.pop_front();
    return frame;
  }

  bool failed() const { return failed_; }

 private:
  void start_payload() {
    std::memcpy(&length_, header_, 4);
    if (length_ > limit_) {
      failed_ = true;
      whole_.clear();
      return;
    }
    std::memcpy(&partial_.id, header_ + 4, 4);
    std::memcpy(&partial_.word, header_ + 8, 8);
    partial_.payload.reserve(length_);  // reserved, not written: no page is touched yet
    in_payload_ = true;
    if (length_ == 0) finish_frame();
  }

  void finish_frame() {
    whole_.push_back(std::move(partial_));
    partial_ = Frame();
    have_ = 0;
    in_payload_ = false;
  }

  char header_[kHeaderSize] = {};
  std::size_t have_ = 0;
  bool in_payload_ = false;
  std::uint32_t length_ = 0;
  Frame partial_;
  std::deque<Frame> whole_;
  std::uint32_t limit_;
  bool failed_ = false;
};

enum class Io { Done, WouldBlock, Closed };

// At most this much is read in one turn of a loop, so a long frame is taken
// in steps between the loop's other work.
inline constexpr std::size_t kReadStep = 1024 * 1024;

// Reads what the non-blocking socket `fd` has into `reader`, at most `budget`
// bytes: Done when the budget is spent (there may be more), WouldBlock once it
// has nothing more, Closed when the peer is gone, the read failed or the
// stream is not this protocol's.
inline Io read_available(int fd, FrameReader& reader, std::size_t budget = kReadStep) {
  char chunk[64 * 1024];
  while (budget > 0) {
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, budget));
    if (got > 0) {
      reader.feed(chunk, static_cast<std::size_t>(got));
      if (reader.failed()) return Io::Closed;
      budget -= static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Io::WouldBlock;
    } else {
      return Io::Closed;
    }
  }
  return Io::Done;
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
