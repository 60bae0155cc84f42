#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "qel/fw/gtk/gtk_runtime.h"

namespace qel::fw::gtk {
namespace {

// WebKit writes a download to "<name>.wkdownload" first: the longest name the
// runtime offers must still fit the file system with that suffix, and one
// byte more must not.
TEST(DownloadNameBound, FitsWithWebKitsSuffixAndNoMore) {
  char folder[] = "/tmp/qel-download-name-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::size_t bound = linux_platform_values().download_name_max_bytes;
  const auto create = [&](std::size_t length) {
    const std::string path = std::string(folder) + "/" + std::string(length, 'n') + ".wkdownload";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
    return error;
  };
  EXPECT_EQ(create(bound), 0);
  EXPECT_EQ(create(bound + 1), ENAMETOOLONG);
  ::rmdir(folder);
}

}  // namespace
}  // namespace qel::fw::gtk
