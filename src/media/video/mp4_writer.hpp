#pragma once
// The fast-start MP4 writer (ftyp, moov, then one mdat) and the box builders.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/media/video/io.hpp"
#include "src/media/video/mp4_box.hpp"
#include "src/media/video/mp4_movie.hpp"

namespace qarvo::media {

enum class WriteOutcome { NotWritten, Written };

// Where a written MP4 goes. Sample bytes arrive through copy_from so that a file
// sink can move them in large blocks instead of through its small buffer. No sample
// is ever held whole in memory: copies go through the kernel or a 1 MiB block, so a
// sample size taken from a file never decides an allocation.
class Mp4Sink {
 public:
  virtual ~Mp4Sink() = default;
  virtual Result<void> write(std::span<const uint8_t> bytes) = 0;
  // Appends count bytes of file from offset; an input that ends first fails with
  // UnexpectedEof "The video ended early".
  virtual Result<void> copy_from(const MediaFile& file, uint64_t offset, uint64_t count) = 0;
};

// An output file behind an 8192-byte buffer; large copies bypass the buffer.
class BufferedFileWriter final : public Mp4Sink {
 public:
  static Result<BufferedFileWriter> create(const std::string& path);
  BufferedFileWriter(BufferedFileWriter&& o) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) = delete;
  ~BufferedFileWriter() override;
  Result<void> write(std::span<const uint8_t> bytes) override;
  Result<void> copy_from(const MediaFile& file, uint64_t offset, uint64_t count) override;
  Result<void> flush();

 private:
  explicit BufferedFileWriter(int fd) : fd_(fd) { buf_.reserve(kCapacity); }
  static constexpr size_t kCapacity = 8192;
  int fd_ = -1;
  std::vector<uint8_t> buf_;
};

class MemorySink final : public Mp4Sink {
 public:
  Result<void> write(std::span<const uint8_t> bytes) override;
  Result<void> copy_from(const MediaFile& file, uint64_t offset, uint64_t count) override;
  std::vector<uint8_t> bytes;
};

// Writes ftyp, a rebuilt moov for exactly the kept samples and one mdat holding the
// cuts back to back. The caller flushes the sink after Written.
Result<WriteOutcome> write_mp4_file(std::span<const MediaFile* const> inputs, const Mp4Movie& movie,
                                    std::span<const TrackCut> cuts, bool renumber, Mp4Sink& out);
std::optional<std::vector<uint8_t>> build_moov(const Mp4Movie& movie, std::span<const TrackCut> cuts,
                                               std::span<const uint64_t> chunk_offsets, bool offsets64, bool renumber);
// 8 bytes while total + 8 fits in 32 bits, else the 16-byte form.
std::vector<uint8_t> mdat_header(uint64_t total_sample_bytes);

std::vector<uint8_t> write_box(FourCc type, std::span<const uint8_t> payload);
std::vector<uint8_t> write_full_box(FourCc type, uint8_t version, uint32_t flags, std::span<const uint8_t> payload);
std::vector<uint8_t> write_table_full_box(FourCc type, std::span<const uint8_t> prefix, uint32_t entry_count,
                                          std::span<const uint32_t> values);
std::vector<uint8_t> build_tkhd(uint32_t width, uint32_t height);
std::vector<uint8_t> build_audio_tkhd();
std::vector<uint8_t> build_mdhd(uint32_t timescale);
std::vector<uint8_t> build_hdlr(FourCc handler, std::string_view name12);
std::vector<uint8_t> build_dinf();
std::vector<uint8_t> build_avc1_stsd(uint32_t width, uint32_t height, std::span<const uint8_t> avcc);
std::vector<uint8_t> build_mp4a_stsd(uint32_t channels, uint32_t sample_rate, std::span<const uint8_t> asc);
std::vector<uint8_t> write_es_descriptor(std::span<const uint8_t> asc);
std::vector<uint8_t> write_descriptor(uint8_t tag, std::span<const uint8_t> payload);
std::vector<uint8_t> build_mvhd(uint32_t timescale);

}  // namespace qarvo::media
