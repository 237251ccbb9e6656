/*
 * Looks up the built-in UI files by key and hands out their decompressed bytes, content type and
 * policy hashes. A request goes from get through find to a table entry, whose position also picks
 * its cache slot. The first request for a slot runs brotli_decompress under that slot's once_flag,
 * and later ones reuse the outcome, even a failed one. The table holds only views, so the data
 * behind it must outlive the provider.
 */
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace qarvo::context {

namespace {

constexpr std::size_t piece = 4096;

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

std::optional<shell::Bytes> brotli_decompress(std::string_view stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  shell::Bytes out;
  out.reserve(stream.size());
  std::array<std::uint8_t, piece> buffer;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  // Input and output both go through in pieces of at most 4 KiB.
  while (true) {
    // A 10,000-byte stream goes in as 4096, 4096 and 1808 bytes. For an empty stream the chunk is
    // 0, the decoder asks for more input and the result is none.
    std::size_t chunk = std::min(piece, stream.size() - offset);
    const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(stream.data()) + offset;
    std::size_t avail_in = chunk;
    do {
      // The output buffer is reused from its start on each pass, while next_in and avail_in carry
      // over, so the decoder goes on with the input it has not read yet.
      std::uint8_t* next_out = buffer.data();
      std::size_t avail_out = buffer.size();
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    offset += chunk - avail_in;
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    if (offset >= stream.size()) break;  // the stream ended before the decoder finished
  }
  // Both breaks lead here, so the decoder is freed before either check below can return.
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  // Bytes after the end of the stream mean the entry is not what the build stored.
  if (offset != stream.size()) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view key) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html"},        {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".webp", "image/webp"},       {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".avif", "image/avif"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".otf", "font/otf"},          {".txt", "text/plain"},        {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".mp3", "audio/mpeg"},        {".ogg", "audio/ogg"},
      {".wav", "audio/wav"},
  };
  // Matching is case-sensitive: "/a.PNG" gets the fallback type. The order of the rows does not
  // matter, since each extension has its only dot in front and so no key can end with two of them.
  for (const auto& t : types)
    if (ends_with(key, t.ext)) return t.type;
  return "application/octet-stream";
}

// The order is checked once, so that find can choose between binary and linear search; equal
// neighbours still count as sorted. decoded_ gets one slot per entry, at the same index.
EmbeddedAssets::EmbeddedAssets(AssetTable table)
    : table_(table),
      sorted_(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; })),
      decoded_(std::make_unique<Decoded[]>(table.entries.size())) {}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  const auto& e = table_.entries;
  if (sorted_) {
    auto it =
        std::lower_bound(e.begin(), e.end(), key, [](const AssetEntry& a, std::string_view k) { return a.key < k; });
    // lower_bound stops at the first key not less than the wanted one, which may be a different
    // key, hence the comparison.
    return it != e.end() && it->key == key ? &*it : nullptr;
  }
  auto it = std::find_if(e.begin(), e.end(), [key](const AssetEntry& a) { return a.key == key; });
  return it != e.end() ? &*it : nullptr;
}

std::optional<shell::Asset> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  Decoded& decoded = decoded_[static_cast<std::size_t>(entry - table_.entries.data())];
  // Threads asking for the same file wait for one decode; other files have their own flags and are
  // not held up.
  std::call_once(decoded.once, [&] { decoded.bytes = brotli_decompress(entry->data); });
  if (!decoded.bytes) return std::nullopt;
  return shell::Asset{*decoded.bytes, std::string(content_type(key))};
}

std::vector<std::string> EmbeddedAssets::keys() const {
  std::vector<std::string> out;
  out.reserve(table_.entries.size());
  for (const auto& e : table_.entries) out.emplace_back(e.key);
  return out;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view key) const {
  std::vector<std::string> out;
  for (const auto& page : table_.pages)
    if (page.key == key)
      for (auto h : page.hashes) out.emplace_back(h);
  // Added for every key, so a key without a page entry still gets these.
  for (auto h : table_.script_hashes) out.emplace_back(h);
  return out;
}

std::shared_ptr<EmbeddedAssets> embedded_assets() { return std::make_shared<EmbeddedAssets>(embedded_ui_table()); }

}  // namespace qarvo::context
