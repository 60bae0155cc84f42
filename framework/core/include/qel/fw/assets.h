// The asset provider: the application's embedded files and the
// content-security-policy hash sources of its pages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel::fw {

class AppHandle;

enum class HashSourceKind : uint8_t { Script, Style };

struct HashSource {
  HashSourceKind kind;
  std::string text;  // as written into a policy, quotes included: 'sha256-…'
  bool operator==(const HashSource&) const = default;
};

class AssetProvider {
 public:
  virtual ~AssetProvider() = default;
  // The set-up hook, run once when the event loop is ready.
  virtual void prepare(const AppHandle& app) = 0;
  // The plain file for an exact key ("/index.html"), or nothing.
  virtual std::optional<std::vector<uint8_t>> fetch(std::string_view key) const = 0;
  // Every stored entry in table order, as stored (compressed).
  virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_entries()
      const = 0;
  // The hash sources that apply to a page.
  virtual std::vector<HashSource> page_hashes(std::string_view key) const = 0;
};

}  // namespace qel::fw
