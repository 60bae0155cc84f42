// Key pairs and minisign signatures made at test time.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace qel::fw::testing {

// Prehashed signs the BLAKE2b hash of the message and tags its record "ED". Legacy signs the
// message bytes themselves and tags it "Ed".
enum class SignatureForm { Prehashed, Legacy };

// Holds an Ed25519 key pair made by libsodium and a random 8-byte key id. The id is written into
// both the public key record and each signature record.
struct TestKey {
  std::array<unsigned char, 32> pk{};
  std::array<unsigned char, 64> sk{};
  std::array<unsigned char, 8> id{};

  static TestKey generate() {
    // If sodium_init fails, a default TestKey is returned and no key is generated.
    if (sodium_init() < 0) return {};
    TestKey key;
    crypto_sign_keypair(key.pk.data(), key.sk.data());
    randombytes_buf(key.id.data(), key.id.size());
    return key;
  }

  static std::string base64(const unsigned char* data, std::size_t size) {
    // The buffer is sized with sodium_base64_ENCODED_LEN for the original padded alphabet, which
    // counts a terminating NUL.
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

  // The public key file ("untrusted comment" line, key line).
  std::string public_key_file() const {
    // The record is "Ed", the 8-byte id and then the 32-byte key, 42 bytes before base64.
    std::string record = "Ed";
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return "untrusted comment: minisign public key test\n" +
           base64(reinterpret_cast<const unsigned char*>(record.data()), record.size()) + "\n";
  }
  // The form the updater settings carry.
  std::string public_key_setting() const {
    // The setting is the whole key file, comment line included, base64-encoded a second time.
    std::string file = public_key_file();
    return base64(reinterpret_cast<const unsigned char*>(file.data()), file.size());
  }

  // A signature file for `message`.
  std::string sign(std::string_view message, SignatureForm form = SignatureForm::Prehashed,
                   std::string trusted_comment = "timestamp:1700000000\tfile:velmarot") const {
    std::array<unsigned char, 64> hash{};
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    std::size_t size = message.size();
    if (form == SignatureForm::Prehashed) {
      // An unkeyed 64-byte BLAKE2b hash replaces the message as the bytes to sign.
      crypto_generichash(hash.data(), hash.size(), bytes, size, nullptr, 0);
      bytes = hash.data();
      size = hash.size();
    }
    std::array<unsigned char, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, bytes, size, sk.data());
    std::string record = form == SignatureForm::Prehashed ? "ED" : "Ed";
    record.append(reinterpret_cast<const char*>(id.data()), id.size());
    record.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    // The global signature covers the 64-byte signature followed by the trusted comment, so
    // changing either makes the last line fail to verify.
    std::string global_input(reinterpret_cast<const char*>(signature.data()), signature.size());
    global_input += trusted_comment;
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk.data());
    // Four lines follow. The first is the untrusted comment, then base64 of tag, id and signature,
    // then the trusted comment, then base64 of the global signature.
    return "untrusted comment: signature from a test key\n" +
           base64(reinterpret_cast<const unsigned char*>(record.data()), record.size()) + "\n" +
           "trusted comment: " + trusted_comment + "\n" + base64(global.data(), global.size()) +
           "\n";
  }
};

}  // namespace qel::fw::testing
