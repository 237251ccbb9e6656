/*
 * Keeps media files in folders under the app data directory: downloads, reads, deletes and sweeps
 * them, and publishes these actions and the failure query as a command table. Paths are built only
 * from folder and file names that pass the name checks. A download streams into a ".part" sibling
 * while it counts and hashes the bytes, and takes its final name by a rename once complete; parts
 * left behind fall to a later sweep. Reading, deleting and sweeping block their thread, so the
 * table sends them to the blocking executor, while a download runs as a coroutine.
 */
#include "src/features/media_proxy/commands.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace qarvo::app::media_proxy {

namespace fs = std::filesystem;

namespace {

AppError http(std::string text) { return AppError{app_error::Http{std::move(text)}}; }
AppError not_a_media_file(const std::string& dir, const std::string& name) {
  return http("not a media file: " + dir + "/" + name);
}

// Folds a bad name, an absent app_data callback and a failing one into nullopt; the callers report
// all of them as "not a media file".
std::optional<fs::path> media_file_path(const MediaCommandDeps& deps, const std::string& dir, const std::string& name) {
  if (!is_media_folder_name(dir) || !is_media_file_name(name) || !deps.app_data) return std::nullopt;
  auto data = deps.app_data();
  if (!data) return std::nullopt;
  return *data / dir / name;
}

// Folder-only counterpart for delete and sweep, which keeps the causes apart: without an app_data
// callback the error reads "no app data directory: unknown".
codec::Result<fs::path, AppError> media_folder_path(const MediaCommandDeps& deps, const std::string& dir) {
  if (!is_media_folder_name(dir)) return codec::fail(http("not a media folder: " + dir));
  auto data = deps.app_data ? deps.app_data() : codec::Result<fs::path>(codec::fail("unknown"));
  if (!data) return codec::fail(http("no app data directory: " + data.error()));
  return *data / dir;
}

std::string os_text(int err) { return std::strerror(err); }

// Cuts parameters, trims blanks and lowercases ASCII: " Video/MP4 ; x=1" gives "video/mp4". An
// absent header or one with nothing before the semicolon gives nullopt, which the download reports
// as a null mimeType.
std::optional<std::string> mime_of(const std::optional<std::string>& content_type) {
  if (!content_type) return std::nullopt;
  std::string_view v = *content_type;
  v = v.substr(0, v.find(';'));
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  if (v.empty()) return std::nullopt;
  std::string out(v);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The temporary file of one download: removed unless it became the final file.
struct PartFile {
  fs::path path;
  int fd = -1;
  // Set only after the rename. From then on the ".part" name is no longer this download's to
  // unlink.
  bool kept = false;
  ~PartFile() {
    if (fd >= 0) ::close(fd);
    if (!kept) ::unlink(path.c_str());
  }
};

// Running digest over the downloaded chunks. It owns its context, so it must not be copied, and
// hex() finalises the digest, so call it once and after the last update.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  void update(std::string_view b) { EVP_DigestUpdate(ctx, b.data(), b.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), n));
  }
};

// write may take fewer bytes than offered, so the rest is offered again until none is left; an
// interrupted call is repeated. After a failed write errno still holds the cause for the caller's
// message.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Takes its arguments by value because the coroutine frame must own them across suspensions. Once
// the part file exists, each early co_return leaves its clean-up to the PartFile destructor.
rt::Task<CommandResult<OrderedJson>> media_file_download(MediaCommandDeps deps, MediaDownloadArgs args) {
  auto final_path = media_file_path(deps, args.dir, args.name);
  if (!final_path) co_return codec::fail(not_a_media_file(args.dir, args.name));
  auto source = deps.downloads
                    ? deps.downloads()
                    : codec::Result<DownloadClient, AppError>(codec::fail(AppError{app_error::NotInitialized{}}));
  if (!source) co_return codec::fail(source.take_error());
  auto open = source->client->open(args.url, std::nullopt, std::nullopt);
  auto opened = co_await std::move(open);
  if (!opened) co_return codec::fail(source->error_of(opened.error()));
  auto body = std::move(opened).value();
  // Checked before any folder or file is created, so a refused answer leaves the disk untouched.
  if (body->status < 200 || body->status > 299)
    co_return codec::fail(http("media download answered " + std::to_string(body->status)));
  auto mime = mime_of(body->content_type);

  std::error_code ec;
  fs::create_directories(final_path->parent_path(), ec);
  if (ec) co_return codec::fail(http("media file: " + ec.message()));
  // The part sits beside its target ("x" is written as "x.part"), which keeps the later rename
  // within one folder.
  PartFile part{fs::path(final_path->string() + ".part")};
  // O_TRUNC discards what an earlier attempt left under this name, and O_NOFOLLOW makes the open
  // fail if the name is a symbolic link.
  part.fd = ::open(part.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (part.fd < 0) co_return codec::fail(http("media file: " + os_text(errno)));

  Sha256 sha;
  std::uint64_t total = 0;
  for (;;) {
    auto next = body->next();
    auto piece = co_await std::move(next);
    if (!piece) co_return codec::fail(source->error_of(piece.error()));
    const auto& chunk = *piece;
    // A piece without a chunk marks the end of the body; an empty chunk would merely add nothing.
    if (!chunk) break;
    const auto& bytes = *chunk;
    total += bytes.size();
    // Tested before the chunk is written, so the part file never grows past the cap. With a cap of
    // 100, chunks of 60 and 40 pass, while 60 and 41 fail with only 60 bytes on disk.
    if (total > deps.download_cap) co_return codec::fail(http("media download is too large"));
    sha.update(bytes);
    if (!write_all(part.fd, bytes)) co_return codec::fail(http("media file: " + os_text(errno)));
  }
  // Closed by hand because close can still report a write error, which must stop the rename. The
  // exchange leaves -1 behind, so the destructor does not close the descriptor again.
  if (::close(std::exchange(part.fd, -1)) != 0) co_return codec::fail(http("media file: " + os_text(errno)));
  if (total == 0) co_return codec::fail(http("media download was empty"));
  // Replaces an existing file of that name in one step: a reader sees the old content or the
  // complete new one, never a mixture.
  if (::rename(part.path.c_str(), final_path->c_str()) != 0)
    co_return codec::fail(http("media file: " + os_text(errno)));
  part.kept = true;
  OrderedJson out;
  out["mimeType"] = mime ? OrderedJson(*mime) : OrderedJson(nullptr);
  out["sizeBytes"] = total;
  out["contentHash"] = sha.hex();
  co_return out;
}

// Returns the whole file in memory and blocks while reading, so it belongs on the blocking
// executor.
CommandResult<shell::Bytes> media_file_read(const MediaCommandDeps& deps, const MediaFileArgs& args) {
  auto path = media_file_path(deps, args.dir, args.name);
  if (!path) return codec::fail(not_a_media_file(args.dir, args.name));
  // Only a regular file in the media folder itself: links at either level are refused.
  int dir = ::open(path->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return codec::fail(http("media file: " + os_text(errno)));
  // Opened relative to the folder descriptor, so the folder that passed the link check is the one
  // used, even if its path is swapped meanwhile.
  int fd = ::openat(dir, args.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Saved because the close that follows may overwrite errno.
  const int open_errno = errno;
  ::close(dir);
  if (fd < 0) return codec::fail(http("media file: " + os_text(open_errno)));
  // Closes the descriptor on every return below.
  std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  // Asks the open descriptor rather than the path, so the type check concerns the very file that
  // is read.
  if (::fstat(fd, &st) != 0) return codec::fail(http("media file: " + os_text(errno)));
  if (!S_ISREG(st.st_mode)) return codec::fail(http("media file: not a regular file"));
  shell::Bytes out;
  std::uint8_t buffer[65536];
  for (;;) {
    auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return codec::fail(http("media file: " + os_text(errno)));
    if (n == 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

// Best effort: names that fail the check are skipped and unlink results are ignored, so a file
// already gone is no error. Only an unusable folder fails the command.
CommandResult<Json> media_file_delete(const MediaCommandDeps& deps, const MediaDeleteArgs& args) {
  auto folder = media_folder_path(deps, args.dir);
  if (!folder) return codec::fail(folder.take_error());
  for (const auto& name : args.names)
    if (is_media_file_name(name)) ::unlink((*folder / name).c_str());
  return Json(nullptr);
}

// Names found on disk are struck from the keep list, and what remains is reported as missing. Both
// the age limit and the clock are parameters, so the result does not depend on the real time.
CommandResult<OrderedJson> sweep_media_folder(const fs::path& folder, const std::vector<std::string>& keep,
                                              std::chrono::seconds min_age, std::chrono::system_clock::time_point now) {
  std::set<std::string> kept(keep.begin(), keep.end());
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    // A folder not yet created is an empty one, not an error. The keep list is returned here as
    // given, while the normal path returns it sorted and without duplicates: b, a, a becomes a, b.
    if (ec == std::errc::no_such_file_or_directory) {
      OrderedJson out;
      out["removed"] = 0;
      out["missing"] = keep;
      return out;
    }
    return codec::fail(http("media file: " + ec.message()));
  }
  // The part limit can only be raised: a min_age of 300 s gives 3600 s, one of 7200 s gives 7200
  // s.
  const auto part_age = std::max<std::chrono::seconds>(kPartFileAge, min_age);
  std::uint32_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (codec::text::utf8_error(name)) continue;
    // Comes before the age and type tests, so a listed file stays however old it is.
    if (kept.erase(name)) continue;
    std::chrono::seconds age_needed;
    // Tested first so that a ".part" name gets the longer limit whatever the media name check says
    // of it.
    if (name.size() >= 5 && name.ends_with(".part")) age_needed = part_age;
    else if (is_media_file_name(name)) age_needed = min_age;
    else continue;
    struct stat st {};
    // lstat judges a link by its own time, not its target's. An entry that vanished since the
    // listing is skipped.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto written =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A time ahead of the clock counts as too fresh. At a limit of 300 s, a file written exactly
    // 300 s ago goes and one of 299 s stays.
    if (written > now) continue;
    if (now - written < age_needed) continue;
    // unlink, never remove: a folder that carries such a name stays.
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  OrderedJson out;
  out["removed"] = removed;
  out["missing"] = std::vector<std::string>(kept.begin(), kept.end());
  return out;
}

CommandResult<OrderedJson> media_file_sweep(const MediaCommandDeps& deps, const MediaSweepArgs& args) {
  auto folder = media_folder_path(deps, args.dir);
  if (!folder) return codec::fail(folder.take_error());
  return sweep_media_folder(*folder, args.keep, kUnlistedFileAge, std::chrono::system_clock::now());
}

namespace {

// Runs a job on the blocking executor and awaits its result. A standard exception, such as running
// out of memory on a large read, becomes an ordinary command error instead of leaving the
// coroutine.
template <class F>
rt::Task<F> on_blocking(rt::Executor blocking, std::function<F()> job) {
  try {
    co_return co_await rt::spawn_blocking(blocking, std::move(job));
  } catch (const std::exception& e) {
    co_return F(codec::fail(http(std::string("media file: ") + e.what())));
  }
}

rt::Task<CommandResult<OrderedJson>> failure_task(std::shared_ptr<MediaProxy> proxy, MediaFailureArgs args) {
  co_return co_await media_failure_of(std::move(proxy), std::move(args.src));
}

}  // namespace

// Each handler captures its own copy of deps, and the blocking jobs copy deps and args again,
// since they run on another thread after the handler has returned.
CommandTable commands(MediaCommandDeps deps) {
  return {
      task<MediaFailureArgs>(
          "media_failure",
          [deps](CommandContext&, MediaFailureArgs args) { return failure_task(deps.proxy, std::move(args)); }),
      task<MediaDownloadArgs>(
          "media_file_download",
          [deps](CommandContext&, MediaDownloadArgs args) { return media_file_download(deps, std::move(args)); }),
      task<MediaFileArgs>("media_file_read",
                          [deps](CommandContext& ctx, MediaFileArgs args) {
                            return on_blocking<CommandResult<shell::Bytes>>(
                                ctx.runtime.blocking_executor(), [deps, args] { return media_file_read(deps, args); });
                          }),
      task<MediaDeleteArgs>("media_file_delete",
                            [deps](CommandContext& ctx, MediaDeleteArgs args) {
                              return on_blocking<CommandResult<Json>>(ctx.runtime.blocking_executor(), [deps, args] {
                                return media_file_delete(deps, args);
                              });
                            }),
      task<MediaSweepArgs>("media_file_sweep",
                           [deps](CommandContext& ctx, MediaSweepArgs args) {
                             return on_blocking<CommandResult<OrderedJson>>(
                                 ctx.runtime.blocking_executor(),
                                 [deps, args] { return media_file_sweep(deps, args); });
                           }),
  };
}

}  // namespace qarvo::app::media_proxy
