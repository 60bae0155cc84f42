// The single-instance hand-over message, which comes from another process.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "single_instance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = qel::fw::plugins::decode_hand_over(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (message) (void)qel::fw::plugins::encode_hand_over(*message);
  return 0;
}
