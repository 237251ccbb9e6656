// Upload pipeline figures: a 1 GiB staged video sent to the fake service (throughput
// beside curl sending the same file to the same server, and the growth of peak RSS),
// and 200 MiB staged in 4 MiB base64 chunks beside `base64 -d`.
//
//   build-dir/bench/upload/upload_bench [work-folder]
//
// curl streams the file with -T: `--data-binary @file` reads the whole file into memory
// first, which fails for 1 GiB on a machine with a memory limit.

#include "api_client/request.hpp"
#include "api_client/session/session_state.hpp"
#include "codec/text.hpp"
#include "src/features/upload/body.hpp"
#include "src/features/upload/probe.hpp"
#include "src/features/upload/staged.hpp"
#include "src/media/video/decode_window.hpp"
#include "tests/api_client/api_test_util.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/files.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qarvo;
using Clock = std::chrono::steady_clock;

// Matches by prefix, so callers pass the colon too. For "VmHWM:   5120 kB" the text after the
// field goes to stol, which skips the blanks and stops before the unit, giving 5120. Returns -1 if
// no line matches.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}
// On Linux, writing 5 here sets the process's peak RSS (VmHWM) back to its current RSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Returns what the command wrote to standard output. The exit status is dropped, so a failure
// shows only as empty or odd output. The text goes through a shell, hence the quoted paths at the
// callers.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string b64url(std::string_view text) {
  return api_client::base64url(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A real MP4 followed by a free box that brings it to `total` bytes.
void make_video(const fs::path& path, std::uint64_t total) {
  auto head = qarvo::testing::read_file(qarvo::testing::source_root() / "tests/mp4/fixtures/avc_meta_gps.mp4");
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // The size of a box includes its own header, so the free box covers everything after the head.
  // total must be at least head.size() + 16, or the unsigned subtractions wrap.
  const std::uint64_t box = total - head.size();
  // A 32-bit size of 1 tells an MP4 reader that the real size follows the type as 64 bits, which
  // makes the header 16 bytes long.
  unsigned char h[16] = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
  // Writes the size big-endian: i = 0 shifts by 56 for the top byte, i = 7 by 0 for the lowest. A
  // box of 0x3FFF0000 bytes becomes 00 00 00 00 3F FF 00 00.
  for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<unsigned char>(box >> (56 - 8 * i));
  out.write(reinterpret_cast<const char*>(h), 16);
  std::vector<char> block(1 << 20, 0x11);
  for (std::uint64_t left = box - 16; left > 0;) {
    auto n = std::min<std::uint64_t>(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

void bench_upload(const fs::path& work) {
  const fs::path video = work / "video.mp4";
  const std::uint64_t size = std::uint64_t{1} << 30;
  make_video(video, size);
  qarvo::testing::FakeService service;
  qarvo::testing::RouteOptions counted;
  // The fake service runs in this process, so a stored 1 GiB body would show up in the peak RSS
  // measured below.
  counted.store_body = false;
  service.route(
      "POST", "/api/v1/media/profile", [](const auto&) { return qarvo::testing::Reply::json(200, "{}"); }, counted);
  const fs::path ca = work / "ca.pem";
  std::ofstream(ca) << service.ca_pem();

  rt::Runtime runtime;
  api_client::session::Session session;
  // The same expiry, an hour ahead, goes into the token's payload and into the stored record, so
  // the two agree. The token's last part is a fixed string, not a computed signature.
  const auto exp = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
  session.credentials = api_client::Credentials{"a@example.com", "p1", "r"};
  session.token = api_client::StoredToken{
      b64url(R"({"alg":"HS256"})") + "." + b64url("{\"exp\":" + std::to_string(exp) + "}") + ".c2ln", exp,
      std::nullopt};
  auto options = api_client::testing::fake_service_options(service);
  options.timeouts.read_timeout = std::chrono::seconds(60);
  auto client = api_client::session::new_session_client(runtime.blocking_executor(), api_client::testing::test_device(),
                                                        session, {}, options);
  if (!client) return;

  // Runs before the peak is reset, so memory it needs only for a moment is not counted. Its
  // patches and size are what the body source is built from.
  auto probe = app::upload::probe_upload_video(video);
  if (!probe) {
    std::cerr << "probe failed\n";
    return;
  }
  // Resetting first makes the peak start from the current RSS. With 40,960 KiB before and a peak
  // of 51,200 KiB, the growth printed is 10.0 MiB.
  reset_peak();
  const long rss_before = status_kib("VmRSS:");
  std::uint64_t reported = 0;
  // The callback writes to a local by reference, so reported must outlive the source. It keeps the
  // last value passed, which is printed as the last progress.
  auto source = std::make_shared<app::upload::UploadBodySource>(video, probe->patches, probe->size,
                                                                [&reported](std::uint64_t n) { reported = n; });
  auto request = api_client::new_api_request(*client, "POST", "/api/v1/media/profile");
  api_client::set_video_body(request, source);
  const auto t0 = Clock::now();
  auto answer = runtime.block_on(rt::boxed(api_client::send_request(std::move(request))));
  const double ours = seconds_since(t0);
  // Read before curl runs: curl is another process, but the server receiving its upload is in this
  // one and could raise the peak.
  const long peak = status_kib("VmHWM:");
  if (!answer || !*answer) {
    std::cerr << "upload failed\n";
    return;
  }
  // The response body goes to /dev/null, so the total time is all that reaches standard output and
  // can be parsed as a number. -T would send a PUT by itself, so -X POST is needed to hit the
  // route.
  const std::string curl = run("curl -s --cacert '" + ca.string() + "' -X POST -T '" + video.string() +
                               "' -o /dev/null "
                               "-w '%{time_total}' -H 'content-type: video/mp4' '" +
                               service.base_url() + "/api/v1/media/profile'");
  const double theirs = std::stod(curl.empty() ? "0" : curl);
  const double mib = double(size) / (1 << 20);
  // The ratio is curl's time over ours, which equals our throughput over curl's. At 2.0 s against
  // 1.6 s that is 512 and 640 MiB/s, ratio 0.80. A curl time of 0 prints zeros instead of dividing
  // by it.
  std::printf(
      "upload 1 GiB: %.0f MiB/s (curl -T: %.0f MiB/s, ratio %.2f); peak RSS growth %.1f MiB; "
      "last progress %llu\n",
      mib / ours, theirs > 0 ? mib / theirs : 0.0, theirs > 0 ? theirs / ours : 0.0, double(peak - rss_before) / 1024.0,
      static_cast<unsigned long long>(reported));
  fs::remove(video);
  runtime.shutdown();
}

void bench_staging(const fs::path& work) {
  const std::size_t chunk = 4 << 20;
  // A whole multiple of chunk: 50 passes of 4 MiB make exactly the 200 MiB that the rates below
  // assume.
  const std::size_t total = 200u << 20;
  std::string raw(chunk, '\0');
  // The cast keeps the low byte: 7, 138, then 269 - 256 = 13. As 131 is odd, each run of 256 bytes
  // holds every byte value once.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>(i * 131 + 7);
  const std::string text = codec::text::base64_encode(raw);
  const fs::path dir = work / "staged";
  auto id = app::upload::create_staged_file(dir);
  const auto t0 = Clock::now();
  // The same encoded text is decoded afresh on each pass and appended to the one staged file, so
  // the time covers decoding and writing but not the encoding above.
  for (std::size_t done = 0; done < total; done += chunk) {
    auto bytes = app::upload::decode_chunk(text);
    if (!bytes || !app::upload::append_staged_file(dir, *id, *bytes)) {
      std::cerr << "staging failed\n";
      return;
    }
  }
  const double ours = seconds_since(t0);
  {
    // The inner scope closes the stream, so all of the text is flushed to the file before the
    // clock starts and base64 reads it.
    std::ofstream b64(work / "chunks.b64");
    for (std::size_t done = 0; done < total; done += chunk) b64 << text;
  }
  const auto t1 = Clock::now();
  // The time includes starting the shell and base64. The output goes to a file, so both sides pay
  // for writing the decoded bytes.
  std::system(("base64 -d '" + (work / "chunks.b64").string() + "' > '" + (work / "decoded").string() + "'").c_str());
  const double theirs = seconds_since(t1);
  std::printf("stage 200 MiB in 4 MiB base64 chunks: %.0f MiB/s (base64 -d: %.0f MiB/s, ratio %.2f)\n", 200 / ours,
              200 / theirs, theirs / ours);
  fs::remove_all(dir);
  fs::remove(work / "chunks.b64");
  fs::remove(work / "decoded");
}

}  // namespace

int main(int argc, char** argv) {
  // The whole work folder is deleted at the end, also one named on the command line, so it must
  // hold nothing worth keeping. That also clears files left behind when a benchmark returns early.
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "qarvo-upload-bench";
  fs::create_directories(work);
  bench_staging(work);
  bench_upload(work);
  fs::remove_all(work);
  return 0;
}
