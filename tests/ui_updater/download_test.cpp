// Bundle downloads from a local HTTPS server into a real store folder: installation and
// its events, the size limit on both sides of it, retries and the deadline on an injected
// clock, the refusals before and after the network, a re-download of the served bundle,
// and the command over the pending offer.

#include "ui_updater/download.hpp"

#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/ui_updater/bundle_fixture.hpp"
#include "tests/ui_updater/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

#include <sys/stat.h>

namespace qarvo::ui_updater {
namespace {

using qarvo::testing::eventually;
using qarvo::testing::FakeService;
using qarvo::testing::Piece;
using qarvo::testing::Reply;
using testing::Capture;
using testing::read_text;
using testing::Record;
using testing::TempDir;
using testing::write_text;
using namespace std::chrono_literals;

using Signer = testing::BundleSigner;

// Runs downloads through a real runtime and HTTP client, and judges each by its result text, its
// events and what is left in the store folder. The fixture's options() and manifest_for() describe
// a download that succeeds, and a test changes the one part it is about before calling run().
// Waits go through an injected clock: one records back-offs and skips them, another moves when the
// test advances it. The last test enters through hotswap_download, which takes its settings and
// the offer from the shared state.
std::string files_archive(const std::map<std::string, std::string>& files) { return testing::bundle_archive(files); }

// Back-off waits pass at once and are recorded; a long wait (an attempt's deadline) runs
// on real time, so it never ends an attempt that is still working, and is cancelled with it.
class RecordingClock final : public rt::Clock {
 public:
  // Time here is the starting instant plus the waits skipped so far. Real time does not enter, so
  // a back-off of 4 s is measured as exactly 4 and not as 3.99, which would be cut to 3 when
  // recorded.
  Instant now() const override { return start_ + elapsed_; }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  rt::Task<void> sleep_until(Instant deadline) override {
    const auto d = deadline - now();
    // Sixty seconds separates the two kinds of wait: back-offs reach at most 16 s, an attempt's
    // deadline is 300 s. A back-off of 60 s or more would really be waited for and would not be
    // recorded.
    if (d >= 60s) {
      co_await rt::sleep_for(d);
      co_return;
    }
    slept.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    // Moves the clock past the wait, so that code reading now() afterwards sees the time as spent.
    elapsed_ += d;
  }
  std::vector<long> slept;

 private:
  Instant start_ = std::chrono::steady_clock::now();
  Duration elapsed_{};
};

const std::string kIndex = "<p>bundle seven</p>";

// The order of the members matters: the client's initializer uses the service's certificate and
// the runtime's executor, so both must come before it, and they are destroyed after it.
struct Downloads : ::testing::Test {
  FakeService service;
  rt::Runtime runtime;
  TempDir dir;
  fs::path base = dir.path / "store";
  Capture capture;
  Signer signer;
  RecordingClock clock;
  // What manifest_for() signs when given no other bytes. A test that replaces it must do so before
  // building its manifest and its reply.
  std::string archive = files_archive({{"index.html", kIndex}, {"assets/app.js", "console.log(7)"}});
  std::vector<std::string> lifecycle;
  std::vector<std::string> progress;
  net::HttpClient client = [this] {
    net::ClientSettings settings;
    // The local server's certificate is issued by its own authority, which the client has to be
    // told about for https to work.
    settings.extra_ca_pem = service.ca_pem();
    return *net::HttpClient::create(runtime.blocking_executor(), settings);
  }();
  std::shared_ptr<LiveDir> live = std::make_shared<LiveDir>();

  // A server that did not start ends the test here with its reason. The store folder must exist
  // because entries() lists it, and listing a missing folder throws.
  void SetUp() override {
    ASSERT_TRUE(service.ok()) << service.error();
    fs::create_directories(base);
  }
  // The reply is copied into the route, so later changes to the fixture's archive do not reach it,
  // and each request to the path gets the same answer.
  void serve(const std::string& path, Reply reply) {
    service.route("GET", path, [reply](const auto&) { return reply; });
  }
  // Signs the archive unless other bytes are given. Passing different bytes yields a genuine
  // signature over the wrong content, which is how the tests build a forged offer.
  HotswapManifest manifest_for(const std::string& path, std::string_view signed_bytes = {}) {
    return {"1.3.0-ota.1", 7, service.base_url() + path, signer.sign(signed_bytes.empty() ? archive : signed_bytes),
            "1.2.0"};
  }
  DownloadOptions options() {
    DownloadOptions o{.binary_version = "1.2.0", .pubkey = signer.pubkey(), .base_dir = base, .http_client = client};
    // Each call makes a fresh lock object on the same folder, so separate runs meet at the lock
    // file and not at a shared mutex.
    o.store_lock = std::make_shared<StoreLock>(base);
    o.live_dir = live;
    o.blocking = runtime.blocking_executor();
    // A plain pointer, so the clock must outlive the download. Tests that bring their own clock
    // keep it alive until the run is over.
    o.clock = &clock;
    o.log = capture.log();
    return o;
  }
  DownloadEvents events() {
    return {[this](const shell::OrderedJson& p) { lifecycle.push_back(p.dump()); },
            [this](const shell::OrderedJson& p) { progress.push_back(p.dump()); }};
  }
  // "ok <folder name>" or the error's text.
  std::string run(HotswapManifest manifest, DownloadOptions o) {
    auto got = runtime.block_on(download_bundle(std::move(manifest), std::move(o), events()));
    if (!got) return got.error().text();
    return "ok " + got->filename().string();
  }
  std::string run(HotswapManifest manifest) { return run(std::move(manifest), options()); }
  // The store's entries other than its lock file.
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(base))
      if (e.path().filename() != ".lock") out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with fixed lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> texts(LogLevel level) {
    std::vector<std::string> out;
    for (const auto& r : capture.take())
      if (r.level == level) out.push_back(r.text);
    return out;
  }
};

// The expected payload for the version and sequence that manifest_for() uses. The error is
// inserted without escaping, so it suits texts free of quotes and backslashes.
std::string event(std::string_view name, std::string_view error = {}) {
  std::string out = R"({"event":")" + std::string(name) + R"(","version":"1.3.0-ota.1","sequence":7)";
  if (!error.empty()) out += R"(,"error":")" + std::string(error) + "\"";
  return out + "}";
}

TEST_F(Downloads, InstallsTheBundleWithItsMetadataEventsAndRecords) {
  // A length equal to the limit passes; an interrupted download's staging folder and an
  // older copy of the same sequence (not served) both go.
  serve("/b.tar.gz", Reply::text(200, archive, "application/gzip"));
  write_text(base / ".tmp-seq-7" / "stale.txt", "x");
  write_text(base / "seq-7" / "old.txt", "x");
  auto o = options();
  // The upper edge of the limit: a bundle of exactly this many bytes is still accepted.
  o.max_bundle_size = archive.size();
  auto manifest = manifest_for("/b.tar.gz?X-Amz-Signature=secret");
  // Under an empty umask the bundle's folders are still the owner's alone.
  const mode_t old_umask = ::umask(0);
  EXPECT_EQ(run(manifest, o), "ok seq-7");
  ::umask(old_umask);
  for (const auto& folder : {base / "seq-7", base / "seq-7" / "assets"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. With the umask at 0 nothing is
    // taken away from the mode asked for, so 0700 has to come from the code that creates the
    // folders.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }

  EXPECT_EQ(entries(), std::vector<std::string>{"seq-7"});
  EXPECT_EQ(read_text(base / "seq-7" / "index.html"), kIndex);
  EXPECT_EQ(read_text(base / "seq-7" / "assets" / "app.js"), "console.log(7)");
  EXPECT_FALSE(fs::exists(base / "seq-7" / "old.txt"));
  auto meta = read_meta(base / "seq-7");
  ASSERT_TRUE(meta);
  // A fresh bundle is unconfirmed with no launches counted. It has no channel because options()
  // sets none.
  EXPECT_EQ(*meta, (HotswapMeta{"1.3.0-ota.1", 7, "1.2.0", false, 0, std::nullopt, "1.2.0"}));
  // The missing channel is written as an explicit null and not left out of the file.
  EXPECT_NE(read_text(base / "seq-7" / "hotswap-meta.json").find(R"("channel": null)"), std::string::npos);

  EXPECT_EQ(lifecycle, (std::vector<std::string>{event("download-start"), event("download-complete")}));
  ASSERT_FALSE(progress.empty());
  const std::string size = std::to_string(archive.size());
  // The server announced a length, so the total is known, and the last report has both numbers
  // equal to the archive size.
  EXPECT_EQ(progress.back(), R"({"downloaded":)" + size + R"(,"total":)" + size + "}");

  // Records name the address without its query: presigned addresses carry tokens.
  const std::string url = service.base_url() + "/b.tar.gz";
  auto records = capture.take();
  std::vector<std::string> info;
  for (const auto& r : records) {
    // Checked on records of all levels, before the info ones are picked out for the exact
    // comparison.
    EXPECT_EQ(r.text.find("secret"), std::string::npos) << r.text;
    if (r.level == LogLevel::info) info.push_back(r.text);
  }
  EXPECT_EQ(info, (std::vector<std::string>{
                      "[hotswap] Downloading bundle from: " + url,
                      "[hotswap] Downloaded " + size + " bytes, verifying signature...",
                      "[hotswap] Signature verified, extracting to: " + (base / "seq-7").string(),
                      "[hotswap] Extraction complete: " + (base / "seq-7").string(),
                  }));
}

TEST_F(Downloads, SizeLimitOnBothSides) {
  const std::uint64_t n = archive.size();
  serve("/b.tar.gz", Reply::text(200, archive, "application/gzip"));
  auto o = options();
  o.max_retries = 0;
  // One byte below the archive size. The announced length alone is enough to refuse it, so no
  // progress is reported and nothing reaches the store.
  o.max_bundle_size = n - 1;
  EXPECT_EQ(run(manifest_for("/b.tar.gz"), o),
            "bundle too large: " + std::to_string(n) + " bytes exceeds limit of " + std::to_string(n - 1) + " bytes");
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(entries().empty());

  // Without a length the running count decides, the crossing chunk counted.
  Reply chunked;
  chunked.chunked = true;
  // Four pieces of 100 bytes against a limit of 250: counts 100 and 200 pass and 300 is refused.
  // If the last two pieces arrive joined, the count goes from 200 straight to 400.
  for (int i = 0; i < 4; ++i) chunked.pieces.push_back(Piece{i ? 50ms : 0ms, std::string(100, 'x')});
  serve("/chunked", chunked);
  o.max_bundle_size = 250;
  lifecycle.clear();
  // A busy machine may hand the reader two pieces joined: whatever the grouping, the
  // count that crosses the limit is the one refused, and it is never reported as progress.
  const std::string too_large = run(manifest_for("/chunked"), o);
  EXPECT_TRUE(too_large == "bundle too large: 300 bytes exceeds limit of 250 bytes" ||
              too_large == "bundle too large: 400 bytes exceeds limit of 250 bytes")
      << too_large;
  const std::vector<std::string> counts{R"({"downloaded":100,"total":null})", R"({"downloaded":200,"total":null})"};
  // Progress may hold any part of the two allowed counts, but in rising order and without repeats.
  // Comparing as text works because 100 and 200 have the same number of digits.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) &&
              std::includes(counts.begin(), counts.end(), progress.begin(), progress.end()) &&
              std::adjacent_find(progress.begin(), progress.end()) == progress.end())
      << ::testing::PrintToString(progress);
  EXPECT_EQ(lifecycle, (std::vector<std::string>{event("download-start"), event("download-error", too_large)}));
  EXPECT_TRUE(entries().empty());

  // A chunked body exactly at the limit passes.
  Reply whole;
  whole.chunked = true;
  whole.pieces = {Piece{0ms, archive.substr(0, n / 2)}, Piece{20ms, archive.substr(n / 2)}};
  serve("/whole", whole);
  // With the limit at n the last byte brings the count to n, which does not exceed it. The total
  // stays null because a chunked reply gives no length.
  o.max_bundle_size = n;
  progress.clear();
  EXPECT_EQ(run(manifest_for("/whole"), o), "ok seq-7");
  EXPECT_EQ(progress.back(), R"({"downloaded":)" + std::to_string(n) + R"(,"total":null})");
}

// The open files of this process that live in `folder` (unnamed ones included), with
// their sizes.
std::vector<std::uint64_t> open_file_sizes_in(const fs::path& folder) {
  std::vector<std::uint64_t> sizes;
  // On Linux this folder has one link per open descriptor, so it also finds files that have no
  // name in any directory.
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    // A descriptor may be closed between listing and reading, hence the skip on error. An unnamed
    // file's link still starts with its folder's path, and the added slash keeps out a neighbour
    // whose name merely begins the same way.
    if (ec || !target.starts_with(folder.string() + "/")) continue;
    struct stat st {};
    // Going through the descriptor's link reaches the open file itself, even one that has no name
    // left. The regular file test leaves out an open directory.
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) sizes.push_back(st.st_size);
  }
  return sizes;
}

TEST_F(Downloads, BundleWithoutALengthGoesToDiskAsItArrives) {
  // A large chunked bundle: every piece is on disk, in a file nobody else can find, by
  // the time its progress is reported; nothing of it stays beside the bundle.
  std::string payload(3 << 20, '\0');
  std::uint32_t x = 7;
  // A fixed generator gives the same noise on each run, and noise hardly compresses, so the
  // archive stays about 3 MiB. The shift keeps the top byte, as the low bits of such a generator
  // repeat quickly.
  for (char& c : payload) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  archive = files_archive({{"index.html", kIndex}, {"assets/noise.bin", payload}});
  const std::size_t n = archive.size();
  Reply chunked;
  chunked.chunked = true;
  // Pieces of 256 KiB, so 3 MiB makes about a dozen; substr shortens the last one to what is left.
  for (std::size_t at = 0; at < n; at += 256 << 10) chunked.pieces.push_back(Piece{0ms, archive.substr(at, 256 << 10)});
  serve("/chunked.tar.gz", chunked);

  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> seen;
  auto o = options();
  o.max_retries = 0;
  DownloadEvents ev{{}, [&](const shell::OrderedJson& p) {
                      // The sizes are taken inside the callback, while the download waits for it
                      // to return. Bytes still in a memory buffer would make the file shorter than
                      // the reported count.
                      seen.emplace_back(p["downloaded"].get<std::uint64_t>(), open_file_sizes_in(base));
                    }};
  auto got = runtime.block_on(download_bundle(manifest_for("/chunked.tar.gz"), o, ev));
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_FALSE(seen.empty());
  // Exactly one file may be open in the store, of exactly the reported size. The lock file would
  // show up as a second entry, so this also says that it is not open during the transfer.
  for (const auto& [downloaded, sizes] : seen)
    EXPECT_EQ(sizes, std::vector<std::uint64_t>{downloaded}) << "at " << downloaded;
  EXPECT_EQ(seen.back().first, n);
  EXPECT_EQ(read_text(base / "seq-7" / "assets" / "noise.bin"), payload);
  EXPECT_EQ(entries(), std::vector<std::string>{"seq-7"});
  EXPECT_TRUE(open_file_sizes_in(base).empty());

  // The same bytes with a signature over other bytes are refused, and leave nothing.
  fs::remove_all(base / "seq-7");
  auto forged = manifest_for("/chunked.tar.gz", archive + "x");
  EXPECT_TRUE(run(forged, o).starts_with("signature verification failed: "));
  EXPECT_TRUE(entries().empty());
  EXPECT_TRUE(open_file_sizes_in(base).empty());
}

TEST_F(Downloads, RetriesBackOffOnTheInjectedClock) {
  serve("/down", Reply::text(503, "busy"));
  EXPECT_EQ(run(manifest_for("/down")), "HTTP 503: bundle download failed");
  // Three retries by default, each wait twice the one before. With the first attempt that makes
  // four requests.
  EXPECT_EQ(clock.slept, (std::vector<long>{1, 2, 4}));
  EXPECT_EQ(service.requests().size(), 4u);
  // take() empties the capture, so both lists are picked from one copy of the records.
  auto records = capture.take();
  std::vector<std::string> retries, warnings;
  for (const auto& r : records) {
    if (r.text.starts_with("[hotswap] Retry ")) retries.push_back(r.text);
    if (r.level == LogLevel::warn) warnings.push_back(r.text);
  }
  EXPECT_EQ(retries, (std::vector<std::string>{"[hotswap] Retry 1/3 after 1s", "[hotswap] Retry 2/3 after 2s",
                                               "[hotswap] Retry 3/3 after 4s"}));
  // Stops here on a wrong count, since the loop below indexes four entries. There is one warning
  // more than there are retries because the last attempt fails without a retry after it.
  ASSERT_EQ(warnings.size(), 4u);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(warnings[i],
              "[hotswap] Download attempt " + std::to_string(i + 1) + " failed: HTTP 503: bundle download failed");
  // Four attempts still give one start and one error: listeners hear of the download as a whole,
  // not of its retries.
  EXPECT_EQ(lifecycle, (std::vector<std::string>{event("download-start"),
                                                 event("download-error", "HTTP 503: bundle download failed")}));

  // The error is the last attempt's; none retried with max_retries 0; the back-off caps at 16 s.
  struct Case {
    std::vector<Reply> replies;
    std::uint32_t max_retries;
    std::string expected;
    std::vector<long> slept;
  } cases[] = {
      {{Reply::text(503, ""), Reply::text(404, "")}, 1, "HTTP 404: bundle download failed", {1}},
      {{Reply::text(304, "")}, 0, "HTTP 304: bundle download failed", {}},
      {{Reply::text(503, ""), Reply::text(502, ""), Reply::text(200, archive)}, 3, "ok seq-7", {1, 2}},
      {{Reply::text(500, "")}, 10, "HTTP 500: bundle download failed", {1, 2, 4, 8, 16, 16, 16, 16, 16, 16}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A path per case keeps the replies handed out in turn from mixing between cases.
    const std::string path = "/case/" + std::to_string(i);
    service.route("GET", path, qarvo::testing::replies_in_turn(cases[i].replies));
    clock.slept.clear();
    auto o = options();
    o.max_retries = cases[i].max_retries;
    // In the first case 503 is followed, after 1 s, by 404, and the 404 is what gets reported. In
    // the last, ten retries wait 1, 2, 4 and 8 s and then 16 s six times.
    EXPECT_EQ(run(manifest_for(path), o), cases[i].expected) << i;
    EXPECT_EQ(clock.slept, cases[i].slept) << i;
  }
}

TEST_F(Downloads, DeadlineOnTheInjectedClock) {
  struct Case {
    Reply reply;
    std::string expected;
  } cases[] = {
      {Reply::head_then_stall(1 << 20), "network error: error decoding response body"},
      {Reply::black_hole(), "network error: error sending request for url (" + service.base_url() + "/slow/1)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string path = "/slow/" + std::to_string(i);
    serve(path, cases[i].reply);
    // Forgets the previous round's requests, so that the wait below is for this round's.
    service.clear();
    rt::ManualClock manual;
    auto o = options();
    o.max_retries = 0;
    o.clock = &manual;
    // Runs on another thread because the download cannot end until this one moves the clock.
    auto done = std::async(std::launch::async, [&] { return run(manifest_for(path + "?sig=1"), o); });
    ASSERT_TRUE(service.wait_for_requests(1));
    // The deadline must already be waiting on the clock before it is moved; set after the advance,
    // it would count from the later time and 300 s would not reach it.
    ASSERT_TRUE(eventually([&] { return manual.sleepers() == 1; }));
    // The deadline is 300 s: after 299 the run must still be going, and the last second ends it.
    // The expected texts show whether it was cut off while reading the body or before any answer
    // came.
    manual.advance(299s);
    EXPECT_EQ(done.wait_for(200ms), std::future_status::timeout) << "ended before its deadline";
    manual.advance(1s);
    EXPECT_EQ(done.get(), cases[i].expected);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(Downloads, RefusalsLeaveTheStoreUntouched) {
  Signer stranger("other!!!");
  // The second entry tries to leave the extraction folder. It is signed correctly in its case, so
  // that extraction, not the signature, has to refuse it.
  const std::string slip = files_archive({{"index.html", "x"}, {"../escaped.txt", "x"}});
  serve("/b.tar.gz", Reply::text(200, archive));
  // The upper-case ending shows that the .zip check ignores case. The content is a good archive,
  // so it is the name that gets it refused.
  serve("/bundle.ZIP", Reply::text(200, archive));
  serve("/slip.tar.gz", Reply::text(200, slip));
  serve("/loop", Reply::redirect(302, "/loop"));
  serve("/downgrade", Reply::redirect(302, "http://127.0.0.1:1/b.tar.gz"));
  // An existing bundle that has to come through each refusal unchanged.
  write_text(base / "seq-3" / "index.html", "served");

  const std::string zip = "extraction failed: bundle is a .zip but the 'zip' feature is not enabled \u2014 ";
  auto foreign = manifest_for("/b.tar.gz");
  // Right bytes under another key, while `tampered` below is the right key over other bytes. Both
  // must fail in the same way.
  foreign.signature = stranger.sign(archive);
  auto tampered = manifest_for("/b.tar.gz", archive + "x");
  struct Case {
    HotswapManifest manifest;
    bool require_https;
    std::map<std::string, std::string> headers;
    std::string expected;  // the start of the error text
    // The events show how far a run came: none when the address is refused at once, start and
    // error for a network failure, start alone for a bad signature, start and complete when
    // extraction fails.
    std::vector<std::string> events;
    // Zero means refused before the server was contacted. One for the redirects means the first
    // answer was final and its target was not requested.
    std::size_t requests;
  } cases[] = {
      {{"1.3.0-ota.1", 7, "http://127.0.0.1:1/b.tar.gz", "", "1.2.0"},
       true,
       {},
       "insecure URL rejected: http://127.0.0.1:1/b.tar.gz (set require_https = false to allow)",
       {},
       0},
      {{"1.3.0-ota.1", 7, "HTTPS://127.0.0.1:1/b.tar.gz", "", "1.2.0"},
       true,
       {},
       "insecure URL rejected: HTTPS://",
       {},
       0},
      {manifest_for("/b.tar.gz"),
       true,
       {{"X-Bad", "a\r\nb"}},
       "network error: builder error",
       {event("download-start"), event("download-error", "network error: builder error")},
       0},
      {manifest_for("/loop"),
       true,
       {},
       "HTTP 302: bundle download failed",
       {event("download-start"), event("download-error", "HTTP 302: bundle download failed")},
       1},
      {{"1.3.0-ota.1", 7, "https://exa mple/b.tar.gz", "", "1.2.0"},
       true,
       {},
       "network error: URL holds a space or a control byte",
       {event("download-start"), event("download-error", "network error: URL holds a space or a control byte")},
       0},
      // Never from https down to plain http.
      {manifest_for("/downgrade"),
       true,
       {},
       "HTTP 302: bundle download failed",
       {event("download-start"), event("download-error", "HTTP 302: bundle download failed")},
       1},
      {foreign, true, {}, "signature verification failed: ", {event("download-start")}, 1},
      {tampered, true, {}, "signature verification failed: ", {event("download-start")}, 1},
      {manifest_for("/bundle.ZIP"), true, {}, zip, {event("download-start"), event("download-complete")}, 1},
      {manifest_for("/slip.tar.gz", slip),
       true,
       {},
       "extraction failed: ",
       {event("download-start"), event("download-complete")},
       1},
  };
  for (auto& c : cases) {
    lifecycle.clear();
    service.clear();
    auto o = options();
    o.max_retries = 0;
    o.require_https = c.require_https;
    o.headers = c.headers;
    const std::string got = run(c.manifest, o);
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
    EXPECT_EQ(lifecycle, c.events) << c.expected;
    EXPECT_EQ(service.requests().size(), c.requests) << c.expected;
    // Neither a staging folder nor a seq-7 may remain, whatever stage the run failed at.
    EXPECT_EQ(entries(), std::vector<std::string>{"seq-3"}) << c.expected;
    EXPECT_EQ(read_text(base / "seq-3" / "index.html"), "served");
  }
  // The store listing covers an entry written one level above a staging folder; this covers one
  // level above the store itself.
  EXPECT_FALSE(fs::exists(dir.path / "escaped.txt"));

  // A query after ".zip" is no .zip ending; with https not required, plain http serves.
  serve("/b.zip", Reply::text(200, archive));
  EXPECT_EQ(run(manifest_for("/b.zip?x=1")), "ok seq-7");
  FakeService plain({.tls = false});
  plain.route("GET", "/b.tar.gz", [this](const auto&) { return Reply::text(200, archive); });
  auto o = options();
  o.require_https = false;
  auto manifest = manifest_for("/b.tar.gz");
  manifest.url = plain.base_url() + "/b.tar.gz";
  // Makes sure the address really is plain http, as the next check would otherwise pass without
  // testing the relaxed setting.
  ASSERT_TRUE(manifest.url.starts_with("http://"));
  EXPECT_EQ(run(manifest, o), "ok seq-7");
}

TEST_F(Downloads, ReDownloadOfTheServedSequenceWaitsBesideIt) {
  serve("/b.tar.gz", Reply::text(200, archive));
  // Served here, or named by the pointer (another instance may serve it): either way the
  // served folder stays whole and the new copy waits for activation.
  for (bool served_here : {true, false}) {
    // Each round starts from an empty store, so the second cannot pass on what the first one left.
    fs::remove_all(base);
    fs::create_directories(base);
    write_text(base / "seq-7" / "index.html", "old");
    write_text(base / ".tmp-seq-7.next" / "index.html", "an earlier re-download");
    if (served_here) {
      live->replace(base / "seq-7");
    } else {
      // Nothing is live in this instance, so the pointer file alone protects seq-7. Its trailing
      // newline must not spoil the match.
      live->replace(std::nullopt);
      write_text(base / "current", "seq-7\n");
    }
    EXPECT_EQ(run(manifest_for("/b.tar.gz")), "ok .tmp-seq-7.next");
    EXPECT_EQ(read_text(base / "seq-7" / "index.html"), "old");
    EXPECT_EQ(read_text(base / ".tmp-seq-7.next" / "index.html"), kIndex);
    EXPECT_TRUE(read_meta(base / ".tmp-seq-7.next"));
    EXPECT_FALSE(fs::exists(base / ".tmp-seq-7"));
    // Download and activation have to agree on this path, since activation finds the waiting copy
    // by it.
    EXPECT_EQ(staged_replacement_dir(base, 7), base / ".tmp-seq-7.next");
  }
}

TEST_F(Downloads, StoreWorkWaitsForTheStoreLock) {
  serve("/b.tar.gz", Reply::text(200, archive));
  // Another instance's view of the same store: its own mutex, the same lock file.
  StoreLock other_instance(base);
  // Held in an optional so that reset() can release the lock halfway through the test.
  std::optional<StoreLock::Held> held(other_instance.hold());
  auto done = std::async(std::launch::async, [&] { return run(manifest_for("/b.tar.gz")); });
  std::vector<Record> seen;
  // take() empties the capture, so records are gathered over the polls. Reaching this record with
  // the lock held elsewhere shows that transfer and verification do not need it.
  ASSERT_TRUE(eventually([&] {
    for (auto& r : capture.take()) seen.push_back(std::move(r));
    return std::any_of(seen.begin(), seen.end(),
                       [](const Record& r) { return r.text.starts_with("[hotswap] Signature verified"); });
  }));
  // While the lock is held the store must gain no entry at all, not even a staging folder. The
  // lock file is left out by entries().
  EXPECT_TRUE(qarvo::testing::stays_false([&] { return !entries().empty(); }, 300ms));
  held.reset();
  EXPECT_EQ(done.get(), "ok seq-7");
  EXPECT_EQ(entries(), std::vector<std::string>{"seq-7"});
}

TEST_F(Downloads, CommandTakesThePendingOffer) {
  serve("/b.tar.gz", Reply::text(200, archive));
  // The state is filled by hand instead of by init, with the settings the command takes over into
  // its download.
  auto state = std::make_shared<HotswapState>();
  net::ClientSettings settings;
  settings.extra_ca_pem = service.ca_pem();
  state->http = std::make_shared<HotswapHttp>(settings);
  state->base_dir = base;
  state->store_lock = std::make_shared<StoreLock>(base);
  state->live_dir = live;
  state->pubkey = signer.pubkey();
  state->binary_version = "1.2.0";
  // 1 MiB, well above the small archive, so the limit plays no part here.
  state->max_bundle_size = 1 << 20;
  state->max_retries = 0;
  (void)state->channel.set("beta");
  auto command = [&] {
    auto got = runtime.block_on(hotswap_download(state, runtime.blocking_executor(), events()));
    return got ? got->dump() : got.error().text();
  };

  EXPECT_EQ(command(), "no pending update \u2014 call check first");
  // Without an offer the command stops before its first event and its first request.
  EXPECT_TRUE(lifecycle.empty());
  EXPECT_TRUE(service.requests().empty());

  // Twice in a row for one offer: the same answer, the offer still pending for activation.
  (void)state->pending_manifest.set(manifest_for("/b.tar.gz"));
  EXPECT_EQ(command(), R"("1.3.0-ota.1")");
  EXPECT_EQ(command(), R"("1.3.0-ota.1")");
  EXPECT_TRUE(*state->pending_manifest.get());
  // The channel set on the state ends up in the bundle's metadata, where a plain options() run
  // writes null.
  EXPECT_EQ(read_meta(base / "seq-7")->channel, "beta");
  // Downloading does not activate: the current sequence stays 0 and nothing is live until
  // hotswap_activate.
  EXPECT_EQ(state->current_sequence.get().value(), 0u);
  EXPECT_EQ(live->current(), std::nullopt);
}

}  // namespace
}  // namespace qarvo::ui_updater
