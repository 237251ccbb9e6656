// The fake service as a process of its own, for tests written outside C++ (the UI's
// full-stack scenarios). It prints one JSON line {"baseUrl", "caFile"} when it is
// listening, one line {"request": "<method> <target>"} per request it answers, and runs
// until its standard input closes.
//
//   qarvo_fake_service [--scenario signed-out|signed-in]
//
// A scenario is the service's script: its routes and answers. Later screens add theirs.

#include "codec/json_document.hpp"
#include "tests/support/fake_service.hpp"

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
      std::cerr << "usage: qarvo_fake_service [--scenario signed-out|signed-in]\n";
      return 2;
    }
  }
  if (scenario != "signed-out" && scenario != "signed-in") {
    std::cerr << "unknown scenario: " << scenario << "\n";
    return 2;
  }

  FakeService service;
  if (!service.ok()) {
    std::cerr << "the fake service could not start: " << service.error() << "\n";
    return 1;
  }
  service.route("GET", "/status", logged(Reply::json(200, R"({"status":"ok"})")));
  if (scenario == "signed-in") {
    // One account that signs in with any password; its token expires in 2100. The
    // account, flags and public configuration carry one assignment each.
    service.route("POST", "/api/v1/auth/login",
                  logged(Reply::json(200, R"({"profileId":"777","refreshToken":"r-777","accessToken":)"
                                          R"("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.)"
                                          R"(eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6Ijc3NyJ9.c2ln"})")));
    service.route(
        "GET", "/api/v1/me",
        logged(Reply::json(200, R"({"email":"a@b.c","roles":[],"features":[],"flags":["profile-switcher"]})")));
    service.route(
        "GET", "/api/v1/flags",
        logged(Reply::json(200, R"({"items":[{"key":"right-now-map","value":"on","type":"FEATURE_FLAG"}]})")));
    service.route("GET", "/api/v1/config",
                  logged(Reply::json(200, R"({"flags":[{"key":"browse-views","value":"map"}]})")));
  }
  // Without a session the service is up and refuses every call that needs one.
  service.route_prefix("*", "/api/", logged(Reply::json(401, R"({"code":"unauthorized","message":"Not signed in"})")));
  service.route_prefix("*", "/", logged(Reply::json(404, R"({"code":"not_found","message":"Not found"})")));

  print({{"baseUrl", service.base_url()}, {"caFile", service.ca_file()}, {"scenario", scenario}});
  // Runs until the test closes our input (or goes away).
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
  }
  return 0;
}
