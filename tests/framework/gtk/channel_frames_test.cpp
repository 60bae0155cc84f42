#include "channel_frames.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "qel/base/unique_fd.h"

namespace qel::fw::gtk::channel {
namespace {

std::vector<Frame> read_all(FrameReader& reader) {
  std::vector<Frame> frames;
  while (std::optional<Frame> frame = reader.next()) frames.push_back(std::move(*frame));
  return frames;
}

std::string header(std::uint32_t length, std::uint32_t id, std::uint64_t word) {
  std::string out(kHeaderSize, '\0');
  std::memcpy(out.data(), &length, 4);
  std::memcpy(out.data() + 4, &id, 4);
  std::memcpy(out.data() + 8, &word, 8);
  return out;
}

// Both ends non-blocking, as the runtime's and the module's are.
struct SocketPair {
  SocketPair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
    near = UniqueFd(ends[0]);
    far = UniqueFd(ends[1]);
  }
  UniqueFd near;
  UniqueFd far;
};

TEST(ChannelFramesTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  std::string stream;
  append_frame(stream, 1, 5, "call");
  append_frame(stream, 7, 0x1122334455667788ull, std::string("a\0b\n", 4));
  append_frame(stream, 8, kDropped, "");
  for (std::size_t step : {std::size_t{1}, std::size_t{5}, std::size_t{16}, stream.size()}) {
    FrameReader reader;
    std::vector<Frame> frames;
    for (std::size_t at = 0; at < stream.size(); at += step) {
      reader.feed(stream.data() + at, std::min(step, stream.size() - at));
      for (Frame& frame : read_all(reader)) frames.push_back(std::move(frame));
    }
    ASSERT_EQ(frames.size(), 3u) << "step " << step;
    EXPECT_EQ(frames[0].id, 1u);
    EXPECT_EQ(frames[0].word, 5u);
    EXPECT_EQ(frames[0].payload, "call");
    EXPECT_EQ(frames[1].id, 7u);
    EXPECT_EQ(frames[1].word, 0x1122334455667788ull);
    EXPECT_EQ(frames[1].payload, std::string("a\0b\n", 4));
    EXPECT_EQ(frames[2].payload, "");
    EXPECT_FALSE(reader.failed());
  }
}

// A frame over the limit fails the stream as soon as its header is read:
// nothing of it is kept, nothing after it is read, and the socket is done.
TEST(ChannelFramesTest, AFrameOverTheLimitEndsTheStreamAtItsHeader) {
  struct Case {
    std::uint32_t limit;
    std::uint32_t length;
  };
  for (const Case& c : {Case{kMaxPayload, kMaxPayload + 1}, Case{8, 9}, Case{8, 0xffffffffu}}) {
    SocketPair pair;
    std::string stream;
    append_frame(stream, 1, 0, "ok");
    stream += header(c.length, 2, 0) + std::string(32 * 1024, 'x');
    ASSERT_EQ(write(pair.far.get(), stream.data(), stream.size()),
              static_cast<ssize_t>(stream.size()));

    FrameReader reader(c.limit);
    EXPECT_EQ(read_available(pair.near.get(), reader), Io::Closed) << c.length;
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.next());  // not even the whole frame before it
    reader.feed(stream.data(), stream.size());
    EXPECT_FALSE(reader.next());
  }
  FrameReader at_limit(8);
  const std::string exact = header(8, 1, 0) + "12345678";
  at_limit.feed(exact.data(), exact.size());
  ASSERT_EQ(read_all(at_limit).size(), 1u);
}

// A long frame is read in steps of at most the budget, so the loop gets its
// turn in between; the frame comes out whole at the end.
TEST(ChannelFramesTest, ALongFrameIsReadInStepsOverASocket) {
  SocketPair pair;
  const std::string payload(100 * 1024, 'p');
  std::string stream;
  append_frame(stream, 9, 4, payload);
  append_frame(stream, 10, 4, "next");
  ASSERT_EQ(send_pending(pair.far.get(), stream), Io::Done);

  constexpr std::size_t kBudget = 16 * 1024;
  FrameReader reader;
  EXPECT_EQ(read_available(pair.near.get(), reader, kBudget), Io::Done);
  EXPECT_FALSE(reader.next());
  std::vector<Frame> frames;
  for (int turn = 0; turn < 100 && frames.size() < 2; ++turn) {
    ASSERT_NE(read_available(pair.near.get(), reader, kBudget), Io::Closed);
    for (Frame& frame : read_all(reader)) frames.push_back(std::move(frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].id, 9u);
  EXPECT_EQ(frames[0].payload, payload);
  EXPECT_EQ(frames[1].payload, "next");
  EXPECT_EQ(read_available(pair.near.get(), reader, kBudget), Io::WouldBlock);

  pair.far.reset();
  EXPECT_EQ(read_available(pair.near.get(), reader), Io::Closed);
}

}  // namespace
}  // namespace qel::fw::gtk::channel
