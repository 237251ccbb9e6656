// Chat: each account's inbox (direct and group conversations with their histories), the
// numbered event log, the realtime socket at "/api/v1/ws", blocks and favourites, and a
// scripted peer that answers what the app sends. The test drives live frames through the
// control commands named in README.md.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// One account's own copy of a chat. Two accounts who talk to each other each have a separate
// Conversation in their own Inbox, and a change to one copy does not touch the other.
struct Conversation {
  std::string id;
  std::string name;
  json participants = json::array();
  json group;  // null for direct chats
  // In milliseconds, on the world's clock. It orders the list below the pinned chats. `store`
  // moves it forward but not back.
  std::int64_t last_activity = 0;
  // Raised by `store` for what others send and set back to 0 by "PUT /conversations/{id}/read".
  // The seed writes it by hand.
  int unread = 0;
  bool pinned = false;
  bool muted = false;
  bool favorite = false;
  bool auto_translate = false;
  json hide_read_receipts;     // the chat's own read-receipt choice; null follows the account
  bool bare_preview = false;   // the list's preview names the last message only: no kind, no text
  std::vector<json> messages;  // oldest first
  // The client ids its sends carried: a send with a new one (nearly every send) is known to
  // be new without reading the whole history, which took 30 to 110 ms in a chat of 100,000.
  std::set<std::string> client_ids;
};

// What the service holds for one account. The `conversations` vector keeps insertion order, and
// the list route sorts pointers to its elements instead of the elements themselves.
struct Inbox {
  std::vector<Conversation> conversations;
  std::vector<json> events;  // {seq, type, data}, ascending
  // The number the next event will get, so `next_seq - 1` is the newest one logged, or 0 for an
  // empty log. "GET /me/events" relies on this for its cursor.
  std::int64_t next_seq = 1;
  std::int64_t floor = 0;  // the log no longer reaches back to this sequence number
  // The two directions of a block are kept apart: `blocked` holds the profiles the owner blocked,
  // `blocked_by` those that blocked the owner. Either one hides the direct chat and silences the
  // scripted peer.
  std::set<std::string> blocked;
  std::set<std::string> blocked_by;
  std::vector<std::string> acks;
};

// An open realtime socket and the account it belongs to. The pointer is weak so that this list
// does not keep a closed connection alive; expired entries are swept out when the next socket
// opens.
struct Peer {
  std::string profile;
  std::weak_ptr<WebSocketPeer> socket;
};

// All that the chat area remembers. The inboxes are kept per account; the recorded sends, reads
// and receipts and the message counter are shared by all accounts of the world.
struct ChatState {
  // A std::map leaves references to its values valid when further inboxes are added. The code
  // depends on that: it holds an `Inbox&` across calls to `push`, which looks the inbox up again.
  std::map<std::string, Inbox> inboxes;
  std::vector<Peer> peers;
  std::set<std::string> sockets_down;
  // Raised before use, so the first message gets the id "100001". The counter is shared, so an id
  // is unique across inboxes. Ids follow the order of creation, not of time: "chat-history"
  // creates old messages with high ids.
  std::int64_t next_message = 100000;
  // How the socket answers "message.send": "answer", "hold" (never: the app times out) or
  // "refuse" (422).
  std::string socket_sends = "answer";
  // Media whose sends the service refuses, as if gone from its store.
  std::set<std::string> refused_media;
  // Conversations whose message pages fail with a status (404: gone, 403: removed from the group).
  std::map<std::string, int> failing_pages;
  // Message id -> the address "GET /messages/{id}" hands out for its media.
  std::map<std::string, std::string> fresh_addresses;
  // What reached the service, for the tests to read back through "chat-state".
  json sends = json::array();      // {via, clientId, type, replyTo, body}
  json reads = json::array();      // {conversationId, messageId, receipt}
  json receipts = json::object();  // conversation id -> hideReadReceipts as last sent
};

// The picture a view-limited message opens to: one grey pixel, so no address leaves the machine.
constexpr const char* expiring_picture =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";

// Own texts may be edited for this long after they were sent.
constexpr std::int64_t edit_window_ms = 15 * 60'000;

struct Contact {
  const char* id;
  const char* name;
  int age;
};

// Contacts that are not accounts of the world: only their chat records exist.
const Contact contacts[] = {
    {"3001", "Jonas", 29}, {"3002", "Mira", 33}, {"3003", "Kai", 26}, {"3004", "Lena", 38}, {"3005", "Noor", 30},
};

// The id of a direct chat, the same whichever side asks. The shorter id comes first and equal
// lengths compare as text, which is numeric order for plain numbers: "10" and "9" give "9:10",
// where a text comparison alone would put "10" first. The list route splits the id at the colon to
// find the partner.
std::string direct_id(const std::string& a, const std::string& b) {
  const bool a_first = a.size() != b.size() ? a.size() < b.size() : a < b;
  return a_first ? a + ":" + b : b + ":" + a;
}

// A participant record with neutral defaults. The media hash is derived from the id, "p1002a" for
// "1002". `onlineUntil` stays null until "chat-online" sets it, and "chat-add-conversation" may
// overwrite `official`.
json participant(const std::string& id, const std::string& name, int age) {
  return {{"profileId", id},
          {"displayName", name},
          {"primaryMediaHash", "p" + id + "a"},
          {"primaryExplicit", false},
          {"age", age},
          {"about", ""},
          {"onlineUntil", nullptr},
          {"lastSeenAt", nullptr},
          {"distanceMeters", nullptr},
          {"official", false},
          {"verified", false}};
}

// The short form of a message for the chat list. `text` stays null for a body without text and for
// an unsent message, whose body is null. A group event passes its whole body along, since it has
// no text to show. The message must have the fields that `make_message` sets.
json preview_of(const json& m) {
  json text = nullptr;
  if (m.contains("body") && m["body"].is_object() && m["body"].contains("text")) text = m["body"]["text"];
  return {{"messageId", m["id"]},
          {"senderId", m["senderId"]},
          {"type", m["type"]},
          {"text", text},
          {"groupEvent", m["type"] == "GroupEvent" ? m["body"] : json(nullptr)}};
}

// The list entry as the app receives it, also used by "chat-state". A null `group` is what makes a
// chat "direct". For `lastMessage` the empty history is tested first, because the other two cases
// read `messages.back()`.
json entry_of(const Conversation& c) {
  return {{"id", c.id},
          {"type", c.group.is_null() ? "direct" : "group"},
          {"name", c.name},
          {"participants", c.participants},
          {"lastActivityAt", c.last_activity},
          {"unreadCount", c.unread},
          {"readAt", nullptr},
          {"lastMessage",
           c.messages.empty() ? json(nullptr)
           : c.bare_preview ? json{{"messageId", c.messages.back()["id"]}, {"senderId", c.messages.back()["senderId"]}}
                            : preview_of(c.messages.back())},
          {"muted", c.muted},
          {"pinned", c.pinned},
          {"favorite", c.favorite},
          {"rightNow", nullptr},
          {"hideReadReceipts", c.hide_read_receipts},
          {"autoTranslate", c.auto_translate},
          {"group", c.group}};
}

// Returns a pointer into the inbox's vector, or null when nothing matches. Adding or removing a
// conversation can invalidate it, so use it before the vector changes or look it up again.
Conversation* find_conversation(Inbox& inbox, std::string_view id) {
  for (auto& c : inbox.conversations)
    if (c.id == id) return &c;
  return nullptr;
}

// Ids come in as JSON strings or as numbers. Both 9001 and "9001" become the text "9001", so a
// refused medium is matched however the test or the app wrote it.
std::string as_text(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A send into a group that the group refused (slow mode): its problem body, answered as 429.
struct GroupRefusal : std::runtime_error {
  // It derives from std::runtime_error, so its catch clause has to stand before the general one,
  // in the REST route and in the socket handler alike. Otherwise the refusal would be answered as
  // a plain 400 and its problem body lost.
  explicit GroupRefusal(json body) : std::runtime_error("refused by the group"), problem(std::move(body)) {}
  json problem;
};

// List order: pinned chats first, then the latest activity. Two chats equal in both compare false
// either way, as a sort needs, and the stable sort then leaves them in insertion order.
bool before(const Conversation& a, const Conversation& b) {
  if (a.pinned != b.pinned) return a.pinned;
  return a.last_activity > b.last_activity;
}

// The chat area's behaviour on top of ChatState. `install` registers routes, socket handlers,
// hooks and controls that capture `this`, so the object has to live as long as the world can call
// them.
class Chat {
 public:
  explicit Chat(World& world) : w_(world) {}

  // An account's inbox comes into being the first time anything asks for it. Profile "1001" is
  // seeded at that moment, so the ages of the seeded messages count from the first access and not
  // from the start of the world. Other profiles start empty.
  Inbox& inbox(const std::string& profile) {
    auto [it, fresh] = state_.inboxes.try_emplace(profile);
    if (fresh && profile == "1001") seed_alex(it->second);
    return it->second;
  }

  // Builds a message but stores and announces nothing; the caller does that. `reactions` starts as
  // an array and `editedAt` and `unsent` are present from the start, so later code can append or
  // overwrite without checking for them.
  json make_message(const std::string& conversation, const std::string& sender, const std::string& type, json body,
                    std::int64_t at) {
    return {{"id", std::to_string(++state_.next_message)},
            {"conversationId", conversation},
            {"senderId", sender},
            {"type", type},
            {"body", std::move(body)},
            {"sentAt", at},
            {"unsent", false},
            {"editedAt", nullptr},
            {"reactions", json::array()}};
  }

  // Stores a message in the owner's copy of its conversation.
  void store(const std::string& owner, Conversation& c, const json& m) {
    // Appended at the end whatever its time: the vector's order is the history's order. A message
    // dated in the past, as "chat-own-message" makes, therefore counts as the newest one in the
    // chat.
    c.messages.push_back(m);
    // The maximum keeps a back-dated message from pulling the chat down the list.
    c.last_activity = std::max(c.last_activity, m.value("sentAt", std::int64_t{0}));
    // The owner's own messages and group events such as a member joining do not count as unread.
    if (m.value("senderId", std::string()) != owner && m.value("type", std::string()) != "GroupEvent") ++c.unread;
  }

  // Logs an event for the owner and, unless held back, sends it to the owner's sockets.
  json push(const std::string& owner, const std::string& type, json data, bool deliver = true) {
    // The event takes its number and goes into the log even when `deliver` is false. That leaves a
    // gap in what the socket showed, which the app can close through "GET /me/events".
    Inbox& in = inbox(owner);
    const std::int64_t seq = in.next_seq++;
    // The frame copies `data` before the log entry moves it away, so these two statements cannot
    // change places. For the seeded account, whose log starts with ten entries, the first frame
    // here has the id "ev-1001-11".
    json frame = {{"type", type}, {"id", "ev-" + owner + "-" + std::to_string(seq)}, {"seq", seq}, {"data", data}};
    in.events.push_back({{"seq", seq}, {"type", type}, {"data", std::move(data)}});
    if (deliver) send(owner, frame.dump());
    return frame;
  }

  // Sends raw text to each socket the owner has open, and there may be several. Nothing is logged
  // or numbered here; `push` does that. A socket already gone fails to lock and is skipped.
  void send(const std::string& owner, const std::string& text) {
    for (auto& p : state_.peers)
      if (p.profile == owner)
        if (auto s = p.socket.lock()) s->send_text(text);
  }

  // A message from `sender` in the owner's conversation, stored and pushed.
  json deliver_message(const std::string& owner, Conversation& c, const std::string& sender, const std::string& type,
                       json body, bool live = true) {
    // `store` comes before `push`, so an app that reacts to the frame by loading the chat finds
    // the message there. The return value is the event frame, not the bare message; control
    // commands hand it back in `ack`.
    json m = make_message(c.id, sender, type, std::move(body), w_.now_ms());
    store(owner, c, m);
    return push(owner, "message", m, live);
  }

  // What the app sent, over the socket or REST: stored, echoed, and answered by the peer.
  json accept_send(const std::string& owner, const json& data, const char* via) {
    // Recorded before any check, so "chat-state" also shows sends that are refused below and
    // repeated ones. Data that is no object is not recorded.
    if (data.is_object())
      state_.sends.push_back({{"via", via},
                              {"clientId", data.value("clientId", json(nullptr))},
                              {"type", data.value("type", json(nullptr))},
                              {"replyTo", data.value("replyTo", json(nullptr))},
                              {"body", data.value("body", json(nullptr))}});
    if (!data.is_object() || !data.contains("to") || !data["to"].is_object()) throw std::runtime_error("no target");
    if (const json body = data.value("body", json::object());
        body.is_object() && body.contains("mediaId") && state_.refused_media.contains(as_text(body["mediaId"])))
      throw std::runtime_error("This media is no longer available");
    const json& to = data["to"];
    Inbox& in = inbox(owner);
    Conversation* c = nullptr;
    std::string peer;
    // A group has to exist already in the owner's inbox, under "group:" plus its id; it is not
    // created by a send. The world's `check_group_send` is optional and is asked only for a group
    // that was found. A returned problem body stops the send before anything is stored.
    if (to.contains("groupId")) {
      c = find_conversation(in, "group:" + as_text(to["groupId"]));
      if (c && w_.check_group_send)
        if (auto refused = w_.check_group_send(owner, as_text(to["groupId"]))) throw GroupRefusal(*refused);
    } else {
      // `peer` is filled for direct chats only. For a group it stays empty, and that is what keeps
      // the scripted peer from answering there.
      peer = as_text(to.value("profileId", json("")));
      c = find_conversation(in, direct_id(owner, peer));
      // The first message to someone opens the chat. The profile id serves as the name, because
      // nothing better is known here.
      if (!c) {
        Conversation fresh;
        fresh.id = direct_id(owner, peer);
        fresh.name = peer;
        fresh.participants = json::array({participant(owner, "", 30), participant(peer, peer, 30)});
        in.conversations.push_back(std::move(fresh));
        // Taken after the push_back: the vector may have moved its elements, and `fresh` itself
        // has been moved from.
        c = &in.conversations.back();
      }
    }
    // Only an unknown group gets here without a conversation, since the direct branch has just
    // created a missing one.
    if (!c) throw std::runtime_error("no such conversation");
    // The client id makes a send idempotent: a retry over the other transport gets the first copy.
    const json client_id = data.value("clientId", json(nullptr));
    // Both lookups go from the newest back: a retry follows its send closely, and a scan
    // from the front read the whole of a long chat's history for every send.
    if (client_id.is_string() && c->client_ids.contains(client_id.get<std::string>()))
      for (auto known = c->messages.rbegin(); known != c->messages.rend(); ++known)
        if (auto field = known->find("clientId"); field != known->end() && *field == client_id) return *known;
    // From here on the send is a new one. A repeated client id has already returned its first
    // copy, so a retry causes neither a second event nor a second answer from the peer.
    json m = make_message(c->id, owner, data.value("type", std::string("Text")), data.value("body", json::object()),
                          w_.now_ms());
    if (data.contains("clientId")) m["clientId"] = data["clientId"];
    // Only string ids enter the set, and the lookup above asks only for strings. A client id of
    // another type is kept on the message but does not make the send idempotent.
    if (client_id.is_string()) c->client_ids.insert(client_id.get<std::string>());
    // A reply carries a copy of the quoted message as it is now, so later edits of the original do
    // not show in the quote. It stays null when the quoted id is not in this conversation.
    m["replyTo"] = nullptr;
    if (const json reply_to = data.value("replyTo", json(nullptr)); reply_to.is_string())
      for (auto known = c->messages.rbegin(); known != c->messages.rend(); ++known)
        if ((*known)["id"] == reply_to) {
          m["replyTo"] = *known;
          break;
        }
    // The order is what the app observes: the message is stored, its event goes out, and only then
    // does the peer answer, with the next sequence number.
    store(owner, *c, m);
    push(owner, "message", m);
    const json text = m["body"].is_object() ? m["body"].value("text", json(nullptr)) : json(nullptr);
    // The peer answers texts in direct chats, "Hi" with "Got it: Hi". It keeps silent for other
    // kinds and when either side has blocked the other. `m` is a separate copy, so it stays valid
    // while the answer grows the history.
    if (!peer.empty() && text.is_string() && !in.blocked.contains(peer) && !in.blocked_by.contains(peer))
      deliver_message(owner, *c, peer, "Text", {{"text", "Got it: " + text.get<std::string>()}});
    return m;
  }

  // Changes one direction of a block, chosen by `by_me`, but the event reports the state of both,
  // so the app need not combine events. It is pushed even when the set did not change.
  void set_block(const std::string& owner, const std::string& profile, bool by_me, bool blocked) {
    Inbox& in = inbox(owner);
    auto& set = by_me ? in.blocked : in.blocked_by;
    if (blocked) set.insert(profile);
    else set.erase(profile);
    push(owner, "block.changed",
         {{"profileId", profile},
          {"blockedByMe", in.blocked.contains(profile)},
          {"blockedByThem", in.blocked_by.contains(profile)},
          {"conversationId", direct_id(owner, profile)}});
  }

  // The message `id` in any of the owner's conversations, with its conversation.
  std::pair<Conversation*, json*> find_message(const std::string& owner, const std::string& id) {
    // Searches all of the owner's conversations, as the message routes get no conversation id.
    // Both pointers are null when nothing matches. They point into vectors, so they are good only
    // until a message or a conversation is added or removed.
    for (auto& conv : inbox(owner).conversations)
      for (auto& m : conv.messages)
        if (m["id"] == id) return {&conv, &m};
    return {nullptr, nullptr};
  }

  // The scripted peer acts on the newest message of the conversation it is in (or `messageId`).
  void peer_act(const std::string& owner, const json& command, json& ack) {
    // A missing `from` or `action` makes `at` throw, and the command fails. On success the event's
    // frame is placed in `ack`, so that the test can compare it with what the app received.
    const std::string from = command.at("from");
    Inbox& in = inbox(owner);
    Conversation* conv = find_conversation(in, command.value("conversationId", direct_id(owner, from)));
    if (!conv) throw std::runtime_error("no conversation with " + from);
    const std::string action = command.at("action");
    // Typing and reading are announced as events only; no stored message changes, so these two
    // return before a target is looked for.
    if (action == "typing") {
      ack["frame"] =
          push(owner, "conversation.typing",
               {{"conversationId", conv->id}, {"profileId", from}, {"typing", command.value("typing", true)}});
      return;
    }
    if (action == "read") {
      ack["frame"] = push(owner, "conversation.read",
                          {{"conversationId", conv->id}, {"profileId", from}, {"readAt", w_.now_ms()}});
      return;
    }
    json* target = nullptr;
    // A peer edits or unsends what it wrote itself, but reacts to what the owner wrote. This
    // decides whose newest message is the target when the command gives no `messageId`.
    const bool own = action == "edit" || action == "unsend";
    for (auto it = conv->messages.rbegin(); it != conv->messages.rend() && !target; ++it) {
      // With a `messageId` only the id counts and the sender is not compared. The loop runs from
      // the newest message back and stops at the first match.
      if (command.contains("messageId") ? (*it)["id"] == command["messageId"]
                                        : (*it).value("senderId", std::string()) == (own ? from : owner))
        target = &*it;
    }
    if (!target) throw std::runtime_error("no message for the peer to " + action);
    json& m = *target;
    if (action == "react") {
      m["reactions"].push_back({{"profileId", from}, {"type", 1}});
    } else if (action == "edit") {
      m["body"]["text"] = command.value("text", std::string("(edited)"));
      m["editedAt"] = w_.now_ms();
    } else if (action == "unsend") {
      // An unsent message keeps its place in the history and loses only its body, so paging with
      // `before` can still find its id.
      m["unsent"] = true;
      m["body"] = nullptr;
    } else {
      throw std::runtime_error("unknown peer action " + action);
    }
    // Each of these changes goes out as a "message" event with the whole message under its old id.
    // The app has to replace what it holds instead of adding a second message.
    ack["frame"] = push(owner, "message", m);
  }

  void install();

 private:
  void seed_alex(Inbox& in);
  World& w_;
  ChatState state_;
};

// Fills the inbox of "1001" directly, without `store` or `push`: unread counts are set by hand and
// no socket hears of the messages. The chats cover the states a list must show, among them pinned,
// muted, unread, a group and a last message without text.
void Chat::seed_alex(Inbox& in) {
  const std::string me = "1001";
  const std::int64_t now = w_.now_ms();
  const std::int64_t minute = 60'000;
  const json alex = participant(me, "Alex", 31);
  auto direct = [&](const std::string& id, const std::string& name, int age) {
    Conversation c;
    c.id = direct_id(me, id);
    c.name = name;
    c.participants = json::array({alex, participant(id, name, age)});
    return c;
  };
  // `ago` is in minutes. Each call overwrites `last_activity`, so a chat's messages have to be
  // added oldest first; otherwise both the history and the list position would be wrong.
  auto add = [&](Conversation& c, const std::string& sender, const std::string& type, json body, std::int64_t ago) {
    c.messages.push_back(make_message(c.id, sender, type, std::move(body), now - ago * minute));
    c.last_activity = now - ago * minute;
  };

  // Sam: one message of every kind the inbox describes, the newest two unread.
  Conversation sam = direct("1002", "Sam", 27);
  const std::pair<const char*, json> kinds[] = {
      {"Text", {{"text", "Hi Alex!"}}},
      {"Image", {{"mediaId", 9001}, {"url", nullptr}}},
      {"ExpiringImage", {{"mediaId", 9002}, {"viewLimit", 1}}},
      {"Giphy", {{"id", "g1"}, {"urlMp4", nullptr}}},
      {"Sticker", {{"stickerId", "s1"}}},
      {"Audio", {{"mediaId", 9003}, {"durationMs", 4200}}},
      {"Video", {{"mediaId", 9004}, {"durationMs", 9000}}},
      {"Location", {{"lat", 52.52}, {"lon", 13.405}}},
      {"ProfileLink", {{"profileId", "3001"}}},
      {"Album", {{"albumId", 77}}},
      {"AlbumContentReaction", {{"albumId", 77}, {"albumContentId", 1}}},
      {"VideoCall", {{"result", "ANSWERED"}, {"durationSeconds", 65}}},
      {"Text", {{"text", "See you at the lake?"}}},
  };
  // Thirteen messages, so `ago` starts at 18. The first is 18 minutes old and the last 6, as the
  // value drops by one after each use. Another entry in `kinds` makes the oldest one older and
  // leaves the newest at 6 minutes.
  std::int64_t ago = 5 + static_cast<std::int64_t>(std::size(kinds));
  for (const auto& [kind, body] : kinds) add(sam, "1002", kind, body, ago--);
  sam.unread = 2;

  Conversation jonas = direct("3001", "Jonas", 29);
  add(jonas, me, "Text", {{"text", "Morning run tomorrow?"}}, 40);
  add(jonas, "3001", "Text", {{"text", "Only if there is coffee after."}}, 30);
  // Pinned, so this chat is listed above Sam's although Sam's newest message is more recent.
  jonas.pinned = true;

  Conversation mira = direct("3002", "Mira", 33);
  add(mira, "3002", "Text", {{"text", "Thanks for the book tip"}}, 70);
  add(mira, me, "Text", {{"text", "Enjoy it!"}}, 60);

  Conversation group;
  // The "group:" prefix is part of the conversation id. `accept_send` builds the same form from
  // the `groupId` of a send, and the `group` object below holds the bare id.
  group.id = "group:5001";
  group.name = "Hiking crew";
  group.participants = json::array({alex, participant("1002", "Sam", 27), participant("3001", "Jonas", 29)});
  group.group = {{"id", "5001"}, {"memberCount", 3}, {"myRole", "MEMBER"}, {"invited", false}};
  add(group, "1002", "GroupEvent", {{"event", "MEMBER_JOINED"}, {"profileId", "3001"}}, 120);
  add(group, "3001", "Text", {{"text", "Saturday, 8 am at the station"}}, 90);

  Conversation kai = direct("3003", "Kai", 26);
  add(kai, "3003", "Text", {{"text", "Are you coming tonight?"}}, 200);
  add(kai, "3003", "Text", {{"text", "Hello?"}}, 190);
  add(kai, "3003", "Image", {{"mediaId", 9005}}, 180);
  kai.unread = 3;
  kai.muted = true;

  Conversation uma = direct("1003", "Uma", 24);
  add(uma, "1003", "Text", {{"text", "Nice to meet you"}}, 600);

  Conversation lena = direct("3004", "Lena", 38);
  add(lena, me, "Location", {{"lat", 52.5}, {"lon", 13.4}}, 1440);

  Conversation noor = direct("3005", "Noor", 30);
  add(noor, "3005", "Text", {{"text", "See you around"}}, 2880);

  // Insertion order is not the list's order, since the route sorts for itself, but "chat-state"
  // reports the chats in this order. The local objects are empty after the move.
  for (auto* c : {&sam, &jonas, &mira, &group, &kai, &uma, &lena, &noor}) in.conversations.push_back(std::move(*c));
  // Older history the log has seen: the follower starts after it.
  for (int i = 0; i < 10; ++i)
    in.events.push_back({{"seq", in.next_seq++}, {"type", "view"}, {"data", json::object()}});
}

// The token after "Bearer ", which is 7 characters long. A missing header or another scheme gives
// an empty string. The match is case-sensitive.
std::string bearer(const RecordedRequest& r) {
  auto header = r.header("authorization");
  return header && header->starts_with("Bearer ") ? header->substr(7) : std::string();
}

void Chat::install() {
  World* w = &w_;
  auto me = [](Call& c) { return c.account->profile_id; };

  // The list is built as pointers, sorted, filtered and then cut into pages. `total` and the
  // cursor therefore count what is left after the filters, not the whole inbox.
  w->on("GET", "/conversations", Access::session, [this, me](Call& c) {
    Inbox& in = inbox(me(c));
    std::vector<const Conversation*> list;
    for (auto& conv : in.conversations) list.push_back(&conv);
    std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return before(*a, *b); });
    const std::string owner = me(c);
    std::erase_if(list, [&](const Conversation* conv) {
      // A block on either side takes the chat out of both lists.
      if (conv->group.is_null()) {
        // The partner is the half of the id that is not the owner: in "1001:3001" seen by "1001"
        // it is "3001". Groups have no such id and are not hidden by a block.
        const auto colon = conv->id.find(':');
        const std::string a = conv->id.substr(0, colon), b = conv->id.substr(colon + 1);
        const std::string partner = a == owner ? b : a;
        if (in.blocked.contains(partner) || in.blocked_by.contains(partner)) return true;
      }
      // A chat whose pages fail is gone from the service's list too.
      if (state_.failing_pages.contains(conv->id)) return true;
      // The filters add up: a chat must pass each one the query names.
      if (c.query("unread") == "true" && conv->unread == 0) return true;
      if (c.query("favorites") == "true" && !conv->favorite) return true;
      // Nobody in the seed is online or has a right-now post.
      if (c.query("online") == "true" || c.query("rightNow") == "true") return true;
      // Unlike the filters above, `pinned` works both ways: "true" keeps the pinned chats, any
      // other value keeps the unpinned ones, and leaving it out keeps both.
      if (auto p = c.query("pinned"); p && conv->pinned != (*p == "true")) return true;
      return false;
    });
    // The cursor is an offset written as text. With 120 chats the pages start at 0, 50 and 100,
    // with the next cursors "50", "100" and null. Exactly 50 chats give null at once. Being an
    // offset, it shifts if the list changes between two pages.
    const std::size_t page = 50;
    std::size_t from = 0;
    if (auto cursor = c.query("cursor"); cursor && !cursor->empty()) from = std::stoul(*cursor);
    json items = json::array();
    for (std::size_t i = from; i < list.size() && i < from + page; ++i) items.push_back(entry_of(*list[i]));
    const bool more = from + page < list.size();
    return json_reply(200, {{"items", items},
                            {"total", list.size()},
                            {"nextCursor", more ? json(std::to_string(from + page)) : json(nullptr)}});
  });

  w->on("GET", "/conversations/{id}/messages", Access::session, [this, me](Call& c) {
    Conversation* conv = find_conversation(inbox(me(c)), c.params["id"]);
    // An unknown chat is 404 before the scripted failure is considered. That failure is keyed by
    // the conversation id alone, so it applies to whichever account asks.
    if (!conv) return problem(404, "not_found", "No such conversation");
    if (auto failing = state_.failing_pages.find(conv->id); failing != state_.failing_pages.end())
      return problem(failing->second, failing->second == 404 ? "not_found" : "forbidden", "This chat is gone");
    json items = json::array();
    bool more = false;
    // With `ids` the route returns just those messages, newest first, and ignores `before` and
    // `limit`. Ids that the chat does not hold are left out without an error, and `hasMore` stays
    // false.
    if (auto ids = c.query("ids")) {
      std::set<std::string> wanted;
      // Splits at commas. A missing comma counts as one at the end, which makes the last piece
      // come out and then ends the loop: "7,9" gives "7" at 0, "9" at 2, and `i` becomes 4. An
      // empty value gives one empty id that matches no message.
      for (std::size_t i = 0; i <= ids->size();) {
        auto comma = ids->find(',', i);
        if (comma == std::string::npos) comma = ids->size();
        wanted.insert(ids->substr(i, comma - i));
        i = comma + 1;
      }
      for (auto it = conv->messages.rbegin(); it != conv->messages.rend(); ++it)
        if (wanted.contains((*it)["id"].get<std::string>())) items.push_back(*it);
    } else {
      // `end` is exclusive, so the message named by `before` is not repeated on the next page.
      // When that id is not in the chat, `end` stays at the size and the newest page is returned.
      std::size_t end = conv->messages.size();
      // From the newest back: a reader paging back asks about recent messages, and a
      // scan from the front read the whole history of a long chat for every page.
      if (auto b = c.query("before"))
        for (std::size_t i = conv->messages.size(); i-- > 0;)
          if (conv->messages[i]["id"] == *b) {
            end = i;
            break;
          }
      const std::size_t limit = c.query("limit") ? std::stoul(*c.query("limit")) : 20;
      // The comparison prevents the unsigned subtraction from wrapping around in a short history.
      // With 30 messages and the default of 20, the first page covers indexes 29 down to 10 and
      // reports more. With `before` set to the message at 10, the next covers 9 down to 0 and
      // reports none.
      const std::size_t start = end > limit ? end - limit : 0;
      // Newest first, as the real service may: the page's order is the app's to make.
      for (std::size_t i = end; i-- > start;) items.push_back(conv->messages[i]);
      more = start > 0;
    }
    return json_reply(200, {{"items", items}, {"readAt", nullptr}, {"seenAt", nullptr}, {"hasMore", more}});
  });

  // A view-limited picture of someone else is counted as viewed here: while views are left
  // the answer carries its address, and one view fewer.
  w->on("GET", "/messages/{id}", Access::session, [this, me](Call& c) {
    const std::string owner = me(c);
    auto [conv, m] = find_message(owner, c.params["id"]);
    if (!m) return problem(404, "not_found", "No such message");
    // An address set by "chat-fresh-address" is tried first, so it also bypasses the view counting
    // below. It goes into a copy, and the stored message keeps its own `url`.
    if (auto fresh = state_.fresh_addresses.find(c.params["id"]); fresh != state_.fresh_addresses.end()) {
      json answer = *m;
      answer["body"]["url"] = fresh->second;
      return json_reply(200, answer);
    }
    // Everything but another person's view-limited picture is returned as stored; looking at one's
    // own picture uses up no view.
    if ((*m).value("type", std::string()) != "ExpiringImage" || (*m).value("senderId", std::string()) == owner)
      return json_reply(200, *m);
    json& body = (*m)["body"];
    if (!body.is_object()) body = json::object();
    // The first opening starts from `viewLimit`, later ones from the stored `viewsRemaining`. With
    // a limit of 1 the first request finds 1 left, stores 0 and returns the picture; the second
    // finds 0, stays at 0 and returns no address.
    const int left = body.value("viewsRemaining", body.value("viewLimit", 1));
    body["viewsRemaining"] = std::max(0, left - 1);
    // Copied after the count was lowered, so the answer shows the new number. The address is added
    // to the copy alone, which keeps it out of the history pages.
    json answer = *m;
    if (left > 0) answer["body"]["url"] = expiring_picture;
    return json_reply(200, answer);
  });

  w->on("POST", "/messages", Access::session, [this, me](Call& c) {
    try {
      // The same path as a send over the socket, marked "rest" in the record. A client id already
      // used over the socket returns the first copy here too.
      return json_reply(200, accept_send(me(c), c.body, "rest"));
    } catch (const GroupRefusal& e) {
      return json_reply(429, e.problem);
    } catch (const std::runtime_error& e) {
      return problem(400, "validation_failed", e.what());
    }
  });

  w->on("PATCH", "/conversations/{id}", Access::session, [this, me](Call& c) {
    Conversation* conv = find_conversation(inbox(me(c)), c.params["id"]);
    if (!conv) return problem(404, "not_found", "No such conversation");
    if (c.body.is_object() && c.body.contains("pinned")) conv->pinned = c.body["pinned"].get<bool>();
    if (c.body.is_object() && c.body.contains("muted")) conv->muted = c.body["muted"].get<bool>();
    if (c.body.is_object() && c.body.contains("autoTranslate") && c.body["autoTranslate"].is_boolean())
      conv->auto_translate = c.body["autoTranslate"].get<bool>();
    // A key that is absent leaves the setting alone, while a null resets the chat to the account's
    // choice. The value is recorded as sent; the conversation keeps only a boolean or null.
    if (c.body.is_object() && c.body.contains("hideReadReceipts")) {
      state_.receipts[conv->id] = c.body["hideReadReceipts"];
      conv->hide_read_receipts = c.body["hideReadReceipts"].is_boolean() ? c.body["hideReadReceipts"] : json(nullptr);
    }
    return no_content();
  });

  // Removes the owner's copy and logs no event, and a second request answers 404. A later direct
  // send to the same person opens a new, empty chat through `accept_send`.
  w->on("DELETE", "/conversations/{id}", Access::session, [this, me](Call& c) {
    auto& list = inbox(me(c)).conversations;
    const auto gone = std::erase_if(list, [&](const Conversation& conv) { return conv.id == c.params["id"]; });
    return gone ? no_content() : problem(404, "not_found", "No such conversation");
  });

  w->on("PUT", "/conversations/{id}/read", Access::session, [this, me](Call& c) {
    Conversation* conv = find_conversation(inbox(me(c)), c.params["id"]);
    if (!conv) return problem(404, "not_found", "No such conversation");
    // Clears the whole count, whatever `messageId` the app names. The id and the receipt choice
    // are only recorded, for the test to read through "chat-state".
    conv->unread = 0;
    if (c.body.is_object())
      state_.reads.push_back({{"conversationId", conv->id},
                              {"messageId", c.body.value("messageId", json(nullptr))},
                              {"receipt", c.body.value("receipt", json(nullptr))}});
    return no_content();
  });

  // Accepted and dropped: the app's own typing is neither recorded nor passed to anyone. The
  // peer's typing comes from "chat-peer".
  w->on("PUT", "/conversations/{id}/typing", Access::session, [](Call&) { return no_content(); });

  // "for=everyone" unsends an own message for both sides; "for=me" drops the owner's copy only.
  w->on("DELETE", "/messages/{id}", Access::session, [this, me](Call& c) {
    const std::string owner = me(c);
    auto [conv, m] = find_message(owner, c.params["id"]);
    if (!m) return problem(404, "not_found", "No such message");
    // Tested before the ownership check, because removing one's own copy is allowed for messages
    // of others as well. The erase leaves `m` pointing at nothing usable, so the event is built
    // from ids instead.
    if (c.query("for") == "me") {
      const std::string conversation = conv->id;
      std::erase_if(conv->messages, [&](const json& x) { return x["id"] == c.params["id"]; });
      push(owner, "message.deleted", {{"messageId", c.params["id"]}, {"conversationId", conversation}});
      return no_content();
    }
    if ((*m).value("senderId", std::string()) != owner) return problem(403, "forbidden", "Not your message");
    (*m)["unsent"] = true;
    (*m)["body"] = nullptr;
    // Unsending for everyone is announced as a changed message, not as "message.deleted": it stays
    // in the history with `unsent` set and no body.
    push(owner, "message", *m);
    return no_content();
  });

  w->on("PATCH", "/messages/{id}", Access::session, [this, w, me](Call& c) {
    const std::string owner = me(c);
    auto [conv, m] = find_message(owner, c.params["id"]);
    if (!m) return problem(404, "not_found", "No such message");
    // Only an own text that has not been unsent can be edited. These conditions and the time
    // window come before the check of the new text, so a late edit without text gets 403 and not
    // 400.
    if ((*m).value("senderId", std::string()) != owner || (*m).value("type", std::string()) != "Text" ||
        (*m).value("unsent", false))
      return problem(403, "forbidden", "Not an editable message");
    // The limit itself still passes: at exactly 15 minutes, 900,000 ms, the edit is accepted. A
    // message made with `minutesAgo` 16 is 960,000 ms old and is refused.
    if (w->now_ms() - (*m).value("sentAt", std::int64_t{0}) > edit_window_ms)
      return problem(403, "action_not_allowed", "The edit window has passed");
    if (!c.body.is_object() || !c.body.contains("text") || !c.body["text"].is_string())
      return problem(400, "validation_failed", "text is required");
    (*m)["body"]["text"] = c.body["text"];
    (*m)["editedAt"] = w->now_ms();
    return json_reply(200, *m);
  });

  w->on("PUT", "/messages/{id}/reaction", Access::session, [this, me](Call& c) {
    const std::string owner = me(c);
    auto [conv, m] = find_message(owner, c.params["id"]);
    if (!m) return problem(404, "not_found", "No such message");
    json& reactions = (*m)["reactions"];
    // One reaction per account and message. A repeated request succeeds but changes nothing, not
    // even the `type` of the first one.
    for (const auto& r : reactions)
      if (r.value("profileId", std::string()) == owner) return no_content();
    reactions.push_back({{"profileId", owner}, {"type", c.body.is_object() ? c.body.value("type", 1) : 1}});
    return no_content();
  });

  w->on("GET", "/me/events", Access::session, [this, me](Call& c) {
    Inbox& in = inbox(me(c));
    // Read with `next_seq` and not from the last entry, so it also works for an empty log, where
    // it is 0.
    const std::int64_t newest = in.next_seq - 1;
    auto after = c.query("after");
    // Without `after` the app asks where the log stands: it gets the newest number as its cursor
    // and no old events.
    if (!after)
      return json_reply(200, {{"items", json::array()}, {"cursor", newest}, {"hasMore", false}, {"reset", false}});
    const std::int64_t from = std::stoll(*after);
    // The app's position lies before what the log still covers, so it is told to reset and
    // continue from the newest number. A position equal to the floor is still served: with the
    // floor at 10, 9 resets and 10 does not.
    if (from < in.floor)
      return json_reply(200, {{"items", json::array()}, {"cursor", newest}, {"hasMore", false}, {"reset", true}});
    json items = json::array();
    std::int64_t cursor = from;
    bool more = false;
    for (auto& e : in.events) {
      // Relies on the events being in ascending order: the items are the oldest ones after `from`,
      // and `cursor` ends on the last one returned. With nothing new it stays at `from`.
      if (e["seq"].get<std::int64_t>() <= from) continue;
      // The page is full at 100, and reaching this line proves that a further event exists. 250
      // events read from 0 come as 100, 100 and 50, with the cursors 100, 200 and 250; exactly 100
      // report no more.
      if (items.size() == 100) {
        more = true;
        break;
      }
      items.push_back(e);
      cursor = e["seq"];
    }
    return json_reply(200, {{"items", items}, {"cursor", cursor}, {"hasMore", more}, {"reset", false}});
  });

  w->on("POST", "/me/events/{id}/ack", Access::session, [this, me](Call& c) {
    // Recorded as given, without a check that the event exists. An acknowledgement does not remove
    // anything from the log.
    inbox(me(c)).acks.push_back(c.params["id"]);
    return no_content();
  });

  auto ids = [](const std::set<std::string>& set) {
    json items = json::array();
    for (auto& id : set) items.push_back({{"profileId", id}});
    return json{{"items", items}};
  };
  // The blocked list names whom it can, for the settings screen's entries.
  w->on("GET", "/me/blocks", Access::session, [this, w, me, ids](Call& c) {
    json list = ids(inbox(me(c)).blocked);
    for (auto& item : list["items"]) {
      const std::string id = item["profileId"];
      // An account of the world takes precedence over a generated profile, and the generator is
      // optional. With neither, the entry keeps its `profileId` alone.
      json card = nullptr;
      if (const Account* a = w->account_by_profile(id))
        card = {{"displayName", a->name}, {"primaryMediaHash", a->photo_hash}};
      else if (w->generated_profile) card = w->generated_profile(id);
      if (card.is_object()) {
        item["displayName"] = card.value("displayName", json(nullptr));
        item["primaryMediaHash"] = card.value("primaryMediaHash", json(nullptr));
      }
    }
    return json_reply(200, list);
  });
  w->on("DELETE", "/me/blocks", Access::session, [this, me](Call& c) {
    const std::string owner = me(c);
    // A copy on purpose: `set_block` erases from the original set, which would invalidate the
    // iterator of a loop over it. Each lifted block pushes its own "block.changed" event.
    const auto blocked = inbox(owner).blocked;
    for (const auto& id : blocked) set_block(owner, id, true, false);
    return no_content();
  });
  w->on("GET", "/me/blocked-by", Access::session,
        [this, me, ids](Call& c) { return json_reply(200, ids(inbox(me(c)).blocked_by)); });
  // PUT switches on and DELETE switches off. `on` is captured by value, as the handlers run long
  // after this loop has ended.
  for (const char* method : {"PUT", "DELETE"}) {
    const bool on = std::string_view(method) == "PUT";
    w->on(method, "/profiles/{id}/block", Access::session, [this, me, on](Call& c) {
      set_block(me(c), c.params["id"], true, on);
      return no_content();
    });
    w->on(method, "/profiles/{id}/favorite", Access::session, [this, me, on](Call& c) {
      const std::string owner = me(c);
      // A favourite needs no chat: without one the flag has nowhere to go here, but the world is
      // told either way.
      if (Conversation* conv = find_conversation(inbox(owner), direct_id(owner, c.params["id"]))) conv->favorite = on;
      w_.favorite_changed(owner, c.params["id"], on, c.body);
      return no_content();
    });
  }
  // Creates a conversation from an entry or refreshes the one with that id, keeping its messages.
  // A missing `name` leaves the old one, whereas missing participants or a missing group are
  // overwritten with an empty list and null. The id is taken as it stands, so it needs the
  // "group:" prefix for sends to find it.
  w->open_group_conversation = [this](const std::string& owner, const json& entry) {
    Inbox& in = inbox(owner);
    Conversation* conv = find_conversation(in, entry.at("id").get<std::string>());
    if (!conv) {
      in.conversations.emplace_back();
      conv = &in.conversations.back();
      conv->id = entry.at("id");
      conv->last_activity = w_.now_ms();
    }
    conv->name = entry.value("name", conv->name);
    conv->participants = entry.value("participants", json::array());
    conv->group = entry.value("group", json(nullptr));
  };
  // Lets other areas of the world put a message into an existing chat, with the same storing,
  // unread count and event as one from the peer. It throws when the owner has no such conversation
  // and returns the event's frame.
  w->deliver_chat_message = [this](const std::string& owner, const std::string& conversation_id,
                                   const std::string& sender, const std::string& type, const json& body) {
    Conversation* conv = find_conversation(inbox(owner), conversation_id);
    if (!conv) throw std::runtime_error("no conversation " + conversation_id);
    return deliver_message(owner, *conv, sender, type, body);
  };
  // Returns a copy, or null when the owner has no such message, so the caller holds no pointer
  // into the history.
  w->find_chat_message = [this](const std::string& owner, const std::string& message_id) {
    auto [conv, m] = find_message(owner, message_id);
    return m ? *m : json(nullptr);
  };

  WebSocketHandler socket;
  // A returned reply refuses the upgrade, and an empty optional lets it through. The three socket
  // handlers take the world's lock themselves before they touch the shared state.
  socket.on_upgrade = [this, w](const RecordedRequest& r) -> std::optional<Reply> {
    std::lock_guard lock(w->lock());
    Account* account = w->account_by_access_token(bearer(r));
    if (!account) return problem(401, "unauthorized", "Not signed in");
    if (state_.sockets_down.contains(account->profile_id)) return problem(503, "unavailable", "Socket down");
    return std::nullopt;
  };
  socket.on_open = [this, w](const std::shared_ptr<WebSocketPeer>& peer) {
    std::lock_guard lock(w->lock());
    // The account is looked up again, since the token may have lost its validity between the
    // upgrade and the opening. Close code 1008 stands for a policy violation.
    Account* account = w->account_by_access_token(bearer(peer->upgrade_request()));
    if (!account) return peer->close(1008, "not signed in");
    std::erase_if(state_.peers, [](const Peer& p) { return p.socket.expired(); });
    state_.peers.push_back({account->profile_id, peer});
  };
  socket.on_message = [this, w](const std::shared_ptr<WebSocketPeer>& peer, const WebSocketMessage& message) {
    std::lock_guard lock(w->lock());
    std::string owner;
    // The frame does not say who sends it; the account is the one registered for this socket in
    // `on_open`.
    for (auto& p : state_.peers)
      if (p.socket.lock() == peer) owner = p.profile;
    // Parsing with exceptions switched off yields a discarded value for bad JSON. That is no
    // object, so such a frame is dropped without an answer, like one from an unregistered socket.
    const json frame = json::parse(message.data, nullptr, false);
    if (owner.empty() || !frame.is_object()) return;
    const std::string type = frame.value("type", std::string());
    // The app matches answers to its frames by `ref`, which is returned unchanged, or as null if
    // there was none. A "message.send" is answered by a "message.send.result".
    json reply = {{"type", type + ".result"}, {"ref", frame.value("ref", json(nullptr))}};
    try {
      // Thrown inside the try block, so that an unknown type is answered with 400 by the last
      // catch clause.
      if (type != "message.send") throw std::invalid_argument("unknown frame type " + type);
      // The send is noted under its own `via` but neither stored nor answered. When the app
      // retries over REST, its client id is therefore still new.
      if (state_.socket_sends == "hold") {
        state_.sends.push_back(
            {{"via", "ws-held"}, {"clientId", frame.value("data", json::object()).value("clientId", json(nullptr))}});
        return;
      }
      if (state_.socket_sends == "refuse") {
        state_.sends.push_back({{"via", "ws-refused"},
                                {"clientId", frame.value("data", json::object()).value("clientId", json(nullptr))}});
        reply["status"] = 422;
        reply["data"] = {{"code", "content_rejected"}, {"title", "This message can't be sent."}};
        peer->send_text(reply.dump());
        return;
      }
      reply["status"] = 200;
      // `accept_send` pushes its events before it returns. The app thus sees the "message" event,
      // and even the peer's answer, on the socket before this result.
      reply["data"] = accept_send(owner, frame.value("data", json(nullptr)), "ws");
    } catch (const GroupRefusal& e) {
      reply["status"] = 429;
      reply["data"] = e.problem;
    } catch (const std::exception& e) {
      reply["status"] = 400;
      reply["data"] = {{"code", "validation_failed"}, {"title", e.what()}};
    }
    peer->send_text(reply.dump());
  };
  w->on_socket("/ws", socket);

  // Returning false passes the command on to other areas, so anything without the "chat-" prefix
  // has to leave before the inbox is touched. A failure is reported by throwing.
  w->on_control([this](const json& command, json& ack) {
    const std::string op = command.at("op");
    if (!op.starts_with("chat-")) return false;
    // `to` names the account whose inbox the command works on. Looking that inbox up creates it,
    // and seeds it for "1001", even for a command that only reads.
    const std::string owner = command.value("to", std::string("1001"));
    Inbox& in = inbox(owner);
    if (op == "chat-message") {
      const std::string from = command.at("from");
      const std::string id = command.value("conversationId", direct_id(owner, from));
      Conversation* conv = find_conversation(in, id);
      if (!conv) throw std::runtime_error("no conversation " + id);
      // A full `body` wins; otherwise one is made from `text`. With `deliver` false the message is
      // stored and logged but not sent, as if the socket had missed it.
      json body = command.contains("body") ? command["body"] : json{{"text", command.value("text", std::string())}};
      ack["frame"] = deliver_message(owner, *conv, from, command.value("type", std::string("Text")), body,
                                     command.value("deliver", true));
    } else if (op == "chat-fail-page") {
      // `status` 0 lets the conversation's pages answer again.
      const int status = command.value("status", 404);
      if (status == 0) state_.failing_pages.erase(command.at("conversationId").get<std::string>());
      else state_.failing_pages[command.at("conversationId").get<std::string>()] = status;
    } else if (op == "chat-requirement") {
      // What a profile asks of those who write to it first: "photo", "face", or "" for nothing.
      const std::string req = command.value("requirement", std::string());
      if (req.empty()) w_.chat_requirements.erase(command.at("profileId").get<std::string>());
      else w_.chat_requirements[command.at("profileId").get<std::string>()] = req;
    } else if (op == "chat-fresh-address") {
      state_.fresh_addresses[command.at("messageId").get<std::string>()] = command.at("url").get<std::string>();
    } else if (op == "chat-add-conversation") {
      // A direct chat with `with` (named `name`, `official` for the service's own account)
      // holding `messages` ({from, type, body}, oldest first, a minute apart).
      const std::string with = command.at("with");
      Conversation conv;
      conv.id = direct_id(owner, with);
      conv.name = command.value("name", with);
      json other = participant(with, conv.name, 30);
      other["official"] = command.value("official", false);
      conv.participants = json::array({participant(owner, "", 30), other});
      conv.last_activity = w_.now_ms();
      const json list = command.value("messages", json::array());
      // For three messages the times are 3, 2 and 1 minutes before now. They go in without `store`
      // or an event, so the chat has no unread messages and the app learns of it by loading the
      // list.
      std::int64_t at = w_.now_ms() - static_cast<std::int64_t>(list.size()) * 60'000;
      for (const auto& spec : list) {
        conv.messages.push_back(make_message(conv.id, spec.value("from", with), spec.value("type", std::string("Text")),
                                             spec.value("body", json::object()), at));
        at += 60'000;
      }
      ack["conversationId"] = conv.id;
      // The array is created only when there are messages, so `messageIds` is missing from the
      // answer for an empty chat. The ids are read before the conversation is moved into the
      // inbox.
      if (!conv.messages.empty()) ack["messageIds"] = json::array();
      for (const auto& m : conv.messages) ack["messageIds"].push_back(m["id"]);
      in.conversations.push_back(std::move(conv));
    } else if (op == "chat-refuse-media") {
      state_.refused_media.insert(as_text(command.at("mediaId")));
    } else if (op == "chat-push") {
      // Logs and sends an event of any type without changing conversations, blocks or messages.
      // The test has to bring the stored state in line if the app will reload it.
      ack["frame"] = push(owner, command.at("type").get<std::string>(), command.value("data", json::object()),
                          command.value("deliver", true));
    } else if (op == "chat-frame") {
      // Goes out exactly as given, with no sequence number and no entry in the log, so "GET
      // /me/events" will not return it.
      send(owner, command.at("frame").dump());
    } else if (op == "chat-socket") {
      // Down means two things: new upgrades get 503, and the sockets already open are closed with
      // 1001. Up only allows upgrades again; the app has to reconnect by itself.
      const bool up = command.value("up", true);
      if (up) state_.sockets_down.erase(owner);
      else {
        state_.sockets_down.insert(owner);
        for (auto& p : state_.peers)
          if (auto s = p.socket.lock(); s && p.profile == owner) s->close(1001, "going away");
      }
    } else if (op == "chat-reset-log") {
      // Raises the floor to the newest number, so any older position gets a reset. With ten events
      // logged the floor becomes 10. The entries themselves stay in place.
      in.floor = in.next_seq - 1;
    } else if (op == "chat-block") {
      // By default it is the other profile that blocks the owner, the direction the app cannot
      // cause itself.
      set_block(owner, command.at("profileId").get<std::string>(), command.value("byMe", false),
                command.value("blocked", true));
    } else if (op == "chat-state") {
      // The conversations come unsorted and unfiltered, so chats hidden by a block or a failing
      // page appear too. Sends, reads and receipts cover all accounts, not just the one in `to`.
      json conversations = json::array();
      for (auto& c : in.conversations) conversations.push_back(entry_of(c));
      ack["conversations"] = conversations;
      ack["acks"] = in.acks;
      ack["blocked"] = in.blocked;
      ack["sends"] = state_.sends;
      ack["reads"] = state_.reads;
      ack["receipts"] = state_.receipts;
    } else if (op == "chat-receipts") {
      // Another device changed one chat's read-receipt choice.
      const std::string id = command.at("conversationId");
      Conversation* conv = find_conversation(in, id);
      if (!conv) throw std::runtime_error("no conversation " + id);
      // Stored without an event and without an entry in `receipts`, which holds only what the app
      // itself sent.
      conv->hide_read_receipts = command.value("hide", json(nullptr));
    } else if (op == "chat-auto-translate") {
      // Another device switched one chat's automatic translation.
      const std::string id = command.at("conversationId");
      Conversation* conv = find_conversation(in, id);
      if (!conv) throw std::runtime_error("no conversation " + id);
      conv->auto_translate = command.value("on", false);
    } else if (op == "chat-socket-sends") {
      // Applies to the sockets of all accounts and lasts until changed. Any mode other than "hold"
      // or "refuse" answers normally.
      state_.socket_sends = command.value("mode", std::string("answer"));
    } else if (op == "chat-peer") {
      peer_act(owner, command, ack);
    } else if (op == "chat-history") {
      // A long history before what the chat holds: `count` texts a minute apart, both sides taking turns.
      const std::string with = command.at("with");
      Conversation* conv = find_conversation(in, command.value("conversationId", direct_id(owner, with)));
      if (!conv) throw std::runtime_error("no such conversation");
      const int count = command.at("count");
      // Counted back from the oldest message held, or from now in an empty chat, so that the
      // inserted texts sort before it. Message `i` lies `i` minutes before this point: number
      // `count` is the oldest and number 1 the newest. Odd numbers come from `with`, even ones
      // from the owner.
      const std::int64_t first =
          (conv->messages.empty() ? w_.now_ms() : conv->messages.front().value("sentAt", w_.now_ms())) - 60'000;
      std::vector<json> older;
      older.reserve(static_cast<std::size_t>(count));
      for (int i = count; i > 0; --i)
        older.push_back(make_message(conv->id, i % 2 ? with : owner, "Text",
                                     {{"text", "History message " + std::to_string(i)}},
                                     first - static_cast<std::int64_t>(i) * 60'000));
      // Inserted in one step, so the existing messages move only once even for a very long
      // history. Unread count and last activity stay as they are, since nothing new has arrived.
      conv->messages.insert(conv->messages.begin(), older.begin(), older.end());
    } else if (op == "chat-own-message") {
      // A message of the owner's own, `minutesAgo` old: the edit window is measured from it.
      Conversation* conv = find_conversation(
          in, command.value("conversationId", direct_id(owner, command.at("with").get<std::string>())));
      if (!conv) throw std::runtime_error("no such conversation");
      // An age of 16 minutes puts the message just past the edit window, 14 just inside it.
      // `store` still appends it as the chat's last message.
      json m = make_message(conv->id, owner, "Text", {{"text", command.value("text", std::string())}},
                            w_.now_ms() - command.value("minutesAgo", std::int64_t{0}) * 60'000);
      store(owner, *conv, m);
      ack["frame"] = push(owner, "message", m);
    } else if (op == "chat-bare-preview") {
      // The list names that chat's last message without its kind or text.
      Conversation* conv =
          find_conversation(in, command.value("conversationId", direct_id(owner, command.value("with", ""))));
      if (!conv) throw std::runtime_error("no such conversation");
      conv->bare_preview = command.value("bare", true);
    } else if (op == "chat-online") {
      // `profileId` is online for `forMs` more (listed as the participant's `onlineUntil`).
      const std::string id = command.at("profileId");
      // A fixed moment, not a running state: once the clock passes it the value simply lies in the
      // past. It is written into each of the owner's chats that lists this participant, and no
      // event is sent.
      const std::int64_t until = w_.now_ms() + command.value("forMs", std::int64_t{0});
      for (auto& conv : in.conversations)
        for (auto& p : conv.participants)
          if (p.value("profileId", std::string()) == id) p["onlineUntil"] = until;
    } else if (op == "chat-many") {
      // A large inbox: `count` further direct conversations with one message each.
      const int count = command.at("count");
      const std::int64_t now = w_.now_ms();
      // The first chat is with "400000", named "Contact 1", and its message is an hour old. Each
      // further one is a second older, so the list shows them in the order of their numbers, after
      // seeded chats with activity in the last hour.
      for (int i = 0; i < count; ++i) {
        const std::string peer = std::to_string(400000 + i);
        Conversation c;
        c.id = direct_id(owner, peer);
        c.name = "Contact " + std::to_string(i + 1);
        c.participants = json::array({participant(owner, "", 30), participant(peer, c.name, 30)});
        c.messages.push_back(
            make_message(c.id, peer, "Text", {{"text", "Hello from " + c.name}}, now - 3'600'000 - i * 1000));
        c.last_activity = c.messages.back()["sentAt"];
        in.conversations.push_back(std::move(c));
      }
    } else {
      return false;  // another area's, or nobody's: the world says which
    }
    return true;
  });
}

}  // namespace

// Sets the chat area up in `world`. The hooks that other areas call, such as
// `deliver_chat_message`, are filled in here as well, so they can be used only after this has run.
void install_chat(World& world) {
  // The routes point at the chat state; a control that never answers holds it for as long
  // as the world holds its routes.
  auto chat = std::make_shared<Chat>(world);
  chat->install();
  world.on_control([chat](const json&, json&) { return false; });
}

}  // namespace qarvo::testing::world
