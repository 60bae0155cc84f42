// The GIO opener reports the desktop's own failure text.
#include <gtest/gtest.h>

#include "qel/fw/plugins.h"

namespace qel::fw {
namespace {

TEST(GioOpener, AddressWithoutAHandlerFailsWithGiosText) {
  auto opened = gio_open_uri("qel-test-no-such-scheme:x", std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().empty());
  auto named = gio_open_uri("https://example.invalid/", std::string("qel-no-such-program"));
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error(), "no installed application named qel-no-such-program");
}

}  // namespace
}  // namespace qel::fw
