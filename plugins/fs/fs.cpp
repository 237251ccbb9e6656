/*
 * Carries out the page's file commands, on paths or on resources opened earlier and named by a
 * rid. `FsPlugin::handle` unpacks a framed body, builds the arguments and queues one of three
 * workers: `run` for paths, `run_on_resource` for rids and `start_watch` for watches. A path
 * reaches the system only after `scoped_text` has normalised it and matched it against the scopes
 * of the command. Open files, line readers and watches live in the resource table of `Shared`,
 * which both plugins hold, so that the "resources" plugin can close what "fs" opened.
 */
#include "plugins/fs/fs.hpp"

#include "platform/file_watch.hpp"
#include "plugins/support/support.hpp"
#include "shell/command_args.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

namespace qarvo::plugins::fs {

namespace {

namespace stdfs = std::filesystem;
using shell::InvokeResponse;

// The error number is passed in, not read here, so a caller can save it before a clean-up call
// such as `close` changes errno.
std::string os_error(std::string_view what, const stdfs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// What a rid names here: an open file, a line reader or a watch.
struct OpenFile final : Resource {
  explicit OpenFile(int fd) : fd(fd) {}
  // The descriptor belongs to this object and closes with its last holder. A command that still
  // holds the resource therefore keeps the descriptor valid while the rid is being closed.
  ~OpenFile() override { ::close(fd); }
  const int fd;
};

// Lines of a text file, one call each, never more than `limit` bytes held.
struct LineReader final : Resource {
  LineReader(int fd, std::uint64_t limit) : fd(fd), limit(limit) {}
  ~LineReader() override { ::close(fd); }
  // Held for a whole `next_line`, as two calls for one rid would otherwise mix up `pending` and
  // the position in the file.
  std::mutex mu;
  const int fd;
  const std::uint64_t limit;
  // Bytes read from the file but not yet handed out: possibly several lines and the start of
  // another.
  std::string pending;
  // Set once a read returns 0 bytes; `pending` may still hold a last line without "\n".
  bool ended = false;
};

// A running watch and the channel it reports to. The destructor stops the watch first, because the
// watch's callback sends on that channel.
struct Watch final : Resource {
  explicit Watch(shell::Channel channel) : channel(std::move(channel)) {}
  ~Watch() override {
    watch.reset();  // no change is sent once this returns
    channel.close();
  }
  shell::Channel channel;
  std::unique_ptr<platform::FileWatch> watch;
};

// The state both plugins share. The members are initialised in the order they are declared, and
// each needs the one before it: `table` reads `options`, and `files` refers to what `table` owns.
// Without a table in the options a new one is made.
struct Shared {
  explicit Shared(FsOptions o)
      : options(std::move(o)),
        table(options.resources ? options.resources : std::make_shared<ResourceTable>()),
        files(*table) {}
  FsOptions options;
  std::shared_ptr<ResourceTable> table;
  ResourceTable& files;
};

// The call's path, made absolute from its base folder, normalised and checked against
// the scopes of `command`.
codec::Result<stdfs::path> scoped_text(const Shared& shared, const Args& args, const std::string& text,
                                       std::string_view path_key, std::string_view base_key) {
  stdfs::path path(text);
  const auto& options = args.value("options");
  const Json base = options.is_object() && options.contains(base_key) ? options[std::string(base_key)] : Json();
  if (!base.is_null()) {
    // Joining a folder with an absolute path yields the absolute path alone, so the base folder
    // would be silently ignored.
    if (path.is_absolute()) return codec::fail(args.refusal(path_key, "an absolute path takes no base directory"));
    auto folder = base_folder(shared.options.folders, base);
    if (!folder) return codec::fail(folder.error());
    path = *folder / path;
  }
  // A relative path that came without a base folder fails here, since `normalise_path` accepts
  // absolute paths only.
  auto normal = acl::normalise_path(path.string());
  if (!normal) return codec::fail("forbidden path: " + text + " (" + normal.error() + ")");
  // The patterns are those of the command being run, so a path that may be read is not thereby
  // open to writing.
  acl::PathScope scope(acl::scope_patterns("plugin:fs|" + args.command()), shared.options.folders.scope);
  if (!scope.allows(*normal)) return codec::fail("forbidden path: " + normal->string());
  // Callers work on this normalised path, not on the text given, so what is opened is the path
  // that was checked.
  return *normal;
}

codec::Result<stdfs::path> scoped_path(const Shared& shared, const Args& args, std::string_view path_key,
                                       std::string_view base_key) {
  auto text = args.text(path_key);
  if (!text) return codec::fail(text.error());
  return scoped_text(shared, args, *text, path_key, base_key);
}

codec::Result<stdfs::path> scoped_path(const Shared& shared, const Args& args) {
  return scoped_path(shared, args, "path", "baseDir");
}

// A value that is not a boolean counts as absent: with "append" given as 1 or "true" the caller's
// default applies.
bool option_flag(const Args& args, const char* key, bool absent) {
  const auto& options = args.value("options");
  if (!options.is_object() || !options.contains(key) || !options[key].is_boolean()) return absent;
  return options[key].get<bool>();
}

// The bytes to write: the call's framed body when it came with one, else its `data`
// argument (a text, or a list of numbers from callers that predate the framed form).
codec::Result<shell::Bytes> data_bytes(const Args& args, std::shared_ptr<shell::Bytes> body) {
  // This moves the bytes out of the shared buffer, so it can be done once per call.
  if (body) return std::move(*body);
  const auto& v = args.value("data");
  if (v.is_string()) {
    const auto& text = v.get_ref<const std::string&>();
    return shell::Bytes(text.begin(), text.end());
  }
  if (v.is_binary()) return shell::Bytes(v.get_binary().begin(), v.get_binary().end());
  if (v.is_array()) {
    shell::Bytes out;
    out.reserve(v.size());
    for (const auto& b : v) {
      // Negative numbers, fractions and values from 256 up are refused, not cut down to a byte:
      // 256 would otherwise be written as 0.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return codec::fail(args.refusal("data", "expected bytes (0-255) or a text"));
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
  }
  return codec::fail(args.refusal("data", "expected bytes or a text"));
}

// The size is checked before the buffer is allocated, so an oversized file costs no memory. That
// size also bounds the read: bytes added to the file meanwhile are left out.
codec::Result<std::string> read_whole(const stdfs::path& path, std::uint64_t limit) {
  std::error_code ec;
  auto size = stdfs::file_size(path, ec);
  if (ec) return codec::fail("failed to read " + path.string() + ": " + ec.message());
  if (size > limit)
    return codec::fail("failed to read " + path.string() + ": the file is larger than " + std::to_string(limit) +
                       " bytes");
  std::ifstream in(path, std::ios::binary);
  if (!in) return codec::fail(os_error("failed to open", path, errno));
  std::string out(size, '\0');
  in.read(out.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; the text is cut to what was really read, so
  // no zero bytes trail it.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

Json stat_record(const struct stat& st) {
  // Whole milliseconds since the epoch: 1 s and 500,000,000 ns give 1500.
  auto ms = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000; };
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)},
              {"birthtime", nullptr},
              {"readonly", (st.st_mode & S_IWUSR) == 0},
              {"mode", st.st_mode}};
}

// Success is an object and failure a text, which is how the caller tells them apart. With `follow`
// false a link is described itself, not its target.
Json stat_json(const stdfs::path& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
    return os_error("failed to stat", path, errno);
  return stat_record(st);
}

// Reads errno itself, so it must come straight after the failed call, before anything else can
// change it.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// The next line without its "\n" (and a "\r" before it), or none at the end.
codec::Result<std::optional<std::string>> next_line(LineReader& r) {
  std::lock_guard lock(r.mu);
  for (;;) {
    if (auto nl = r.pending.find('\n'); nl != std::string::npos) {
      // `nl` is the length of the line without its "\n", a "\r" included. With a limit of 4,
      // "abcd\n" passes and "abcde\n" is refused.
      if (nl > r.limit) break;
      std::string line = r.pending.substr(0, nl);
      r.pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // Tested before more is read, so `pending` exceeds the limit by at most one buffer.
    if (r.pending.size() > r.limit) break;
    if (r.ended) {
      if (r.pending.empty()) return std::optional<std::string>();
      // The last line had no "\n". Emptying `pending` in the same step makes the next call report
      // the end.
      return std::optional<std::string>(std::exchange(r.pending, {}));
    }
    char buffer[64 * 1024];
    auto n = ::read(r.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return codec::fail(errno_text("failed to read a line"));
    // The loop goes round once more after the end, so that what is left in `pending` is still
    // handed out.
    if (n == 0) r.ended = true;
    r.pending.append(buffer, static_cast<std::size_t>(n));
  }
  // The overlong line stays in `pending`, so further calls on this reader fail the same way.
  return codec::fail("failed to read a line: it is longer than " + std::to_string(r.limit) + " bytes");
}

// Three outcomes: a failure for a bad value, success holding none for a missing or null one, and
// success holding the number.
codec::Result<std::optional<std::int64_t>> optional_signed(const Args& args, std::string_view key) {
  const auto& v = args.value(key);
  if (v.is_null()) return std::optional<std::int64_t>();
  if (!v.is_number_integer()) return codec::fail(args.refusal(key, "expected an integer"));
  // Converted directly, an unsigned value above INT64_MAX would turn negative.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
    return codec::fail(args.refusal(key, "the number is too large"));
  return std::optional<std::int64_t>(v.get<std::int64_t>());
}

// "__CHANNEL__:<id>", as the page's bridge writes a channel into the arguments.
std::optional<std::uint32_t> channel_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string_view text = v.get_ref<const std::string&>();
  if (!text.starts_with(shell::kChannelPrefix)) return std::nullopt;
  auto digits = text.substr(shell::kChannelPrefix.size());
  // Ten digits are the length of the largest id, 4294967295, and keep the sum far from overflowing
  // 64 bits. The range test below still has to refuse a ten-digit number such as 4294967296.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

const char* change_kind(platform::FileChange::Kind kind) {
  switch (kind) {
    case platform::FileChange::Kind::create: return "create";
    case platform::FileChange::Kind::modify: return "modify";
    case platform::FileChange::Kind::remove: return "remove";
    case platform::FileChange::Kind::rename: return "rename";
    case platform::FileChange::Kind::attributes: return "attributes";
  }
  // Reached only by a value outside the enumeration; the switch covers the named kinds.
  return "modify";
}

// What a command that names an open resource does with it.
InvokeResponse run_on_resource(const std::shared_ptr<Shared>& shared, const Args& args,
                               std::shared_ptr<shell::Bytes> body) {
  const auto& cmd = args.command();
  auto rid = args.number("rid");
  if (!rid) return refused(rid.error());
  if (cmd == "read_text_file_lines_next") {
    auto reader = shared->files.get<LineReader>(*rid);
    if (!reader) return refused("no open line reader " + std::to_string(*rid));
    auto line = next_line(*reader);
    if (!line) return refused(line.error());
    // The end closes the reader: the page has nothing more to ask it.
    if (!*line) shared->files.close(*rid);
    return *line ? InvokeResponse::ok(std::move(**line)) : InvokeResponse::ok(nullptr);
  }
  if (cmd == "unwatch") {
    // `close` takes a rid whatever it names, so this lookup is what keeps `unwatch` from closing
    // an open file.
    if (!shared->files.get<Watch>(*rid)) return refused("no watch " + std::to_string(*rid));
    shared->files.close(*rid);
    return InvokeResponse::ok(nullptr);
  }
  auto file = shared->files.get<OpenFile>(*rid);
  if (!file) return refused("no open file " + std::to_string(*rid));
  // The descriptor is valid for as long as `file` is held, so it must not be used beyond this
  // function.
  const int fd = file->fd;
  if (cmd == "write") {
    auto data = data_bytes(args, std::move(body));
    if (!data) return refused(data.error());
    std::size_t done = 0;
    // `write` may take fewer bytes than offered: if 6 of 10 are taken, the next round offers the 4
    // from offset 6. After a failure the bytes already taken stay in the file.
    while (done < data->size()) {
      auto n = ::write(fd, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refused(errno_text("failed to write"));
      done += static_cast<std::size_t>(n);
    }
    return InvokeResponse::ok(done);
  }
  if (cmd == "read") {
    auto len = args.number("len");
    if (!len) return refused(len.error());
    // Checked before the buffer is made, since the length comes from the page.
    if (*len > shared->options.max_read_bytes)
      return refused(args.refusal("len", "at most " + std::to_string(shared->options.max_read_bytes) + " bytes"));
    shell::Bytes out(static_cast<std::size_t>(*len));
    std::size_t got = 0;
    while (got < out.size()) {
      auto n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refused(errno_text("failed to read"));
      // The end of the file: the answer is shorter than asked for, and empty when the position was
      // already there.
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return InvokeResponse::ok_raw(std::move(out));
  }
  if (cmd == "seek") {
    auto offset = optional_signed(args, "offset");
    if (!offset) return refused(offset.error());
    auto whence = args.number("whence");
    if (!whence) return refused(whence.error());
    // `whence` indexes the table below, so it must be 0, 1 or 2.
    if (*whence > 2) return refused(args.refusal("whence", "expected 0 (start), 1 (current) or 2 (end)"));
    const int how[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // The offset may be negative: -10 with whence 2 lands 10 bytes before the end. A missing
    // offset counts as 0, so whence 1 alone reports the current position.
    auto at = ::lseek(fd, static_cast<off_t>(offset->value_or(0)), how[*whence]);
    if (at < 0) return refused(errno_text("failed to seek"));
    return InvokeResponse::ok(static_cast<std::uint64_t>(at));
  }
  if (cmd == "fstat") {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refused(errno_text("failed to stat"));
    return InvokeResponse::ok(stat_record(st));
  }
  // ftruncate
  auto len = args.optional_number("len");
  if (!len) return refused(len.error());
  // Without `len` the file is emptied. A length past the end extends the file with zero bytes, and
  // the file position does not move.
  if (::ftruncate(fd, static_cast<off_t>(len->value_or(0))) != 0) return refused(errno_text("failed to truncate"));
  return InvokeResponse::ok(nullptr);
}

// Watches the scoped paths; the changes go to the call's channel, each path in them
// checked against the same scopes, so a recursive watch never reports from, nor looks
// into, a folder the page may not read.
InvokeResponse start_watch(const std::shared_ptr<Shared>& shared, const Args& args, shell::Channel channel) {
  const auto& list = args.value("paths");
  if (!list.is_array() || list.empty()) return refused(args.refusal("paths", "expected a non-empty array of paths"));
  std::vector<stdfs::path> paths;
  for (const auto& p : list) {
    if (!p.is_string()) return refused(args.refusal("paths", "expected a non-empty array of paths"));
    // One refused path refuses the whole watch, before anything is watched.
    auto path = scoped_text(*shared, args, p.get_ref<const std::string&>(), "paths", "baseDir");
    if (!path) return refused(path.error());
    paths.push_back(std::move(*path));
  }
  // Built once for the watch and shared with `admit`, which goes on using it after this call has
  // returned.
  auto scope = std::make_shared<acl::PathScope>(acl::scope_patterns("plugin:fs|watch"), shared->options.folders.scope);
  platform::FileWatchOptions options;
  options.recursive = option_flag(args, "recursive", false);
  options.admit = [scope](const stdfs::path& p) {
    // Normalising resolves links, so a link inside a watched folder that leads out of the scope is
    // turned away. It also works for a path that no longer exists, so removals can pass.
    auto normal = acl::normalise_path(p.string());
    return normal && scope->allows(*normal);
  };
  // Made before the watch starts: if starting fails, its destructor closes the channel on the way
  // out.
  auto resource = std::make_shared<Watch>(channel);
  auto watch = platform::watch_files(paths, std::move(options), [channel](std::vector<platform::FileChange> changes) {
    for (const auto& c : changes) {
      Json names = Json::array();
      for (const auto& p : c.paths) names.push_back(p.string());
      channel.send(Json{{"kind", change_kind(c.kind)}, {"paths", std::move(names)}});
    }
  });
  if (!watch) return refused(watch.error());
  // The resource owns the watch from here on, so closing the rid ends it.
  resource->watch = std::move(*watch);
  return InvokeResponse::ok(shared->files.add(std::move(resource)));
}

InvokeResponse run(const std::shared_ptr<Shared>& shared, const Args& args, std::shared_ptr<shell::Bytes> body) {
  const auto& cmd = args.command();
  if (cmd == "rename" || cmd == "copy_file") {
    const bool rename = cmd == "rename";
    // Source and target are checked separately, each with its own base folder, before either is
    // touched.
    auto from =
        scoped_path(*shared, args, rename ? "oldPath" : "fromPath", rename ? "oldPathBaseDir" : "fromPathBaseDir");
    if (!from) return refused(from.error());
    auto to = scoped_path(*shared, args, rename ? "newPath" : "toPath", rename ? "newPathBaseDir" : "toPathBaseDir");
    if (!to) return refused(to.error());
    std::error_code ec;
    // Both replace an existing target file. A rename cannot cross file systems; that error goes
    // back to the page.
    if (rename) stdfs::rename(*from, *to, ec);
    else stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
    if (ec)
      return refused("failed to " + std::string(rename ? "rename " : "copy ") + from->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  // The commands from here on take a single path, checked before the command is even looked at.
  auto path = scoped_path(*shared, args);
  if (!path) return refused(path.error());
  std::error_code ec;
  // An error while looking, such as a folder that may not be searched, answers false and is not
  // refused.
  if (cmd == "exists") return InvokeResponse::ok(stdfs::exists(*path, ec));
  if (cmd == "read_file" || cmd == "read_text_file") {
    auto bytes = read_whole(*path, shared->options.max_read_bytes);
    if (!bytes) return refused(bytes.error());
    if (cmd == "read_file") return InvokeResponse::ok_raw(shell::Bytes(bytes->begin(), bytes->end()));
    return InvokeResponse::ok(std::move(*bytes));
  }
  if (cmd == "read_dir") {
    Json entries = Json::array();
    // A failed step sets `ec` and ends the loop, and the check behind it then refuses the whole
    // listing instead of returning part of it.
    for (stdfs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec`, so that an entry that vanishes or a dangling link does not break off
      // the listing. The file and directory tests follow links, so a link to a file is reported as
      // both a file and a link.
      std::error_code e2;
      entries.push_back(Json{{"name", it->path().filename().string()},
                             {"isFile", it->is_regular_file(e2)},
                             {"isDirectory", it->is_directory(e2)},
                             {"isSymlink", it->is_symlink(e2)}});
    }
    if (ec) return refused("failed to read directory " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(std::move(entries));
  }
  if (cmd == "stat" || cmd == "lstat") {
    auto st = stat_json(*path, cmd == "stat");
    if (st.is_string()) return refused(st.get<std::string>());
    return InvokeResponse::ok(std::move(st));
  }
  if (cmd == "mkdir") {
    // A directory that already exists is no error in either form. Without `recursive` the parent
    // must exist.
    if (option_flag(args, "recursive", false)) stdfs::create_directories(*path, ec);
    else stdfs::create_directory(*path, ec);
    if (ec) return refused("failed to create directory " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "remove") {
    // The recursive form accepts a path that does not exist; the plain one reports it as not
    // found, because `remove` then returns false without setting an error.
    if (option_flag(args, "recursive", false)) stdfs::remove_all(*path, ec);
    else if (!stdfs::remove(*path, ec) && !ec) return refused("failed to remove " + path->string() + ": not found");
    if (ec) return refused("failed to remove " + path->string() + ": " + ec.message());
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "write_file" || cmd == "write_text_file") {
    // The data is decoded before the file is opened, since opening may truncate it: a bad argument
    // then leaves the old contents alone.
    auto data = data_bytes(args, std::move(body));
    if (!data) return refused(data.error());
    int flags = O_WRONLY | O_CLOEXEC | (option_flag(args, "append", false) ? O_APPEND : O_TRUNC);
    if (option_flag(args, "create", true)) flags |= O_CREAT;
    // The mode counts only when the file is created here; an existing file keeps its own.
    int fd = ::open(path->c_str(), flags, 0600);
    if (fd < 0) return refused(os_error("failed to open", *path, errno));
    std::size_t done = 0;
    while (done < data->size()) {
      auto n = ::write(fd, data->data() + done, data->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // `close` may overwrite errno, so the cause of the failed write is saved first.
        int err = errno;
        ::close(fd);
        return refused(os_error("failed to write", *path, err));
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so the result counts as part of the
    // write.
    if (::close(fd) != 0) return refused(os_error("failed to write", *path, errno));
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "open") {
    bool write = option_flag(args, "write", false), append = option_flag(args, "append", false);
    // Reading is the default only when neither writing nor appending is asked for. No options give
    // O_RDONLY, `write` alone O_WRONLY, and `read` with `append` O_RDWR with O_APPEND.
    bool read = option_flag(args, "read", !write && !append);
    int flags = O_CLOEXEC | ((read && (write || append)) ? O_RDWR : (write || append) ? O_WRONLY : O_RDONLY);
    if (append) flags |= O_APPEND;
    if (option_flag(args, "truncate", false)) flags |= O_TRUNC;
    if (option_flag(args, "create", false)) flags |= O_CREAT;
    // O_EXCL makes the open fail when the file already exists, so `createNew` never opens somebody
    // else's file.
    if (option_flag(args, "createNew", false)) flags |= O_CREAT | O_EXCL;
    int fd = ::open(path->c_str(), flags, 0600);
    if (fd < 0) return refused(os_error("failed to open", *path, errno));
    return InvokeResponse::ok(shared->files.add(std::make_shared<OpenFile>(fd)));
  }
  if (cmd == "create") {
    int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return refused(os_error("failed to create", *path, errno));
    // The `OpenFile` takes the descriptor over and closes it when it is destroyed.
    return InvokeResponse::ok(shared->files.add(std::make_shared<OpenFile>(fd)));
  }
  if (cmd == "truncate") {
    auto len = args.optional_number("len");
    if (!len) return refused(len.error());
    if (::truncate(path->c_str(), static_cast<off_t>(len->value_or(0))) != 0)
      return refused(os_error("failed to truncate", *path, errno));
    return InvokeResponse::ok(nullptr);
  }
  if (cmd == "read_text_file_lines") {
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return refused(os_error("failed to open", *path, errno));
    // The limit applies to a line, not to the file, so a file too large for `read_text_file` can
    // still be read this way.
    return InvokeResponse::ok(shared->files.add(std::make_shared<LineReader>(fd, shared->options.max_read_bytes)));
  }
  return refused("Command " + cmd + " not found");
}

// The commands that name a rid instead of a path. A name added here needs its own branch in
// `run_on_resource`, where whatever matches no earlier branch is handled as `ftruncate`.
bool on_resource(const std::string& cmd) {
  for (const char* c : {"write", "read", "seek", "fstat", "ftruncate", "read_text_file_lines_next", "unwatch"})
    if (cmd == c) return true;
  return false;
}

// The commands whose bytes may come framed behind their arguments (shell::unframe_call).
bool takes_bytes(const std::string& cmd) { return cmd == "write" || cmd == "write_file"; }

// `handle` declines a command that is not listed here, so a new branch in `run` stays out of reach
// until its name is added.
bool known(const std::string& cmd) {
  for (const char* c :
       {"exists", "read_file", "read_text_file", "read_dir", "stat", "lstat", "mkdir", "write_file", "write_text_file",
        "remove", "rename", "copy_file", "open", "create", "truncate", "read_text_file_lines", "watch"})
    if (cmd == c) return true;
  return on_resource(cmd);
}

class FsPlugin final : public shell::Plugin {
 public:
  explicit FsPlugin(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::string name() const override { return "fs"; }
  bool handle(shell::App& app, shell::Invoke& call) override {
    if (!known(call.command)) return false;
    std::shared_ptr<shell::Bytes> body;
    if (auto* raw = call.payload.bytes(); raw && takes_bytes(call.command)) {
      auto framed = shell::unframe_call(std::move(*raw));
      if (!framed) return call.responder.reject(shell::invalid_args(call.command, "data", framed.error())), true;
      // With bytes in both places it would be unclear which to write, so the call is refused.
      if (framed.value().args.contains("data"))
        return call.responder.reject(
                   shell::invalid_args(call.command, "data", "given twice: in the frame and its arguments")),
               true;
      // The frame's arguments replace the payload before `Args` is built from the call below,
      // which would otherwise be given the emptied raw bytes.
      call.payload = shell::InvokePayload(std::move(framed.value().args));
      body = std::make_shared<shell::Bytes>(std::move(framed.value().body));
    }
    auto args = std::make_shared<Args>(call);
    if (on_resource(call.command)) {
      answer_blocking(app, std::move(call.responder),
                      [shared = shared_, args, body] { return run_on_resource(shared, *args, body); });
    } else if (call.command == "watch") {
      // Checked here, while the responder is still at hand; the branch's last step moves it into
      // the queued task.
      auto id = channel_id(args->value("onEvent"));
      if (!id) return call.responder.reject(args->refusal("onEvent", "expected a channel")), true;
      if (!call.webview) return call.responder.reject(std::string("a watch needs a web view to report to")), true;
      // The channel is made before the task is queued, so the task does not need the call or its
      // web view.
      answer_blocking(app, std::move(call.responder), [shared = shared_, args, channel = call.webview->channel(*id)] {
        return start_watch(shared, *args, channel);
      });
    } else {
      answer_blocking(app, std::move(call.responder),
                      [shared = shared_, args, body] { return run(shared, *args, body); });
    }
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// Closes a resource by rid whatever its kind: an open file, a line reader or a watch. When the
// options supplied the table, this reaches whatever else was put in it.
class ResourcesPlugin final : public shell::Plugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::string name() const override { return "resources"; }
  bool handle(shell::App&, shell::Invoke& call) override {
    if (call.command != "close") return false;
    Args args(call);
    auto rid = args.number("rid");
    if (!rid) call.responder.reject(rid.error());
    else if (!shared_->files.close(*rid)) call.responder.reject("no open resource " + std::to_string(*rid));
    else call.responder.resolve(nullptr);
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

std::pair<std::unique_ptr<shell::Plugin>, std::unique_ptr<shell::Plugin>> make_fs_plugins(FsOptions options) {
  // One `Shared` serves both plugins and lives until the last of them, or of their queued tasks,
  // lets go of it.
  auto shared = std::make_shared<Shared>(std::move(options));
  return {std::make_unique<FsPlugin>(shared), std::make_unique<ResourcesPlugin>(shared)};
}

}  // namespace qarvo::plugins::fs
