/*
 * Serves the opener plugin's three commands: open_url, open_path and reveal_item_in_dir. Each
 * handler reads its arguments, requires an absolute path for the path commands, and asks
 * check_open_scope whether the target matches an allow entry and no deny entry across the
 * command's scopes and the global scope. The two open commands reach the runtime through
 * on_main_thread, which blocks a non-main caller on a promise until the main thread answers.
 * reveal posts its call and replies later through the request's resolver. A requested program is
 * passed on only when a matching allow entry's "app" permits it.
 */
#include <future>

#include "command_reply.h"
#include "opener_scope.h"
#include "plugin_util.h"
#include "qel/fw/command_args.h"
#include "qel/fw/invoke.h"
#include "qel/fw/plugins.h"
#include "qel/fw/runtime.h"
#include "qel/web/glob.h"

namespace qel::fw {

namespace plugins {

namespace {

// No match for an entry that is not an object, lacks the field, or holds a non-string field. A
// glob that Glob::create cannot build also gives no match, so such a deny entry denies nothing and
// such an allow entry allows nothing.
bool entry_matches(const Json& entry, std::string_view field, std::string_view target) {
  if (!entry.is_object()) return false;
  auto it = entry.find(std::string(field));
  if (it == entry.end() || !it->is_string()) return false;
  auto glob = web::Glob::create(it->get_ref<const std::string&>());
  return glob && glob->matches(target);
}

// The program that an allow entry lets the page name, if any.
bool entry_allows_app(const Json& entry, const std::string& with) {
  auto it = entry.find("app");
  if (it == entry.end()) return false;
  // true lets the page name any program and false lets it name none. A string lets it name only
  // that exact program, and any other type counts as false.
  if (it->is_boolean()) return it->get<bool>();
  return it->is_string() && it->get_ref<const std::string&>() == with;
}

}  // namespace

OpenVerdict check_open_scope(const std::vector<ScopeLists>& command_scopes,
                             const std::optional<ScopeLists>& global_scope, std::string_view field,
                             std::string_view target, const std::optional<std::string>& with) {
  // Command scopes come first and the global scope last. Because every deny is checked before any
  // allow, this order does not change the verdict.
  std::vector<const ScopeLists*> lists;
  for (const ScopeLists& scope : command_scopes) lists.push_back(&scope);
  if (global_scope) lists.push_back(&*global_scope);

  OpenVerdict verdict;
  // A deny match in any list, global or per command, returns the default verdict: not allowed, no
  // program. It overrides allow entries in every other list.
  for (const ScopeLists* scope : lists) {
    for (const Json& entry : scope->deny) {
      if (entry_matches(entry, field, target)) return OpenVerdict{};
    }
  }
  for (const ScopeLists* scope : lists) {
    for (const Json& entry : scope->allow) {
      if (!entry_matches(entry, field, target)) continue;
      verdict.allowed = true;
      // The loop goes on after the first match so that a later allow entry can still grant the
      // program. For example, with "viewer", a first entry without "app" allows the URL and a
      // second with "app": "viewer" grants it. verdict.with only ever holds the requested name.
      if (with && !verdict.with && entry_allows_app(entry, *with)) verdict.with = with;
    }
  }
  return verdict;
}

}  // namespace plugins

namespace {

// Runtime calls belong on the main thread; from elsewhere the call is posted
// there and waited for.
template <class F>
Status on_main_thread(const AppHandle& app, F call) {
  Runtime& runtime = current_runtime();
  if (runtime.is_main_thread()) return call(runtime);
  // The promise lives in a shared_ptr so the posted closure owns its own reference to it.
  auto promise = std::make_shared<std::promise<Status>>();
  auto answer = promise->get_future();
  // If the post fails the closure never runs, and waiting on the future would never return, so
  // this fails at once instead.
  if (!post_to_main_thread(app, [promise, call, &runtime] { promise->set_value(call(runtime)); })) {
    return fail("the event loop has ended");
  }
  // Blocks the calling thread until the main thread has run call and set the value.
  return answer.get();
}

Status open_path_with_system(const AppHandle& app, const std::string& path,
                             std::optional<std::string> with) {
  // Path and program are captured by value, so the closure carries its own copies when posted to
  // the main thread.
  return on_main_thread(app, [path, with = std::move(with)](Runtime& runtime) {
    return runtime.open_with_system(path, with);
  });
}

// Answered once the file manager has; nothing waits for it.
void reveal(const AppHandle& app, const std::filesystem::path& path,
            std::function<void(Status)> done) {
  Runtime& runtime = current_runtime();
  // done goes to the runtime, which calls it once the file manager answers. If posting fails, done
  // is called right here with the failure.
  auto call = [&runtime, path, done] { runtime.reveal_item_in_dir(path, done); };
  if (runtime.is_main_thread()) return call();
  if (!post_to_main_thread(app, call)) done(fail("the event loop has ended"));
}

using plugins::answer;
using plugins::reject;

// Paths reach the system only absolute, so the page cannot lean on whatever
// the working folder happens to be.
Status check_absolute(const std::string& path) {
  // Only a leading '/' counts. "" and "docs/a.txt" fail, and so does "./a.txt", while
  // "/home/u/a.txt" passes.
  if (path.empty() || path.front() != '/') return fail("path must be absolute: " + path);
  return ok();
}

bool handle_open_url(const AppHandle& app, InvokeRequest& request) {
  CommandArgs args(request);
  auto url = args.take_string("url");
  if (!url) return reject(request, url.error());
  // This fails only on a malformed value. A missing "with" yields an empty optional, which then
  // passes through as "no program".
  auto with = args.take_optional_string("with");
  if (!with) return reject(request, with.error());
  // The URL goes to the scope check exactly as given; URLs get no absolute-path check.
  auto verdict =
      plugins::check_open_scope(request.command_scopes, request.global_scope, "url", *url, *with);
  // A deny match and the absence of any allow match give the same message.
  if (!verdict.allowed) return reject(request, "Not allowed to open url " + *url);
  // Blocks this handler until the main thread has opened the URL; the runtime's status is the
  // reply.
  answer(request, open_with_system(app, *url, verdict.with));
  return true;
}

bool handle_open_path(const AppHandle& app, InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.take_string("path");
  if (!path) return reject(request, path.error());
  auto with = args.take_optional_string("with");
  if (!with) return reject(request, with.error());
  // This check runs before the scope check, so path globs only ever see '/'-rooted text.
  if (Status absolute = check_absolute(*path); !absolute) {
    return reject(request, absolute.error());
  }
  auto verdict =
      plugins::check_open_scope(request.command_scopes, request.global_scope, "path", *path, *with);
  if (!verdict.allowed) return reject(request, "Not allowed to open path " + *path);
  answer(request, open_path_with_system(app, *path, verdict.with));
  return true;
}

bool handle_reveal(const AppHandle& app, InvokeRequest& request) {
  CommandArgs args(request);
  auto path = args.take_string("path");
  if (!path) return reject(request, path.error());
  if (Status absolute = check_absolute(*path); !absolute) {
    return reject(request, absolute.error());
  }
  // No program is passed, so only `allowed` matters. The check uses the same "path" field as
  // open_path, which is why the message names opening.
  auto verdict = plugins::check_open_scope(request.command_scopes, request.global_scope, "path",
                                           *path, std::nullopt);
  if (!verdict.allowed) return reject(request, "Not allowed to open path " + *path);
  // The resolver is copied into the callback so the reply can be sent after this handler has
  // already returned true.
  reveal(app, *path,
         [resolver = request.resolver](const Status& status) { answer(resolver, status); });
  return true;
}

}  // namespace

// The view's text is copied into a string owned by the closure, because a string_view does not own
// its text.
Status open_with_system(const AppHandle& app, std::string_view url,
                        std::optional<std::string> with) {
  return on_main_thread(app, [target = std::string(url), with = std::move(with)](Runtime& runtime) {
    return runtime.open_with_system(target, with);
  });
}

Plugin opener_plugin() {
  return PluginBuilder("opener")
      .invoke_handler([](const AppHandle& app, InvokeRequest& request) {
        // Any other command name returns false.
        if (request.command == "open_url") return handle_open_url(app, request);
        if (request.command == "open_path") return handle_open_path(app, request);
        if (request.command == "reveal_item_in_dir") return handle_reveal(app, request);
        return false;
      })
      .build();
}

}  // namespace qel::fw
