// Video calls: the call channels the service opens, the room tokens it hands out and the
// participation it records. No room host runs here: the room address names the fake
// service itself, which has no room at that path, so a room client's join fails at once.
// The ringing reaches the callee as the realtime "call.incoming" event (chat-push).

#include "tests/support/world/world.hpp"

#include <memory>
#include <set>

namespace qarvo::testing::world {
namespace {

using json = nlohmann::json;

struct Channel {
  std::string caller;
  std::string callee;
  std::set<std::string> joined;
};

struct CallsState {
  std::map<std::string, Channel> channels;
  int next = 1;
  int tokens = 0;
  std::string start_result = "SUCCESS";  // what the next POST /calls answers
  bool join_token = true;                // PUT participation answers with a token
  int max_seconds = 3600;
  json log = json::array();  // every call request, in order: {method, channelId}
};

std::string room_url(const World& w) {
  std::string base = w.base_url();
  if (base.starts_with("https://")) base = "wss://" + base.substr(8);
  else if (base.starts_with("http://")) base = "ws://" + base.substr(7);
  return base + "/rooms";
}

}  // namespace

void install_calls(World& world) {
  World* w = &world;
  auto state = std::make_shared<CallsState>();
  auto token = [state] { return "room-token-" + std::to_string(++state->tokens); };

  w->on("POST", "/calls", Access::session, [w, state, token](Call& c) {
    const std::string to = c.body.is_object() ? c.body.value("profileId", std::string()) : std::string();
    state->log.push_back({{"method", "start"}, {"profileId", to}});
    if (state->start_result != "SUCCESS") return json_reply(200, {{"result", state->start_result}});
    if (to.empty() || !w->account_by_profile(to)) return json_reply(200, {{"result", "TARGET_PROFILE_UNAVAILABLE"}});
    const std::string id = "call-" + std::to_string(state->next++);
    state->channels[id] = Channel{c.account->profile_id, to, {c.account->profile_id}};
    return json_reply(200, {{"result", "SUCCESS"},
                            {"channelId", id},
                            {"token", token()},
                            {"maxSeconds", state->max_seconds},
                            {"url", room_url(*w)}});
  });

  w->on("PUT", "/calls/{channelId}/participation", Access::session, [w, state, token](Call& c) {
    const std::string id = c.params["channelId"];
    state->log.push_back({{"method", "join"}, {"channelId", id}});
    auto ch = state->channels.find(id);
    if (ch == state->channels.end()) return problem(404, "not_found", "No such call");
    ch->second.joined.insert(c.account->profile_id);
    json answer = {{"url", room_url(*w)}};
    if (state->join_token) answer["token"] = token();
    return json_reply(200, answer);
  });

  w->on("DELETE", "/calls/{channelId}/participation", Access::session, [state](Call& c) {
    const std::string id = c.params["channelId"];
    state->log.push_back({{"method", "leave"}, {"channelId", id}});
    if (auto ch = state->channels.find(id); ch != state->channels.end()) ch->second.joined.erase(c.account->profile_id);
    return no_content();
  });

  w->on("POST", "/me/calls/token", Access::session, [state, token](Call&) {
    state->log.push_back({{"method", "renew"}});
    return json_reply(200, {{"result", "SUCCESS"}, {"token", token()}, {"maxSeconds", state->max_seconds}});
  });

  w->on_control([w, state](const json& command, json& ack) {
    const std::string op = command.at("op");
    if (!op.starts_with("calls-")) return false;
    if (op == "calls-ring") {
      // A channel from `from` to `to` (default the first account), as if `from` had
      // started it; the test then pushes the "call.incoming" event with its id.
      const std::string id = "call-" + std::to_string(state->next++);
      const std::string from = command.at("from");
      state->channels[id] = Channel{from, command.value("to", std::string("1001")), {from}};
      ack["channelId"] = id;
    } else if (op == "calls-answers") {
      state->start_result = command.value("start", std::string("SUCCESS"));
      state->join_token = command.value("joinToken", true);
      state->max_seconds = command.value("maxSeconds", 3600);
    } else if (op == "calls-state") {
      json channels = json::object();
      for (const auto& [id, ch] : state->channels)
        channels[id] = {{"caller", ch.caller}, {"callee", ch.callee}, {"joined", ch.joined}};
      ack["channels"] = channels;
      ack["log"] = state->log;
      ack["roomUrl"] = room_url(*w);
    } else {
      return false;  // another area's, or nobody's: the world says which
    }
    return true;
  });
}

}  // namespace qarvo::testing::world
