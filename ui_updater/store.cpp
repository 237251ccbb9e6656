/*
 * Carries out the bundle store's file work, reading the disk afresh on each call. Activation puts
 * a folder's name into a temporary file and renames that over the pointer; resolution goes the
 * other way, from the pointer's text through trimming and format checks to a real folder. Listing,
 * removal and the sweep of leftovers share one naming rule: a name that does not start with "seq-"
 * is not a bundle. These functions take no lock themselves, so a caller that changes the store
 * gets a Held from StoreLock::hold first and keeps it until the work is done.
 */
#include "ui_updater/store.hpp"

#include "codec/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>

namespace qarvo::ui_updater {

namespace {

// For messages only: the conversion is lossy, so file calls must keep using the native path.
std::string path_text(const fs::path& p) { return codec::text::utf8_lossy(p.native()); }

// Length of the Unicode white space character at the front of `s` (0 when none).
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  std::size_t n = codec::text::utf8_sequence_length(s);
  if (n < 2) return 0;
  char32_t cp = 0;
  // The bytes C2 A0 give (0x02 << 6) | 0x20 = 0xA0, the no-break space. Four-byte characters need
  // no decoding, as no code point tested below lies above U+FFFF.
  if (n == 2) cp = ((c & 0x1f) << 6) | (s[1] & 0x3f);
  else if (n == 3) cp = ((c & 0x0f) << 12) | ((s[1] & 0x3f) << 6) | (s[2] & 0x3f);
  else return 0;
  bool ws = cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
            cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
  return ws ? n : 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (auto n = white_space_at(s)) s.remove_prefix(n);
  // From the back: step over the last character and test it.
  while (!s.empty()) {
    // Continuation bytes have the form 10xxxxxx, so the loop walks back over them to the lead
    // byte, taking four bytes at most, the longest UTF-8 sequence.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80 && s.size() - start < 4) --start;
    auto last = s.substr(start);
    // The white space character must fill the whole slice; a malformed tail therefore stops the
    // trimming instead of being cut.
    if (white_space_at(last) != last.size()) break;
    s.remove_suffix(last.size());
  }
  return s;
}

// Returns 0 or the error number. An existing file is emptied first, so a failure part-way leaves
// it short; switch_pointer avoids that for the pointer by writing to a second name.
int write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  while (!bytes.empty()) {
    // A write may take fewer bytes than offered, so the loop goes on with what is left, and a call
    // interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the close, which may set errno itself.
      int e = errno;
      ::close(fd);
      return e;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  return ::close(fd) == 0 ? 0 : errno;
}

int switch_pointer(const fs::path& base, std::string_view name, bool& wrote) {
  wrote = false;
  if (int e = write_file(base / kPointerTemp, name)) return e;
  wrote = true;
  // Both names lie in the same folder, so the rename swaps the pointer in one step: a reader finds
  // the old name or the new one, never half a name. If it fails, the old pointer still stands.
  if (::rename((base / kPointerTemp).c_str(), (base / kPointerFile).c_str()) != 0) return errno;
  return 0;
}

}  // namespace

std::optional<std::uint64_t> folder_sequence(std::string_view name) {
  if (!name.starts_with("seq-")) return std::nullopt;
  name.remove_prefix(4);
  // "seq-+007" and "seq-7" both denote 7, so a sequence does not determine the folder's spelling;
  // use the path that was listed rather than one rebuilt with folder_name.
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  // With digits alone left, only the range can fail: 18446744073709551616 is one too large for 64
  // bits and gives none.
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

std::string folder_name(std::uint64_t sequence) { return "seq-" + std::to_string(sequence); }

codec::Result<std::string, HotswapError> meta_text(const HotswapMeta& meta) {
  // Absent optional texts enter the list as null pointers and are skipped. Checking all texts
  // before any output means a failure never yields part of a record.
  for (const auto* t : {&meta.version, &meta.min_binary_version, meta.channel ? &*meta.channel : nullptr,
                        meta.installed_with_binary ? &*meta.installed_with_binary : nullptr})
    if (t)
      if (auto bad = codec::text::utf8_error(*t)) return codec::fail(HotswapError::serialization(*bad));
  auto text = [](const std::optional<std::string>& v) {
    std::string out;
    if (v) codec::text::append_json_string(out, *v);
    else out = "null";
    return out;
  };
  // The keys must match those in the Record of HotswapMeta, through which parse_meta reads them
  // back; a new field has to be added in both places.
  std::string out = "{\n  \"version\": ";
  codec::text::append_json_string(out, meta.version);
  out += ",\n  \"sequence\": " + std::to_string(meta.sequence);
  out += ",\n  \"min_binary_version\": ";
  codec::text::append_json_string(out, meta.min_binary_version);
  out += ",\n  \"confirmed\": ";
  out += meta.confirmed ? "true" : "false";
  out += ",\n  \"unconfirmed_launch_count\": " + std::to_string(meta.unconfirmed_launch_count);
  out += ",\n  \"channel\": " + text(meta.channel);
  out += ",\n  \"installed_with_binary\": " + text(meta.installed_with_binary);
  out += "\n}";
  return out;
}

std::optional<HotswapMeta> parse_meta(std::string_view text) {
  // The file holds one object; the codec would also take the positional array form.
  codec::json::Reader probe(text);
  if (probe.peek_ws() != '{') return std::nullopt;
  auto read = codec::json::read<HotswapMeta>(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

codec::Status<HotswapError> write_meta(const fs::path& folder, const HotswapMeta& meta) {
  // The text is complete before the file is opened, so a text that cannot be written leaves the
  // existing metadata untouched.
  auto text = meta_text(meta);
  if (!text) return codec::fail(text.error());
  if (int e = write_file(folder / kMetaFile, *text)) return codec::fail(HotswapError::io(e));
  return codec::Done{};
}

std::optional<HotswapMeta> read_meta(const fs::path& folder) {
  auto bytes = platform::read_whole_file(folder / kMetaFile);
  if (!bytes) return std::nullopt;
  return parse_meta(*bytes);
}

std::optional<fs::path> hotswap_base_dir(std::string_view identifier, const platform::EnvLookup& env) {
  auto roaming = platform::known_folder(platform::KnownFolder::roaming_app_data, env);
  // An empty root would turn the result into a relative path, which depends on the working
  // directory.
  if (!roaming || roaming->empty()) return std::nullopt;
  return *roaming / std::string(identifier) / "hotswap";
}

codec::Status<> prepare_store_dir(const fs::path& base) {
  if (int e = platform::create_private_dirs(base))
    return codec::fail("cannot create " + path_text(base) + ": " + platform::os_error_text(e));
  struct stat st {};
  // lstat looks at the last component itself, so a link to a folder fails the folder test below
  // instead of being followed.
  if (::lstat(base.c_str(), &st) != 0) return codec::fail(path_text(base) + ": " + platform::os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return codec::fail(path_text(base) + " is not a folder");
  if (st.st_uid != ::geteuid()) return codec::fail(path_text(base) + " belongs to another user");
  // Others that could write here could have planted a bundle; a folder they could only
  // read is just closed again.
  if (st.st_mode & 022) return codec::fail(path_text(base) + " is writable by other users");
  // Mode 0755 passes the write test (0755 & 022 is 0) and is narrowed to 0700 here; 0775 has been
  // refused above.
  if ((st.st_mode & 077) && ::chmod(base.c_str(), 0700) != 0)
    return codec::fail(path_text(base) + ": " + platform::os_error_text(errno));
  return codec::Done{};
}

codec::Status<HotswapError> activate_version(const fs::path& base, const fs::path& folder, const Log& log) {
  auto last = folder.filename();
  // A path that ends in a slash has an empty last component. Whether the name has the "seq-" form
  // and the folder exists is judged when the pointer is read.
  if (last.empty() || last == "." || last == "..") return codec::fail(HotswapError::extraction("invalid version dir"));
  auto name = codec::text::utf8_lossy(last.native());
  bool wrote = false;
  if (int e = switch_pointer(base, name, wrote)) return codec::fail(HotswapError::io(e));
  log.info("[hotswap] Activated version: " + name);
  return codec::Done{};
}

std::optional<std::string> validate_pointer_value(std::string_view text, const Log& log) {
  auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  // Such values would fail the "seq-" form below as well; testing them first gives them a log
  // record of their own.
  if (trimmed.find('/') != std::string_view::npos || trimmed.find('\\') != std::string_view::npos ||
      trimmed.find("..") != std::string_view::npos) {
    log.warn("[hotswap] Rejecting unsafe pointer value: " + std::string(trimmed));
    return std::nullopt;
  }
  if (!folder_sequence(trimmed)) {
    log.warn("[hotswap] Rejecting pointer with unexpected format: " + std::string(trimmed));
    return std::nullopt;
  }
  // The spelling is kept, so a pointer to "seq-007" leads to the folder of exactly that name.
  return std::string(trimmed);
}

std::optional<std::string> read_pointer(const fs::path& base) {
  auto bytes = platform::read_whole_file(base / kPointerFile);
  if (!bytes || codec::text::utf8_error(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<fs::path> resolve_current_version_dir(const fs::path& base, const Log& log) {
  auto text = read_pointer(base);
  if (!text) return std::nullopt;
  auto name = validate_pointer_value(*text, log);
  if (!name) return std::nullopt;
  auto joined = base / *name;
  // Every component of the base must reappear at the front of the joined path. The base must not
  // end in a slash: that adds an empty last component, which would not match the bundle's name.
  auto b = base.begin();
  auto j = joined.begin();
  for (; b != base.end(); ++b, ++j) {
    if (j == joined.end() || *b != *j) {
      log.warn("[hotswap] Pointer resolved outside base dir: " + path_text(joined));
      return std::nullopt;
    }
  }
  // A link in the bundle's place could lead anywhere, so only a real folder counts.
  struct stat st {};
  if (::lstat(joined.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    log.warn("[hotswap] Current pointer references missing dir: " + path_text(joined));
    return std::nullopt;
  }
  return joined;
}

std::vector<VersionDir> list_version_dirs(const fs::path& base) {
  std::vector<VersionDir> out;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    auto st = it->symlink_status(sec);
    // symlink_status does not follow links, so a link to a folder is passed over.
    if (sec || st.type() != fs::file_type::directory) continue;
    auto name = codec::text::utf8_lossy(it->path().filename().native());
    // Staging and trash folders drop out here, because their names start with a dot.
    if (auto n = folder_sequence(name)) out.push_back({*n, it->path()});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const VersionDir& a, const VersionDir& b) { return a.sequence > b.sequence; });
  return out;
}

int remove_version_dir(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  // Together with the process id, this counter keeps names apart when the same folder name is
  // removed again, as in ".trash-seq-4-1234-0" and ".trash-seq-4-1234-1".
  static std::atomic<std::uint64_t> removals{0};
  const fs::path aside =
      folder.parent_path() / (std::string(kTrashPrefix) + folder.filename().string() + "-" +
                              std::to_string(::getpid()) + "-" + std::to_string(removals.fetch_add(1)));
  if (::rename(folder.c_str(), aside.c_str()) != 0) return errno;
  std::error_code ec;
  fs::remove_all(aside, ec);  // does not follow links inside the folder
  // An error at this point does not mean the bundle is still there: the rename has already taken
  // it out of the listing.
  return ec ? ec.value() : 0;
}

void remove_trash(const fs::path& base) {
  std::error_code ec;
  // Paths are collected before anything is deleted, so the folder does not change while it is
  // being listed. What cannot be deleted stays for the next sweep.
  std::vector<fs::path> trash;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(kTrashPrefix)) trash.push_back(it->path());
  for (const auto& path : trash) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

// Looks at file types alone; the metadata is not parsed here.
bool holds_bundle(const fs::path& folder) {
  struct stat st {};
  for (std::string_view name : {kMetaFile, std::string_view("index.html")})
    if (::lstat((folder / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return true;
}

// Members are destroyed in reverse order, so the file lock goes before the mutex, and the next
// thread in hold() asks for the file lock only after this one has given it up.
struct StoreLock::Held::Impl {
  std::unique_lock<std::mutex> in_process;
  std::optional<platform::FileLock> across_processes;
};

StoreLock::Held::Held(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because the unique_ptr needs the complete Impl to destroy it.
StoreLock::Held::Held(Held&&) noexcept = default;
StoreLock::Held::~Held() = default;

StoreLock::Held StoreLock::hold() const {
  auto impl = std::make_unique<Held::Impl>();
  // The mutex comes first, so only one thread of this process at a time asks for the file lock. It
  // is not recursive: a thread that still has a Held must not call hold() again. The StoreLock
  // must outlive each Held, which refers to its mutex.
  impl->in_process = std::unique_lock(mu_);
  int err = 0;
  impl->across_processes = platform::FileLock::acquire(base_ / kLockFile, err);
  return Held(std::move(impl));
}

}  // namespace qarvo::ui_updater
