// Build step: turns a built UI folder into C++ source compiled into the app.
// Every file is stored brotli-compressed under its key ("/" + path); the hashes of
// every ".js" file (and of each page's inline scripts) are stored for the page CSP.
//
//   qarvo_embed_ui <ui-dist-dir> <out.cpp> [<function name>]

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + path.string());
  return out.str();
}

std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

BrotliEncoderMode mode_for(const std::string& key) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"})
    if (ends_with(key, ext)) return BROTLI_MODE_TEXT;
  if (ends_with(key, ".woff2") || ends_with(key, ".woff") || ends_with(key, ".ttf")) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

std::string compress(const std::string& key, const std::string& in) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + in.size() / 2 + 1024;
  std::string out(cap, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, mode_for(key), in.size(), reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli failed on " + key);
  out.resize(size);
  return out;
}

// Inline <script> bodies (no src attribute) of a page: the CSP must list them too.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src && close > tag_end + 1) out.push_back(csp_hash(html.substr(tag_end + 1, close - tag_end - 1)));
    pos = close;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// A C++ string literal of any bytes. Three-digit octal escapes never swallow the next character.
std::string literal(const std::string& bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      line += 1;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      out += esc;
      line += 4;
    }
    if (line >= 120) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  out += "\"";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: qarvo_embed_ui <ui-dist-dir> <out.cpp> [<function name>]\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out_path = argv[2];
  const std::string function = argc == 4 ? argv[3] : "embedded_ui_table";
  try {
    if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a folder");
    std::map<std::string, fs::path> files;  // ordered by key: the table is searched by bisection
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) continue;
      files.emplace("/" + entry.path().lexically_relative(root).generic_string(), entry.path());
    }
    if (!files.contains("/index.html")) throw std::runtime_error("no index.html in " + root.string());

    std::vector<std::string> script_hashes;
    std::map<std::string, std::vector<std::string>> pages;
    std::ostringstream data, table;
    std::size_t i = 0, raw_total = 0, packed_total = 0;
    for (const auto& [key, path] : files) {
      std::string bytes = read_file(path);
      if (ends_with(key, ".js")) script_hashes.push_back(csp_hash(bytes));
      if (ends_with(key, ".html")) pages[key] = inline_script_hashes(bytes);
      std::string packed = compress(key, bytes);
      raw_total += bytes.size();
      packed_total += packed.size();
      data << "constexpr char f" << i << "[] =\n    " << literal(packed) << ";\n";
      table << "    {" << literal(key) << ", {f" << i << ", " << packed.size() << "}},\n";
      ++i;
    }
    std::sort(script_hashes.begin(), script_hashes.end());

    std::ostringstream src;
    src << "// Generated by qarvo_embed_ui from the built UI; do not edit.\n"
        << "// " << files.size() << " files, " << raw_total << " bytes, " << packed_total << " compressed.\n"
        << "#include \"context/assets.hpp\"\n\nnamespace qarvo::context {\nnamespace {\n\n"
        << data.str() << "\nconstexpr AssetEntry entries[] = {\n"
        << table.str() << "};\n\n";
    src << "constexpr std::string_view script_hashes[] = {\n";
    for (const auto& h : script_hashes) src << "    " << literal(h) << ",\n";
    if (script_hashes.empty()) src << "    \"\",\n";
    src << "};\n\n";
    std::size_t p = 0;
    for (const auto& [key, hashes] : pages) {
      src << "constexpr std::string_view page" << p++ << "[] = {";
      for (const auto& h : hashes) src << literal(h) << ", ";
      src << "\"\"};\n";
    }
    src << "\nconstexpr PageHashes pages[] = {\n";
    p = 0;
    for (const auto& [key, hashes] : pages)
      src << "    {" << literal(key) << ", {page" << p++ << ", " << hashes.size() << "}},\n";
    src << "};\n\n}  // namespace\n\nAssetTable " << function << "() {\n"
        << "  return AssetTable{entries, {script_hashes, " << script_hashes.size() << "}, pages};\n}\n\n"
        << "}  // namespace qarvo::context\n";

    // Written only when changed, so an unchanged UI does not recompile the table.
    std::string text = src.str();
    if (!fs::exists(out_path) || read_file(out_path) != text) {
      fs::path tmp = out_path;
      tmp += ".tmp";
      std::ofstream(tmp, std::ios::binary) << text;
      fs::rename(tmp, out_path);
    }
  } catch (const std::exception& e) {
    std::cerr << "qarvo_embed_ui: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
