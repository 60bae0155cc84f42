#include "channel_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::fw::gtk::channel {
namespace {

std::vector<Frame> read_all(FrameReader& reader) {
  std::vector<Frame> frames;
  while (std::optional<Frame> frame = reader.next()) frames.push_back(std::move(*frame));
  return frames;
}

TEST(ChannelFramesTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  std::string stream;
  append_frame(stream, 0, kProtocol, "token");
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
    EXPECT_EQ(frames[0].id, 0u);
    EXPECT_EQ(frames[0].word, kProtocol);
    EXPECT_EQ(frames[0].payload, "token");
    EXPECT_EQ(frames[1].id, 7u);
    EXPECT_EQ(frames[1].word, 0x1122334455667788ull);
    EXPECT_EQ(frames[1].payload, std::string("a\0b\n", 4));
    EXPECT_EQ(frames[2].payload, "");
    EXPECT_FALSE(reader.failed());
  }
}

TEST(ChannelFramesTest, AnOversizedFrameFailsTheStreamForGood) {
  std::string stream;
  append_frame(stream, 1, 0, "ok");
  std::string oversized(kHeaderSize, '\0');
  const std::uint32_t length = kMaxPayload + 1;
  std::memcpy(oversized.data(), &length, 4);
  stream += oversized;
  append_frame(stream, 2, 0, "after");

  FrameReader reader;
  reader.feed(stream.data(), stream.size());
  const std::vector<Frame> frames = read_all(reader);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, "ok");
  EXPECT_TRUE(reader.failed());
  reader.feed(stream.data(), stream.size());
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace qel::fw::gtk::channel
