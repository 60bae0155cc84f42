/*
 * Low-level file helpers for the plugins: system error text, full writes and bounded reads that
 * retry on EINTR, and an atomic file replace. write_file_atomically creates a hidden, randomly
 * named temporary file beside the target. It writes, chmods and syncs that file, then renames it
 * over the target and syncs the folder, so the rename is the one moment the new contents appear.
 * read_file reads in 16 KiB chunks and fails once the total would pass the caller's limit.
 */
#include "plugin_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "qel/base/unique_fd.h"

namespace qel::fw::plugins {

// For example, ENOENT on Linux gives "No such file or directory (os error 2)".
std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

namespace {

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Each thread seeds its own generator once from random_device, so concurrent callers share no
  // state. Each suffix is ten base-36 characters.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix.push_back(kDigits[rng() % 36]);
  return suffix;
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than offered, so the loop drops the n bytes written and tries
    // again with the rest. EINTR retries; any other error stops with the data possibly part
    // written.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

void sync_dir(const std::filesystem::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // If the folder cannot be opened, nothing is synced and nothing is reported.
  if (fd) ::fsync(fd.get());
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             uint32_t mode, const BeforeRename& before_rename) {
  // A bare name like "config.json" has an empty parent, so the temporary file goes in "." and
  // stays on the target's filesystem, where rename can replace it.
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::filesystem::path temp;
  UniqueFd fd;
  // O_EXCL makes open fail with EEXIST when the random name is taken; a new suffix is then tried,
  // up to 16 times. Any other open error ends the write at once.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = dir / ("." + path.filename().string() + ".tmp-" + random_suffix());
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (!fd) return fail(os_error_text(EEXIST));
  // discard unlinks the temporary file, so a failure leaves the old target untouched and no
  // leftover beside it.
  auto discard = [&](std::string error) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (Status written = write_all(fd.get(), bytes); !written) return discard(written.error());
  // The mode given to open() went through the umask; the caller asked for this one.
  if (::fchmod(fd.get(), mode) != 0) return discard(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return discard(os_error_text(errno));
  // close can report a deferred write error, so its failure also discards the file.
  if (!fd.close()) return discard(os_error_text(errno));
  // A false hook leaves the temporary file in place rather than unlinking it, just as a crash at
  // this point would.
  if (before_rename && !before_rename()) return fail("interrupted before the rename");
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(os_error_text(errno));
  // The rename itself is durable only once the folder is.
  sync_dir(dir);
  return ok();
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  std::string contents;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    // The limit is checked before appending. A file of exactly max_bytes reads fine, one byte more
    // fails, and with max_bytes 0 only an empty file succeeds.
    if (contents.size() + static_cast<std::size_t>(n) > max_bytes) return fail("file too large");
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

}  // namespace qel::fw::plugins
