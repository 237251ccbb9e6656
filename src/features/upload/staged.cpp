/*
 * Keeps staged files in one folder and finds them again by id alone. The calls that append, write
 * at an offset, resize or discard turn the id into a path through resolve_staged_path and hold no
 * handle between calls, so the file on disk is the only state they share. create_staged_file has
 * to come first, because the later opens do not create a missing file. Chunk text is decoded
 * separately by decode_chunk, and StagedMediaGuard ties the removal of a file to a scope.
 */
#include "src/features/upload/staged.hpp"

#include "codec/text.hpp"
#include "platform/owned_fd.hpp"
#include "src/media/video/decode_window.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace qarvo::app::upload {

namespace fs = std::filesystem;

namespace {

using codec::text::hex_digit_value;

// Reads exactly 32 characters without checking the length, so callers must ensure it. Each pair
// makes one byte: "4f" gives 4 and 15, hence 0x4F.
std::optional<Uuid> parse_hex32(std::string_view digits) {
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_digit_value(digits[2 * i]), lo = hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

std::optional<Uuid> parse_hyphenated(std::string_view s) {
  if (s.size() != 36) return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < 36; ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // Rejects both a missing hyphen and an extra one, so exactly 32 characters remain for
    // parse_hex32.
    if (hyphen_place != (s[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(s[i]);
  }
  return parse_hex32(digits);
}

IoError never_staged() { return IoError{IoKind::InvalidInput, kNeverStagedText, 0}; }

// No caller passes O_CREAT, so an id whose file is gone fails with the system's error instead of
// bringing the file back.
IoResult<void> open_existing(const fs::path& dir, std::string_view id, int flags, platform::OwnedFd& out) {
  auto path = resolve_staged_path(dir, id);
  if (!path) return path.error();
  out.fd = ::open(path->c_str(), flags | O_CLOEXEC);
  if (out.fd < 0) return IoError::from_errno(errno);
  return {};
}

// Writes every byte at `offset` (or at the end for an append handle): an interrupted
// write is retried, one that takes nothing fails.
IoResult<void> write_all(int fd, std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n;
    // A short write moves both the buffer position and the file offset by `done`, so the next
    // round continues where the last one stopped.
    if (offset) n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(*offset + done));
    else n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    // Without this a write that makes no progress would loop forever.
    if (n == 0) return IoError{IoKind::Other, kWriteZeroText, 0};
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Symbol values of the standard alphabet; 0xFF for every other byte.
constexpr std::array<std::uint8_t, 256> kSymbols = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(0xFF);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

// The canonical form only, without naming a fault: none sends the text to the
// decoder that describes it.
std::optional<std::vector<std::uint8_t>> decode_canonical(std::string_view text) {
  // Tries the strict form quickly. "QUI=" has one pad, so 4 / 4 * 3 - 1 = 2 output bytes; its
  // symbols 16, 20 and 8 pack to 0x414200, which yields 0x41 and 0x42.
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  if (text.empty()) return out;
  const std::size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t full = text.size() / 4 - 1;
  std::uint8_t* o = out.data();
  for (std::size_t q = 0; q < full; ++q, in += 4, o += 3) {
    const std::uint32_t a = kSymbols[in[0]], b = kSymbols[in[1]], c = kSymbols[in[2]], d = kSymbols[in[3]];
    // Symbol values stop at 63, so bit 7 is set only by the 0xFF marker, and one test covers all
    // four characters. A '=' before the last group is caught here too.
    if ((a | b | c | d) & 0x80) return std::nullopt;
    const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
    o[0] = static_cast<std::uint8_t>(v >> 16);
    o[1] = static_cast<std::uint8_t>(v >> 8);
    o[2] = static_cast<std::uint8_t>(v);
  }
  // The last group, with its padding and the unused bits that must be zero.
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 - pad; ++i) {
    const std::uint8_t s = kSymbols[in[i]];
    if (s & 0x80) return std::nullopt;
    v |= std::uint32_t{s} << (18 - 6 * i);
  }
  // Bits that no output byte takes must be zero, so that each byte sequence has one spelling.
  // "QUJ=" packs to 0x414240, and its low byte 0x40 makes it fail.
  if (pad == 2 && (v & 0xFFFF)) return std::nullopt;
  if (pad == 1 && (v & 0xFF)) return std::nullopt;
  for (std::size_t i = 0; i < 3 - pad; ++i) o[i] = static_cast<std::uint8_t>(v >> (16 - 8 * i));
  return out;
}

}  // namespace

codec::Result<std::vector<std::uint8_t>, std::string> decode_chunk(std::string_view text) {
  // Valid text takes the fast path; the slower decoder runs only to word the error.
  if (auto fast = decode_canonical(text)) return std::move(*fast);
  auto described = media::decode_base64_field(text);
  if (!described) return codec::fail(described.error().message);
  // The two readers agree on what is canonical; this answer is only a safety net.
  return std::move(described).value();
}

// The length alone picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters of
// the prefix. The prefix must be lower case, though the digits may be of either case.
std::optional<Uuid> parse_staged_id(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_hex32(text);
    case 36: return parse_hyphenated(text);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_hyphenated(text.substr(1, 36));
    case 45:
      if (!text.starts_with("urn:uuid:")) return std::nullopt;
      return parse_hyphenated(text.substr(9));
    default: return std::nullopt;
  }
}

std::string format_staged_id(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // The byte positions 4, 6, 8 and 10 correspond to 8, 12, 16 and 20 digits already written.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id[i] >> 4]);
    out.push_back(kDigits[id[i] & 0xF]);
  }
  return out;
}

Uuid new_staged_uuid() {
  Uuid id{};
  std::size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on until all
  // 16 are filled.
  while (got < id.size()) {
    ssize_t n = ::getrandom(id.data() + got, id.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a secure random source an id could repeat another; that must not pass.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  // The top four bits of byte 6 become the version, and the top two bits of byte 8 the variant:
  // 0xAB turns into 0x4B, 0xFF into 0xBF.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

// Joins the reformatted id, not the caller's text, so upper-case, braced and plain spellings of
// one id all reach the same file, and separators or ".." never get into the path.
IoResult<fs::path> resolve_staged_path(const fs::path& dir, std::string_view id) {
  auto parsed = parse_staged_id(id);
  if (!parsed) return never_staged();
  return dir / format_staged_id(*parsed);
}

IoResult<std::string> create_staged_file(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return IoError::from_errno(ec.value());
  std::string id = format_staged_id(new_staged_uuid());
  // O_EXCL makes a collision fail instead of reusing a file, and 0600 limits access to the owner.
  int fd = ::open((dir / id).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return IoError::from_errno(errno);
  ::close(fd);
  return id;
}

IoResult<void> append_staged_file(const fs::path& dir, std::string_view id, std::span<const std::uint8_t> bytes) {
  platform::OwnedFd fd;
  if (auto opened = open_existing(dir, id, O_WRONLY | O_APPEND, fd); !opened) return opened;
  return write_all(fd.fd, bytes, std::nullopt);
}

IoResult<void> write_staged_file_at(const fs::path& dir, std::string_view id, std::uint64_t offset,
                                    std::span<const std::uint8_t> bytes) {
  platform::OwnedFd fd;
  // O_APPEND must stay out of these flags: on Linux, pwrite on an append handle ignores the offset
  // and writes at the end.
  if (auto opened = open_existing(dir, id, O_WRONLY, fd); !opened) return opened;
  // Subtracting from the limit keeps the check itself from wrapping, as offset plus size could. It
  // also keeps each offset within a signed 64-bit off_t.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - bytes.size()) return IoError::from_errno(EINVAL);
  return write_all(fd.fd, bytes, offset);
}

IoResult<void> resize_staged_file(const fs::path& dir, std::string_view id, std::uint64_t size) {
  platform::OwnedFd fd;
  if (auto opened = open_existing(dir, id, O_WRONLY, fd); !opened) return opened;
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return IoError::from_errno(EINVAL);
  // Growing fills the new part with zeros, shrinking drops the tail.
  while (::ftruncate(fd.fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return IoError::from_errno(errno);
  }
  return {};
}

IoResult<void> discard_staged_file(const fs::path& dir, std::string_view id) {
  auto path = resolve_staged_path(dir, id);
  if (!path) return path.error();
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return IoError::from_errno(errno);
  return {};
}

// A moved-from guard is disarmed, so only the last owner removes the file. The folder is asked for
// here, at removal time, and an empty dir_ function becomes a logged error instead of an exception
// thrown from a destructor.
StagedMediaGuard::~StagedMediaGuard() {
  if (!armed_) return;
  IoResult<void> removed;
  if (auto dir = dir_ ? dir_() : IoResult<fs::path>(IoError{IoKind::Other, "no staged folder", 0}); !dir)
    removed = dir.error();
  else removed = discard_staged_file(*dir, id_);
  if (!removed) std::cerr << "[upload] could not discard staged media: " + removed.error().message + "\n";
}

}  // namespace qarvo::app::upload
