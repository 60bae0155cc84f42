// The command bridge and the local asset host: runtime-independent. A runtime
// only carries page requests here and the answers back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel/base/expected.h"
#include "qel/fw/acl.h"
#include "qel/fw/assets.h"
#include "qel/fw/context.h"
#include "qel/fw/invoke.h"
#include "qel/fw/platform.h"
#include "qel/web/url.h"

namespace qel::fw {

// --- Classifying the calling page ---------------------------------------

enum class PageOriginKind : uint8_t { Local, Remote };

struct PageOrigin {
  PageOriginKind kind = PageOriginKind::Remote;
  std::optional<web::Url> url;  // Remote: the page's URL (or its origin)
};

// `sender` is the Origin of the frame that sent the request (command host) or
// the page address reported with a message-channel message. A sender that does
// not parse (Origin "null" of a sandboxed frame) is Remote with no URL, which no
// grant admits.
PageOrigin classify_page(const PlatformValues& platform, std::string_view sender,
                         const std::optional<web::Url>& local_start_url);

// --- The permission decision ---------------------------------------------

// The framework's own command that delivers large channel payloads; the
// tables never apply to it.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__qel|fetch_channel_data";

// The grants for a command from a page, or the refusal text
// "Command {} not allowed by ACL" (the whole key). nullopt: the tables do not
// apply (a command without "plugin:" from a Local page while the authority has
// no application manifest, or the channel-fetch command). Takes `lock` only
// around the table lookups.
std::optional<Result<std::vector<CommandGrant>>> decide_command(
    const CommandPermissionAuthority& authority, std::mutex& lock, std::string_view command_key,
    const PageOrigin& page, std::string_view window_label, std::string_view webview_label);

// --- The bridge ------------------------------------------------------------

// JSON arguments not read yet: `size` bytes of `text` from `from` on.
struct UnreadJson {
  std::string text;
  std::size_t from = 0;
  std::size_t size = 0;
};

// The arguments' value, or the reader's reason when they are not JSON.
IpcPayload read_arguments(const UnreadJson& unread);

// One page request as a runtime delivers it.
struct IpcMessage {
  std::string command;  // "plugin:<plugin>|<command>" or a bare command
  IpcPayload payload;   // replaced by `unread`'s value when that is set
  std::string invoke_key;
  std::string sender;  // see classify_page
  std::string window_label;
  std::string webview_label;
  // Read only once the call is let through, so a refused call costs nothing
  // however long its arguments are.
  std::optional<UnreadJson> unread;
};

using IpcReply = std::function<void(InvokeResponse)>;

// True when the handler answered (or will answer) the request; false declines
// it and the bridge answers "Command {} not found".
using CommandHandler = std::function<bool(InvokeRequest&)>;

// What the bridge needs of a plugin.
struct PluginCommands {
  CommandHandler handler;  // empty when the plugin takes no commands
  // Commands that never look at their arguments: the bridge leaves them
  // unread and hands over an empty object.
  std::vector<std::string> without_arguments;
};

class CommandBridge {
 public:
  // The plugin of that name; nullptr when there is none.
  using PluginLookup = std::function<const PluginCommands*(std::string_view name)>;
  // Runs `work` on another thread, then `then` on the main thread (or never,
  // once the loop has ended).
  using Offload = std::function<void(std::function<void()> work, std::function<void()> then)>;

  // Without `offload`, long arguments are read on the main thread too.
  CommandBridge(const CommandPermissionAuthority& authority, const PlatformValues& platform,
                std::optional<web::Url> local_start_url, std::string invoke_key,
                PluginLookup plugins, Offload offload = {});
  ~CommandBridge();
  CommandBridge(const CommandBridge&) = delete;
  CommandBridge& operator=(const CommandBridge&) = delete;

  // Decides one request on the main thread. A wrong invoke key writes one
  // line to the standard error stream and never answers. Otherwise the reply
  // is called exactly once (possibly later, by the plugin). Unread arguments
  // are read only for a call that is let through, off the main thread when
  // they are long; the calls let through reach their plugins in the order
  // they came.
  void handle(IpcMessage message, WebViewRef web_view, IpcReply reply);

  const std::string& invoke_key() const { return invoke_key_; }

 private:
  const CommandPermissionAuthority& authority_;
  mutable std::mutex authority_lock_;
  PlatformValues platform_;
  std::optional<web::Url> local_start_url_;
  std::string invoke_key_;
  PluginLookup plugins_;
  Offload offload_;
  std::vector<web::Url> own_origins_;
  struct Queue;
  std::shared_ptr<Queue> queue_;
};

// A fresh random invoke key for one launch.
std::string generate_invoke_key();

// --- The local asset host --------------------------------------------------

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<uint8_t> body;
  std::optional<std::string> content_security_policy;
};

// Answers a request path (query and fragment already cut off) from the
// provider: "/", "/x" tried as "/x", "/x.html", "/x/index.html", then
// "/index.html"; status 500 "asset not found: {}" when nothing is found.
AssetResponse resolve_asset(const AssetProvider& assets, const SecurityPolicy& policy,
                            std::string_view request_path);

// The policy served with an HTML page: the configured policy with the page's
// hash sources added (unless modification is disabled).
std::string build_served_csp(std::string_view configured_policy,
                             const std::vector<HashSource>& hashes, bool modification_disabled);

}  // namespace qel::fw
