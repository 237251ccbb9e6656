#pragma once
// Errors, results and the two inputs (a file read by position, bytes in memory)
// that every MP4 reader of the video half works on.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qarvo::media {

// The kinds of I/O failure media processing reports. OS failures keep their errno.
enum class IoKind { InvalidData, UnexpectedEof, InvalidInput, Interrupted, NotFound, PermissionDenied, Other };

struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;
  int os_error = 0;  // errno for failures of the file system, else 0

  static IoError from_errno(int err);
  friend bool operator==(const IoError&, const IoError&) = default;
};

inline constexpr const char* kFillBufferText = "failed to fill whole buffer";
inline constexpr const char* kHeaderBoxTooLargeText = "A video header box is too large";
inline constexpr const char* kVideoEndedEarlyText = "The video ended early";
inline constexpr const char* kFileChangedText = "That file changed while it was uploading";
inline constexpr const char* kSampleTableTooLargeText = "A video sample table is too large";

IoError unexpected_eof(std::string text = kFillBufferText);
IoError invalid_data(std::string text);

// What the upload pipeline shows for a failed media step: the error of kind `Media`
// whose message is the I/O error's text.
struct MediaError {
  std::string message;
  friend bool operator==(const MediaError&, const MediaError&) = default;
};
MediaError media_error_from_io(const IoError& e);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const IoError& error() const { return std::get<1>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, IoError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : e_(std::move(error)) {}
  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const IoError& error() const { return *e_; }

 private:
  std::optional<IoError> e_;
};

// A read-only file handle; every read is positioned, so operations may interleave
// on one handle without keeping a position.
class MediaFile {
 public:
  static Result<MediaFile> open(const std::string& path);
  MediaFile() = default;
  explicit MediaFile(int fd) : fd_(fd) {}  // takes ownership
  MediaFile(MediaFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  MediaFile& operator=(MediaFile&& o) noexcept;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;
  ~MediaFile();

  int fd() const { return fd_; }
  // The file's length, found by seeking to its end.
  Result<uint64_t> length() const;
  // One read of at most out.size() bytes at offset; 0 at the end of the file.
  Result<size_t> read_some_at(uint64_t offset, std::span<uint8_t> out) const;

 private:
  int fd_ = -1;
};

// Bytes in memory with a read position (a moov received from the UI, or a whole file).
struct MemoryInput {
  std::span<const uint8_t> bytes;
  uint64_t position = 0;
};

// Seek to offset, then read until out is full; Interrupted is retried, running out of
// file fails with UnexpectedEof "failed to fill whole buffer".
Result<void> read_exact_at(const MediaFile& file, uint64_t offset, std::span<uint8_t> out);
Result<std::vector<uint8_t>> read_exact_at(const MediaFile& file, uint64_t offset, uint64_t count);

// A read buffer in front of a file, read front to back (used by the Matroska reader).
class BufferedFileReader {
 public:
  BufferedFileReader(const MediaFile& file, size_t capacity = 8192, uint64_t start = 0);
  Result<size_t> read(std::span<uint8_t> out);  // one read: from the buffer, or the file
  const MediaFile& file() const { return *file_; }
  size_t capacity() const { return buf_.size(); }

 private:
  friend Result<size_t> read_full(BufferedFileReader&, std::span<uint8_t>);
  const MediaFile* file_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, filled_ = 0;
  uint64_t file_pos_;
};

// Fill out from the buffered reader until full or the file ends; returns the count placed.
Result<size_t> read_full(BufferedFileReader& reader, std::span<uint8_t> out);

}  // namespace qarvo::media
