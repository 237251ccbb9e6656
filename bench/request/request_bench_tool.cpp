// Figures for request_bench.sh:
//   upload <MiB>          the request command's path for a raw body of that size: the
//                         argument array read into bytes, then the streamed upload to a
//                         loopback HTTPS sink; prints the body size and the growth of
//                         peak RSS over the moment the argument payload existed
//   stream <MiB>          a generated streamed body of that size through the upload
//                         watchdog to the same sink; prints the body size and the
//                         growth of peak RSS during the upload (flat: a few pieces)
//   fetch <ca> <urls> <par>  media fetches of every URL of the list (one origin, taken
//                         as the media base), <par> at a time, on one client; prints
//                         the seconds

#include "api_client/client.hpp"
#include "api_client/media/media_fetch.hpp"
#include "api_client/request.hpp"
#include "platform/process.hpp"
#include "shell/command_args.hpp"
#include "tests/support/fake_service.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace qarvo;
using namespace qarvo::api_client;
using Clock = std::chrono::steady_clock;

namespace {

// A field of /proc/self/status in KiB (VmRSS now, VmHWM the peak since the last reset).
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

ClientOptions options_for(const testing::FakeService& service) {
  ClientOptions o;
  o.endpoint.api_base = service.base_url();
  o.endpoint.media_base = service.base_url();
  o.endpoint.extra_ca_pem = service.ca_pem();
  return o;
}

int upload(std::size_t mib) {
  testing::FakeService service;
  if (!service.ok()) return 1;
  testing::RouteOptions counted;
  counted.store_body = false;
  service.route(
      "PUT", "/api/v1/raw", [](const testing::RecordedRequest&) { return testing::Reply{201}; }, counted);
  rt::Runtime runtime;
  auto client = new_api_client(runtime.blocking_executor(), desktop_device_info(), nullptr, options_for(service));
  if (!client) return 1;
  const std::size_t size = mib << 20;
  shell::Json args = shell::Json::object();
  args["body"] = shell::Json::array();
  auto& body = args["body"];
  for (std::size_t i = 0; i < size; ++i) body.push_back(static_cast<std::uint8_t>(i));
  shell::InvokePayload payload(std::move(args));
  const long before = status_kib("VmRSS");
  reset_peak();
  shell::CommandArguments reader("request", payload, nullptr);
  auto bytes = reader.opt_byte_list("body");
  if (!bytes || !bytes.value()) return 1;
  auto shared = std::make_shared<const std::string>(bytes.value()->begin(), bytes.value()->end());
  bytes.value().reset();
  auto request = new_api_request(*client, "PUT", "/api/v1/raw");
  set_bytes_stream_body(request, "application/octet-stream", std::move(shared));
  auto answer = runtime.block_on(send_request(std::move(request)));
  if (!answer.ok() || answer->status != 201) return 1;
  std::printf("%zu %ld\n", size, (status_kib("VmHWM") - before) * 1024);
  return 0;
}

// A generated body read in the sizes the reader asks for; nothing of it is kept.
class PatternSource : public BodySource {
 public:
  explicit PatternSource(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const override { return size_; }
  codec::Result<std::shared_ptr<net::BodySource>, std::string> open() const override {
    return std::shared_ptr<net::BodySource>(std::make_shared<Reader>(size_));
  }
  codec::Result<Digest, std::string> digest() const override { return codec::fail(std::string("unsigned")); }

 private:
  struct Reader : net::BodySource {
    explicit Reader(std::uint64_t left) : left(left) {}
    codec::Result<std::size_t, std::string> read(std::span<char> buffer) override {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      std::memset(buffer.data(), 'u', n);
      left -= n;
      return n;
    }
    std::uint64_t left;
  };
  std::uint64_t size_;
};

// A streamed body of that size under the upload watchdog; prints the body size and the
// growth of peak RSS over the moment before the send.
int stream(std::size_t mib) {
  testing::FakeService service;
  if (!service.ok()) return 1;
  testing::RouteOptions counted;
  counted.store_body = false;
  service.route(
      "POST", "/api/v1/upload", [](const testing::RecordedRequest&) { return testing::Reply{201}; }, counted);
  rt::Runtime runtime;
  auto client = new_api_client(runtime.blocking_executor(), desktop_device_info(), nullptr, options_for(service));
  if (!client) return 1;
  const std::uint64_t size = std::uint64_t{mib} << 20;
  ApiRequest request;
  request.method = "POST";
  request.path = "/api/v1/upload";
  request.body = body::Streamed{std::make_shared<PatternSource>(size), "application/octet-stream"};
  const long before = status_kib("VmRSS");
  reset_peak();
  auto answer = runtime.block_on(execute_request(*client, request, std::nullopt));
  if (!answer.ok() || answer->status != 201) return 1;
  std::printf("%llu %ld\n", static_cast<unsigned long long>(size), (status_kib("VmHWM") - before) * 1024);
  return 0;
}

struct FetchList {
  std::vector<std::string> urls;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failures{0};
};

rt::Task<void> fetch_lane(ApiClient client, std::shared_ptr<FetchList> list) {
  for (;;) {
    const std::size_t i = list->next.fetch_add(1);
    if (i >= list->urls.size()) co_return;
    auto op = fetch_media(client, MediaRequest{list->urls[i], std::nullopt, MediaHeaderSet::AcceptAndAgent, 16 << 20});
    auto answer = co_await std::move(op);
    if (!answer || answer->status != 200 || answer->body.empty()) ++list->failures;
  }
}

// Every URL of the list (one origin) through fetch_media, `parallel` at a time, with
// that origin as the media base.
int fetch(const std::string& ca_file, const std::string& url_list, int parallel) {
  auto list = std::make_shared<FetchList>();
  {
    std::ifstream in(url_list);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) list->urls.push_back(line);
  }
  if (list->urls.empty()) return 1;
  auto first = net::Url::parse(list->urls.front());
  if (!first) return 1;
  ClientOptions o;
  o.endpoint.api_base = first->scheme() + "://" + first->host() + ":" + std::to_string(first->port());
  o.endpoint.media_base = o.endpoint.api_base;
  {
    std::ifstream in(ca_file);
    std::stringstream pem;
    pem << in.rdbuf();
    o.endpoint.extra_ca_pem = pem.str();
  }
  rt::Runtime runtime;
  auto client = new_api_client(runtime.blocking_executor(), desktop_device_info(), nullptr, o);
  if (!client) return 1;
  auto start = Clock::now();
  std::vector<rt::TaskHandle> lanes;
  for (int p = 0; p < parallel; ++p) lanes.push_back(runtime.spawn(fetch_lane(*client, list)));
  for (auto& l : lanes) runtime.block_on(l.join());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (list->failures != 0) {
    std::fprintf(stderr, "%zu fetches failed\n", list->failures.load());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the app's own main does: the figures are the client as the app runs it.
  platform::keep_freed_heap_for_reuse();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "upload" && argc > 2) return upload(std::stoul(argv[2]));
  if (mode == "stream" && argc > 2) return stream(std::stoul(argv[2]));
  if (mode == "fetch" && argc > 4) return fetch(argv[2], argv[3], std::stoi(argv[4]));
  std::fprintf(stderr,
               "usage: request_bench_tool upload <MiB> | stream <MiB> | fetch <ca.pem> <url-list> <parallel>\n");
  return 2;
}
