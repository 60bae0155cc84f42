// The minisign signature and public-key decoders on arbitrary bytes; whatever
// decodes is also run through verification.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = qel::fw::plugins::parse_minisign_signature(text);
  auto key = qel::fw::plugins::parse_minisign_public_key(text);
  if (signature) {
    qel::fw::plugins::MinisignPublicKey any;
    any.key_id = signature->key_id;
    (void)qel::fw::plugins::verify_minisign(key ? *key : any, *signature, text);
  }
  return 0;
}
