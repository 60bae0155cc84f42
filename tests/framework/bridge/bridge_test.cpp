// The command bridge on small hand-made tables: page classification, the
// decision procedure and the road of one request.
#include "qel/fw/bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qel/fw/app.h"
#include "qel/fw/sim/sim_runtime.h"

namespace qel::fw {
namespace {

PlatformValues sim_platform() {
  return sim::SimRuntime::windows_platform_values();
}

// Fails the current test when the literal does not parse as a URL.
web::Url url(std::string_view text) {
  std::optional<web::Url> parsed = web::Url::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return *parsed;
}

// Builds an origin-only pattern and fails the test when the origin is refused.
RemoteOriginPattern pattern(std::string_view origin) {
  Result<RemoteOriginPattern> built = RemoteOriginPattern::from_origin(origin);
  EXPECT_TRUE(built.has_value()) << origin;
  return *built;
}

web::Glob glob(std::string_view text) {
  return *web::Glob::create(text);
}

// A grant for pages of one remote origin shown in windows matching the glob. It has no webview
// globs, and its optional scope id is looked up in authority.scopes.
CommandGrant remote(std::string_view origin, std::string_view window,
                    std::optional<uint64_t> scope = std::nullopt) {
  return CommandGrant{{GrantContextKind::Remote, pattern(origin)}, {glob(window)}, {}, scope};
}

TEST(RemoteOriginPattern, AdmitsOnlyTheOriginOnTheDefaultPort) {
  const RemoteOriginPattern origin = pattern("https://app.example");
  EXPECT_EQ(origin.origin_text(), "https://app.example");
  // An empty port stands for the scheme's default, so ":443" below is admitted for https while
  // ":8443" is not.
  EXPECT_EQ(origin.pattern().port(), "");
  EXPECT_EQ(origin.pattern().pathname(), "*");
  EXPECT_EQ(origin.pattern().search(), "*");
  EXPECT_EQ(origin.pattern().hash(), "*");

  struct Case {
    std::string_view page;
    bool admitted;
  };
  // Only the exact scheme and host are admitted: subdomains, look-alike suffixes and other schemes
  // are refused, and any path, query or fragment is accepted.
  for (const Case& c : std::vector<Case>{
           {"https://app.example", true},
           {"https://app.example/inbox?tab=1#top", true},
           {"https://app.example:443/inbox", true},
           {"http://app.example/inbox", false},
           {"https://app.example:8443/inbox", false},
           {"https://sub.app.example/", false},
           {"https://app.example.evil/", false},
           {"wss://app.example/", false},
       })
    EXPECT_EQ(origin.admits(url(c.page)), c.admitted) << c.page;

  // Copies share the compiled pattern.
  const RemoteOriginPattern copy = origin;
  // Equal addresses show that the copy refers to the same compiled pattern instead of its own.
  EXPECT_EQ(&copy.pattern(), &origin.pattern());
}

// A sender is Local only when its scheme, host and port equal a framework origin or the start
// URL's origin. Local pages carry no URL. Remote ones carry the parsed sender, except "null" and
// "", which do not parse.
TEST(ClassifyPage, LocalPagesAreTheApplicationsOwn) {
  PlatformValues gtk;
  gtk.asset_scheme = "qel";
  gtk.asset_host = "localhost";
  gtk.framework_origins = {"qel://localhost", "qel-ipc://localhost"};
  const PlatformValues sim = sim_platform();
  const std::optional<web::Url> start = url("qel://localhost/index.html");
  struct Case {
    const PlatformValues* platform;
    std::string_view sender;
    PageOriginKind kind;
    bool has_url;
  };
  // Short aliases keep the table below readable.
  const PageOriginKind Local = PageOriginKind::Local, Remote = PageOriginKind::Remote;
  for (const Case& c : std::vector<Case>{
           // The boot page, the asset host and the command host.
           {&sim, "http://qel.localhost", Local, false},
           {&sim, "http://qel.localhost/index.html", Local, false},
           {&sim, "http://ipc.localhost", Local, false},
           {&sim, "qel://localhost", Local, false},  // the local start address
           {&gtk, "qel://localhost/index.html", Local, false},
           {&gtk, "qel-ipc://localhost", Local, false},
           // A framework host on another scheme or port is someone else's.
           {&gtk, "http://localhost:8080", Remote, true},
           {&gtk, "https://localhost:3000", Remote, true},
           {&gtk, "http://localhost", Remote, true},
           {&gtk, "qel://localhost:8080", Remote, true},
           {&sim, "https://qel.localhost", Remote, true},
           {&sim, "http://qel.localhost:8080", Remote, true},
           {&sim, "http://ipc.localhost:81", Remote, true},
           // The application.
           {&sim, "https://app.example", Remote, true},
           {&gtk, "https://app.example", Remote, true},
           {&sim, "https://qel.localhost.example", Remote, true},
           // A sandboxed frame sends the Origin "null": Remote, with nothing to admit.
           {&sim, "null", Remote, false},
           {&gtk, "", Remote, false},
       }) {
    const PageOrigin page = classify_page(*c.platform, c.sender, start);
    EXPECT_EQ(page.kind, c.kind) << c.sender;
    EXPECT_EQ(page.url.has_value(), c.has_url) << c.sender;
  }
  // A default PageOrigin is Remote, so an unset origin gets the stricter remote rules.
  EXPECT_EQ(PageOrigin().kind, Remote);
}

// Keys are "plugin:<name>|<command>" or bare names. "taken_back" is both allowed and denied, and
// the deny's window glob "*" covers "main".
class DecideCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    authority.allowed["plugin:p|remote"] = {remote("https://app.example", "main")};
    authority.allowed["plugin:p|local"] = {
        CommandGrant{{GrantContextKind::Local, std::nullopt}, {}, {glob("view-*")}, std::nullopt}};
    authority.allowed["plugin:p|taken_back"] = {remote("https://app.example", "main")};
    authority.denied["plugin:p|taken_back"] = {remote("https://app.example", "*")};
    authority.allowed["bare"] = {remote("https://app.example", "main")};
  }

  // The outer optional is empty when the tables do not apply. The inner Result holds the matching
  // grants or the ACL refusal text.
  std::optional<Result<std::vector<CommandGrant>>> decide(std::string_view key,
                                                          const PageOrigin& page,
                                                          std::string_view window = "main",
                                                          std::string_view webview = "main") {
    return decide_command(authority, lock, key, page, window, webview);
  }

  CommandPermissionAuthority authority;
  std::mutex lock;
  PageOrigin remote_page{PageOriginKind::Remote, url("https://app.example/x")};
  PageOrigin local_page{PageOriginKind::Local, std::nullopt};
};

// Remote grants match by origin and window label, local grants by webview label ("view-1" against
// "view-*") whatever the window. A deny beats an allow, and an unknown key is refused like any
// other.
TEST_F(DecideCommand, GrantsMatchContextAndLabel) {
  struct Case {
    std::string_view key;
    const PageOrigin* page;
    std::string_view window;
    std::string_view webview;
    bool allowed;
  };
  const std::vector<Case> cases{
      {"plugin:p|remote", &remote_page, "main", "main", true},
      {"plugin:p|remote", &remote_page, "other", "other", false},
      {"plugin:p|remote", &local_page, "main", "main", false},
      {"plugin:p|local", &local_page, "any", "view-1", true},
      {"plugin:p|local", &local_page, "any", "other", false},
      {"plugin:p|local", &remote_page, "any", "view-1", false},
      {"plugin:p|taken_back", &remote_page, "main", "main", false},
      {"plugin:p|missing", &remote_page, "main", "main", false},
      {"bare", &remote_page, "main", "main", true},
  };
  for (const Case& c : cases) {
    auto decision = decide(c.key, *c.page, c.window, c.webview);
    ASSERT_TRUE(decision.has_value()) << c.key;
    EXPECT_EQ(decision->has_value(), c.allowed) << c.key << " in " << c.window;
    if (!c.allowed) {
      EXPECT_EQ(decision->error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

// Bare commands from local pages and the channel fetch command skip the tables, since the outer
// optional is empty.
TEST_F(DecideCommand, TablesDoNotApplyToLocalBareCommandsOrChannelFetch) {
  EXPECT_FALSE(decide("bare", local_page).has_value());
  EXPECT_FALSE(decide(kChannelFetchCommand, remote_page).has_value());
  EXPECT_FALSE(decide(kChannelFetchCommand, local_page).has_value());
  // With an application manifest, bare local commands go through the tables.
  authority.has_app_manifest = true;
  // With has_app_manifest set, the bare local call is decided. It is refused because "bare" only
  // has a remote grant.
  ASSERT_TRUE(decide("bare", local_page).has_value());
  EXPECT_FALSE(decide("bare", local_page)->has_value());
}

// A plugin's handler that records what it was given.
struct RecordingPlugin {
  // Every request the handler saw, copied in arrival order.
  std::vector<InvokeRequest> calls;
  // When false, the handler returns false without resolving, which the bridge reports as "not
  // found".
  bool accept = true;

  // The handler captures this, so the recorder must outlive the PluginCommands it makes. The
  // second member lists "ignore" as a command whose arguments are handed over unread as {}.
  PluginCommands make() {
    return PluginCommands{[this](InvokeRequest& request) {
                            calls.push_back(request);
                            if (!accept) return false;
                            request.resolver.resolve(Json{{"command", request.command}});
                            return true;
                          },
                          {"ignore"}};
  }
};

// "run" has two grants, and only the first names scope 7. Plugin "p" also has a global deny scope.
// "ghost" is granted but never registered as a plugin.
class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    authority.allowed["plugin:p|run"] = {remote("https://app.example", "main", 7),
                                         remote("https://app.example", "main")};
    authority.scopes[7] = ScopeLists{{Json{{"url", "https://*"}}}, {}};
    authority.global_scope["p"] = ScopeLists{{}, {Json{{"url", "http://*"}}}};
    authority.allowed["plugin:ghost|run"] = {remote("https://app.example", "main")};
    authority.allowed["plugin:p|ignore"] = {remote("https://app.example", "main")};
    plugins.emplace("p", recorder.make());
  }

  // Sends one request and returns the replies it got.
  std::vector<InvokeResponse> send(std::string command, std::string sender,
                                   std::string key = "the-key", Json payload = Json::object()) {
    // A fresh bridge for each call expects the key "the-key". Its plugin lookup returns nullptr
    // for names not in plugins.
    CommandBridge bridge(authority, sim_platform(), url("qel://localhost/index.html"), "the-key",
                         [this](std::string_view name) -> const PluginCommands* {
                           auto it = plugins.find(std::string(name));
                           return it == plugins.end() ? nullptr : &it->second;
                         });
    std::vector<InvokeResponse> replies;
    // Fields in order: command, payload, invoke key, sender, window label, webview label and
    // unread arguments.
    bridge.handle(IpcMessage{std::move(command), std::move(payload), std::move(key),
                             std::move(sender), "main", "main", std::nullopt},
                  WebViewRef{1, "main"},
                  [&](InvokeResponse response) { replies.push_back(std::move(response)); });
    // Replies arrive through the callback during handle; an empty vector means the request was
    // never answered.
    return replies;
  }

  CommandPermissionAuthority authority;
  RecordingPlugin recorder;
  std::map<std::string, PluginCommands> plugins;
};

// The plugin sees the command without its "plugin:p|" prefix and both matching grants. Only scope
// 7 is resolved into command_scopes, and the global scope comes from the "p" entry.
TEST_F(Bridge, AllowedCommandReachesThePluginWithGrantsAndScopes) {
  const std::vector<InvokeResponse> replies =
      send("plugin:p|run", "https://app.example", "the-key", Json{{"a", 1}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].value, (Json{{"command", "run"}}));

  ASSERT_EQ(recorder.calls.size(), 1u);
  const InvokeRequest& call = recorder.calls[0];
  EXPECT_EQ(call.command, "run");
  EXPECT_EQ(std::get<Json>(call.payload), (Json{{"a", 1}}));
  EXPECT_EQ(call.web_view.label, "main");
  EXPECT_EQ(call.grants.size(), 2u);
  ASSERT_EQ(call.command_scopes.size(), 1u);  // only the first grant names a scope
  EXPECT_EQ(call.command_scopes[0].allow, (std::vector<Json>{Json{{"url", "https://*"}}}));
  ASSERT_TRUE(call.global_scope.has_value());
  EXPECT_EQ(call.global_scope->deny, (std::vector<Json>{Json{{"url", "http://*"}}}));
}

TEST_F(Bridge, RefusalsAreJsonStrings) {
  struct Case {
    std::string command;
    std::string sender;
    std::string error;
  };
  const std::vector<Case> cases{
      {"plugin:p|run", "https://other.example", "Command plugin:p|run not allowed by ACL"},
      {"plugin:p|run", "http://qel.localhost", "Command plugin:p|run not allowed by ACL"},
      {"plugin:p|run", "null", "Command plugin:p|run not allowed by ACL"},
      {"plugin:ghost|run", "https://app.example", "plugin ghost not found"},
      {"bare_command", "http://qel.localhost", "Command bare_command not found"},
      {"bare_command", "https://app.example", "Command bare_command not allowed by ACL"},
  };
  for (const Case& c : cases) {
    const std::vector<InvokeResponse> replies = send(c.command, c.sender);
    ASSERT_EQ(replies.size(), 1u) << c.command;
    EXPECT_FALSE(replies[0].ok);
    EXPECT_EQ(replies[0].value, Json(c.error)) << c.command << " from " << c.sender;
  }
  EXPECT_TRUE(recorder.calls.empty());
}

// A handler that declines yields "Command run not found", with the bare name and not the full key.
TEST_F(Bridge, DeclinedCommandIsNotFoundByItsBareName) {
  recorder.accept = false;
  const std::vector<InvokeResponse> replies = send("plugin:p|run", "https://app.example");
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].ok);
  EXPECT_EQ(replies[0].value, Json("Command run not found"));
}

// Only the exact key is answered, with no trimming or case folding, and the plugin is never
// reached.
TEST_F(Bridge, WrongInvokeKeyIsNeverAnswered) {
  for (const std::string key : {"", "the-kez", "THE-KEY", "the-key "})
    EXPECT_TRUE(send("plugin:p|run", "https://app.example", key).empty()) << key;
  EXPECT_TRUE(recorder.calls.empty());
}

// Long arguments as unread text, the way a runtime hands them over.
IpcMessage with_unread(std::string command, std::string sender, std::string arguments) {
  // Unread arguments are a view into a larger text. The markers around them check that the reader
  // keeps to the offset and length: "{\"b\":2}" is stored as "xx{\"b\":2}yy" with offset 2 and
  // length 7.
  IpcMessage message{std::move(command), Json(), "the-key", std::move(sender), "main", "main",
                     std::nullopt};
  const std::size_t size = arguments.size();
  message.unread = UnreadJson{"xx" + std::move(arguments) + "yy", 2, size};
  return message;
}

// Holds what the bridge hands off the main thread until the test runs it.
struct HeldOffload {
  // Each entry pairs the off-thread work with the continuation that runs after it.
  std::vector<std::pair<std::function<void()>, std::function<void()>>> held;
  CommandBridge::Offload make() {
    return [this](std::function<void()> work, std::function<void()> then) {
      held.emplace_back(std::move(work), std::move(then));
    };
  }
  void run_all() {
    // Moving the list out and clearing it leaves held empty and defined before any work runs.
    auto now = std::move(held);
    held.clear();
    for (auto& [work, then] : now) {
      work();
      // Each continuation runs right after its own work, in queue order.
      then();
    }
  }
};

TEST_F(Bridge, LongArgumentsAreReadOffTheMainThreadOnlyForCallsLetThrough) {
  HeldOffload offload;
  CommandBridge bridge(
      authority, sim_platform(), url("qel://localhost/index.html"), "the-key",
      [this](std::string_view name) -> const PluginCommands* {
        auto it = plugins.find(std::string(name));
        return it == plugins.end() ? nullptr : &it->second;
      },
      offload.make());
  std::vector<InvokeResponse> replies;
  const auto send = [&](IpcMessage message) {
    bridge.handle(std::move(message), WebViewRef{1, "main"},
                  [&](InvokeResponse response) { replies.push_back(std::move(response)); });
  };
  // A JSON object of just over one mebibyte, long enough to be read off the main thread.
  const std::string long_text = "{\"a\":\"" + std::string(1024 * 1024, 'x') + "\"}";

  // Refused at once, whatever follows: nothing is read, on no thread.
  send(with_unread("plugin:p|run", "https://other.example", long_text));
  send(with_unread("plugin:p|run", "https://other.example", "{not json"));
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].value, Json("Command plugin:p|run not allowed by ACL"));
  EXPECT_TRUE(offload.held.empty());

  // A long call let through is read elsewhere; the short one behind it waits
  // for it, so the plugin sees both in the order they came.
  send(with_unread("plugin:p|run", "https://app.example", long_text));
  send(with_unread("plugin:p|run", "https://app.example", "{\"b\":2}"));
  // Only the long call is offloaded. The short one waits behind it and is not delivered until
  // run_all.
  EXPECT_EQ(offload.held.size(), 1u);
  EXPECT_TRUE(recorder.calls.empty());
  offload.run_all();
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(std::get<Json>(recorder.calls[0].payload).at("a").get<std::string>().size(),
            1024u * 1024u);
  EXPECT_EQ(std::get<Json>(recorder.calls[1].payload), (Json{{"b", 2}}));
  // Two refusals plus one resolved reply for each delivered call.
  EXPECT_EQ(replies.size(), 4u);

  // Short arguments are read in place; what is not JSON fails on its arguments.
  send(with_unread("plugin:p|run", "https://app.example", "{\"c\":"));
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<MalformedJson>(recorder.calls[2].payload));

  // A command that never looks at its arguments gets them unread, as {}.
  offload.held.clear();
  // For "ignore", even the long and the malformed bodies are neither read nor offloaded.
  send(with_unread("plugin:p|ignore", "https://app.example", long_text));
  send(with_unread("plugin:p|ignore", "https://app.example", "{\"c\":"));
  EXPECT_TRUE(offload.held.empty());
  ASSERT_EQ(recorder.calls.size(), 5u);
  EXPECT_EQ(std::get<Json>(recorder.calls[3].payload), Json::object());
  EXPECT_EQ(std::get<Json>(recorder.calls[4].payload), Json::object());
}

// Each key is at least 32 characters and two calls give different keys.
TEST(InvokeKey, FreshAndUnguessableLength) {
  const std::string a = generate_invoke_key();
  const std::string b = generate_invoke_key();
  EXPECT_GE(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qel::fw
