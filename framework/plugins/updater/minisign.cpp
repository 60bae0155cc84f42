/*
 * Parses minisign public keys and signatures, from their text files or from a base64 encoding of
 * those files, and verifies them with libsodium's Ed25519. Parsing only splits lines and decodes
 * fixed-size blobs. The verify functions then check, in order, the key id, the signature over the
 * message (or over its BLAKE2b-512 hash in the prehashed form), and the global signature over the
 * signature plus the trusted comment. Each public function calls init_sodium first.
 */
#include "minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "../plugin_util.h"
#include "qel/base/unique_fd.h"

namespace qel::fw::plugins {

namespace {

// The size limit passed to read_file when a legacy signature needs the whole file in memory: 512
// MiB.
constexpr std::size_t kMaxLegacyMessageBytes = 512u << 20;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init only fails when no randomness can be had; verification
    // needs none.
    if (sodium_init() < 0) return;
  });
}

// The buffer holds (n/4)*3 + 3 bytes, e.g. 45 for a 56-character key line that decodes to 42. No
// characters are ignored and every character must be consumed, so any whitespace or trailing text
// makes the decode fail.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Only carriage returns are removed, so CRLF files read like LF files; a trailing space stays and
// makes the line's decode fail.
std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return line;
}

// A final newline adds no empty last line, but blank lines in the middle do appear as empty
// entries.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(trim_line_end(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text itself when it is already a minisign file, else its base64 decoding.
std::optional<std::string> as_minisign_file(std::string_view text) {
  // Text that already starts with the untrusted-comment line is kept as it is. Otherwise all
  // whitespace is dropped so that wrapped base64 decodes, and the decoded bytes must start with
  // that line too.
  if (starts_with(text, kUntrusted)) return std::string(text);
  std::string compact;
  for (char c : text) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') compact.push_back(c);
  }
  auto decoded = base64_decode(compact);
  if (!decoded) return std::nullopt;
  std::string file(decoded->begin(), decoded->end());
  if (!starts_with(file, kUntrusted)) return std::nullopt;
  return file;
}

// The 42 bytes are a two-byte algorithm tag, the 8-byte key id at offsets 2 to 9, and the 32-byte
// key at offsets 10 to 41.
Result<MinisignPublicKey> key_from_line(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != 42) return fail("invalid minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("unsupported minisign public key algorithm");
  }
  MinisignPublicKey key;
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

// The trusted comment is taken without its "trusted comment: " prefix. Changing any of it, such as
// its version field, fails here even when the file signature holds.
Status check_global(const MinisignPublicKey& key, const MinisignSignature& signature) {
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()),
                          signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return fail("the update signature's trusted comment is not signed by the update key");
  }
  return ok();
}

Status check_key_id(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) {
    return fail("the update was signed by another key (key id " + key_id_hex(signature.key_id) +
                ", expected " + key_id_hex(key.key_id) + ")");
  }
  return ok();
}

Status check_detached(const MinisignPublicKey& key, const MinisignSignature& signature,
                      const unsigned char* message, std::size_t size) {
  if (crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) != 0) {
    return fail("the update signature does not match the downloaded file");
  }
  return ok();
}

}  // namespace

// Bytes go out from last to first, so bytes 01 02 … 08 print as "0807060504030201".
std::string key_id_hex(const std::array<uint8_t, 8>& key_id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (int i = 7; i >= 0; --i) {
    hex.push_back(kHex[key_id[static_cast<std::size_t>(i)] >> 4]);
    hex.push_back(kHex[key_id[static_cast<std::size_t>(i)] & 0xf]);
  }
  return hex;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  init_sodium();
  std::string_view trimmed = trim_line_end(text);
  // A lone 56-character line is taken as the bare key line; anything else is treated as a key file
  // whose second line holds the key.
  if (trimmed.size() == 56 && trimmed.find('\n') == std::string_view::npos) {
    return key_from_line(trimmed);
  }
  auto file = as_minisign_file(text);
  if (!file) return fail("invalid minisign public key");
  auto lines = split_lines(*file);
  if (lines.size() < 2) return fail("invalid minisign public key");
  return key_from_line(lines[1]);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  init_sodium();
  auto file = as_minisign_file(text);
  if (!file) return fail("the update signature is not minisign data");
  auto lines = split_lines(*file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature; the first was already checked by as_minisign_file.
  if (lines.size() < 4 || !starts_with(lines[2], kTrusted)) {
    return fail("the update signature is not minisign data");
  }
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line decodes to 74 bytes (tag, 8-byte key id, 64-byte signature), and the global
  // line decodes to 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return fail("the update signature is not minisign data");
  }
  MinisignSignature signature;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    signature.prehashed = true;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    signature.prehashed = false;
  } else {
    return fail("unsupported minisign signature algorithm");
  }
  std::copy(sig->begin() + 2, sig->begin() + 10, signature.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), signature.signature.begin());
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy(global->begin(), global->end(), signature.global_signature.begin());
  return signature;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::string_view message) {
  init_sodium();
  QEL_TRY(check_key_id(key, signature));
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
    QEL_TRY(check_detached(key, signature, hash.data(), hash.size()));
  } else {
    QEL_TRY(check_detached(key, signature, bytes, message.size()));
  }
  return check_global(key, signature);
}

Status verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                            const std::filesystem::path& file) {
  init_sodium();
  QEL_TRY(check_key_id(key, signature));
  // The legacy form is read whole, up to the limit, and verified in memory; the prehashed form is
  // hashed in 64 KiB reads instead.
  if (!signature.prehashed) {
    QEL_TRY_ASSIGN(std::string contents, read_file(file, kMaxLegacyMessageBytes));
    return verify_minisign(key, signature, contents);
  }
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(os_error_text(errno));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than failing the check.
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  QEL_TRY(check_detached(key, signature, hash.data(), hash.size()));
  return check_global(key, signature);
}

}  // namespace qel::fw::plugins
