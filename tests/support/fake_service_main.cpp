// The fake service as a process of its own, for tests written outside C++ (the UI's
// full-stack scenarios). It prints one JSON line {"baseUrl", "caFile"} when it is
// listening, one line {"request": "<method> <target>"} per request it answers, and runs
// until its standard input closes.
//
//   qarvo_fake_service [--scenario signed-out]
//
// A scenario is the service's script: its routes and answers. Later screens add theirs.

#include "tests/support/fake_service.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

namespace {

using qarvo::testing::FakeService;
using qarvo::testing::RecordedRequest;
using qarvo::testing::Reply;

std::mutex out_mutex;

void print(const nlohmann::json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump() << std::endl;
}

// Every answer is printed, so the test can tell what the app asked for.
qarvo::testing::Handler logged(Reply reply) {
  return [reply = std::move(reply)](const RecordedRequest& r) {
    print({{"request", r.method + " " + r.target}});
    return reply;
  };
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario = "signed-out";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) scenario = argv[++i];
    else {
      std::cerr << "usage: qarvo_fake_service [--scenario signed-out]\n";
      return 2;
    }
  }
  if (scenario != "signed-out") {
    std::cerr << "unknown scenario: " << scenario << "\n";
    return 2;
  }

  FakeService service;
  if (!service.ok()) {
    std::cerr << "the fake service could not start: " << service.error() << "\n";
    return 1;
  }
  // Nobody is signed in: the service is up and refuses every call that needs a session.
  service.route("GET", "/status", logged(Reply::json(200, R"({"status":"ok"})")));
  service.route_prefix("*", "/api/", logged(Reply::json(401, R"({"code":"unauthorized","message":"Not signed in"})")));
  service.route_prefix("*", "/", logged(Reply::json(404, R"({"code":"not_found","message":"Not found"})")));

  print({{"baseUrl", service.base_url()}, {"caFile", service.ca_file()}, {"scenario", scenario}});
  // Runs until the test closes our input (or goes away).
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  return 0;
}
