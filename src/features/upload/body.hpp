#pragma once
// The body of a staged-video upload: the file read front to back with its strip plan
// laid over the bytes, exactly the probed number of bytes, never rewritten on disk.
// The client opens a fresh stream for every send and asks for the digest of the same
// patched bytes when the request is signed.

#include "api_client/request.hpp"
#include "src/media/video/mp4_patched.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace qarvo::app::upload {

// Reports of the running byte count: after each 256 KiB and once at the end.
inline constexpr std::uint64_t kProgressStep = 262'144;
inline constexpr std::size_t kDigestBuffer = 65'536;

class UploadBodySource final : public api_client::BodySource {
 public:
  // Called on the thread that reads the body; it must not fail.
  using Progress = std::function<void(std::uint64_t)>;
  UploadBodySource(std::filesystem::path path, std::shared_ptr<const media::StripPlan> patches, std::uint64_t size,
                   Progress progress = {})
      : path_(std::move(path)), patches_(std::move(patches)), size_(size), progress_(std::move(progress)) {}

  std::uint64_t size() const override { return size_; }
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override;
  // SHA-256 of the patched stream, without progress.
  codec::Result<api_client::Digest, std::string> digest() const override;

 private:
  std::filesystem::path path_;
  std::shared_ptr<const media::StripPlan> patches_;
  std::uint64_t size_;
  Progress progress_;
};

}  // namespace qarvo::app::upload
