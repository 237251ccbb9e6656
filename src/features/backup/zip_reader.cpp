/*
 * Reads zip archives through libzip from an open descriptor. open() accepts regular files only and
 * wraps the descriptor in a Source, whose callback answers libzip's read, seek and stat commands.
 * find() then looks up an entry, open_entry() streams it, and read_capped_entry() gathers a stream
 * into a string. Streams of one reader share the Source's position and buffer without a lock, so
 * they must not be read from several threads at once. Entry data is held to the size the archive
 * states.
 */
#include "src/features/backup/zip_reader.hpp"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qarvo::app::backup {

namespace {

// The archive file as libzip reads it: positioned reads through one 1 MiB buffer, so the
// many small reads of the directory and of inflate become few system calls. The buffer is
// allocated once, no larger than the file, and never cleared: a whole MiB filled with
// zeros for every reader, and again at every refill, cost a small archive far more than
// reading it.
struct Source {
  UniqueFd file;
  std::uint64_t size = 0;
  // The offset libzip sees. pread leaves the descriptor's own offset alone, so only this one
  // counts.
  std::uint64_t pos = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t buffer_len = 0;  // the bytes of `buffer` that hold the file from `buffer_start`
  std::uint64_t buffer_start = 0;
  zip_error_t error{};

  // Gives fewer than len bytes only when the file ends, and -1 on a read error. With a buffer
  // covering bytes 0 to 1,048,575 of a longer file and pos at 1,048,500, a read of 100 copies 76
  // bytes, refills from 1,048,576 and copies 24 more.
  zip_int64_t read(char* out, std::uint64_t len) {
    std::uint64_t done = 0;
    while (done < len && pos < size) {
      if (pos >= buffer_start && pos < buffer_start + buffer_len) {
        const auto off = static_cast<std::size_t>(pos - buffer_start);
        const auto n = std::min<std::uint64_t>(len - done, buffer_len - off);
        std::copy_n(buffer.get() + off, n, out + done);
        done += n;
        pos += n;
        continue;
      }
      // Large reads (stored media) skip the buffer; small ones refill it.
      const bool direct = len - done >= kArchiveBufferSize;
      char* target = direct ? out + done : nullptr;
      const auto buffer_size = static_cast<std::size_t>(std::min<std::uint64_t>(kArchiveBufferSize, size));
      // A direct read asks for at most 1 GiB at a time, and the loop fetches the rest.
      std::size_t want = direct ? static_cast<std::size_t>(std::min<std::uint64_t>(len - done, 1U << 30)) : buffer_size;
      if (!direct) {
        if (!buffer) buffer.reset(new char[buffer_size]);
        // Marked empty before the read, since a failed refill must not leave the old range looking
        // valid.
        buffer_len = 0;
        target = buffer.get();
      }
      ssize_t n;
      do {
        n = ::pread(file.get(), target, want, static_cast<off_t>(pos));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        zip_error_set(&error, ZIP_ER_READ, errno);
        return -1;
      }
      // The file has become shorter than it was at opening; what was read so far is returned.
      if (n == 0) break;
      if (direct) {
        done += static_cast<std::uint64_t>(n);
        pos += static_cast<std::uint64_t>(n);
      } else {
        // Neither done nor pos moves here: the next turn finds pos inside the buffer and copies
        // from it.
        buffer_len = static_cast<std::size_t>(n);
        buffer_start = pos;
      }
    }
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t source_callback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<Source*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
    // Nothing to do, as the descriptor is open before libzip sees it and stays so until
    // ZIP_SOURCE_FREE.
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_READ: return s->read(static_cast<char*>(data), len);
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = s->size;
      // libzip heeds only the fields whose bit is set in valid.
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      // The last command libzip sends; s must not be touched after it.
      delete s;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Works out the target from the start, the current position or the end, and refuses one
      // outside the file. The buffer is kept, so a short seek back needs no new read.
      const auto to = zip_source_seek_compute_offset(s->pos, s->size, data, len, &s->error);
      if (to < 0) return -1;
      s->pos = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(s->pos);
    case ZIP_SOURCE_SUPPORTS:
      // Only reading commands are listed, with seek and tell because libzip has to reach the
      // directory at the archive's end. The -1 closes the argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

}  // namespace

struct ZipReader::Impl {
  zip_t* zip = nullptr;
  ~Impl() {
    // Closes the archive without writing, which also releases its source and, through
    // ZIP_SOURCE_FREE, the Source.
    if (zip) zip_discard(zip);
  }
};

ZipReader::~ZipReader() = default;

BackupResult<std::unique_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& path) {
  auto fd = open_user_file(path);
  if (!fd) return codec::fail(fd.take_error());
  return open(std::move(*fd));
}

BackupResult<std::unique_ptr<ZipReader>> ZipReader::open(UniqueFd fd) {
  struct stat st {};
  // Asks the descriptor and not the path, so the file tested is the one that is read.
  if (::fstat(fd.get(), &st) != 0) return codec::fail(backup_error(os_error_text(errno)));
  if (S_ISDIR(st.st_mode)) return codec::fail(backup_error(os_error_text(EISDIR)));
  if (!S_ISREG(st.st_mode)) return codec::fail(backup_error("not a regular file"));

  auto* source = new Source;
  source->file = std::move(fd);
  source->size = static_cast<std::uint64_t>(st.st_size);
  zip_error_init(&source->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_function_create(source_callback, source, &error);
  if (!src) {
    // With no libzip source made, nothing will send ZIP_SOURCE_FREE, so the Source is cleaned up
    // by hand.
    zip_error_fini(&source->error);
    delete source;
    auto text = error_text(&error);
    zip_error_fini(&error);
    return codec::fail(backup_error(std::move(text)));
  }
  // From here the source owns `source` and frees it with itself.
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!zip) {
    // A failed open leaves src with the caller; after a successful one it belongs to zip and must
    // not be freed here.
    zip_source_free(src);
    // Copied before zip_error_fini, which releases the text held in the error.
    auto text = error_text(&error);
    zip_error_fini(&error);
    return codec::fail(backup_error(std::move(text)));
  }
  zip_error_fini(&error);
  std::unique_ptr<ZipReader> reader(new ZipReader());
  reader->impl_ = std::make_unique<Impl>();
  reader->impl_->zip = zip;
  reader->file_size_ = static_cast<std::uint64_t>(st.st_size);
  return reader;
}

std::optional<ZipEntryInfo> ZipReader::find(std::string_view name) const {
  // The lookup takes a C string, so a name with a NUL inside would match the shorter entry before
  // it.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string key(name);
  const auto index = zip_name_locate(impl_->zip, key.c_str(), 0);
  if (index < 0) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->zip, static_cast<zip_uint64_t>(index), 0, &st) != 0) return std::nullopt;
  ZipEntryInfo info;
  info.index = static_cast<std::uint64_t>(index);
  info.name = key;
  // An entry of unknown size counts as 0 bytes, so reading it fails as soon as it yields one.
  info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(impl_->zip, info.index, 0, &opsys, &attributes) == 0)
    info.symlink = opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
  return info;
}

BackupResult<std::unique_ptr<ZipEntryStream>> ZipReader::open_entry(const ZipEntryInfo& entry) {
  zip_file_t* file = zip_fopen_index(impl_->zip, entry.index, 0);
  if (!file) return codec::fail(backup_error(zip_strerror(impl_->zip)));
  return std::unique_ptr<ZipEntryStream>(new ZipEntryStream(file, entry.name, entry.size));
}

ZipEntryStream::~ZipEntryStream() { zip_fclose(static_cast<zip_file_t*>(file_)); }

BackupResult<std::size_t> ZipEntryStream::read(char* out, std::size_t size) {
  auto* file = static_cast<zip_file_t*>(file_);
  // One byte past the stated size is asked for, to see an entry that holds more.
  const std::uint64_t left = stated_ - read_;
  const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(size, left + 1));
  const auto n = zip_fread(file, out, want);
  if (n < 0) return codec::fail(backup_error(zip_file_strerror(file)));
  if (static_cast<std::uint64_t>(n) > left)
    return codec::fail(
        backup_error("entry " + name_ + " holds more than its stated " + std::to_string(stated_) + " bytes"));
  // A zero result for a zero-sized request says nothing about the end, hence the test of size.
  if (n == 0 && size > 0 && read_ != stated_)
    return codec::fail(
        backup_error("entry " + name_ + " ends before its stated " + std::to_string(stated_) + " bytes"));
  read_ += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n);
}

BackupResult<std::optional<std::string>> read_capped_entry(ZipEntryStream& stream, std::uint64_t stated,
                                                           std::uint64_t cap) {
  // Too large is no error: the optional comes back empty with the stream unread, while an empty
  // entry gives an empty string.
  if (stated > cap) return std::optional<std::string>();
  std::string out;
  // The cap has been tested by now, so it also bounds this allocation.
  out.resize(static_cast<std::size_t>(stated));
  std::size_t got = 0;
  for (;;) {
    // For 3 stated bytes the first read can fill all 3; the string then grows to 4 so that the
    // next read asks for a byte and can return 0. Without the growth that read would ask for
    // nothing.
    if (got == out.size()) out.resize(got + 1);  // room to see the end, or a lie
    auto n = stream.read(out.data() + got, out.size() - got);
    if (!n) return codec::fail(n.take_error());
    if (*n == 0) break;
    got += *n;
  }
  // Drops the spare byte, so the string holds just what was read.
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

}  // namespace qarvo::app::backup
