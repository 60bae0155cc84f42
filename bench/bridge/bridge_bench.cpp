// The runtime process's own share of a page command's round trip: what the
// runtime and the bridge do between the relay's text arriving and the answer
// text leaving (cutting the call, deciding it, the plugin, the answer),
// against the configured tables. The transport itself is bench/e2e's.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "qel/config/context.h"
#include "qel/config/deployment.h"
#include "qel/fw/bridge.h"
#include "qel/fw/page_bridge.h"

namespace qel {
namespace {

const fw::AppContext& context() {
  static const fw::AppContext built = config::build_app_context(config::make_asset_table());
  return built;
}

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// The relay's text for a call with `size` bytes of JSON arguments.
std::string relayed(std::string_view command, std::size_t size) {
  std::string arguments = "{\"a\":\"" + std::string(size > 8 ? size - 8 : 0, 'x') + "\"}";
  return "https://" + std::string(config::kProductionHost) + "\n" + std::string(kKey) + "\n[1," +
         fw::Json(std::string(command)).dump() + "," + arguments + "]";
}

// As the runtime does it: cut the call, hand it to the bridge, encode the answer.
void round_trip(benchmark::State& state, std::string_view command, bool reads) {
  const fw::PluginCommands plugin{
      [reads](fw::InvokeRequest& request) {
        if (reads) benchmark::DoNotOptimize(std::get<fw::Json>(request.payload).size());
        request.resolver.resolve(fw::Json{{"notifications", "unknown"}});
        return true;
      },
      {"permission_status"}};
  fw::PlatformValues platform;
  platform.asset_scheme = "qel";
  platform.asset_host = "localhost";
  platform.framework_origins = {"qel://localhost", "qel-ipc://localhost"};
  fw::CommandBridge bridge(context().authority, platform,
                           web::Url::parse("qel://localhost/index.html"), std::string(kKey),
                           [&](std::string_view) { return &plugin; });
  const std::string text = relayed(command, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string posted = text;  // the frame's payload, owned by the call
    const std::size_t first = posted.find('\n');
    const std::size_t second = posted.find('\n', first + 1);
    Expected<fw::RelayedCall, std::string> call =
        fw::decode_relayed_call(std::string_view(posted).substr(second + 1));
    fw::IpcMessage message;
    message.command = std::move(call->command);
    message.sender = posted.substr(0, first);
    message.invoke_key = posted.substr(first + 1, second - first - 1);
    message.window_label = message.webview_label = "main";
    message.unread =
        fw::UnreadJson{std::move(posted), second + 1 + call->arguments_from, call->arguments_size};
    std::string answer;
    bridge.handle(std::move(message), fw::WebViewRef{1, "main"},
                  [&](fw::InvokeResponse response) { answer = fw::encode_relay_answer(response); });
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void IgnoredArguments(benchmark::State& state) {
  round_trip(state, "plugin:qel-app|permission_status", false);
}
void ReadArguments(benchmark::State& state) {
  round_trip(state, "plugin:qel-app|set_badge", true);
}
BENCHMARK(IgnoredArguments)->Arg(100)->Arg(10 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(ReadArguments)->Arg(100)->Arg(10 << 10)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
}  // namespace qel

BENCHMARK_MAIN();
