// Prints the shell's two page scripts as the Windows build writes them, for
// the browser tests: one JSON object {target, assetHost, hosts, boot, app}.
//
//   qel-page-scripts <boot target URL>
#include <cstdio>
#include <string>

#include "qel/config/context.h"
#include "qel/fw/json.h"
#include "qel/fw/sim/sim_runtime.h"
#include "qel/shell/boot_target.h"
#include "qel/shell/page_scripts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qel-page-scripts <boot target URL>\n", stderr);
    return 2;
  }
  const std::optional<qel::web::Url> target = qel::web::Url::parse(argv[1]);
  if (!target) {
    std::fputs("not a URL\n", stderr);
    return 2;
  }
  const qel::fw::PlatformValues platform = qel::fw::sim::SimRuntime::windows_platform_values();
  const std::string version =
      qel::config::build_app_context(qel::config::make_asset_table()).product.version.to_string();

  qel::fw::Json out;
  out["target"] = target->href();
  out["assetHost"] = platform.asset_host;
  out["hosts"] = qel::fw::Json::array();
  for (std::string_view host : qel::kAllowedHosts) out["hosts"].push_back(std::string(host));
  out["version"] = version;
  out["boot"] = qel::boot_target_script(*target, platform.asset_scheme, platform.asset_host);
  out["app"] = qel::app_info_script(qel::kAllowedHosts, std::nullopt, version, platform.os_name);
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
