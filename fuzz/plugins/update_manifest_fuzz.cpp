// The update manifest reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The platform argument is fixed, so the same platform is used for every input.
  auto manifest = qel::fw::plugins::parse_update_manifest(text, "linux-x86_64");
  if (manifest) (void)manifest->version.to_string();
  (void)qel::fw::plugins::signed_version(text);
  return 0;
}
