// Values that differ between runtimes. The system reads them instead of
// hard-coding one platform's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel::fw {

struct PlatformValues {
  // The operating system's name as pages are told it: "windows", "linux".
  std::string os_name;
  // Scheme and host under which application paths load, and whether that URL
  // carries the path directly ("http" + "qel.localhost" gives
  // "http://qel.localhost/index.html").
  std::string asset_scheme;
  std::string asset_host;
  // The framework's custom-scheme form of an application path:
  // "<custom_scheme>://localhost/<path>".
  std::string custom_scheme;
  // Every origin the framework serves itself (asset host, command host), as
  // "<scheme>://<host>[:<port>]"; a page of one of them (scheme, host and port
  // alike) is the application's own.
  std::vector<std::string> framework_origins;
  // The longest file name, in bytes, a download may be saved under: the file
  // system's limit less what the web view adds to the name while it writes.
  std::size_t download_name_max_bytes = 255;

  // "<asset_scheme>://<asset_host>/<path>" (path without its leading "/").
  std::string app_url(std::string_view path) const {
    std::string url = asset_scheme + "://" + asset_host + "/";
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url.append(path);
    return url;
  }
  // "<custom_scheme>://localhost/<path>".
  std::string custom_scheme_url(std::string_view path) const {
    std::string url = custom_scheme + "://localhost/";
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    url.append(path);
    return url;
  }
};

}  // namespace qel::fw
