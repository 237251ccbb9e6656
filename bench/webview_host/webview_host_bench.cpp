// Web view host figures on headless Chromium, side by side with bare Chromium:
//   cold start: engine launch to the load event of an app page served through the
//               private scheme, against bare Chromium loading the same page from a file;
//   command round trip: median and p90 of window.__QARVO_SHELL__.invoke (1000 calls);
//   scheme throughput: 2 MiB bodies fetched one after another.
// Usage: webview_host_bench [runs]

#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "webview_host/chromium.hpp"
#include "webview_host/detail/browser_process.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace qarvo;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kPage =
    "<!doctype html><title>Bench</title><style>body{font:16px sans-serif}</style>"
    "<h1>Qarvo</h1><p>A small page for start-up timing.</p>";
const char* kChromium = "/usr/lib/chromium/chromium";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::filesystem::path temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qarvo-wvbench-XXXXXX").string();
  return ::mkdtemp(tmpl.data());
}

struct Run {
  double start_ms = 0;
  shell::Json figures;
};

// One app on the engine; measures start-up and, when asked, the page-side figures.
Run run_app(bool measure_page) {
  auto dir = temp_dir();
  std::mutex mu;
  std::condition_variable cv;
  bool loaded = false;
  auto t0 = Clock::now();
  Clock::time_point t_load;
  webview_host::ChromiumOptions opts;
  opts.headless = true;
  opts.user_data_dir = dir / "profile";
  opts.page_load = [&](const std::string&, webview_host::PageLoadEvent e, const std::string& url) {
    if (e != webview_host::PageLoadEvent::finished || url.find("app.localhost") == std::string::npos) return;
    std::lock_guard lock(mu);
    if (!loaded) t_load = Clock::now();
    loaded = true;
    cv.notify_all();
  };
  auto engine = webview_host::make_chromium_engine(opts);
  if (!engine) {
    std::fprintf(stderr, "%s\n", engine.error().c_str());
    std::exit(1);
  }
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  shell::Bytes big(2 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 13);
  shell::AppBuilder b;
  b.register_async_scheme("app", [](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
    r.respond(shell::SchemeResponse{200, {{"content-type", "text/html"}}, shell::Bytes(kPage.begin(), kPage.end())});
  });
  b.register_async_scheme("blob", [&big](shell::App&, shell::SchemeRequest, shell::SchemeResponder r) {
    r.respond(shell::SchemeResponse{
        200, {{"content-type", "application/octet-stream"}, {"access-control-allow-origin", "*"}}, big});
  });
  b.invoke_handler([](shell::Invoke& inv) {
    inv.responder.resolve(inv.payload.json() ? *inv.payload.json() : shell::Json());
    return true;
  });
  b.window(shell::WindowConfig{"main", "index.html", "Bench", 800, 600});
  auto app = b.build(runtime, *engine);
  std::thread loop([&] { app->run(); });
  Run run;
  {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return loaded; });
    run.start_ms = std::chrono::duration<double, std::milli>(t_load - t0).count();
  }
  if (measure_page) {
    std::shared_ptr<webview_host::ChromiumPage> page;
    while (!(page = (*engine)->page("main"))) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto ipc = page->evaluate(
        "(async () => { const t = []; for (let i = 0; i < 1000; i++) { const s = performance.now();"
        " await window.__QARVO_SHELL__.invoke('echo', {i}); t.push(performance.now() - s); }"
        " t.sort((a, b) => a - b); return {median: t[500], p90: t[900], p99: t[990]}; })()",
        std::chrono::seconds(120));
    auto fetch = page->evaluate(
        "(async () => { let bytes = 0; const s = performance.now(); for (let i = 0; i < 20; i++) {"
        " const b = await (await fetch('http://blob.localhost/x' + i)).arrayBuffer(); bytes += b.byteLength; }"
        " return bytes / 1e6 / ((performance.now() - s) / 1000); })()",
        std::chrono::seconds(120));
    run.figures = {{"ipc", ipc ? *ipc : shell::Json(ipc.error())},
                   {"mbps", fetch ? *fetch : shell::Json(fetch.error())}};
  }
  app->exit(0);
  loop.join();
  app.reset();
  engine->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return run;
}

// Bare Chromium over the same pipe, loading the page from a file; start to readyState complete.
double run_bare() {
  using webview_host::detail::BrowserProcess;
  auto dir = temp_dir();
  auto page = dir / "index.html";
  std::ofstream(page) << kPage;
  auto t0 = Clock::now();
  webview_host::detail::LaunchSpec spec;
  spec.executable = kChromium;
  spec.args = {"--remote-debugging-pipe", "--user-data-dir=" + (dir / "profile").string(), "--no-first-run",
               "--headless=new", "file://" + page.string()};
  if (::geteuid() == 0) spec.args.insert(spec.args.begin(), "--no-sandbox");
  auto bp = BrowserProcess::launch(spec, {}, {});
  if (!bp) std::exit(1);
  double ms = 0;
  for (;;) {
    auto targets = (*bp)->call("Target.getTargets", shell::Json::object());
    std::string id;
    if (targets)
      for (const auto& t : (*targets)["targetInfos"])
        if (t.value("type", "") == "page") id = t.value("targetId", "");
    if (id.empty()) continue;
    auto s = (*bp)->call("Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
    if (!s) continue;
    auto session = s->value("sessionId", "");
    for (;;) {
      auto r = (*bp)->call("Runtime.evaluate",
                           {{"expression", "location.protocol === 'file:' && document.readyState === 'complete'"},
                            {"returnByValue", true}},
                           session);
      if (r && (*r)["result"].value("value", false)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    break;
  }
  (*bp)->shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (::access(kChromium, X_OK) != 0) {
    std::printf("webview_host_bench: chromium is not installed, skipped\n");
    return 0;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> ours, bare;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(run_app(false).start_ms);
    bare.push_back(run_bare());
  }
  auto page = run_app(true);
  double o = median(ours), b = median(bare);
  std::printf("%-44s %12s %12s %8s\n", "web view host (headless Chromium)", "qarvo", "bare", "ratio");
  std::printf("%-44s %10.0f ms %10.0f ms %8.2f\n", "cold start to load event (median)", o, b, b > 0 ? o / b : 0);
  std::printf("%-44s %s\n", "command round trip, 1000 calls (ms)", page.figures["ipc"].dump().c_str());
  std::printf("%-44s %s\n", "scheme throughput, 2 MiB bodies (MB/s)", page.figures["mbps"].dump().c_str());
  return 0;
}
