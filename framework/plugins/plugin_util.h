// Helpers shared by the framework's plugins: system error texts, atomic file
// writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel::fw::plugins {

// "<strerror> (os error <n>)", the form every system failure is reported in.
std::string os_error_text(int error_number);

// Writes all of `bytes` to `fd`, going on after interruptions.
Status write_all(int fd, std::string_view bytes);

// Makes a rename in `dir` durable; failures are dropped (the data is already).
void sync_dir(const std::filesystem::path& dir);

// Called after the new contents are durable in the temporary file and before
// it replaces the target; false stops there (tests use it to stand in for a
// crash at that point).
using BeforeRename = std::function<bool()>;

// Writes `bytes` to a new file beside `path`, makes it durable, then renames it
// over `path`: a reader sees the old file or the new one, never a part. `mode`
// is the new file's permission bits.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             uint32_t mode = 0600, const BeforeRename& before_rename = {});

// The whole file; the error is the system's text.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace qel::fw::plugins
