// Media through the proxy as the page meets it, beside nginx serving the same files on
// loopback to the same headless Chromium page:
//   images: 500 images of 50 KB, already in the proxy's memory cache, fetched by the page
//           six at a time (throughput), then shown by <img> six at a time (each image's
//           time from src to load; the p99);
//   video:  a 200 MiB file from a media folder read in 2 MiB Range windows, one after
//           the other, as the media pipeline asks for them (throughput).
// Each transport the proxy has is measured: the Fetch interception path (bodies over the
// DevTools pipe) and the loopback listener the browser reaches directly. Every figure is
// the median of `runs` runs (default 5) with its spread (slowest minus fastest run);
// nginx and the proxy take turns within a run. The "ratio:" lines are what
// scripts/run-benches gathers into its table.
// Usage: media_proxy_bench [runs]

#include "bench/lib/spread.hpp"
#include "codec/text.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "src/features/media_proxy/listener.hpp"
#include "src/features/media_proxy/proxy.hpp"
#include "tests/media_proxy/fake_upstream.hpp"
#include "tests/support/loopback.hpp"
#include "webview_host/chromium.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/crc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

using namespace qarvo;
namespace fs = std::filesystem;
namespace mp = app::media_proxy;
using shell::Json;

namespace {

constexpr int kImages = 500;
constexpr std::size_t kImageSide = 128;  // RGB noise, stored uncompressed: about 50 KB
constexpr std::uint64_t kVideoBytes = 200ull << 20;
constexpr std::uint64_t kWindow = 2ull << 20;
const std::string kVideoName = "0123456789abcdef0123456789abcdef";

using bench::Spread;
using bench::summarise;

void put_u32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void png_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  boost::crc_32_type crc;
  crc.process_bytes(typed.data(), typed.size());
  put_u32(out, crc.checksum());
}

// A valid PNG of random pixels whose image data is deflate's stored blocks, so its size
// is known without a compressor.
std::string noise_png(std::mt19937_64& rng) {
  std::string raw;
  for (std::size_t y = 0; y < kImageSide; ++y) {
    raw.push_back(0);
    for (std::size_t x = 0; x < kImageSide * 3; ++x) raw.push_back(static_cast<char>(rng() & 0xFF));
  }
  std::string z = {'\x78', '\x01'};
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    auto n = static_cast<std::uint16_t>(std::min<std::size_t>(65535, raw.size() - at));
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put_u32(z, (b << 16) | a);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put_u32(ihdr, kImageSide);
  put_u32(ihdr, kImageSide);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", z);
  png_chunk(png, "IEND", "");
  return png;
}

bool port_open(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Debian's nginx on 127.0.0.1, HTTP/1.1 as the proxy speaks it, letting the app page
// read what it serves.
class Nginx {
 public:
  bool start(const fs::path& work) {
    const char* exe = "/usr/sbin/nginx";
    if (::access(exe, X_OK) != 0) return false;
    port_ = qarvo::testing::unused_loopback_port();
    fs::create_directories(work / "tmp");
    std::ofstream(work / "nginx.conf") << "daemon off; master_process off; pid " << (work / "nginx.pid").string()
                                       << "; error_log " << (work / "error.log").string()
                                       << ";\nevents {}\nhttp {\n  access_log off; sendfile on;\n"
                                       << "  client_body_temp_path " << (work / "tmp").string() << "; proxy_temp_path "
                                       << (work / "tmp").string() << "; fastcgi_temp_path " << (work / "tmp").string()
                                       << "; uwsgi_temp_path " << (work / "tmp").string() << "; scgi_temp_path "
                                       << (work / "tmp").string() << ";\n"
                                       << "  types { image/png png; video/mp4 mp4; }\n  keepalive_requests 100000;\n"
                                       << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
                                       << (work / "htdocs").string() << ";\n"
                                       << "    add_header access-control-allow-origin * always;\n  }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      auto conf = (work / "nginx.conf").string(), prefix = work.string(), err = (work / "error.log").string();
      ::execl(exe, exe, "-p", prefix.c_str(), "-c", conf.c_str(), "-e", err.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !port_open(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return port_open(port_);
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The page's measuring code: `urls` (images), `video` and the window count come as
// arguments; every address gets `?r=<run>` so nothing is served from the browser's cache.
const std::string kMeasure = R"JS(
async (images, video, windows, tag) => {
  const q = (u, k) => u + '?r=' + tag + '-' + k;
  const pool = async (n, work) => { let next = 0;
    await Promise.all(Array.from({length: 6}, async () => { while (next < n) await work(next++); })); };
  let bytes = 0, t0 = performance.now();
  await pool(images.length, async (i) => {
    const r = await fetch(q(images[i], 'f'), {cache: 'no-store'});
    bytes += (await r.arrayBuffer()).byteLength; });
  const imageSeconds = (performance.now() - t0) / 1000, imageBytes = bytes;
  const lat = [];
  let broken = 0;
  await pool(images.length, (i) => new Promise((done) => {
    const img = new Image(), s = performance.now();
    img.onload = () => { lat.push(performance.now() - s); done(); };
    img.onerror = () => { broken++; done(); };
    img.src = q(images[i], 'i'); }));
  lat.sort((a, b) => a - b);
  bytes = 0; t0 = performance.now();
  for (let w = 0; w < windows; w++) {
    const from = w * 2097152, to = from + 2097151;
    const r = await fetch(q(video, 'v'), {cache: 'no-store', headers: {range: 'bytes=' + from + '-' + to}});
    if (r.status !== 206) throw new Error('window ' + w + ': ' + r.status);
    bytes += (await r.arrayBuffer()).byteLength;
  }
  return {imageMBs: imageBytes / 1e6 / imageSeconds, p99: lat[Math.floor(lat.length * 0.99)], broken,
          videoMBs: bytes / 1e6 / ((performance.now() - t0) / 1000), videoBytes: bytes};
}
)JS";

struct Figures {
  std::vector<double> image_mbs, p99, video_mbs;
};

void print_figures(const char* who, const Figures& f) {
  auto i = summarise(f.image_mbs), p = summarise(f.p99), v = summarise(f.video_mbs);
  std::printf("%-34s images %8.1f MB/s (±%.1f)  p99 %7.2f ms (±%.2f)  video %8.1f MB/s (±%.1f)\n", who, i.median,
              i.spread, p.median, p.spread, v.median, v.spread);
}

void ratio(const std::string& what, double ours, double reference, const char* goal) {
  std::printf("ratio: %s|%.3f|%.3f|%.2f|%s\n", what.c_str(), ours, reference, reference > 0 ? ours / reference : 0,
              goal);
}

// The files, nginx's copies of them, and the proxy with its images cached.
struct Fixture {
  fs::path work;
  std::vector<std::string> remote;  // the images' upstream addresses
  std::shared_ptr<testing::FakeUpstream> upstream;
  std::shared_ptr<mp::MediaProxy> proxy;
  Nginx nginx;

  bool make(rt::Runtime& runtime) {
    char tmpl[] = "/tmp/qarvo-media-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    work = tmpl;
    fs::create_directories(work / "htdocs" / "img");
    fs::create_directories(work / "data" / "media-p1");
    upstream = std::make_shared<testing::FakeUpstream>(rt::system_clock());
    std::mt19937_64 rng(21);
    for (int i = 0; i < kImages; ++i) {
      auto png = noise_png(rng);
      std::ofstream(work / "htdocs" / "img" / (std::to_string(i) + ".png"), std::ios::binary) << png;
      remote.push_back("https://media.example/img/" + std::to_string(i) + ".png");
      upstream->script(remote.back(), testing::Scripted{.body = std::move(png)});
    }
    {
      std::ofstream out(work / "data" / "media-p1" / kVideoName, std::ios::binary);
      std::vector<std::uint64_t> block(1 << 17);
      for (std::uint64_t done = 0; done < kVideoBytes; done += block.size() * 8) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
      }
    }
    fs::create_hard_link(work / "data" / "media-p1" / kVideoName, work / "htdocs" / "video.mp4");
    if (!nginx.start(work)) return false;
    mp::MediaProxyOptions o;
    o.clients = [u = upstream]() -> std::shared_ptr<mp::MediaClient> { return u; };
    o.app_data = [d = work / "data"]() -> codec::Result<fs::path> { return d; };
    proxy = std::make_shared<mp::MediaProxy>(std::move(o));
    for (const auto& url : remote) {
      shell::SchemeRequest warm{"GET", "tzmedia://localhost" + testing::image_path(url), {}, {}, "main"};
      auto a = runtime.block_on(
          mp::serve_media_request(proxy, {runtime.executor(), runtime.blocking_executor()}, std::move(warm)));
      if (a.status != 200) return false;
    }
    return true;
  }
  ~Fixture() {
    std::error_code ec;
    if (!work.empty()) fs::remove_all(work, ec);
  }
};

// The bench page reads the proxy's answers from another origin; the proxy itself never
// needs to let it, so only the bench adds the header.
rt::Task<mp::MediaAnswer> readable_answer(std::shared_ptr<mp::MediaProxy> proxy, mp::MediaEnv env,
                                          shell::SchemeRequest request) {
  auto a = co_await mp::serve_media(std::move(proxy), std::move(env), std::move(request));
  a.headers.emplace_back("access-control-allow-origin", "*");
  co_return a;
}

// The scheme takes the body joined into one vector, as the app's scheme handler gives it.
rt::Task<void> answer_over_scheme(std::shared_ptr<mp::MediaProxy> proxy, mp::MediaEnv env, shell::SchemeRequest request,
                                  shell::SchemeResponder responder) {
  responder.respond(mp::joined(co_await readable_answer(std::move(proxy), std::move(env), std::move(request))));
}

// One browser with an app page, the proxy on the tzmedia scheme, through `listener` when
// one is given.
class Browser {
 public:
  Browser(const fs::path& dir, std::shared_ptr<mp::MediaProxy> proxy, rt::Runtime& runtime,
          const mp::MediaListener* listener) {
    webview_host::ChromiumOptions opts;
    opts.headless = true;
    opts.user_data_dir = dir / "profile";
    // nginx's side of the comparison is a loopback address the app page would not be
    // allowed to reach otherwise.
    opts.extra_args.push_back("--disable-features=LocalNetworkAccessChecks");
    if (listener) opts.loopback_schemes.push_back(listener->browser_side());
    auto made = webview_host::make_chromium_engine(opts);
    if (!made) {
      error = made.error();
      return;
    }
    engine_ = *made;
    shell::AppBuilder builder;
    builder.register_async_scheme("app", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
      std::string page = "<!doctype html><title>bench</title>";
      r.respond(shell::SchemeResponse{200, {{"content-type", "text/html"}}, shell::Bytes(page.begin(), page.end())});
    });
    builder.register_async_scheme(
        "tzmedia", [proxy](shell::App& app, shell::SchemeRequest req, shell::SchemeResponder r) {
          mp::MediaEnv env{app.runtime().executor(), app.runtime().blocking_executor()};
          rt::spawn(env.executor, answer_over_scheme(proxy, env, std::move(req), std::move(r)));
        });
    builder.window(shell::WindowConfig{"main", "index.html", "Bench", 800, 600});
    app_ = builder.build(runtime, engine_);
    loop_ = std::thread([this] { app_->run(); });
    for (int i = 0; i < 600 && !page_; ++i) {
      page_ = engine_->page("main");
      if (!page_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int i = 0; i < 600 && page_; ++i) {
      auto v =
          page_->evaluate("location.href.startsWith('http://app.localhost') && document.readyState === 'complete'");
      if (v && v->is_boolean() && v->get<bool>()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "the page never loaded";
  }
  ~Browser() {
    if (app_) app_->exit(0);
    if (loop_.joinable()) loop_.join();
    app_.reset();
    engine_.reset();
  }

  codec::Result<Json> measure(const Json& images, const std::string& video, int windows, const std::string& tag) {
    auto call = "(" + kMeasure + ")(" + images.dump() + ", " + Json(video).dump() + ", " + std::to_string(windows) +
                ", " + Json(tag).dump() + ")";
    return page_->evaluate(call, std::chrono::minutes(5));
  }

  std::string error;

 private:
  std::shared_ptr<webview_host::ChromiumEngine> engine_;
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<webview_host::ChromiumPage> page_;
  std::thread loop_;
};

bool add_run(Figures& f, const codec::Result<Json>& r, const char* who) {
  if (!r || !r->is_object() || r->value("broken", 1) != 0 ||
      r->value("videoBytes", 0.0) != static_cast<double>(kVideoBytes)) {
    std::fprintf(stderr, "%s: %s\n", who, r ? r->dump().c_str() : r.error().c_str());
    return false;
  }
  f.image_mbs.push_back((*r)["imageMBs"].get<double>());
  f.p99.push_back((*r)["p99"].get<double>());
  f.video_mbs.push_back((*r)["videoMBs"].get<double>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
    std::printf("media proxy bench: chromium is not installed, skipped\n");
    return 0;
  }
  rt::Runtime runtime{rt::RuntimeOptions{4, 4}};
  int status = 0;
  {
    Fixture fx;
    if (!fx.make(runtime)) {
      std::fprintf(stderr, "media proxy bench: could not prepare the files, nginx or the proxy\n");
      return 1;
    }
    const auto local = "/m" + qarvo::codec::text::base64url_encode("media-p1/" + kVideoName + "|video/mp4");
    Json ours = Json::array(), theirs = Json::array();
    for (int i = 0; i < kImages; ++i) {
      ours.push_back("http://tzmedia.localhost" + testing::image_path(fx.remote[static_cast<std::size_t>(i)]));
      theirs.push_back(fx.nginx.base() + "/img/" + std::to_string(i) + ".png");
    }
    const int windows = static_cast<int>(kVideoBytes / kWindow);
    mp::MediaEnv env{runtime.executor(), runtime.blocking_executor()};
    auto listener = mp::MediaListener::start(
        [proxy = fx.proxy, env](shell::SchemeRequest r) { return readable_answer(proxy, env, std::move(r)); },
        runtime.executor());
    if (!listener) {
      std::fprintf(stderr, "media proxy bench: %s\n", listener.error().c_str());
      return 1;
    }
    struct Design {
      const char* name;
      const mp::MediaListener* listener;
    };
    const Design designs[] = {{"fetch interception", nullptr}, {"loopback listener", listener->get()}};
    for (const auto& d : designs) {
      Figures ng, px;
      Browser browser(fx.work / (std::string("browser-") + (d.listener ? "l" : "f")), fx.proxy, runtime, d.listener);
      if (!browser.error.empty()) {
        std::fprintf(stderr, "media proxy bench (%s): %s\n", d.name, browser.error.c_str());
        status = 1;
        continue;
      }
      bool ok = true;
      for (int run = 0; run < runs && ok; ++run) {
        ok = add_run(ng, browser.measure(theirs, fx.nginx.base() + "/video.mp4", windows, "n" + std::to_string(run)),
                     "nginx") &&
             add_run(px, browser.measure(ours, "http://tzmedia.localhost" + local, windows, "p" + std::to_string(run)),
                     d.name);
      }
      if (!ok) {
        status = 1;
        continue;
      }
      print_figures("nginx", ng);
      print_figures((std::string("tzmedia, ") + d.name).c_str(), px);
      const std::string tag = std::string(" (") + d.name + ")";
      ratio("media proxy: cached 50 KB images, MB/s" + tag, summarise(px.image_mbs).median,
            summarise(ng.image_mbs).median, ">= 0.8");
      ratio("media proxy: image p99 latency, ms" + tag, summarise(px.p99).median, summarise(ng.p99).median, "<= 2");
      // Over the pipe every window is one base64 body inside one DevTools message, and the
      // browser's side of that caps it near 17 MB/s whatever we do; that is why the app
      // streams windows through the listener and keeps the pipe only as its fallback.
      ratio("media proxy: 200 MiB in 2 MiB windows, MB/s" + tag, summarise(px.video_mbs).median,
            summarise(ng.video_mbs).median, d.listener ? ">= 0.8" : "- (fallback)");
    }
    (*listener)->stop();
  }
  runtime.shutdown();
  return status;
}
