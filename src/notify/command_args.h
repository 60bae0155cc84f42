// What the qel-app and qel-push plugins share: the setup step that ignores its
// settings, and taking named arguments out of a page command's payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/app.h"
#include "qel/fw/invoke.h"
#include "qel/fw/json.h"

namespace qel {

// The only window the plugins address.
inline constexpr std::string_view kMainWindowLabel = "main";

// Drops the application handle and the settings entry and succeeds.
Status noop_plugin_setup(const fw::AppHandle& app, const fw::Json* settings);

// One command's arguments body, named for the failure texts. Every take_*
// fails with the whole argument failure
// "invalid args `<key>` for command `<command>`: <reason>".
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const fw::IpcPayload& payload)
      : command_(command), payload_(payload) {}

  Result<std::string> take_string(std::string_view key) const;
  Result<uint32_t> take_u32(std::string_view key) const;
  Result<bool> take_bool(std::string_view key) const;
  // Any JSON value, null included.
  Result<fw::Json> take_value(std::string_view key) const;
  // Absent and null give nothing; a bytes payload fails all the same.
  Result<std::optional<std::string>> take_optional_string(std::string_view key) const;
  Result<std::optional<int64_t>> take_optional_i64(std::string_view key) const;

 private:
  enum class Presence : uint8_t { Required, Optional };
  template <class T>
  using Reader = Result<T> (*)(const fw::Json&);
  template <class T>
  Result<T> required(std::string_view key, Reader<T> read) const;
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Reader<T> read) const;

  // The value at `key`; nullptr for an optional argument that is absent or null.
  Result<const fw::Json*> find(std::string_view key, Presence presence) const;
  std::string failure(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const fw::IpcPayload& payload_;
};

// Strict conversions of one JSON value; the error is the reader's reason
// ("invalid type: string \"3\", expected u32").
namespace json_read {
Result<std::string> string(const fw::Json& value);
Result<uint32_t> u32(const fw::Json& value);
Result<bool> boolean(const fw::Json& value);
Result<int64_t> i64(const fw::Json& value);
}  // namespace json_read

}  // namespace qel
