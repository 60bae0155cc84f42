/*
 * Serves the files embedded at build time as an asset provider. fetch looks a key up in the
 * generated table and inflates its Brotli stream into a new vector on every call. list_entries
 * hands out each key with its still-compressed bytes, and page_hashes gives every page the one
 * boot-script hash. The class keeps no state between calls, and prepare does nothing, so fetch
 * works whether or not prepare ran.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "generated_assets.h"
#include "qel/config/context.h"

namespace qel::config {

namespace {

// Input and output pass through fixed buffers of this size. For example, a 10,000-byte stream is
// fed to the decoder as 4,096, 4,096 and then 1,808 bytes.
constexpr std::size_t kChunk = 4096;

// A fresh plain copy of one stored stream; nothing when the stream is broken.
std::optional<std::vector<uint8_t>> decompress(std::span<const uint8_t> stored) {
  // The unique_ptr destroys the decoder on every return path, including each early nullopt.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<uint8_t> plain;
  // Reserving the compressed size is only a first guess; insert grows the vector past it when the
  // plain text is larger.
  plain.reserve(stored.size());
  std::array<uint8_t, kChunk> input{};
  std::array<uint8_t, kChunk> output{};
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const uint8_t* next_in = input.data();
  for (;;) {
    // A new chunk is copied in only once the decoder has used all of the previous one, because
    // next_in points into input and a copy would overwrite bytes it still needs.
    if (available_in == 0 && consumed < stored.size()) {
      const std::size_t take = std::min(kChunk, stored.size() - consumed);
      std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(consumed), take, input.begin());
      consumed += take;
      available_in = take;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    uint8_t* next_out = output.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Only the bytes the decoder wrote this round are appended: output.size() minus the unused
    // available_out.
    plain.insert(plain.end(), output.begin(), output.begin() + (output.size() - available_out));
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over, or before every stored byte was fed, counts as broken, so
        // any trailing bytes after the stream are refused.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The output buffer filled up, so the loop runs again with an empty buffer and the same
        // pending input.
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stored.size()) return std::nullopt;  // truncated stream
        continue;
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

class AssetTable final : public fw::AssetProvider {
 public:
  void prepare(const fw::AppHandle&) override {}

  // An unknown key and a known key with a broken stream both give nullopt, so a caller cannot tell
  // the two apart.
  std::optional<std::vector<uint8_t>> fetch(std::string_view key) const override {
    const generated::StoredFile* file = generated::find_stored_file(key);
    if (file == nullptr) return std::nullopt;
    return decompress(file->stored);
  }

  // The spans point at the compressed bytes as stored, not at plain file contents.
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_entries() const override {
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> entries;
    for (const generated::StoredFile& file : generated::stored_files())
      entries.emplace_back(file.key, file.stored);
    return entries;
  }

  // Every page gets the boot script's hash; no page has sources of its own.
  std::vector<fw::HashSource> page_hashes(std::string_view) const override {
    return {fw::HashSource{fw::HashSourceKind::Script, std::string(generated::boot_script_hash())}};
  }
};

}  // namespace

std::unique_ptr<fw::AssetProvider> make_asset_table() {
  return std::make_unique<AssetTable>();
}

}  // namespace qel::config
