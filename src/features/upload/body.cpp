/*
 * Reads a patched media file for an upload, either as a stream to send or as input to a SHA-256
 * digest. open() and digest() each open the file anew and build their own reader from the same
 * patches and size, so they share no read position. The stream reports progress as it is read; the
 * digest does not.
 */
#include "src/features/upload/body.hpp"

#include <openssl/evp.h>

#include <vector>

namespace qarvo::app::upload {

namespace {

// One opened stream: its own file handle, position and counts.
class PatchedStream final : public net::BodySource {
 public:
  PatchedStream(media::PatchedFileReader reader, UploadBodySource::Progress progress)
      : reader_(std::move(reader)), progress_(std::move(progress)) {}

  net::Result<std::size_t, std::string> read(std::span<char> buffer) override {
    auto n = media::read_patched_file(
        reader_, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
    if (!n) return codec::fail(n.error().message);
    if (progress_) {
      count_ += *n;
      // The empty read that marks the end is reported too, even if the count has not moved. With
      // reads of 100,000 bytes the first report comes at 300,000, and the next step is counted
      // from there.
      if (*n == 0 || count_ - reported_ >= kProgressStep) {
        reported_ = count_;
        progress_(count_);
      }
    }
    return *n;
  }

 private:
  media::PatchedFileReader reader_;
  UploadBodySource::Progress progress_;
  std::uint64_t count_ = 0;
  std::uint64_t reported_ = 0;
};

// Owns the hash context, so the early returns in digest() free it as well. Freeing a null context
// does nothing.
struct DigestContext {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
};

}  // namespace

codec::Result<std::shared_ptr<net::BodySource>, std::string> UploadBodySource::open() const {
  auto file = media::MediaFile::open(path_.string());
  if (!file) return codec::fail(file.error().message);
  return std::shared_ptr<net::BodySource>(
      std::make_shared<PatchedStream>(media::PatchedFileReader(patches_, std::move(*file), size_), progress_));
}

codec::Result<api_client::Digest, std::string> UploadBodySource::digest() const {
  auto file = media::MediaFile::open(path_.string());
  if (!file) return codec::fail(file.error().message);
  media::PatchedFileReader reader(patches_, std::move(*file), size_);
  DigestContext sha;
  if (!sha.ctx || EVP_DigestInit_ex(sha.ctx, EVP_sha256(), nullptr) != 1)
    return codec::fail(std::string("SHA-256 is not available"));
  std::vector<std::uint8_t> buffer(kDigestBuffer, 0);
  for (;;) {
    auto n = media::read_patched_file(reader, buffer);
    if (!n) return codec::fail(n.error().message);
    // A read of zero bytes is the end of the patched stream, not an error.
    if (*n == 0) break;
    EVP_DigestUpdate(sha.ctx, buffer.data(), *n);
  }
  api_client::Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha.ctx, out.data(), &len);
  return out;
}

}  // namespace qarvo::app::upload
