// The notification tests' fake server as a process of its own, for the UI's full-stack
// suites: it starts a private session bus, owns the desktop's notification name on it
// and prints {"address": ...}; the app is then started with that bus. Commands come as
// JSON lines on standard input, each answered with a line carrying its "ack":
//
//   {"id": 1, "cmd": "notifications"}        -> {"ack": 1, "notifications": [{id, summary, body}]}
//   {"id": 2, "cmd": "closed"}               -> {"ack": 2, "closed": [id, ...]}
//   {"id": 3, "cmd": "click", "notification": 4}  the desktop's click on a toast
//
// The end of standard input ends the server and its bus.

#include "codec/json_document.hpp"
#include "tests/notifications/fake_server.hpp"

#include <iostream>
#include <string>

using qarvo::notifications::testing::FakeNotificationServer;
using qarvo::notifications::testing::TestBus;

int main() {
  const std::string address = TestBus::address();
  FakeNotificationServer server;
  if (!server.owns_name()) {
    std::cerr << "the fake notification server could not own its name\n";
    return 1;
  }
  std::cout << nlohmann::json{{"address", address}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    auto command = nlohmann::json::parse(line, nullptr, false);
    if (!command.is_object()) continue;
    nlohmann::json answer{{"ack", command.value("id", 0)}};
    const auto cmd = command.value("cmd", std::string());
    if (cmd == "notifications") {
      answer["notifications"] = nlohmann::json::array();
      for (const auto& call : server.notify_calls())
        answer["notifications"].push_back({{"id", call.id}, {"summary", call.summary}, {"body", call.body}});
    } else if (cmd == "closed") {
      answer["closed"] = server.close_calls();
    } else if (cmd == "click") {
      server.click(command.value("notification", 0u));
    } else {
      answer["error"] = "unknown command";
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
