// Page commands as plugins receive them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/acl.h"
#include "qel/fw/json.h"

namespace qel::fw {

// A body sent as JSON that does not read as JSON: the reader's reason.
struct MalformedJson {
  std::string reason;
  bool operator==(const MalformedJson&) const = default;
};

// The arguments body: a JSON value, raw bytes when the page passed binary
// data (or an array) as the whole payload, or a JSON body that is not JSON.
using IpcPayload = std::variant<Json, std::vector<uint8_t>, MalformedJson>;

// Success carries a JSON value; failure a JSON string.
struct InvokeResponse {
  bool ok = true;
  Json value;
};

// Answers one page call exactly once; later answers are ignored.
class InvokeResolver {
 public:
  InvokeResolver() = default;
  explicit InvokeResolver(std::function<void(InvokeResponse)> send);
  void resolve(Json value) const;
  void reject(std::string message) const;
  void respond(Result<Json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The web view a command came from; its window has the same id and label.
struct WebViewRef {
  uint64_t id = 0;
  std::string label;
};

struct InvokeRequest {
  std::string command;  // the bare name, without "plugin:<name>|"
  IpcPayload payload;
  InvokeResolver resolver;
  WebViewRef web_view;
  std::vector<CommandGrant> grants;        // the grants that admitted the call
  std::vector<ScopeLists> command_scopes;  // of the grants' scope ids, in grant order
  std::optional<ScopeLists> global_scope;  // of the plugin
};

}  // namespace qel::fw
