/*
 * Takes the pending offer from its manifest to an installed folder: fetch, signature check,
 * extraction, rename. hotswap_download gathers the options from the shared state, download_bundle
 * runs the attempts one after another, and each attempt streams the body into a Spool of its own.
 * The archive is verified through the spool's mapping before anything is unpacked. install_bundle
 * then works on the blocking executor, under the store lock when there is one, and builds the
 * bundle in a staging folder that gets its final name by a rename. A sequence found to be in use
 * is placed beside the served folder, for activation to swap in.
 */
#include "ui_updater/download.hpp"

#include "codec/text.hpp"
#include "platform/private_files.hpp"
#include "ui_updater/commands.hpp"
#include "ui_updater/extract.hpp"
#include "ui_updater/minisign.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

namespace qarvo::ui_updater {

namespace {

using shell::OrderedJson;

std::string display(const fs::path& p) { return codec::text::utf8_lossy(p.native()); }

// The archive as it arrives, in an unnamed file in the store: a bundle sent without a
// length is never held in memory, and a kill mid-download leaves nothing behind. It is
// read back through a mapping, so verification and extraction see it whole.
class Spool {
 public:
  static codec::Result<Spool, HotswapError> create(const fs::path& dir) {
    if (const int err = platform::create_private_dirs(dir)) return codec::fail(HotswapError::io(err));
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These codes are how a kernel or file system without O_TMPFILE answers. Any other error, such
    // as EACCES, is reported as it is.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a private name, unlinked at once.
      std::string name = (dir / ".download-XXXXXX").native();
      // mkostemp writes the chosen name over the X's, so the string must be writable and is the
      // one to unlink. The open descriptor keeps the file usable once the name is gone.
      fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return codec::fail(HotswapError::io(errno));
    return Spool(fd);
  }
  // The source is left with no descriptor and no mapping, so its destructor releases nothing. The
  // mapping keeps its address, so a view taken earlier stays valid under the new owner.
  Spool(Spool&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        size_(other.size_),
        map_(std::exchange(other.map_, nullptr)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  Spool& operator=(Spool&&) = delete;
  ~Spool() {
    if (map_) ::munmap(map_, mapped_);
    if (fd_ >= 0) ::close(fd_);
  }

  // A write may take only part of the bytes: if 4096 of 10000 are written, the loop goes on with
  // the other 5904. size_ grows by what was really written, so it matches the file even after a
  // failure.
  codec::Status<HotswapError> append(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return codec::fail(HotswapError::io(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
      size_ += static_cast<std::uint64_t>(n);
    }
    return codec::Done{};
  }
  std::uint64_t size() const { return size_; }

  // The whole file; valid while the spool lives.
  codec::Result<std::string_view, HotswapError> view() {
    // mmap refuses a length of zero, so an empty body gets an empty view without a mapping.
    if (size_ == 0) return std::string_view{};
    // Mapped once, at the size of that moment. All appends must come before the first view, since
    // later bytes would not show in it.
    if (!map_) {
      void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p == MAP_FAILED) return codec::fail(HotswapError::io(errno));
      map_ = p;
      mapped_ = size_;
    }
    return std::string_view(static_cast<const char*>(map_), mapped_);
  }

 private:
  explicit Spool(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
  void* map_ = nullptr;
  std::size_t mapped_ = 0;
};

// What a deadline that passed means depends on how far the exchange had come.
struct AttemptProgress {
  // Set by fetch_once when the response head is in, and read by attempt_download after a timeout.
  // Shared ownership lets it outlive the cancelled fetch.
  bool head_seen = false;
};

// The reference parameters must outlive the task; attempt_download ensures this by awaiting it in
// place. The URL and the headers are checked before any request is sent.
rt::Task<codec::Result<Spool, HotswapError>> fetch_once(const std::string& url, const DownloadOptions& options,
                                                        const EventSink& progress,
                                                        std::shared_ptr<AttemptProgress> seen) {
  auto parsed = net::Url::parse(url);
  if (!parsed) co_return codec::fail(HotswapError::network(parsed.error().text));
  if (auto ok = check_request_headers(options.headers); !ok) co_return codec::fail(ok.error());
  net::Request request;
  request.url = std::move(*parsed);
  for (const auto& [name, value] : options.headers) request.headers.push_back({name, value});
  // The client's own deadline only backs up the one kept on the options' clock.
  request.deadline = std::max(options.deadline, kBundleDeadline);

  auto sent = co_await net::HttpClient(options.http_client)
                  .send_following(std::move(request), follow_updater_redirect, kMaxRedirects);
  if (!sent) co_return codec::fail(HotswapError::network("error sending request for url (" + url_for_log(url) + ")"));
  net::Response response = std::move(*sent);
  seen->head_seen = true;
  const unsigned status = response.status();
  if (status < 200 || status > 299)
    co_return codec::fail(HotswapError::http(static_cast<std::uint16_t>(status), "bundle download failed"));

  const std::uint64_t limit = options.max_bundle_size;
  const std::optional<std::uint64_t> total = response.head().content_length;
  // A declared length over the limit fails before a spool is created. A length exactly at the
  // limit passes.
  if (total && *total > limit) co_return codec::fail(HotswapError::too_large(*total, limit));

  auto spool = Spool::create(options.base_dir);
  if (!spool) co_return codec::fail(spool.error());
  std::uint64_t count = 0;
  for (;;) {
    auto chunk = co_await response.next_chunk();
    if (!chunk) co_return codec::fail(HotswapError::network("error decoding response body"));
    // A chunk has two layers: an error outside, and inside it an empty optional that marks the end
    // of the body.
    if (!*chunk) break;
    count += (*chunk)->size();
    // The crossing chunk is counted but never kept: a lying or missing length cannot grow
    // the file past the limit.
    if (count > limit) co_return codec::fail(HotswapError::too_large(count, limit));
    if (auto written = spool->append(**chunk); !written) co_return codec::fail(written.error());
    // Reported after the chunk is stored, so `downloaded` never runs ahead of the file. `total` is
    // null when the server sent no length.
    if (progress) {
      OrderedJson payload = OrderedJson::object();
      payload["downloaded"] = count;
      payload["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
      progress(payload);
    }
  }
  co_return std::move(*spool);
}

// One attempt bounded by the deadline on the options' clock.
rt::Task<codec::Result<Spool, HotswapError>> attempt_download(const std::string& url, const DownloadOptions& options,
                                                              const EventSink& progress, rt::Clock& clock) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto seen = std::make_shared<AttemptProgress>();
  const auto deadline = clock.now() + options.deadline;
  // Whichever side finishes first cancels the other. Index 0 means the fetch ended by itself, with
  // a spool or an error; otherwise the deadline passed.
  auto raced = co_await (rt::boxed(fetch_once(url, options, progress, seen)) || clock.sleep_until(deadline));
  if (raced.index() == 0) co_return std::move(*std::get<0>(raced));
  // A timeout gets the same text as a failure at that stage: a body error once the head was seen,
  // a send error before.
  if (seen->head_seen) co_return codec::fail(HotswapError::network("error decoding response body"));
  co_return codec::fail(HotswapError::network("error sending request for url (" + url_for_log(url) + ")"));
}

bool ends_with_zip(std::string_view url) {
  if (url.size() < 4) return false;
  std::string tail(url.substr(url.size() - 4));
  // tolower needs a value in the unsigned char range; a negative char would be undefined
  // behaviour.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".zip";
}

// Looks at the entry itself, so a dangling link still counts as existing.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// Whether "seq-<N>" is served here or is what the pointer names (another instance may
// serve it): then it is not replaced until activation.
bool served_elsewhere_or_here(const DownloadOptions& options, std::uint64_t sequence) {
  // Paths are compared in normal form, so "store/./seq-7" equals "store/seq-7"; the disk is not
  // consulted.
  const fs::path folder = options.base_dir / folder_name(sequence);
  if (options.live_dir) {
    if (auto live = options.live_dir->current(); live && live->lexically_normal() == folder.lexically_normal())
      return true;
  }
  if (auto pointer = read_pointer(options.base_dir))
    if (auto name = validate_pointer_value(*pointer, Log{}); name && folder_sequence(*name) == sequence) return true;
  return false;
}

// An absent folder counts as success, so callers can clear a path without testing it first.
codec::Status<HotswapError> remove_folder(const fs::path& folder) {
  if (!exists_no_follow(folder)) return codec::Done{};
  if (int e = remove_version_dir(folder)) return codec::fail(HotswapError::io(e));
  return codec::Done{};
}

// The store work after a verified download; blocking, under the store's lock.
codec::Result<fs::path, HotswapError> install_bundle(std::string_view archive, const HotswapManifest& manifest,
                                                     const DownloadOptions& options) {
  // Declared first, so the lock is released last, after all the file work and on each early
  // return. It also covers the pointer read that picks the target.
  std::optional<StoreLock::Held> held;
  if (options.store_lock) held.emplace(options.store_lock->hold());

  const fs::path staging = options.base_dir / (".tmp-seq-" + std::to_string(manifest.sequence));
  // An interrupted install of the same sequence may have left this folder; extraction must start
  // from an empty one.
  if (auto removed = remove_folder(staging); !removed) return codec::fail(removed.error());
  // The bundle folder is renamed from this one and keeps its mode: the owner's alone.
  if (const int err = platform::create_private_dirs(staging)) return codec::fail(HotswapError::io(err));

  // The result is dropped so that the first error is the one reported. A folder left behind is
  // cleared by the next install of this sequence.
  auto discard_staging = [&] { (void)remove_version_dir(staging); };
  if (ends_with_zip(manifest.url)) {
    discard_staging();
    return codec::fail(HotswapError::extraction(
        "bundle is a .zip but the 'zip' feature is not enabled \u2014 this build reads only gzip-compressed tar "
        "bundles; publish the bundle as .tar.gz"));
  }
  ExtractLimits limits;
  // Unpacked data may be four times the archive limit: 536870912 allows 2147483648 bytes. Above a
  // quarter of the 64-bit range the product would wrap to a small number, so the maximum is used.
  limits.max_total_bytes = options.max_bundle_size > std::numeric_limits<std::uint64_t>::max() / 4
                               ? std::numeric_limits<std::uint64_t>::max()
                               : 4 * options.max_bundle_size;
  if (auto extracted = extract_bundle(archive, staging, limits); !extracted) {
    discard_staging();
    return codec::fail(extracted.error());
  }

  HotswapMeta meta;
  meta.version = manifest.version;
  meta.sequence = manifest.sequence;
  meta.min_binary_version = manifest.min_binary_version;
  meta.channel = options.channel;
  meta.installed_with_binary = options.binary_version;
  // Written before the rename, so a bundle that appears under its final name already has its
  // metadata.
  if (auto written = write_meta(staging, meta); !written) return codec::fail(written.error());

  // For sequence 7 the target is normally "seq-7", or ".tmp-seq-7.next" while that sequence is in
  // use.
  const fs::path target = served_elsewhere_or_here(options, manifest.sequence)
                              ? staged_replacement_dir(options.base_dir, manifest.sequence)
                              : options.base_dir / folder_name(manifest.sequence);
  // A rename cannot replace a folder that has content, so the old target goes first. Both paths
  // lie directly in base_dir, which lets the rename move the whole bundle in one step.
  if (auto removed = remove_folder(target); !removed) return codec::fail(removed.error());
  std::error_code ec;
  fs::rename(staging, target, ec);
  if (ec) return codec::fail(HotswapError::io(ec.value()));
  options.log.info("[hotswap] Extraction complete: " + display(target));
  return target;
}

}  // namespace

// Without an app the sink is empty, and fetch_once tests for that before building a payload. The
// app is held by plain pointer and must outlive the sink.
EventSink download_progress_sink(shell::App* app) {
  if (!app) return {};
  return [app](const OrderedJson& payload) {
    try {
      app->emit_ordered("hotswap://download-progress", payload);
    } catch (...) {
      // Progress is advisory; the download goes on without it.
    }
  };
}

// The suffix keeps this apart from the staging folder, which install_bundle removes at its start.
fs::path staged_replacement_dir(const fs::path& base, std::uint64_t sequence) {
  return base / (".tmp-seq-" + std::to_string(sequence) + ".next");
}

codec::Result<DownloadOptions, HotswapError> download_options(HotswapState& state, const rt::Executor& blocking) {
  auto headers = state.headers.get();
  if (!headers) return codec::fail(headers.error());
  auto channel = state.channel.get();
  if (!channel) return codec::fail(channel.error());
  // Without a store there is nowhere to spool or install, so this fails before a client is
  // requested.
  if (!state.base_dir) return codec::fail(HotswapError::io_text("updates are off: there is no private bundle store"));
  auto client = state.http->bundle_client(blocking);
  if (!client) return codec::fail(client.error());
  DownloadOptions options{.channel = std::move(*channel),
                          .binary_version = state.binary_version,
                          .pubkey = state.pubkey,
                          .base_dir = *state.base_dir,
                          .http_client = std::move(*client),
                          .headers = std::move(*headers)};
  options.max_bundle_size = state.max_bundle_size;
  options.max_retries = state.max_retries;
  options.require_https = state.require_https;
  options.store_lock = state.store_lock;
  options.live_dir = state.live_dir;
  options.blocking = blocking;
  options.log = state.log;
  return options;
}

// The parameters are taken by value because the coroutine frame must own them across its waits;
// the lambdas below refer to them there. The https rule is applied before "download-start", so a
// refused URL sends no event. "download-error" is sent when the attempts run out; later failures
// reach the caller through the result alone.
rt::Task<codec::Result<fs::path, HotswapError>> download_bundle(HotswapManifest manifest, DownloadOptions options,
                                                                DownloadEvents events) {
  if (options.require_https && !manifest.url.starts_with("https://"))
    co_return codec::fail(HotswapError::insecure_url(manifest.url));
  auto lifecycle = [&](std::string_view event, std::optional<std::string_view> error = std::nullopt) {
    if (events.lifecycle) events.lifecycle(lifecycle_payload(event, manifest.version, manifest.sequence, error));
  };
  rt::Clock& clock = options.clock ? *options.clock : rt::system_clock();
  const Log& log = options.log;
  const fs::path folder = options.base_dir / folder_name(manifest.sequence);
  lifecycle("download-start");

  std::optional<Spool> body;
  std::optional<HotswapError> last;
  // k counts retries, not attempts: max_retries of 3 allows four attempts, and 0 allows one. Any
  // failed attempt is retried, whatever its error, and starts over with a new spool and a full
  // deadline.
  for (std::uint32_t k = 0;; ++k) {
    if (k > 0) {
      // The waits are 1, 2, 4, 8 and then 16 seconds for each further retry; the cap also keeps
      // the shift in range.
      const auto delay = std::chrono::seconds(1u << std::min<std::uint32_t>(k - 1, 4));
      log.info("[hotswap] Retry " + std::to_string(k) + "/" + std::to_string(options.max_retries) + " after " +
               std::to_string(delay.count()) + "s");
      co_await clock.sleep_for(delay);
    }
    log.info("[hotswap] Downloading bundle from: " + url_for_log(manifest.url));
    auto got = co_await attempt_download(manifest.url, options, events.progress, clock);
    if (got) {
      body.emplace(std::move(*got));
      break;
    }
    log.warn("[hotswap] Download attempt " + std::to_string(k + 1) + " failed: " + got.error().text());
    last = got.error();
    if (k >= options.max_retries) break;
  }
  // The loop ends without a body only after a failed attempt, so `last` holds an error here.
  if (!body) {
    lifecycle("download-error", last->text());
    co_return codec::fail(*last);
  }

  log.info("[hotswap] Downloaded " + std::to_string(body->size()) + " bytes, verifying signature...");
  // The view points into `body`, which must therefore live until the install is done. Both
  // blocking calls capture by reference, which holds because this frame waits for each of them.
  auto archive = body->view();
  if (!archive) co_return codec::fail(archive.error());
  // Must succeed before extraction, so that no unverified byte is unpacked. It reads the whole
  // archive, hence the blocking executor.
  auto verified = co_await rt::spawn_blocking(
      options.blocking, [&] { return verify_bundle_signature(*archive, manifest.signature, options.pubkey); });
  if (!verified) co_return codec::fail(verified.error());
  lifecycle("download-complete");
  log.info("[hotswap] Signature verified, extracting to: " + display(folder));

  co_return co_await rt::spawn_blocking(options.blocking, [&] { return install_bundle(*archive, manifest, options); });
}

// Holds the state by shared pointer, so it lives as long as the task. It downloads and installs
// but does not activate.
rt::Task<codec::Result<shell::OrderedJson, HotswapError>> hotswap_download(std::shared_ptr<HotswapState> state,
                                                                           rt::Executor blocking,
                                                                           DownloadEvents events) {
  auto pending = state->pending_manifest.get();
  if (!pending) co_return codec::fail(pending.error());
  // Having no offer is an error of its own, distinct from failing to read the state above.
  if (!*pending) co_return codec::fail(HotswapError::no_pending_update());
  HotswapManifest manifest = std::move(**pending);
  auto options = download_options(*state, blocking);
  if (!options) co_return codec::fail(options.error());
  // The manifest is copied in rather than moved, because its version is the answer below.
  auto done = co_await download_bundle(manifest, std::move(*options), std::move(events));
  if (!done) co_return codec::fail(done.error());
  co_return shell::OrderedJson(manifest.version);
}

}  // namespace qarvo::ui_updater
