/*
 * Receives command messages from web pages and routes them to plugin handlers. handle checks the
 * launch's invoke key, classifies the sender as a local or remote page, and asks decide_command
 * which permission grants apply. It then splits "plugin:name|command" and looks the plugin up.
 * Unread arguments are parsed inline when small and on the offload worker when large, and a queue
 * dispatches calls in arrival order. The authority's tables are read under authority_lock_.
 */
#include "qel/fw/bridge.h"

#include <algorithm>
#include <deque>
#include <random>
#include <utility>

#include "qel/base/json_text.h"
#include "qel/base/text.h"
#include "qel/fw/os.h"

namespace qel::fw {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Longer arguments are read off the main thread: this much reads in well
// under a millisecond.
constexpr std::size_t kReadInline = 64 * 1024;

bool is_plugin_command(std::string_view key) {
  return key.starts_with(kPluginPrefix);
}

std::string not_allowed_by_acl(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}
std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}
std::string plugin_not_found(std::string_view name) {
  return "plugin " + std::string(name) + " not found";
}

InvokeResponse failure(std::string text) {
  return InvokeResponse{false, Json(std::move(text))};
}

// A local grant matches only local pages. A remote grant needs a remote page with a parsed URL
// that its remote pattern admits.
bool context_matches(const GrantContext& context, const PageOrigin& page) {
  if (context.kind == GrantContextKind::Local) return page.kind == PageOriginKind::Local;
  if (page.kind != PageOriginKind::Remote || !page.url || !context.remote) return false;
  return context.remote->admits(*page.url);
}

bool any_glob_matches(const std::vector<web::Glob>& globs, std::string_view label) {
  return std::any_of(globs.begin(), globs.end(),
                     [&](const web::Glob& glob) { return glob.matches(label); });
}

// The context is checked first; after that, matching either the web-view globs or the window globs
// is enough.
bool grant_matches(const CommandGrant& grant, const PageOrigin& page, std::string_view window_label,
                   std::string_view webview_label) {
  if (!context_matches(grant.context, page)) return false;
  return any_glob_matches(grant.webviews, webview_label) ||
         any_glob_matches(grant.windows, window_label);
}

// The origin test by its tuple: the custom-scheme start address has an opaque
// WHATWG origin, which would equal nothing.
bool same_scheme_host_port(const web::Url& a, const web::Url& b) {
  // Only the first URL's host presence is tested, so a host-less address never matches anything.
  return a.has_host() && a.scheme() == b.scheme() && a.serialized_host() == b.serialized_host() &&
         a.port_number() == b.port_number();
}

}  // namespace

// Parses the slice starting at from with length size. A parse error becomes a MalformedJson
// payload instead of failing the call, and it is dispatched to the handler like any payload.
IpcPayload read_arguments(const UnreadJson& unread) {
  Result<Json> value = read_json(std::string_view(unread.text).substr(unread.from, unread.size));
  if (!value) return MalformedJson{value.error()};
  return std::move(value).value();
}

// The calls let through, in the order they came; one whose arguments are
// still being read holds back the ones behind it.
struct CommandBridge::Queue {
  // ready is false while the arguments are read on the offload worker; read_elsewhere marks calls
  // whose payload is also freed there.
  struct Call {
    InvokeRequest request;
    const CommandHandler* handler = nullptr;
    bool ready = true;
    bool read_elsewhere = false;
  };

  void pump(const Offload& offload) {
    if (pumping) return;  // a plugin that calls back in
    pumping = true;
    // Stops at the first call that is not ready, so later calls wait even when their own arguments
    // are ready. The completion of the read pumps again.
    while (!calls.empty() && calls.front()->ready) {
      // Popped before dispatch: a call queued from inside a handler is picked up by this same
      // loop, because the nested pump returns at once.
      const std::shared_ptr<Call> call = std::move(calls.front());
      calls.pop_front();
      dispatch(*call);
      // Long arguments are freed where they were read.
      if (call->read_elsewhere && offload) {
        // The payload moves into a shared holder that is reset on the worker, so it is destroyed
        // there; the completion step does nothing.
        auto doomed = std::make_shared<IpcPayload>(std::move(call->request.payload));
        offload([doomed] { *doomed = IpcPayload(); }, [] {});
      }
    }
    pumping = false;
  }

  // The resolver is copied first so it can still be checked after the handler has had the request.
  // A handler that returns false without answering gets a not-found rejection.
  static void dispatch(Call& call) {
    const InvokeResolver resolver = call.request.resolver;
    const bool handled = (*call.handler)(call.request);
    if (!handled && !resolver.answered()) resolver.reject(command_not_found(call.request.command));
  }

  std::deque<std::shared_ptr<Call>> calls;
  bool pumping = false;
};

namespace {

// The application's own origins: the asset host's, the local start address's
// and every one the framework serves.
std::vector<web::Url> own_origins(const PlatformValues& platform,
                                  const std::optional<web::Url>& local_start_url) {
  std::vector<web::Url> own;
  if (std::optional<web::Url> assets = web::Url::parse(platform.app_url("")))
    own.push_back(std::move(*assets));
  if (local_start_url) own.push_back(*local_start_url);
  for (const std::string& origin : platform.framework_origins)
    if (std::optional<web::Url> url = web::Url::parse(origin)) own.push_back(std::move(*url));
  return own;
}

// The framework's own pages by scheme, host and port: a web server on
// localhost that a page frames is not one of them.
PageOrigin classify_among(const std::vector<web::Url>& own, std::string_view sender) {
  std::optional<web::Url> url = web::Url::parse(sender);
  if (!url) return PageOrigin{PageOriginKind::Remote, std::nullopt};
  if (std::any_of(own.begin(), own.end(),
                  [&](const web::Url& origin) { return same_scheme_host_port(*url, origin); }))
    return PageOrigin{PageOriginKind::Local, std::nullopt};
  return PageOrigin{PageOriginKind::Remote, std::move(url)};
}

}  // namespace

PageOrigin classify_page(const PlatformValues& platform, std::string_view sender,
                         const std::optional<web::Url>& local_start_url) {
  return classify_among(own_origins(platform, local_start_url), sender);
}

// nullopt means no ACL check applies. That holds for the channel-fetch command always, and for
// non-plugin commands from local pages when there is no app manifest. Otherwise any matching deny
// grant fails at once, before allows are looked at, and the result is the matching allow grants;
// if none match, it fails with the same ACL message.
std::optional<Result<std::vector<CommandGrant>>> decide_command(
    const CommandPermissionAuthority& authority, std::mutex& lock, std::string_view command_key,
    const PageOrigin& page, std::string_view window_label, std::string_view webview_label) {
  if (command_key == kChannelFetchCommand) return std::nullopt;
  if (!is_plugin_command(command_key) && page.kind == PageOriginKind::Local &&
      !authority.has_app_manifest)
    return std::nullopt;

  std::vector<CommandGrant> kept;
  {
    std::lock_guard<std::mutex> guard(lock);
    const std::string key(command_key);
    if (auto denied = authority.denied.find(key); denied != authority.denied.end()) {
      for (const CommandGrant& grant : denied->second)
        if (grant_matches(grant, page, window_label, webview_label))
          return Result<std::vector<CommandGrant>>(fail(not_allowed_by_acl(command_key)));
    }
    if (auto allowed = authority.allowed.find(key); allowed != authority.allowed.end()) {
      for (const CommandGrant& grant : allowed->second)
        if (grant_matches(grant, page, window_label, webview_label)) kept.push_back(grant);
    }
  }
  if (kept.empty()) return Result<std::vector<CommandGrant>>(fail(not_allowed_by_acl(command_key)));
  return Result<std::vector<CommandGrant>>(std::move(kept));
}

// The own_origins_ initializer reads platform_ and local_start_url_, so those members must be
// declared before own_origins_ to be initialized first.
CommandBridge::CommandBridge(const CommandPermissionAuthority& authority,
                             const PlatformValues& platform,
                             std::optional<web::Url> local_start_url, std::string invoke_key,
                             PluginLookup plugins, Offload offload)
    : authority_(authority),
      platform_(platform),
      local_start_url_(std::move(local_start_url)),
      invoke_key_(std::move(invoke_key)),
      plugins_(std::move(plugins)),
      offload_(std::move(offload)),
      own_origins_(own_origins(platform_, local_start_url_)),
      queue_(std::make_shared<Queue>()) {}

CommandBridge::~CommandBridge() = default;

void CommandBridge::handle(IpcMessage message, WebViewRef web_view, IpcReply reply) {
  // A page without this launch's key is not ours to answer; the key is never logged.
  if (!equal_in_constant_time(message.invoke_key, invoke_key_)) {
    print_to_stderr("page command dropped: the invoke key does not match\n");
    return;
  }

  const PageOrigin page = classify_among(own_origins_, message.sender);
  std::vector<CommandGrant> grants;
  // No decision leaves grants empty and carries on; a failed decision replies with the ACL message
  // and stops.
  if (auto decision = decide_command(authority_, authority_lock_, message.command, page,
                                     message.window_label, message.webview_label)) {
    if (!decision->has_value()) {
      reply(failure(decision->error()));
      return;
    }
    grants = std::move(*decision).value();
  }

  const std::string_view key = message.command;
  if (!is_plugin_command(key)) {
    // The application registers no command handler of its own.
    reply(failure(command_not_found(key)));
    return;
  }
  const std::string_view target = key.substr(kPluginPrefix.size());
  // Split at the first '|': "plugin:fs|read" gives plugin "fs" and command "read". Without a '|',
  // the whole key is reported as not found.
  const std::size_t bar = target.find('|');
  if (bar == std::string_view::npos) {
    reply(failure(command_not_found(key)));
    return;
  }
  const std::string_view plugin_name = target.substr(0, bar);
  const std::string_view command = target.substr(bar + 1);

  const PluginCommands* plugin = plugins_ ? plugins_(plugin_name) : nullptr;
  if (plugin == nullptr) {
    reply(failure(plugin_not_found(plugin_name)));
    return;
  }
  if (!plugin->handler) {
    reply(failure(command_not_found(command)));
    return;
  }

  // The three trailing members start empty; the scopes and grants are filled below under the lock.
  InvokeRequest request{std::string(command),
                        std::move(message.payload),
                        InvokeResolver(std::move(reply)),
                        std::move(web_view),
                        {},
                        {},
                        {}};
  {
    std::lock_guard<std::mutex> guard(authority_lock_);
    // Only grants with a scope id contribute, and ids missing from the scope table are skipped.
    // The global scope is looked up by plugin name.
    for (const CommandGrant& grant : grants) {
      if (!grant.scope_id) continue;
      if (auto scope = authority_.scopes.find(*grant.scope_id); scope != authority_.scopes.end())
        request.command_scopes.push_back(scope->second);
    }
    if (auto global = authority_.global_scope.find(std::string(plugin_name));
        global != authority_.global_scope.end())
      request.global_scope = global->second;
  }
  request.grants = std::move(grants);

  // Keeps a pointer into the plugin record from the lookup, so that record must outlive the queued
  // call.
  auto call = std::make_shared<Queue::Call>(Queue::Call{std::move(request), &plugin->handler});
  const std::vector<std::string>& unread_commands = plugin->without_arguments;
  // Commands the plugin lists as taking no arguments get an empty object, and their text is never
  // parsed.
  if (message.unread &&
      std::find(unread_commands.begin(), unread_commands.end(), command) != unread_commands.end()) {
    call->request.payload = Json::object();
  } else if (message.unread) {
    // Read inline when there is no offload or the text is at most 65536 bytes; anything larger is
    // read on the worker.
    if (!offload_ || message.unread->size <= kReadInline) {
      call->request.payload = read_arguments(*message.unread);
    } else {
      call->ready = false;
      call->read_elsewhere = true;
      auto unread = std::make_shared<UnreadJson>(std::move(*message.unread));
      // The completion holds the queue weakly, so a bridge destroyed in the meantime is not kept
      // alive and nothing is pumped.
      const std::weak_ptr<Queue> queue = queue_;
      offload_(
          [call, unread] {
            call->request.payload = read_arguments(*unread);
            *unread = UnreadJson();  // freed here, not on the main thread
          },
          [call, queue, offload = offload_] {
            // ready is set before pumping, so this call is dispatched now if it is at the front.
            call->ready = true;
            if (const std::shared_ptr<Queue> held = queue.lock()) held->pump(offload);
          });
    }
  }
  // Ready calls are queued too, so they stay behind any earlier call still being read.
  queue_->calls.push_back(std::move(call));
  queue_->pump(offload_);
}

// Builds 32 hex characters, each drawn separately from random_device as 0 to 15, for 128 bits in
// all. handle compares a page's key to it in constant time.
std::string generate_invoke_key() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string key(32, '0');
  for (char& c : key) c = kHex[nibble(device)];
  return key;
}

}  // namespace qel::fw
