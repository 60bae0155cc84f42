// Taking named arguments out of a page command's body, with the failure text
// every plugin answers: "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel/base/expected.h"
#include "qel/fw/invoke.h"
#include "qel/fw/json.h"

namespace qel::fw {

// One command's arguments body, named for the failure texts. Keys are taken
// case-sensitively; other keys are ignored.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const IpcPayload& payload)
      : command_(command), payload_(payload) {}
  explicit CommandArgs(const InvokeRequest& request)
      : CommandArgs(request.command, request.payload) {}

  Result<std::string> take_string(std::string_view key) const;
  Result<uint32_t> take_u32(std::string_view key) const;
  Result<int32_t> take_i32(std::string_view key) const;
  Result<bool> take_bool(std::string_view key) const;
  // Any JSON value, null included.
  Result<Json> take_value(std::string_view key) const;
  // Absent and null give nothing; a body that is not a JSON value fails all
  // the same.
  Result<std::optional<std::string>> take_optional_string(std::string_view key) const;
  Result<std::optional<uint32_t>> take_optional_u32(std::string_view key) const;
  Result<std::optional<int64_t>> take_optional_i64(std::string_view key) const;
  Result<std::optional<Json>> take_optional_value(std::string_view key) const;

 private:
  enum class Presence : uint8_t { Required, Optional };
  template <class T>
  using Reader = Result<T> (*)(const Json&);
  template <class T>
  Result<T> required(std::string_view key, Reader<T> read) const;
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Reader<T> read) const;

  // The value at `key`; nullptr for an optional argument that is absent or null.
  Result<const Json*> find(std::string_view key, Presence presence) const;
  std::string failure(std::string_view key, std::string_view reason) const;

  std::string_view command_;
  const IpcPayload& payload_;
};

// Strict conversions of one JSON value; the error is the reader's reason, what
// was found and what was expected ("invalid type: string \"3\", expected u32").
namespace json_read {
Result<std::string> string(const Json& value);
Result<uint32_t> u32(const Json& value);
Result<int32_t> i32(const Json& value);
Result<int64_t> i64(const Json& value);
Result<bool> boolean(const Json& value);
}  // namespace json_read

}  // namespace qel::fw
