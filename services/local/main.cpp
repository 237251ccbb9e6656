// The local service: the seeded world of tests/support/world/ (its README lists the
// accounts, codes and switches) as a process of its own, for trying the app without the
// real service (`make run` starts it when no service address is configured) and for the
// tests written outside C++ (the UI's full-stack suites and the benchmarks). It prints one JSON line {"baseUrl",
// "caFile", "scenario"} when it is listening, one line {"request": "<method> <target>"} per request it answers, one
// line {"refused": "<method> <target>: <why>"} per request that is no call of the service's catalogue
// (world/catalogue.hpp; also said loudly on standard error), takes one JSON control command per line on its standard
// input (answered by {"ack": <id>};
// {"op": "outage", "mode": "down|frozen|none"} takes the whole service away and back, see
// FakeService::set_outage), and runs until its standard input closes.
//
//   qarvo_local_service [--scenario signed-out|signed-in] [--lively]
//
// Both scenarios are the same world; the flag stays for the suites that name one. The world
// is the same at every start, as the suites need it; `--lively` adds what happens over time
// for a person trying the app (lively.hpp) and leaves out the request lines.

#include "codec/json_document.hpp"
#include "services/local/lively.hpp"
#include "tests/support/fake_service.hpp"
#include "tests/support/world/world.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

std::mutex out_mutex;

void print(const nlohmann::json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = "signed-out";
  bool lively = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) scenario = argv[++i];
    else if (arg == "--lively") lively = true;
    else {
      std::cerr << "usage: qarvo_local_service [--scenario signed-out|signed-in] [--lively]\n";
      return 2;
    }
  }
  if (scenario != "signed-out" && scenario != "signed-in") {
    std::cerr << "unknown scenario: " << scenario << "\n";
    return 2;
  }

  qarvo::testing::FakeService service;
  if (!service.ok()) {
    std::cerr << "the local service could not start: " << service.error() << "\n";
    return 1;
  }
  qarvo::testing::world::World world(service.base_url(), service.ca_file());
  if (!lively)
    world.on_request([](const qarvo::testing::RecordedRequest& r) { print({{"request", r.method + " " + r.target}}); });
  // Loud on purpose: a suite's run shows the line, and the suite fails on the record.
  world.on_refusal([](const qarvo::testing::RecordedRequest& r, const std::string& why) {
    {
      std::lock_guard lock(out_mutex);
      std::cerr << "\n[local-service] REFUSED " << r.method << " " << r.target << ": " << why
                << " (no such call in the service's catalogue)\n"
                << std::endl;
    }
    print({{"refused", r.method + " " + r.target + ": " + why}});
  });
  world.install(service);

  // The main account's day goes on while the service runs: its chats, taps and views.
  std::unique_ptr<qarvo::local::Lively> life;
  if (lively) life = std::make_unique<qarvo::local::Lively>(world, "1001", std::chrono::seconds(20));

  print({{"baseUrl", service.base_url()}, {"caFile", service.ca_file()}, {"scenario", scenario}});
  for (std::string line; std::getline(std::cin, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto command = nlohmann::json::parse(line, nullptr, false);
    if (command.is_discarded()) {
      print({{"ack", nullptr}, {"error", "not JSON"}});
      continue;
    }
    // The whole service's reachability is the process's, not the world's: the world (its
    // accounts, sessions and chats) stays as it was through an outage.
    if (command.is_object() && command.value("op", std::string()) == "outage") {
      const std::string mode = command.value("mode", std::string());
      nlohmann::json ack = {{"ack", command.value("id", nlohmann::json(nullptr))}};
      if (mode == "none") service.set_outage(qarvo::testing::FakeService::Outage::none);
      else if (mode == "frozen") service.set_outage(qarvo::testing::FakeService::Outage::frozen);
      else if (mode == "down") service.set_outage(qarvo::testing::FakeService::Outage::down);
      else ack["error"] = "unknown outage mode " + mode;
      print(ack);
      continue;
    }
    print(world.control(command));
  }
  return 0;
}
