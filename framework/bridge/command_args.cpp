/*
 * Reads named arguments out of a command's payload. find rejects a bytes or malformed payload,
 * looks the key up in an object body and applies the required or optional rule. required and
 * optional then pass the value to a json_read converter and wrap any converter error with the key
 * and command name. The converters are strict: each accepts only its own JSON kind and range, and
 * otherwise builds an "invalid type" or "invalid value" message naming what was found. The take_*
 * methods only choose a converter.
 */
#include "qel/fw/command_args.h"

#include <charconv>
#include <limits>
#include <variant>

namespace qel::fw {

namespace json_read {

namespace {

// Unsigned numbers are read as uint64_t so values above INT64_MAX print exactly, and signed ones
// as int64_t so negatives keep their sign.
std::string integer_text(const Json& value) {
  return value.is_number_unsigned() ? std::to_string(value.get<uint64_t>())
                                    : std::to_string(value.get<int64_t>());
}

// Shortest text that reads back as the same double, always with a fraction or
// an exponent so that it cannot be mistaken for an integer.
std::string float_text(double number) {
  char buffer[64];
  // With no format argument, to_chars gives the shortest text that round-trips, and a 64-byte
  // buffer fits any such double.
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (error != std::errc()) return "?";
  std::string text(buffer, end);
  // Looks for '.', an exponent, or the 'n' of "nan" and "inf": 3.0 comes out of to_chars as "3"
  // and becomes "3.0", while "1e+20" and "inf" stay as they are.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

// The string as the reader's messages quote it: a description, not JSON, so a
// control character reads as its code point ("\u{1}").
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

// What the reader found, as its messages name it.
std::string found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + integer_text(value) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    // discarded breaks out to share the fallback text with any type the switch does not list.
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

// Used when the JSON kind is wrong, e.g. "invalid type: string \"3\", expected u32".
Unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + found(value) + ", expected " + std::string(expected));
}

// Used when the kind is right but the number is out of range, e.g. -1 for u32 gives "invalid
// value: integer `-1`, expected u32".
Unexpected<std::string> invalid_value(const Json& value, std::string_view expected) {
  return fail("invalid value: " + found(value) + ", expected " + std::string(expected));
}

// Only integers written as such: a float (2.5, 3.0, 1e3) is the wrong type.
template <class T>
Result<T> integer(const Json& value, std::string_view expected) {
  // For i32, the unsigned value 3000000000 exceeds INT32_MAX and fails here.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return invalid_value(value, expected);
    }
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    // For an unsigned T the minimum is 0, so any negative fails. Positive values are compared as
    // uint64_t, so T's maximum never has to fit in int64_t.
    if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (number > 0 &&
         static_cast<uint64_t>(number) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
      return invalid_value(value, expected);
    }
    return static_cast<T>(number);
  }
  // Floats, strings, booleans and every other kind land here. A float fails even when it is whole,
  // so 3.0 reads as "floating point `3.0`".
  return invalid_type(value, expected);
}

}  // namespace

Result<std::string> string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<uint32_t> u32(const Json& value) {
  return integer<uint32_t>(value, "u32");
}

Result<int32_t> i32(const Json& value) {
  return integer<int32_t>(value, "i32");
}

Result<int64_t> i64(const Json& value) {
  return integer<int64_t>(value, "i64");
}

Result<bool> boolean(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

}  // namespace json_read

// Key "path" on command "plugin:fs|read" gives "invalid args `path` for command `plugin:fs|read`:
// " followed by the reason.
std::string CommandArgs::failure(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key);
  text += "` for command `";
  text.append(command_);
  text += "`: ";
  text.append(reason);
  return text;
}

Result<const Json*> CommandArgs::find(std::string_view key, Presence presence) const {
  const std::string expected =
      "command " + std::string(command_) + " expected a value for key " + std::string(key);
  // A bytes or malformed payload fails optional keys as well as required ones, before any lookup.
  if (std::holds_alternative<std::vector<uint8_t>>(payload_)) {
    return fail(failure(key, expected + " but the IPC call used a bytes payload"));
  }
  if (const auto* malformed = std::get_if<MalformedJson>(&payload_)) {
    return fail(
        failure(key, expected + " but the IPC call's body is not JSON: " + malformed->reason));
  }
  const Json& body = std::get<Json>(payload_);
  const Json* value = nullptr;
  // A body that is valid JSON but not an object, such as an array, behaves as if every key were
  // absent.
  if (body.is_object()) {
    auto it = body.find(key);
    if (it != body.end()) value = &*it;
  }
  if (presence == Presence::Optional) {
    // For an optional key, a null counts as absent.
    if (value == nullptr || value->is_null()) return static_cast<const Json*>(nullptr);
    return value;
  }
  // A required key that is present but null is returned as null: take_value yields it, and
  // take_string reports "invalid type: null".
  if (value == nullptr) {
    return fail(failure(
        key, "command " + std::string(command_) + " missing required key " + std::string(key)));
  }
  return value;
}

template <class T>
Result<T> CommandArgs::required(std::string_view key, Reader<T> read) const {
  QEL_TRY_ASSIGN(const Json* value, find(key, Presence::Required));
  Result<T> converted = read(*value);
  // Errors from find are already worded by failure; only a converter's bare reason is wrapped
  // here.
  if (!converted) return fail(failure(key, converted.error()));
  return converted;
}

template <class T>
Result<std::optional<T>> CommandArgs::optional(std::string_view key, Reader<T> read) const {
  QEL_TRY_ASSIGN(const Json* value, find(key, Presence::Optional));
  // Absent or null returns an empty optional without calling the converter.
  if (value == nullptr) return std::optional<T>();
  Result<T> converted = read(*value);
  if (!converted) return fail(failure(key, converted.error()));
  return std::optional<T>(std::move(converted).value());
}

namespace {
// Accepts every value, null included, and returns a copy, so take_value and take_optional_value
// never fail on conversion.
Result<Json> any_value(const Json& value) {
  return value;
}
}  // namespace

Result<std::string> CommandArgs::take_string(std::string_view key) const {
  return required<std::string>(key, &json_read::string);
}

Result<uint32_t> CommandArgs::take_u32(std::string_view key) const {
  return required<uint32_t>(key, &json_read::u32);
}

Result<int32_t> CommandArgs::take_i32(std::string_view key) const {
  return required<int32_t>(key, &json_read::i32);
}

Result<bool> CommandArgs::take_bool(std::string_view key) const {
  return required<bool>(key, &json_read::boolean);
}

Result<Json> CommandArgs::take_value(std::string_view key) const {
  return required<Json>(key, &any_value);
}

Result<std::optional<std::string>> CommandArgs::take_optional_string(std::string_view key) const {
  return optional<std::string>(key, &json_read::string);
}

Result<std::optional<uint32_t>> CommandArgs::take_optional_u32(std::string_view key) const {
  return optional<uint32_t>(key, &json_read::u32);
}

Result<std::optional<int64_t>> CommandArgs::take_optional_i64(std::string_view key) const {
  return optional<int64_t>(key, &json_read::i64);
}

Result<std::optional<Json>> CommandArgs::take_optional_value(std::string_view key) const {
  return optional<Json>(key, &any_value);
}

}  // namespace qel::fw
