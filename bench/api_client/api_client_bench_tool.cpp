// Figures for api_client_bench.sh:
//   sign <seconds>        request signatures (deterministic P-256) per second
//   roundtrip <count>     unsigned GETs on one warm client against a loopback HTTPS
//                         service, then the same count through one curl process

#include "api_client/client.hpp"
#include "api_client/request.hpp"
#include "tests/support/fake_service.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qarvo;
using namespace qarvo::api_client;
using Clock = std::chrono::steady_clock;

namespace {

// Prints signatures per second, dividing by the time really taken, since the last batch may run
// past the requested end.
int sign(double seconds) {
  SigningKey key = generate_signing_key("profile-1");
  Digest digest = sha256(std::string_view("body"));
  std::uint64_t count = 0;
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    // The clock is read once per 100 signatures, which keeps its cost out of the figure.
    for (int i = 0; i < 100; ++i) {
      // Adding count changes the timestamp after each successful signature, so the signed input
      // differs from call to call.
      auto s = sign_payload(key, "00000000000000ff", digest, 1700000000000 + count);
      count += s.signature.empty() ? 0 : 1;
    }
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.1f\n", static_cast<double>(count) / took);
  return 0;
}

// Prints microseconds per request, first for the client and then for curl. A setup failure or an
// answer other than 200 returns 1 without printing figures.
int roundtrip(int count) {
  testing::FakeService service;
  if (!service.ok()) {
    std::fprintf(stderr, "fake service: %s\n", service.error().c_str());
    return 1;
  }
  service.route("GET", "/api/v1/ping", [](const testing::RecordedRequest&) { return testing::Reply::json(200, "{}"); });
  rt::Runtime runtime;
  ClientOptions options;
  options.endpoint.api_base = service.base_url();
  options.endpoint.extra_ca_pem = service.ca_pem();
  auto client = new_api_client(runtime.blocking_executor(), desktop_device_info(), nullptr, options);
  if (!client) return 1;
  ApiRequest request;
  request.method = "GET";
  request.path = "/api/v1/ping";
  auto once = [&] {
    auto answer = runtime.block_on(execute_request(*client, request, std::nullopt));
    return answer.ok() && answer->status == 200;
  };
  if (!once()) return 1;  // warm: connection and TLS up
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    if (!once()) return 1;
  const double ours = std::chrono::duration<double>(Clock::now() - start).count();

  // All URLs go to one process, so that curl can reuse its connection as the warm client does.
  std::string cmd = "curl -s -o /dev/null --cacert '" + service.ca_file() + "'";
  const std::string url = " '" + service.base_url() + "/api/v1/ping'";
  cmd += url;  // the warm-up request, as above
  for (int i = 0; i < count; ++i) cmd += url;
  // The -o option covers only the first URL; the bodies of the others go to standard output and
  // are dropped here.
  cmd += " > /dev/null";
  auto curl_start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return 1;
  // The curl run includes the warm-up request and process start, so its time is scaled to count
  // requests: with a count of 99, 2.00 s become 1.98 s.
  const double curl = std::chrono::duration<double>(Clock::now() - curl_start).count() * count / (count + 1);
  // A total of 0.5 s over 1000 requests prints as 500.0.
  std::printf("%.1f %.1f\n", ours / count * 1e6, curl / count * 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "sign") return sign(std::atof(argv[2]));
  if (argc == 3 && std::string(argv[1]) == "roundtrip") return roundtrip(std::atoi(argv[2]));
  std::fprintf(stderr, "usage: %s sign <seconds> | roundtrip <count>\n", argv[0]);
  return 2;
}
