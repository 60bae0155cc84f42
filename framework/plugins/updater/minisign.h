// minisign public keys and signatures (Ed25519; the legacy form signs the
// file itself, the prehashed form its BLAKE2b-512 hash), checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "qel/base/expected.h"

namespace qel::fw::plugins {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; legacy "Ed" otherwise
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// Accepts the key file (comment line, key line), that file in base64 (the
// form the settings carry), or the bare key line.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// Accepts the signature file or that file in base64.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it (hex of the little-endian number).
std::string key_id_hex(const std::array<uint8_t, 8>& key_id);

// Checks the key id, the signature over `message` and the trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message);
// The same over a file's contents (streamed for the prehashed form).
Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file);

}  // namespace qel::fw::plugins
