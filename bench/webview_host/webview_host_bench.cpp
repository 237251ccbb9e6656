// Web view host figures on headless Chromium, side by side with bare Chromium driven
// over the same DevTools pipe, each side waiting on the browser's events (no polling):
//   cold start: engine launch to the load event of an app page served through the
//               private scheme, against bare Chromium navigated to the same page in a file;
//   command round trip: window.__QARVO_SHELL__.invoke of an echo command, beside a raw
//               binding echo (a page binding answered at once with one evaluate) in a bare
//               browser on the same page, and beside a fetch to the ipc scheme (the Fetch
//               interception path), all in the same run;
//   bytes: a 2 MiB raw answer through invoke and a 20 MB body sent with invoke, beside the
//          page fetching the same 2 MiB from nginx on loopback and posting the same 20 MB
//          to it; and 2 MiB bodies fetched from a private scheme.
// Every figure is the median of `runs` runs (default 5) with its spread (slowest minus
// fastest run). The "ratio:" lines are what scripts/run-benches gathers into its table.
// Usage: webview_host_bench [runs]

#include "bench/lib/spread.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "webview_host/chromium.hpp"
#include "webview_host/detail/browser_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace qarvo;
using Clock = std::chrono::steady_clock;
using webview_host::detail::BrowserProcess;
using webview_host::detail::Json;

namespace {

const std::string kPage =
    "<!doctype html><title>Bench</title><style>body{font:16px sans-serif}</style>"
    "<h1>Qarvo</h1><p>A small page for start-up timing.</p>";
const char* kChromium = "/usr/lib/chromium/chromium";
constexpr int kCalls = 1000;

// The page-side timing loop shared by every round-trip figure: `call` is an expression
// of `i` that returns a promise.
std::string timing_loop(const std::string& call) {
  return "(async () => { for (let i = 0; i < 50; i++) await " + call + "; const t = []; for (let i = 0; i < " +
         std::to_string(kCalls) + "; i++) { const s = performance.now(); await " + call +
         "; t.push(performance.now() - s); } t.sort((a, b) => a - b);"
         " return {median: t[t.length >> 1], p99: t[Math.floor(t.length * 0.99)]}; })()";
}

using bench::Spread;
using bench::summarise;

std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qarvo-wvbench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

// ---------------------------------------------------------------- nginx on loopback

// Debian's nginx on 127.0.0.1 serving the same 2 MiB, and taking bodies of any size,
// to any origin: the reference for bytes between a page and a local HTTP server.
class Nginx {
 public:
  Nginx(const std::filesystem::path& dir, const shell::Bytes& blob) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "htdocs");
    std::filesystem::create_directories(dir_ / "tmp");
    std::ofstream(dir_ / "htdocs" / "blob", std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
    std::ofstream(dir_ / "htdocs" / "ok") << "ok";
    port_ = free_port();
    auto d = dir_.string();
    std::ofstream(dir_ / "nginx.conf") << "daemon off; master_process off; pid " << d << "/nginx.pid; error_log " << d
                                       << "/error.log;\n"
                                       << "events {}\nhttp {\n access_log off;\n client_body_temp_path " << d
                                       << "/tmp;\n"
                                       << " proxy_temp_path " << d << "/tmp; fastcgi_temp_path " << d
                                       << "/tmp; uwsgi_temp_path " << d << "/tmp; scgi_temp_path " << d
                                       << "/tmp;\n default_type application/octet-stream;\n"
                                       << " server {\n  listen 127.0.0.1:" << port_ << ";\n  root " << d << "/htdocs;\n"
                                       << "  keepalive_requests 100000;\n  client_max_body_size 0;\n"
                                       << "  add_header access-control-allow-origin * always;\n }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(), "-e",
              (d + "/error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
  }
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// ---------------------------------------------------------------- bare Chromium

void must(const BrowserProcess::Reply& r) {
  if (!r) {
    std::fprintf(stderr, "bare browser: %s\n", r.error().c_str());
    std::exit(1);
  }
}

// A bare browser on the pipe with one page session; events are waited for, never polled.
class Bare {
 public:
  explicit Bare(const std::filesystem::path& dir) {
    webview_host::detail::LaunchSpec spec;
    spec.executable = kChromium;
    spec.args = {"--remote-debugging-pipe", "--user-data-dir=" + (dir / "profile").string(), "--no-first-run",
                 "--headless=new", "about:blank"};
    if (::geteuid() == 0) spec.args.insert(spec.args.begin(), "--no-sandbox");
    auto bp = BrowserProcess::launch(spec, [this](const Json& m) { on_event(m); }, {});
    if (!bp) {
      std::fprintf(stderr, "%s\n", bp.error().c_str());
      std::exit(1);
    }
    browser_ = *bp;
    // The start page exists once the browser answers about its targets, or is announced soon after.
    must(browser_->call("Target.setDiscoverTargets", {{"discover", true}}));
    std::string target;
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !page_target_.empty(); });
      target = page_target_;
    }
    auto s = browser_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    if (!s) std::exit(1);
    session_ = s->value("sessionId", "");
    must(browser_->call("Page.enable", Json::object(), session_));
    must(browser_->call("Runtime.enable", Json::object(), session_));
  }
  ~Bare() { browser_->shutdown(); }

  // Navigates and waits for the load event.
  void load(const std::string& url) {
    {
      std::lock_guard lock(mu_);
      loaded_ = false;
    }
    browser_->send("Page.navigate", {{"url", url}}, session_);
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return loaded_; });
  }

  // A binding whose calls are answered at once, on the pipe's event thread, by one
  // evaluate in the calling document that resolves the page's promise.
  void install_echo() {
    must(browser_->call("Runtime.addBinding", {{"name", "__echo"}}, session_));
    evaluate(
        "window.__pending = new Map(); window.__next = 1; window.__answer = (id, v) => {"
        " const f = __pending.get(id); __pending.delete(id); f(v); };"
        " window.echo = (v) => new Promise(r => { const id = __next++; __pending.set(id, r);"
        " __echo(id + '\\n' + JSON.stringify(v)); }); true");
  }

  Json evaluate(const std::string& expression) {
    auto r = browser_->call("Runtime.evaluate",
                            {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session_,
                            std::chrono::seconds(120));
    return r ? (*r)["result"].value("value", Json()) : Json(r.error());
  }

 private:
  void on_event(const Json& m) {
    auto method = m.value("method", "");
    const auto& params = m.contains("params") ? m["params"] : Json::object();
    if (method == "Target.targetCreated" && params["targetInfo"].value("type", "") == "page") {
      std::lock_guard lock(mu_);
      if (page_target_.empty()) page_target_ = params["targetInfo"].value("targetId", "");
      cv_.notify_all();
    } else if (method == "Page.loadEventFired") {
      std::lock_guard lock(mu_);
      loaded_ = true;
      cv_.notify_all();
    } else if (method == "Runtime.bindingCalled" && params.value("name", "") == "__echo") {
      auto payload = params.value("payload", "");
      auto nl = payload.find('\n');
      browser_->send("Runtime.evaluate",
                     {{"expression", "__answer(" + payload.substr(0, nl) + "," + payload.substr(nl + 1) + ")"},
                      {"contextId", params.value("executionContextId", 0)}},
                     m.value("sessionId", ""));
    }
  }

  std::shared_ptr<BrowserProcess> browser_;
  std::string session_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string page_target_;
  bool loaded_ = false;
};

// Launch to the load event of the same page read from a file.
double bare_start(const std::filesystem::path& page) {
  auto dir = temp_dir();
  auto t0 = Clock::now();
  double ms = 0;
  {
    Bare bare(dir);
    bare.load("file://" + page.string());
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ms;
}

// ---------------------------------------------------------------- ours

class Ours {
 public:
  // `loopback_commands` off: the ipc scheme's bytes over the DevTools pipe, as before.
  explicit Ours(bool loopback_commands = true) : dir_(temp_dir()), big_(2 << 20) {
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<std::uint8_t>(i * 13);
    auto t0 = Clock::now();
    webview_host::ChromiumOptions opts;
    opts.headless = true;
    opts.user_data_dir = dir_ / "profile";
    opts.loopback_commands = loopback_commands;
    opts.page_load = [this](const std::string&, webview_host::PageLoadEvent e, const std::string& url) {
      if (e != webview_host::PageLoadEvent::finished || url.find("app.localhost") == std::string::npos) return;
      std::lock_guard lock(mu_);
      if (!loaded_) t_load_ = Clock::now();
      loaded_ = true;
      cv_.notify_all();
    };
    auto engine = webview_host::make_chromium_engine(opts);
    if (!engine) {
      std::fprintf(stderr, "%s\n", engine.error().c_str());
      std::exit(1);
    }
    engine_ = std::move(*engine);
    shell::AppBuilder b;
    b.register_async_scheme("app", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
      r.respond(shell::SchemeResponse{200, {{"content-type", "text/html"}}, shell::Bytes(kPage.begin(), kPage.end())});
    });
    b.register_async_scheme("blob", [this](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
      r.respond(shell::SchemeResponse{
          200, {{"content-type", "application/octet-stream"}, {"access-control-allow-origin", "*"}}, big_});
    });
    b.invoke_handler([this](shell::Invoke& inv) {
      if (inv.command == "blob") {
        inv.responder.resolve_raw(big_);
      } else if (inv.command == "sink") {
        inv.responder.resolve(inv.payload.bytes() ? inv.payload.bytes()->size() : 0);
      } else {
        inv.responder.resolve(inv.payload.json() ? *inv.payload.json() : shell::Json());
      }
      return true;
    });
    b.window(shell::WindowConfig{"main", "index.html", "Bench", 800, 600});
    app_ = b.build(runtime_, engine_);
    loop_ = std::thread([this] { app_->run(); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return loaded_; });
    start_ms_ = std::chrono::duration<double, std::milli>(t_load_ - t0).count();
  }
  ~Ours() {
    app_->exit(0);
    loop_.join();
    app_.reset();
    engine_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  double start_ms() const { return start_ms_; }
  const shell::Bytes& big() const { return big_; }
  Json evaluate(const std::string& expression) {
    std::shared_ptr<webview_host::ChromiumPage> page;
    while (!(page = engine_->page("main"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = page->evaluate(expression, std::chrono::seconds(120));
    return r ? *r : Json(r.error());
  }

 private:
  std::filesystem::path dir_;
  shell::Bytes big_;
  rt::Runtime runtime_{rt::RuntimeOptions{2, 2}};
  std::shared_ptr<webview_host::ChromiumEngine> engine_;
  std::unique_ptr<shell::App> app_;
  std::thread loop_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool loaded_ = false;
  Clock::time_point t_load_;
  double start_ms_ = 0;
};

double number(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_number() ? j[key].get<double>() : -1;
}

void ratio_line(const char* what, double ours, double reference, const char* goal) {
  std::printf("ratio: %s|%.3f|%.3f|%.2f|%s\n", what, ours, reference, reference > 0 ? ours / reference : 0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  if (::access(kChromium, X_OK) != 0) {
    std::printf("webview_host_bench: chromium is not installed, skipped\n");
    return 0;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto page_dir = temp_dir();
  auto page_file = page_dir / "index.html";
  std::ofstream(page_file) << kPage;

  std::vector<double> ours_start, bare_start_ms;
  for (int i = 0; i < runs; ++i) {
    ours_start.push_back(Ours().start_ms());
    bare_start_ms.push_back(bare_start(page_file));
  }

  // Round trips: our page and a bare browser's, alive together, measured in turns.
  std::vector<double> inv_med, inv_p99, raw_med, raw_p99, fetch_med, fetch_p99, blob_ms, mbps;
  std::vector<double> answer_mbps, nginx_get_mbps, body_mbps, nginx_post_mbps, piped_answer_mbps, piped_body_mbps;
  std::error_code ec;
  {
    Ours ours;
    auto nginx_dir = temp_dir();
    Nginx nginx(nginx_dir, ours.big());
    if (!nginx.running()) std::fprintf(stderr, "nginx did not start: the byte references are missing\n");
    // MB/s of `rounds` calls of `call` (an expression of `i` whose promise settles to a
    // byte count), after two to warm up; -1 when a count is wrong.
    Ours piped(false);
    auto throughput = [](Ours& app, const std::string& call, int rounds, double bytes) {
      auto r = app.evaluate(
          "(async () => { const big = new Uint8Array(20000000).map((_, i) => i * 7);"
          " for (let i = 0; i < 2; i++) await " +
          call + "; const s = performance.now(); for (let i = 0; i < " + std::to_string(rounds) + "; i++) if ((await " +
          call + ") !== " + std::to_string(static_cast<long long>(bytes)) + ") return -1; return " +
          std::to_string(rounds) + " * " + std::to_string(static_cast<long long>(bytes)) +
          " / 1e6 / ((performance.now() - s) / 1000); })()");
      return r.is_number() ? r.get<double>() : -1;
    };
    // nginx's answer carries validators, so without no-store every fetch after the first was
    // the browser's own cache answering, not nginx.
    const std::string get_nginx =
        "fetch('" + nginx.url("/blob") + "', {cache: 'no-store'}).then(r => r.arrayBuffer()).then(b => b.byteLength)";
    const std::string post_nginx =
        "fetch('" + nginx.url("/ok") + "', {method: 'POST', body: big}).then(r => r.text()).then(() => big.length)";
    auto bare_dir = temp_dir();
    Bare bare(bare_dir);
    bare.load("file://" + page_file.string());
    bare.install_echo();
    for (int i = 0; i < runs; ++i) {
      auto inv = ours.evaluate(timing_loop("window.__QARVO_SHELL__.invoke('echo', {i})"));
      auto raw = bare.evaluate(timing_loop("window.echo({i})"));
      auto fetched =
          ours.evaluate(timing_loop("fetch('http://ipc.localhost/echo', {method: 'POST', body: JSON.stringify({i}),"
                                    " headers: {'content-type': 'text/plain;charset=UTF-8'}}).then(r => r.json())"));
      inv_med.push_back(number(inv, "median"));
      inv_p99.push_back(number(inv, "p99"));
      raw_med.push_back(number(raw, "median"));
      raw_p99.push_back(number(raw, "p99"));
      fetch_med.push_back(number(fetched, "median"));
      fetch_p99.push_back(number(fetched, "p99"));
      auto blob = ours.evaluate(
          "(async () => { const s = performance.now(); let n = 0; for (let i = 0; i < 10; i++)"
          " n += (await window.__QARVO_SHELL__.invoke('blob')).byteLength;"
          " return n === 10 * 2097152 ? (performance.now() - s) / 10 : -1; })()");
      blob_ms.push_back(blob.is_number() ? blob.get<double>() : -1);
      auto fetch = ours.evaluate(
          "(async () => { let bytes = 0; const s = performance.now(); for (let i = 0; i < 20; i++) {"
          " const b = await (await fetch('http://blob.localhost/x' + i)).arrayBuffer(); bytes += b.byteLength; }"
          " return bytes / 1e6 / ((performance.now() - s) / 1000); })()");
      mbps.push_back(fetch.is_number() ? fetch.get<double>() : -1);
      const std::string get_answer = "window.__QARVO_SHELL__.invoke('blob').then(b => b.byteLength)";
      const std::string send_body = "window.__QARVO_SHELL__.invoke('sink', big)";
      answer_mbps.push_back(throughput(ours, get_answer, 10, 2 << 20));
      piped_answer_mbps.push_back(throughput(piped, get_answer, 10, 2 << 20));
      nginx_get_mbps.push_back(throughput(ours, get_nginx, 10, 2 << 20));
      body_mbps.push_back(throughput(ours, send_body, 3, 20'000'000));
      piped_body_mbps.push_back(throughput(piped, send_body, 3, 20'000'000));
      nginx_post_mbps.push_back(throughput(ours, post_nginx, 3, 20'000'000));
    }
    std::filesystem::remove_all(nginx_dir, ec);
    std::filesystem::remove_all(bare_dir, ec);
  }
  std::filesystem::remove_all(page_dir, ec);

  auto row = [](const char* what, Spread ours, Spread ref, const char* unit) {
    std::printf("%-46s %9.3f ±%-7.3f %9.3f ±%-7.3f %7.2f  %s\n", what, ours.median, ours.spread, ref.median, ref.spread,
                ref.median > 0 ? ours.median / ref.median : 0, unit);
  };
  std::printf("%-46s %18s %18s %7s\n", "web view host (headless Chromium), median ±spread", "qarvo", "reference",
              "ratio");
  row("cold start to load event (vs bare Chromium)", summarise(ours_start), summarise(bare_start_ms), "ms");
  row("invoke round trip, median (vs raw binding echo)", summarise(inv_med), summarise(raw_med), "ms");
  row("invoke round trip, p99 (vs raw binding echo)", summarise(inv_p99), summarise(raw_p99), "ms");
  row("ipc scheme fetch, median (vs raw binding echo)", summarise(fetch_med), summarise(raw_med), "ms");
  row("ipc scheme fetch, p99 (vs raw binding echo)", summarise(fetch_p99), summarise(raw_p99), "ms");
  std::printf("%-46s %9.3f ±%-7.3f\n", "2 MiB raw answer through invoke (ms)", summarise(blob_ms).median,
              summarise(blob_ms).spread);
  std::printf("%-46s %9.1f ±%-7.1f\n", "scheme throughput, 2 MiB bodies (MB/s)", summarise(mbps).median,
              summarise(mbps).spread);
  row("2 MiB answer through invoke (vs nginx GET)", summarise(answer_mbps), summarise(nginx_get_mbps), "MB/s");
  row("20 MB body through invoke (vs nginx POST)", summarise(body_mbps), summarise(nginx_post_mbps), "MB/s");
  row("2 MiB answer, DevTools pipe (vs nginx GET)", summarise(piped_answer_mbps), summarise(nginx_get_mbps), "MB/s");
  row("20 MB body, DevTools pipe (vs nginx POST)", summarise(piped_body_mbps), summarise(nginx_post_mbps), "MB/s");
  ratio_line("2 MiB answer through invoke vs nginx on loopback (MB/s)", summarise(answer_mbps).median,
             summarise(nginx_get_mbps).median, ">= 0.8");
  ratio_line("20 MB request body through invoke vs nginx on loopback (MB/s)", summarise(body_mbps).median,
             summarise(nginx_post_mbps).median, ">= 0.8");
  ratio_line("web view cold start vs bare Chromium", summarise(ours_start).median, summarise(bare_start_ms).median,
             "-");
  ratio_line("invoke round trip median vs raw binding echo", summarise(inv_med).median, summarise(raw_med).median,
             "<= 1.5");
  ratio_line("invoke round trip p99 vs raw binding echo", summarise(inv_p99).median, summarise(raw_p99).median,
             "<= 2.0");
  return 0;
}
