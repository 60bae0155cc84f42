// The window-state file reader: the file may be corrupt or someone else's.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto states = qel::fw::plugins::parse_window_states(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)qel::fw::plugins::serialize_window_states(states);
  return 0;
}
