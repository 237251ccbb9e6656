#pragma once
// The UI files built into the executable: each stored as one brotli stream under
// its key ("/index.html", "/assets/…"), decompressed on its first request and kept
// for the next ones, with the script hashes the page's content security policy must list.

#include "shell/app.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::context {

struct AssetEntry {
  std::string_view key;
  std::string_view data;  // the complete brotli stream
};

// A page's own hashes (its inline scripts).
struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// Constant data: entries ordered by key, script hashes ("'sha256-…'") sorted ascending.
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> pages;
};

// The table generated from the built UI at build time.
AssetTable embedded_ui_table();

// The whole decompressed stream, or none when it is corrupt or ends early.
std::optional<shell::Bytes> brotli_decompress(std::string_view stream);

// The content type the page handler sends for a key.
std::string_view content_type(std::string_view key);

class EmbeddedAssets final : public shell::AssetProvider {
 public:
  explicit EmbeddedAssets(AssetTable table);

  // The decompressed file for an exact, case-sensitive key; none for an unknown key
  // or a stream that does not decode. Safe from several threads at once.
  std::optional<shell::Asset> get(std::string_view key) const override;
  std::vector<std::string> keys() const override;
  // The page's own hashes followed by every script hash.
  std::vector<std::string> csp_hashes(std::string_view key) const override;

  // Every (key, compressed stream) pair.
  std::span<const AssetEntry> entries() const { return table_.entries; }
  std::span<const std::string_view> script_hashes() const { return table_.script_hashes; }

 private:
  // A file decompressed once: every reload asks for the same large scripts again, and
  // decoding the main one costs tens of milliseconds each time. At most one copy of each
  // file is kept, so the memory held is bounded by the bundle's own size.
  struct Decoded {
    std::once_flag once;
    std::optional<shell::Bytes> bytes;  // none for a stream that does not decode
  };

  const AssetEntry* find(std::string_view key) const;
  AssetTable table_;
  bool sorted_;
  std::unique_ptr<Decoded[]> decoded_;
};

// The provider over this executable's own UI files.
std::shared_ptr<EmbeddedAssets> embedded_assets();

}  // namespace qarvo::context
