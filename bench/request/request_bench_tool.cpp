// Figures for request_bench.sh:
//   upload <MiB>          the request command's path for a raw body of that size: the
//                         argument array read into bytes, then the streamed upload to a
//                         loopback HTTPS sink; prints the body size and the growth of
//                         peak RSS over the moment the argument payload existed
//   fetch <count> <par>   media fetches of a 100 KB image, <par> at a time, on one
//                         client, then the same URL list through curl -Z --parallel-max

#include "api_client/client.hpp"
#include "api_client/media/media_fetch.hpp"
#include "api_client/request.hpp"
#include "src/lib/command_args.hpp"
#include "tests/support/fake_service.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

template <class T>
rt::Task<std::optional<T>> boxed(rt::Task<T> task) {
  co_return co_await std::move(task);
}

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
  service.route("PUT", "/api/v1/raw", [](const testing::RecordedRequest&) { return testing::Reply{201}; }, counted);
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
  app::CommandArguments reader("request", payload, nullptr);
  auto bytes = reader.opt_byte_list("body");
  if (!bytes || !bytes.value()) return 1;
  auto shared = std::make_shared<const std::string>(bytes.value()->begin(), bytes.value()->end());
  bytes.value().reset();
  auto request = new_api_request(*client, "PUT", "/api/v1/raw");
  set_bytes_stream_body(request, "application/octet-stream", std::move(shared));
  auto answer = runtime.block_on(boxed(send_request(std::move(request))));
  if (!answer || !answer->ok() || (*answer)->status != 201) return 1;
  std::printf("%zu %ld\n", size, (status_kib("VmHWM") - before) * 1024);
  return 0;
}

rt::Task<int> fetch_lane(ApiClient client, std::string url, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    auto op = fetch_media(client, MediaRequest{url + "?n=" + std::to_string(i), std::nullopt,
                                               MediaHeaderSet::AcceptAndAgent, 16 << 20});
    auto answer = co_await std::move(op);
    if (answer && answer->status == 200) ++ok;
  }
  co_return ok;
}

int fetch(int count, int parallel) {
  testing::FakeService service;
  if (!service.ok()) return 1;
  const std::string image(100'000, 'i');
  service.route("GET", "/img.webp", [&](const testing::RecordedRequest&) {
    return testing::Reply::text(200, image, "image/webp");
  });
  rt::Runtime runtime;
  auto client = new_api_client(runtime.blocking_executor(), desktop_device_info(), nullptr, options_for(service));
  if (!client) return 1;
  const std::string url = service.base_url() + "/img.webp";
  auto start = Clock::now();
  std::vector<rt::TaskHandle> lanes;
  std::atomic<int> done{0};
  for (int p = 0; p < parallel; ++p) {
    auto lane = [](ApiClient c, std::string u, int n, std::atomic<int>* d) -> rt::Task<void> {
      auto op = fetch_lane(std::move(c), std::move(u), n);
      *d += co_await std::move(op);
    };
    lanes.push_back(runtime.spawn(lane(*client, url, count / parallel, &done)));
  }
  for (auto& l : lanes) runtime.block_on(boxed(l.join()));
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();
  if (done != count / parallel * parallel) return 1;

  const std::string config = "/tmp/qarvo_request_bench_curl.cfg";
  {
    std::ofstream cfg(config);
    for (int i = 0; i < count; ++i) cfg << "url = \"" << url << "?n=" << i << "\"\noutput = \"/dev/null\"\n";
  }
  std::string cmd = "curl -s -Z --parallel-max " + std::to_string(parallel) + " --cacert '" + service.ca_file() +
                    "' -H 'accept-encoding: gzip' -K " + config + " > /dev/null 2>&1";
  auto curl_start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return 1;
  const double curl = std::chrono::duration<double>(Clock::now() - curl_start).count();
  std::remove(config.c_str());
  std::printf("%.3f %.3f\n", ours, curl);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "upload" && argc > 2) return upload(std::stoul(argv[2]));
  if (mode == "fetch" && argc > 3) return fetch(std::stoi(argv[2]), std::stoi(argv[3]));
  std::fprintf(stderr, "usage: request_bench_tool upload <MiB> | fetch <count> <parallel>\n");
  return 2;
}
