// Embeds files into a generated C++ source: each file as a Brotli stream in a
// static exact-key map, the CSP hash source of one script, and a PNG icon both
// as stored and decoded to RGBA.
//
//   qel-asset-gen --output <file.cpp> --hash-script <key> --icon <png>
//                 [--bundle-icon <png>]... <key>=<path>...
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct InputFile {
  std::string key;
  std::string path;
  Bytes plain;
  Bytes stored;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "qel-asset-gen: " << message << "\n";
  std::exit(1);
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Quality 1, the fast two-pass compressor, refers to nothing outside the file:
// the better qualities save a few hundred bytes on these small files with
// references into Brotli's built-in dictionary, and decoding those pages the
// 120 KiB dictionary into every start of the program.
constexpr int kBrotliQuality = 1;

Bytes brotli_compress(const Bytes& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  Bytes out(size);
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                             plain.data(), &size, out.data()))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

// The policy hash is taken over the script with LF line ends, whatever the
// stored file uses.
Bytes with_lf_line_ends(const Bytes& text) {
  Bytes out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string sha256_hash_source(const Bytes& script) {
  const Bytes lf = with_lf_line_ends(script);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(lf.data(), lf.size(), digest, &digest_size, EVP_sha256(), nullptr))
    die("SHA-256 failed");
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written)) +
         "'";
}

struct DecodedPng {
  Bytes rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

DecodedPng decode_png(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    die(std::string("icon is not a PNG: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  DecodedPng decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
    die(std::string("icon does not decode: ") + image.message);
  return decoded;
}

// Must match the lookup written into the generated source.
uint32_t key_hash(std::string_view key, uint32_t seed) {
  uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  // FNV's low bits depend only on the keys' low bits; fold the high ones in.
  return h ^ (h >> 16);
}

struct PerfectHash {
  uint32_t seed = 0;
  std::vector<int> slots;  // file index per slot, -1 when empty
};

PerfectHash find_perfect_hash(const std::vector<InputFile>& files) {
  std::size_t size = 1;
  while (size < files.size()) size <<= 1;
  for (uint32_t seed = 0; seed < 1000000; ++seed) {
    std::vector<int> slots(size, -1);
    bool clash = false;
    for (std::size_t i = 0; i < files.size() && !clash; ++i) {
      int& slot = slots[key_hash(files[i].key, seed) & (size - 1)];
      clash = slot != -1;
      slot = static_cast<int>(i);
    }
    if (!clash) return PerfectHash{seed, slots};
  }
  die("no perfect hash found for the keys");
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "alignas(8) constexpr uint8_t " << name << "[" << (bytes.empty() ? 1 : bytes.size())
      << "] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << " " << static_cast<unsigned>(bytes[i]) << ",";
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::string hash_script;
  std::string icon_path;
  std::vector<std::string> bundle_icon_paths;
  std::vector<InputFile> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--output") {
      output = value();
    } else if (arg == "--hash-script") {
      hash_script = value();
    } else if (arg == "--icon") {
      icon_path = value();
    } else if (arg == "--bundle-icon") {
      bundle_icon_paths.push_back(value());
    } else if (const std::size_t eq = arg.find('='); eq != std::string_view::npos && eq > 0) {
      files.push_back(
          InputFile{std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1)), {}, {}});
    } else {
      die("unexpected argument " + std::string(arg));
    }
  }
  if (output.empty() || hash_script.empty() || icon_path.empty() || files.empty())
    die("usage: qel-asset-gen --output <file.cpp> --hash-script <key> --icon <png> "
        "[--bundle-icon <png>]... <key>=<path>...");

  std::set<std::string> keys;
  std::optional<std::string> script_hash;
  for (InputFile& file : files) {
    if (!keys.insert(file.key).second) die("duplicate key " + file.key);
    file.plain = read_file(file.path);
    file.stored = brotli_compress(file.plain);
    if (file.key == hash_script) script_hash = sha256_hash_source(file.plain);
  }
  if (!script_hash) die("no file has the key " + hash_script);

  const Bytes png = read_file(icon_path);
  const DecodedPng icon = decode_png(png);
  std::vector<Bytes> bundle_icons;
  for (const std::string& path : bundle_icon_paths) {
    bundle_icons.push_back(read_file(path));
    (void)decode_png(bundle_icons.back());
  }
  const PerfectHash hash = find_perfect_hash(files);

  std::ostringstream out;
  out << "// Generated by qel-asset-gen from the files named below; do not edit.\n"
      << "#include \"generated_assets.h\"\n\n"
      << "namespace qel::config::generated {\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].plain.size() << " bytes plain\n";
    write_array(out, "kStored" + std::to_string(i), files[i].stored);
  }
  write_array(out, "kIconPng", png);
  write_array(out, "kIconRgba", icon.rgba);
  for (std::size_t i = 0; i < bundle_icons.size(); ++i)
    write_array(out, "kBundleIcon" + std::to_string(i), bundle_icons[i]);
  out << "\nconstexpr std::array<std::span<const uint8_t>, " << bundle_icons.size()
      << "> kBundleIcons{{\n";
  for (std::size_t i = 0; i < bundle_icons.size(); ++i)
    out << "    {kBundleIcon" << i << ", " << bundle_icons[i].size() << "},\n";
  out << "}};\n";

  out << "\nconstexpr std::array<StoredFile, " << files.size() << "> kFiles{{\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "    {" << cpp_string(files[i].key) << ", {kStored" << i << ", "
        << files[i].stored.size() << "}, " << files[i].plain.size() << "},\n";
  out << "}};\n\n";
  out << "constexpr uint32_t kSeed = " << hash.seed << "u;\n";
  out << "constexpr std::array<int8_t, " << hash.slots.size() << "> kSlots{{";
  for (std::size_t i = 0; i < hash.slots.size(); ++i) out << (i ? ", " : "") << hash.slots[i];
  out << "}};\n\n"
      << "constexpr uint32_t key_hash(std::string_view key) {\n"
      << "  uint32_t h = 2166136261u ^ kSeed;\n"
      << "  for (unsigned char c : key) {\n"
      << "    h ^= c;\n"
      << "    h *= 16777619u;\n"
      << "  }\n"
      << "  return h ^ (h >> 16);\n"
      << "}\n\n"
      << "}  // namespace\n\n"
      << "std::span<const StoredFile> stored_files() { return kFiles; }\n\n"
      << "const StoredFile* find_stored_file(std::string_view key) {\n"
      << "  const int8_t slot = kSlots[key_hash(key) & (kSlots.size() - 1)];\n"
      << "  if (slot < 0 || kFiles[static_cast<size_t>(slot)].key != key) return nullptr;\n"
      << "  return &kFiles[static_cast<size_t>(slot)];\n"
      << "}\n\n"
      << "std::string_view boot_script_hash() { return " << cpp_string(*script_hash) << "; }\n\n"
      << "std::span<const uint8_t> icon_png() { return {kIconPng, " << png.size() << "}; }\n\n"
      << "IconPixels icon_rgba() { return {{kIconRgba, " << icon.rgba.size() << "}, " << icon.width
      << ", " << icon.height << "}; }\n\n"
      << "std::span<const std::span<const uint8_t>> bundle_icons() { return kBundleIcons; }\n\n"
      << "}  // namespace qel::config::generated\n";

  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file.flush()) die("cannot write " + output);
  return 0;
}
