// Helpers shared by the shell's tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "qel/config/deployment.h"

namespace qel::test {

// Replaces {prod}, {PROD}, {staging}, {preview} and {outside} with the
// deployment's hosts, so the tables hold for any build.
inline std::string expand(std::string_view text) {
  std::string upper_prod(config::kProductionHost);
  std::transform(upper_prod.begin(), upper_prod.end(), upper_prod.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::pair<std::string_view, std::string> keys[] = {
      {"{prod}", std::string(config::kProductionHost)},
      {"{PROD}", upper_prod},
      {"{staging}", std::string(config::kStagingHost)},
      {"{preview}", std::string(config::kPreviewHost)},
      {"{outside}", std::string(config::kSmokeOutsideHost)},
  };
  std::string out(text);
  for (const auto& [key, value] : keys) {
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
      out.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return out;
}

}  // namespace qel::test
