#pragma once
// Bundles as an update server offers them: a gzip tar archive of UI files and its
// minisign signature, made here with libarchive and OpenSSL under a throw-away key.

#include "codec/text.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::ui_updater::testing {

// A minisign key pair held in memory; signatures are prehashed ("ED") unless asked otherwise.
class BundleSigner {
 public:
  explicit BundleSigner(std::string key_id = "e2e-key!") : key_id_(std::move(key_id)) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~BundleSigner() { EVP_PKEY_free(key_); }
  BundleSigner(const BundleSigner&) = delete;
  BundleSigner& operator=(const BundleSigner&) = delete;

  std::string pubkey() const {
    std::array<unsigned char, 32> pk{};
    std::size_t n = pk.size();
    EVP_PKEY_get_raw_public_key(key_, pk.data(), &n);
    return codec::text::base64_encode("Ed" + key_id_ + std::string(reinterpret_cast<char*>(pk.data()), n));
  }
  std::string sign_raw(std::string_view message) const {
    std::array<unsigned char, 64> sig{};
    std::size_t n = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(sig.data()), n);
  }
  // The signature file's text for `file`; `algorithm` "ED" signs the digest, "Ed" the file.
  std::string sign(std::string_view file, std::string algorithm = "ED",
                   std::string comment = "timestamp:1\tfile:bundle.tar.gz\thashed") const {
    std::string message(file);
    if (algorithm == "ED") {
      std::array<unsigned char, 64> d{};
      unsigned int n = 0;
      EVP_Digest(file.data(), file.size(), d.data(), &n, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(d.data()), n);
    }
    auto sig = sign_raw(message);
    return "untrusted comment: signature from tests\n" + codec::text::base64_encode(algorithm + key_id_ + sig) +
           "\ntrusted comment: " + comment + "\n" + codec::text::base64_encode(sign_raw(sig + comment)) + "\n";
  }

 private:
  std::string key_id_;
  EVP_PKEY* key_ = nullptr;
};

// A gzip tar (pax) archive of regular files, path to content.
inline std::string bundle_archive(const std::map<std::string, std::string>& files) {
  std::vector<char> out(8 << 20);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [path, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_write_header(a, entry);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

}  // namespace qarvo::ui_updater::testing
