#include "plugin_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "qel/base/unique_fd.h"

namespace qel::fw::plugins {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) +
         ")";
}

namespace {

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix.push_back(kDigits[rng() % 36]);
  return suffix;
}

}  // namespace

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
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
  if (fd) ::fsync(fd.get());
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             uint32_t mode, const BeforeRename& before_rename) {
  const std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
  std::filesystem::path temp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = dir / ("." + path.filename().string() + ".tmp-" + random_suffix());
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd && errno != EEXIST) return fail(os_error_text(errno));
  }
  if (!fd) return fail(os_error_text(EEXIST));
  auto discard = [&](std::string error) {
    ::unlink(temp.c_str());
    return fail(std::move(error));
  };
  if (Status written = write_all(fd.get(), bytes); !written) return discard(written.error());
  // The mode given to open() went through the umask; the caller asked for this one.
  if (::fchmod(fd.get(), mode) != 0) return discard(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return discard(os_error_text(errno));
  if (!fd.close()) return discard(os_error_text(errno));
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
    if (contents.size() + static_cast<std::size_t>(n) > max_bytes) return fail("file too large");
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

std::string json_type_mismatch(const Json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null:
      what = "null";
      break;
    case Json::value_t::boolean:
      what = std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
      what = "integer `" + found.dump() + "`";
      break;
    case Json::value_t::number_unsigned:
      what = "integer `" + found.dump() + "`";
      break;
    case Json::value_t::number_float:
      what = "floating point `" + found.dump() + "`";
      break;
    case Json::value_t::string:
      what = "string " + found.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array:
      what = "sequence";
      break;
    case Json::value_t::object:
      what = "map";
      break;
    default:
      what = "value";
      break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

std::string CommandArgs::invalid(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + request_.command +
         "`: " + std::string(reason);
}

Result<const Json*> CommandArgs::find(std::string_view key) const {
  if (std::holds_alternative<std::vector<uint8_t>>(request_.payload)) {
    return fail(invalid(key, "command " + request_.command + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload"));
  }
  const Json& body = std::get<Json>(request_.payload);
  if (!body.is_object()) return static_cast<const Json*>(nullptr);
  auto it = body.find(std::string(key));
  if (it == body.end()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<std::string> CommandArgs::string(std::string_view key) const {
  QEL_TRY_ASSIGN(const Json* value, find(key));
  if (value == nullptr) {
    return fail(
        invalid(key, "command " + request_.command + " missing required key " + std::string(key)));
  }
  if (!value->is_string()) return fail(invalid(key, json_type_mismatch(*value, "a string")));
  return value->get<std::string>();
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
  QEL_TRY_ASSIGN(const Json* value, find(key));
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return fail(invalid(key, json_type_mismatch(*value, "a string")));
  return std::optional<std::string>(value->get<std::string>());
}

Result<int32_t> CommandArgs::i32(std::string_view key) const {
  QEL_TRY_ASSIGN(const Json* value, find(key));
  if (value == nullptr) {
    return fail(
        invalid(key, "command " + request_.command + " missing required key " + std::string(key)));
  }
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      auto n = value->get<uint64_t>();
      if (n <= static_cast<uint64_t>(INT32_MAX)) return static_cast<int32_t>(n);
    } else {
      auto n = value->get<int64_t>();
      if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<int32_t>(n);
    }
    return fail(invalid(key, "invalid value: integer `" + value->dump() + "`, expected i32"));
  }
  return fail(invalid(key, json_type_mismatch(*value, "i32")));
}

Result<std::optional<uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
  QEL_TRY_ASSIGN(const Json* value, find(key));
  if (value == nullptr || value->is_null()) return std::optional<uint32_t>();
  if (value->is_number_unsigned()) {
    auto n = value->get<uint64_t>();
    if (n <= UINT32_MAX) return std::optional<uint32_t>(static_cast<uint32_t>(n));
    return fail(invalid(key, "invalid value: integer `" + value->dump() + "`, expected u32"));
  }
  if (value->is_number_integer()) {
    return fail(invalid(key, "invalid value: integer `" + value->dump() + "`, expected u32"));
  }
  return fail(invalid(key, json_type_mismatch(*value, "u32")));
}

Result<std::optional<Json>> CommandArgs::optional_value(std::string_view key) const {
  QEL_TRY_ASSIGN(const Json* value, find(key));
  if (value == nullptr || value->is_null()) return std::optional<Json>();
  return std::optional<Json>(*value);
}

}  // namespace qel::fw::plugins
