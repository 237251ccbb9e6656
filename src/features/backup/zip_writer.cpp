/*
 * Turns a run of begin_entry, write and end_entry calls, closed by finish, into a ZIP archive on a
 * file descriptor. Bytes pass through two buffers: Impl's staging gathers small writes before
 * minizip deflates or stores them, and Sink gathers minizip's output before pwrite sends it out.
 * minizip reaches Sink through the sink_ callbacks, which share its offset and its error. One
 * entry is open at a time, tracked by in_entry. The archive is complete only once finish has
 * succeeded, since the central directory and the last buffered bytes go out there.
 */
#include "src/features/backup/zip_writer.hpp"

// minizip's header is named zip.h like libzip's; it is taken by its folder here and
// never through an include path, so the two cannot be mixed up.
#include <minizip/zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace qarvo::app::backup {

namespace {

// 1980-01-01 00:00:00: DOS date 0x0021 in the high half, time 0 in the low half.
constexpr uLong kDosEpoch = 0x0021UL << 16;
// Row lines are small; gathering them keeps deflate from being called per line.
constexpr std::size_t kEntryStaging = 262'144;

// The output file behind minizip: writes are gathered in a 1 MiB buffer and go out with
// positioned writes, so minizip's seeks back to finish a local header cost one small
// write, not a flush of the stream.
struct Sink {
  UniqueFd file;
  std::vector<char> buffer;
  std::uint64_t buffer_start = 0;  // file offset of buffer[0]
  std::uint64_t pos = 0;           // minizip's idea of the current offset
  // Highest offset written so far. It stays put while a header is rewritten further back, so a
  // seek from the end still lands after the last byte.
  std::uint64_t end = 0;
  // The errno of a failed pwrite, 0 while there is none. Once set, write refuses further data and
  // zip_error reports this cause.
  int error = 0;

  // Loops because pwrite may take only part of the buffer. On failure buffer and buffer_start stay
  // as they were.
  bool flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const auto n =
          ::pwrite(file.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(buffer_start + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_start += buffer.size();
    buffer.clear();
    return true;
  }

  bool write(const char* data, std::size_t size) {
    if (error) return false;
    // A seek only moves pos, so the gap shows here. With 100 bytes buffered from offset 0, a
    // 4-byte write at 14 first flushes the 100, then starts a new buffer at 14; going back to 100
    // flushes those 4 in the same way.
    if (pos != buffer_start + buffer.size()) {
      if (!flush()) return false;
      buffer_start = pos;
    }
    while (size > 0) {
      // Room is above zero here, because a buffer that fills up is flushed at once below and a
      // failed flush ends the call.
      const std::size_t room = kArchiveBufferSize - buffer.size();
      const std::size_t n = std::min(room, size);
      buffer.insert(buffer.end(), data, data + n);
      data += n;
      size -= n;
      pos += n;
      if (buffer.size() == kArchiveBufferSize && !flush()) return false;
    }
    end = std::max(end, pos);
    return true;
  }
};

// Hands the opaque pointer back as the stream, so the other callbacks receive the Sink itself.
voidpf ZCALLBACK sink_open(voidpf opaque, const void*, int) { return opaque; }
uLong ZCALLBACK sink_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK sink_write(voidpf, voidpf stream, const void* buf, uLong size) {
  // A count short of size is how minizip learns that a write failed.
  return static_cast<Sink*>(stream)->write(static_cast<const char*>(buf), size) ? size : 0;
}
ZPOS64_T ZCALLBACK sink_tell(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->pos; }
long ZCALLBACK sink_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<Sink*>(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: s->pos = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: s->pos += offset; break;
    case ZLIB_FILEFUNC_SEEK_END: s->pos = s->end + offset; break;
    default: return -1;
  }
  return 0;
}
// Leaves the descriptor open, because finish still flushes and syncs it after zipClose.
int ZCALLBACK sink_close(voidpf, voidpf) { return 0; }
int ZCALLBACK sink_error(voidpf, voidpf stream) { return static_cast<Sink*>(stream)->error; }

}  // namespace

struct ZipWriter::Impl {
  Sink sink;
  zipFile zip = nullptr;
  bool in_entry = false;
  std::string staging;

  AppError zip_error(int code) const {
    // The system's error goes first: minizip reports a failed write only as a general code,
    // without the reason.
    if (sink.error) return backup_error(os_error_text(sink.error));
    switch (code) {
      case ZIP_ERRNO: return backup_error("ZIP writer: write failed");
      case ZIP_PARAMERROR: return backup_error("ZIP writer: invalid parameter");
      // Arises when a stored entry begun without the ZIP64 form grows past what 32-bit size fields
      // can hold.
      case ZIP_BADZIPFILE: return backup_error("ZIP writer: entry too large for its form");
      case ZIP_INTERNALERROR: return backup_error("ZIP writer: internal error");
      default: return backup_error("ZIP writer: error " + std::to_string(code));
    }
  }

  // The cast cannot cut the size, as write keeps staging within kEntryStaging. Staging is emptied
  // even when minizip refuses the bytes, so they are not sent twice.
  BackupStatus push_staging() {
    if (staging.empty()) return codec::Done{};
    const int rc = zipWriteInFileInZip(zip, staging.data(), static_cast<unsigned>(staging.size()));
    staging.clear();
    if (rc != ZIP_OK) return codec::fail(zip_error(rc));
    return codec::Done{};
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ZipWriter::~ZipWriter() {
  // An unfinished archive is abandoned; its file is the caller's to remove.
  if (impl_ && impl_->zip) zipClose(impl_->zip, nullptr);
}

BackupResult<std::unique_ptr<ZipWriter>> ZipWriter::create(UniqueFd file) {
  auto impl = std::make_unique<Impl>();
  impl->sink.file = std::move(file);
  impl->sink.buffer.reserve(kArchiveBufferSize);
  impl->staging.reserve(kEntryStaging);
  zlib_filefunc64_def io{};
  io.zopen64_file = sink_open;
  io.zread_file = sink_read;
  io.zwrite_file = sink_write;
  io.ztell64_file = sink_tell;
  io.zseek64_file = sink_seek;
  io.zclose_file = sink_close;
  io.zerror_file = sink_error;
  // minizip keeps this pointer for the life of the archive. Impl lives on the heap, so moving the
  // unique_ptr into the writer leaves the address valid.
  io.opaque = &impl->sink;
  impl->zip = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  if (!impl->zip) return codec::fail(backup_error("ZIP writer: cannot start the archive"));
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(impl)));
}

BackupStatus ZipWriter::begin_entry(std::string_view name, Form form, std::uint64_t size) {
  if (impl_->in_entry)
    if (auto done = end_entry(); !done) return done;
  zip_fileinfo info{};
  info.dosDate = kDosEpoch;
  // minizip wants a terminated C string, which a string_view does not promise.
  const std::string entry_name(name);
  const bool deflated = form == Form::deflated;
  // The form is fixed before any data is seen. A stored entry of 4,294,967,294 bytes gets the
  // plain header, one of 4,294,967,295 the ZIP64 one; a deflated entry takes ZIP64 without a look
  // at size.
  const int zip64 = deflated || size >= kZip64StoredThreshold ? 1 : 0;
  // Negative window bits ask zlib for raw deflate without its own header and trailer, which is
  // what a ZIP entry holds.
  const int rc = zipOpenNewFileInZip4_64(impl_->zip, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         deflated ? Z_DEFLATED : 0, deflated ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS,
                                         DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0, 0, zip64);
  if (rc != ZIP_OK) return codec::fail(impl_->zip_error(rc));
  impl_->in_entry = true;
  return codec::Done{};
}

BackupStatus ZipWriter::write(std::string_view bytes) {
  auto& staging = impl_->staging;
  // With 200,000 bytes staged, 100 more are just appended, but 100,000 more would pass 262,144:
  // the staged bytes are pushed first, to keep the order, and the new ones go straight to minizip.
  if (staging.size() + bytes.size() <= kEntryStaging) {
    staging.append(bytes);
    return codec::Done{};
  }
  if (auto pushed = impl_->push_staging(); !pushed) return pushed;
  while (!bytes.empty()) {
    // minizip counts in unsigned int; large pieces go in slices.
    const auto n = std::min<std::size_t>(bytes.size(), 1U << 30);
    const int rc = zipWriteInFileInZip(impl_->zip, bytes.data(), static_cast<unsigned>(n));
    if (rc != ZIP_OK) return codec::fail(impl_->zip_error(rc));
    bytes.remove_prefix(n);
  }
  return codec::Done{};
}

BackupStatus ZipWriter::end_entry() {
  if (!impl_->in_entry) return codec::Done{};
  // Cleared before the work, so that after a failure a later begin_entry or finish does not try to
  // close the same entry again.
  impl_->in_entry = false;
  if (auto pushed = impl_->push_staging(); !pushed) return pushed;
  const int rc = zipCloseFileInZip(impl_->zip);
  if (rc != ZIP_OK) return codec::fail(impl_->zip_error(rc));
  return codec::Done{};
}

BackupStatus ZipWriter::finish() {
  if (auto ended = end_entry(); !ended) return ended;
  const int rc = zipClose(impl_->zip, nullptr);
  // zipClose frees the handle even when it reports an error, so it is dropped before rc is
  // checked; otherwise the destructor would close it a second time.
  impl_->zip = nullptr;
  if (rc != ZIP_OK) return codec::fail(impl_->zip_error(rc));
  auto& sink = impl_->sink;
  // The central directory that zipClose just wrote may still sit in the sink's buffer, so the
  // flush must come after it and before fsync.
  if (!sink.flush()) return codec::fail(backup_error(os_error_text(sink.error)));
  if (::fsync(sink.file.get()) != 0) return codec::fail(backup_error(os_error_text(errno)));
  return sink.file.close();
}

}  // namespace qarvo::app::backup
