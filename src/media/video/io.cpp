/*
 * Wraps POSIX file access in Result values and builds positioned and buffered reads on it. A
 * single read may return fewer bytes than asked, so the exact and full variants loop over it. They
 * differ at the end of the file: read_exact_at fails there, while read_full returns the count it
 * reached.
 */
#include "src/media/video/io.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qarvo::media {

IoError IoError::from_errno(int err) {
  IoKind kind = IoKind::Other;
  switch (err) {
    case EINTR: kind = IoKind::Interrupted; break;
    case ENOENT: kind = IoKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoKind::PermissionDenied; break;
    case EINVAL: kind = IoKind::InvalidInput; break;
    default: break;
  }
  return IoError{kind, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")", err};
}

IoError unexpected_eof(std::string text) { return IoError{IoKind::UnexpectedEof, std::move(text), 0}; }
IoError invalid_data(std::string text) { return IoError{IoKind::InvalidData, std::move(text), 0}; }

MediaError media_error_from_io(const IoError& e) { return MediaError{e.message}; }

Result<MediaFile> MediaFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno(errno);
  return MediaFile(fd);
}

MediaFile& MediaFile::operator=(MediaFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so its destructor does not close the descriptor now owned here.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

MediaFile::~MediaFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<uint64_t> MediaFile::length() const {
  // This moves the descriptor's own offset, which pread neither uses nor changes.
  off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return IoError::from_errno(errno);
  return static_cast<uint64_t>(end);
}

Result<size_t> MediaFile::read_some_at(uint64_t offset, std::span<uint8_t> out) const {
  // off_t is signed, so a larger offset would turn negative in the cast below.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return IoError::from_errno(EINVAL);
  ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
  if (n < 0) return IoError::from_errno(errno);
  return static_cast<size_t>(n);
}

Result<void> read_exact_at(const MediaFile& file, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    auto n = file.read_some_at(offset + done, out.subspan(done));
    if (!n) {
      // An interrupted read delivered nothing, so the same range is simply asked for again.
      if (n.error().kind == IoKind::Interrupted) continue;
      return n.error();
    }
    if (*n == 0) return unexpected_eof();
    done += *n;
  }
  return {};
}

Result<std::vector<uint8_t>> read_exact_at(const MediaFile& file, uint64_t offset, uint64_t count) {
  std::vector<uint8_t> out(count);
  if (auto r = read_exact_at(file, offset, std::span<uint8_t>(out)); !r) return r.error();
  return out;
}

BufferedFileReader::BufferedFileReader(const MediaFile& file, size_t capacity, uint64_t start)
    : file_(&file), buf_(capacity == 0 ? 1 : capacity), file_pos_(start) {}

Result<size_t> BufferedFileReader::read(std::span<uint8_t> out) {
  // A large request skips the buffer, but only once it is drained: file_pos_ already lies past the
  // buffered bytes, so reading the file earlier would skip them.
  if (pos_ == filled_ && out.size() >= buf_.size()) {
    auto n = file_->read_some_at(file_pos_, out);
    if (!n) return n.error();
    file_pos_ += *n;
    return *n;
  }
  if (pos_ == filled_) {
    auto n = file_->read_some_at(file_pos_, buf_);
    if (!n) return n.error();
    file_pos_ += *n;
    pos_ = 0;
    filled_ = *n;
  }
  // May give less than asked even before the end of the file, for example 10 bytes when 10 remain
  // buffered and 50 are wanted. Zero for a non-empty request means the file has ended.
  size_t k = std::min(out.size(), filled_ - pos_);
  std::memcpy(out.data(), buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

Result<size_t> read_full(BufferedFileReader& reader, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    auto n = reader.read(out.subspan(done));
    if (!n) return n.error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace qarvo::media
