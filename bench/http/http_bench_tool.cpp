// Drives the HTTP client for http_bench.sh.
//   fetch <ca.pem> <url-list> <parallel>   fetch every URL, `parallel` at a time, one client
//   upload <ca.pem> <url> <file>           stream the file as a PUT body
//   sink                                   serve a discarding upload sink (fake service over TLS);
//                                          prints "<url> <ca-file>" and runs until stdin closes
// Prints seconds and bytes on one line.

#include "net/http.hpp"
#include "platform/process.hpp"
#include "tests/support/fake_service.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace qarvo;

namespace {

// An unreadable path and an empty file both come back as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// State common to all workers of one fetch. The list is filled before the first worker starts and
// only read afterwards; the counters are atomic, so workers update them without a lock.
struct Shared {
  std::vector<std::string> urls;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::size_t> failures{0};
};

rt::Task<void> worker(net::HttpClient client, std::shared_ptr<Shared> shared) {
  for (;;) {
    // Each index is handed out once, so no URL is fetched twice. With 3 URLs and 2 workers,
    // indexes 0 to 2 are fetched, and 3 and 4 tell the workers to stop.
    const std::size_t i = shared->next.fetch_add(1);
    if (i >= shared->urls.size()) co_return;
    net::Request r;
    auto url = net::Url::parse(shared->urls[i]);
    if (!url) {
      // A failure ends only this URL, and the worker goes on with the next. A URL counts at most
      // once, whether it did not parse, was not sent or broke off in its body.
      ++shared->failures;
      continue;
    }
    r.url = std::move(url).value();
    auto sent = co_await client.send(std::move(r));
    if (!sent) {
      ++shared->failures;
      continue;
    }
    net::Response answer = std::move(sent).value();
    for (;;) {
      // Three outcomes: an error counts as a failure, an empty optional marks the end of the body,
      // and anything else is data. Bytes that came before an error stay in the total.
      auto piece = co_await answer.next_chunk();
      if (!piece) {
        ++shared->failures;
        break;
      }
      if (!piece.value()) break;
      shared->bytes += piece.value()->size();
    }
  }
}

// Spawns all workers before joining the first, which is what makes them overlap. It ends with the
// slowest one, so the time main takes around it covers every transfer.
rt::Task<void> fetch_all(net::HttpClient client, std::shared_ptr<Shared> shared, unsigned parallel) {
  auto executor = co_await rt::asio::this_coro::executor;
  std::vector<rt::TaskHandle> tasks;
  for (unsigned i = 0; i < parallel; ++i) tasks.push_back(rt::spawn(executor, worker(client, shared)));
  for (auto& t : tasks) co_await t.join();
}

// Owns the open file from construction to destruction. A failed open leaves a null handle, which
// the first read reports as an error, since the constructor returns nothing.
class FileSource : public net::BodySource {
 public:
  explicit FileSource(const std::string& path) : file_(std::fopen(path.c_str(), "rb")) {}
  ~FileSource() override {
    if (file_) std::fclose(file_);
  }
  codec::Result<std::size_t, std::string> read(std::span<char> buffer) override {
    if (!file_) return codec::fail(std::string("cannot open the file"));
    // Near the end of the file the count is smaller than the buffer, and after that it is 0.
    return std::fread(buffer.data(), 1, buffer.size(), file_);
  }

 private:
  std::FILE* file_;
};

// Returns the process's exit code: 0 needs both a status of 200 and an answer body that was read
// to its end.
rt::Task<int> upload(net::HttpClient client, net::Request request) {
  auto sent = co_await client.send(std::move(request));
  if (!sent) {
    std::cerr << "upload failed: " << sent.error().text << "\n";
    co_return 1;
  }
  net::Response answer = std::move(sent).value();
  auto body = co_await answer.read_all();
  co_return answer.status() == 200 && body ? 0 : 1;
}

// The client is given an executor of the runtime, so main declares the runtime first and it is
// destroyed last.
net::HttpClient make_client(rt::Runtime& runtime, const std::string& ca_path) {
  net::ClientSettings s;
  s.extra_ca_pem = slurp(ca_path);
  s.read_timeout = std::chrono::seconds(30);
  return net::HttpClient::create(runtime.blocking_executor(), s).value();
}

}  // namespace

int main(int argc, char** argv) {
  // As the app's own main does: the figures are the client as the app runs it.
  platform::keep_freed_heap_for_reuse();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sink") {
    testing::FakeService service;
    if (!service.ok()) return 1;
    testing::RouteOptions counting;
    counting.store_body = false;
    service.route(
        "*", "/sink", [](const testing::RecordedRequest&) { return testing::Reply::text(200, "ok"); }, counting);
    // std::endl flushes, so a script reading through a pipe gets the address while this process
    // keeps running.
    std::cout << service.base_url() << "/sink " << service.ca_file() << std::endl;
    std::string line;
    // Input is ignored; the loop only keeps the service in scope until stdin closes.
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  rt::Runtime runtime;
  // Used by the upload figure, which therefore includes building the client. The fetch branch
  // starts its own clock after that step.
  const auto began = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(); };
  if (mode == "fetch" && argc == 5) {
    auto shared = std::make_shared<Shared>();
    std::istringstream list(slurp(argv[3]));
    for (std::string url; std::getline(list, url);)
      if (!url.empty()) shared->urls.push_back(url);
    auto client = make_client(runtime, argv[2]);
    const auto start = std::chrono::steady_clock::now();
    runtime.block_on(fetch_all(client, shared, static_cast<unsigned>(std::stoul(argv[4]))));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %llu failures=%zu connects=%llu\n", took, static_cast<unsigned long long>(shared->bytes.load()),
                shared->failures.load(), static_cast<unsigned long long>(client.counters().connects));
    return shared->failures.load() == 0 ? 0 : 1;
  }
  if (mode == "upload" && argc == 5) {
    auto client = make_client(runtime, argv[2]);
    // Opened at its end, so the position is the file's size. FileSource opens the file again and
    // reads from the start.
    std::ifstream probe(argv[4], std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::uint64_t>(probe.tellg());
    net::Request r;
    r.method = "PUT";
    r.url = net::Url::parse(argv[3]).value();
    r.headers = {{"content-type", "application/octet-stream"}};
    r.body = net::StreamedBody{std::make_shared<FileSource>(argv[4]), size};
    const int rc = runtime.block_on(upload(client, std::move(r)));
    // Printed for a failed upload too; the byte count is the file's size, so rc tells whether the
    // transfer worked.
    std::printf("%.3f %llu\n", seconds(), static_cast<unsigned long long>(size));
    return rc;
  }
  std::cerr << "usage: http_bench_tool fetch <ca.pem> <url-list> <parallel> | upload <ca.pem> <url> <file> | sink\n";
  return 2;
}
