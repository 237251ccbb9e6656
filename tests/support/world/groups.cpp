// Group chats: groups with an owner, admins and members, invitations, roles, removal and slow
// mode. A group's conversation and its messages live in the inbox (chat.cpp); this file keeps
// the group records, puts a new group's conversation into its members' inboxes and refuses
// sends that slow mode holds back. README.md lists the seed and the control commands.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

struct Member {
  std::string profile_id;
  std::string name;
  std::string role = "MEMBER";    // OWNER, ADMIN, MEMBER
  std::string status = "ACTIVE";  // ACTIVE, INVITED
  std::string invited_by;
  std::int64_t invited_at = 0;
  std::int64_t next_send_at = 0;  // slow mode: no send before this (ms)
};

struct Group {
  std::string id;
  std::string name;
  std::vector<Member> members;
  int slow_mode_seconds = 0;
  std::optional<int> max_members;
  std::int64_t updated_at = 0;
};

// Names of the profiles a group can hold: the world's accounts and the chat contacts.
const std::map<std::string, std::string> known_names = {
    {"1001", "Alex"}, {"1002", "Sam"}, {"1003", "Uma"},  {"3001", "Jonas"},
    {"3002", "Mira"}, {"3003", "Kai"}, {"3004", "Lena"}, {"3005", "Noor"},
};

// Profiles the service will not invite (they refuse group invitations).
const std::set<std::string> refuse_invites = {"3005"};

class Groups {
 public:
  explicit Groups(World& world) : w_(world) { seed(); }

  void install();

 private:
  void seed() {
    // The inbox's "Hiking crew": Sam owns it, Jonas is an admin, Alex a plain member, and
    // slow mode lets members write once a minute.
    Group g;
    g.id = "5001";
    g.name = "Hiking crew";
    g.members = {{"1002", "Sam", "OWNER"}, {"3001", "Jonas", "ADMIN"}, {"1001", "Alex", "MEMBER"}};
    g.slow_mode_seconds = 60;
    g.max_members = 20;
    g.updated_at = w_.now_ms() - 3'600'000;
    groups_[g.id] = g;
  }

  static std::string name_of(const std::string& id) {
    auto it = known_names.find(id);
    return it == known_names.end() ? id : it->second;
  }

  static Member* member(Group& g, const std::string& id) {
    for (auto& m : g.members)
      if (m.profile_id == id) return &m;
    return nullptr;
  }

  json view(const Group& g, const std::string& me) const {
    json members = json::array();
    const Member* mine = nullptr;
    for (const auto& m : g.members) {
      if (m.profile_id == me) mine = &m;
      members.push_back({{"profileId", m.profile_id},
                         {"displayName", m.name},
                         {"primaryMediaHash", "p" + m.profile_id + "a"},
                         {"primaryExplicit", false},
                         {"status", m.status},
                         {"role", m.role},
                         {"invitedBy", m.invited_by.empty() ? json(nullptr) : json(m.invited_by)},
                         {"invitedAt", m.invited_at ? json(m.invited_at) : json(nullptr)},
                         {"blocked", false}});
    }
    return {{"id", g.id},
            {"conversationId", "group:" + g.id},
            {"name", g.name},
            {"members", members},
            {"myStatus", mine ? json(mine->status) : json(nullptr)},
            {"myRole", mine ? json(mine->role) : json(nullptr)},
            {"slowModeSeconds", g.slow_mode_seconds},
            {"mySlowModeNextAt", mine && mine->next_send_at > w_.now_ms() ? json(mine->next_send_at) : json(nullptr)},
            {"maxMembers", g.max_members ? json(*g.max_members) : json(nullptr)},
            {"updatedAt", g.updated_at}};
  }

  // The group's conversation in every active member's inbox, as the inbox lists it.
  void sync_inboxes(const Group& g) {
    if (!w_.open_group_conversation) return;
    for (const auto& m : g.members) {
      if (m.status != "ACTIVE" || !w_.account_by_profile(m.profile_id)) continue;
      json participants = json::array();
      int others = 0;
      for (const auto& p : g.members) {
        if (p.status != "ACTIVE") continue;
        participants.push_back({{"profileId", p.profile_id},
                                {"displayName", p.name},
                                {"primaryMediaHash", "p" + p.profile_id + "a"},
                                {"primaryExplicit", false}});
        if (p.profile_id != m.profile_id) ++others;
      }
      w_.open_group_conversation(
          m.profile_id, {{"id", "group:" + g.id},
                         {"name", g.name},
                         {"participants", participants},
                         {"group", {{"id", g.id}, {"memberCount", others}, {"myRole", m.role}, {"invited", false}}}});
    }
  }

  Group* find(const std::string& id) {
    auto it = groups_.find(id);
    return it == groups_.end() ? nullptr : &it->second;
  }

  static std::vector<std::string> ids_of(const json& body) {
    std::vector<std::string> ids;
    if (!body.is_object() || !body.contains("profileIds") || !body["profileIds"].is_array()) return ids;
    for (const auto& v : body["profileIds"]) ids.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    return ids;
  }

  // Invites `ids` on behalf of `by`; the ones the service refuses are left out.
  void invite(Group& g, const std::vector<std::string>& ids, const std::string& by) {
    for (const auto& id : ids) {
      if (refuse_invites.contains(id) || member(g, id)) continue;
      if (g.max_members && static_cast<int>(g.members.size()) >= *g.max_members) break;
      Member m{id, name_of(id)};
      m.status = "INVITED";
      m.invited_by = by;
      m.invited_at = w_.now_ms();
      g.members.push_back(m);
    }
  }

  World& w_;
  std::map<std::string, Group> groups_;
  int next_id_ = 6001;
};

void Groups::install() {
  World* w = &w_;
  auto me = [](Call& c) { return c.account->profile_id; };
  auto missing = [] { return problem(404, "not_found", "No such group"); };
  auto forbidden = [] { return problem(403, "forbidden", "Not allowed in this group"); };

  w->on("POST", "/groups", Access::session, [this, me](Call& c) {
    const std::string name = c.body.is_object() ? c.body.value("name", std::string()) : std::string();
    const auto ids = ids_of(c.body);
    if (name.empty() || ids.empty()) return problem(400, "validation_failed", "A name and invitees are required");
    Group g;
    g.id = std::to_string(next_id_++);
    g.name = name;
    g.members.push_back({me(c), c.account->name, "OWNER"});
    g.updated_at = w_.now_ms();
    invite(g, ids, me(c));
    groups_[g.id] = g;
    sync_inboxes(g);
    return json_reply(200, view(g, me(c)));
  });

  w->on("GET", "/groups/{id}", Access::session, [this, me, missing](Call& c) {
    Group* g = find(c.params["id"]);
    if (!g || !member(*g, me(c))) return missing();
    return json_reply(200, view(*g, me(c)));
  });

  w->on("GET", "/me/group-invites", Access::session, [this, me](Call& c) {
    json items = json::array();
    for (auto& [id, g] : groups_)
      if (Member* m = member(g, me(c)); m && m->status == "INVITED") items.push_back(view(g, me(c)));
    return json_reply(200, {{"items", items}});
  });

  w->on("PATCH", "/groups/{id}", Access::session, [this, me, missing, forbidden](Call& c) {
    Group* g = find(c.params["id"]);
    Member* mine = g ? member(*g, me(c)) : nullptr;
    if (!mine) return missing();
    if (mine->role == "MEMBER") return forbidden();
    if (c.body.is_object() && c.body.contains("name") && c.body["name"].is_string()) g->name = c.body["name"];
    if (c.body.is_object() && c.body.contains("slowModeSeconds") && c.body["slowModeSeconds"].is_number_integer())
      g->slow_mode_seconds = std::max(0, c.body["slowModeSeconds"].get<int>());
    g->updated_at = w_.now_ms();
    sync_inboxes(*g);
    return json_reply(200, view(*g, me(c)));
  });

  w->on("POST", "/groups/{id}/members", Access::session, [this, me, missing](Call& c) {
    Group* g = find(c.params["id"]);
    Member* mine = g ? member(*g, me(c)) : nullptr;
    if (!mine || mine->status != "ACTIVE") return missing();
    invite(*g, ids_of(c.body), me(c));
    g->updated_at = w_.now_ms();
    return json_reply(200, view(*g, me(c)));
  });

  // Only the owner changes roles; handing over ownership makes the old owner an admin.
  w->on("PATCH", "/groups/{id}/members/{profileId}", Access::session, [this, me, missing, forbidden](Call& c) {
    Group* g = find(c.params["id"]);
    Member* mine = g ? member(*g, me(c)) : nullptr;
    if (!mine) return missing();
    Member* target = member(*g, c.params["profileId"]);
    if (!target || target->status != "ACTIVE") return missing();
    if (mine->role != "OWNER") return forbidden();
    const std::string role = c.body.is_object() ? c.body.value("role", std::string()) : std::string();
    if (role != "OWNER" && role != "ADMIN" && role != "MEMBER")
      return problem(400, "validation_failed", "Unknown role");
    if (role == "OWNER") mine->role = "ADMIN";
    target->role = role;
    g->updated_at = w_.now_ms();
    sync_inboxes(*g);
    return json_reply(200, view(*g, me(c)));
  });

  // Removing: the owner anyone, an admin plain members, anyone the invitations they sent,
  // and everyone themselves (leave, decline).
  w->on("DELETE", "/groups/{id}/members/{profileId}", Access::session, [this, me, missing, forbidden](Call& c) {
    Group* g = find(c.params["id"]);
    Member* mine = g ? member(*g, me(c)) : nullptr;
    if (!mine) return missing();
    Member* target = member(*g, c.params["profileId"]);
    if (!target) return missing();
    const bool self = target == mine;
    const bool allowed = self || mine->role == "OWNER" || (mine->role == "ADMIN" && target->role == "MEMBER") ||
                         (target->status == "INVITED" && target->invited_by == mine->profile_id);
    if (!allowed) return forbidden();
    const std::string gone = target->profile_id;
    std::erase_if(g->members, [&](const Member& m) { return m.profile_id == gone; });
    g->updated_at = w_.now_ms();
    sync_inboxes(*g);
    return no_content();
  });

  w->on("PUT", "/groups/{id}/membership", Access::session, [this, me, missing](Call& c) {
    Group* g = find(c.params["id"]);
    Member* mine = g ? member(*g, me(c)) : nullptr;
    if (!mine) return missing();
    mine->status = "ACTIVE";
    g->updated_at = w_.now_ms();
    sync_inboxes(*g);
    return json_reply(200, view(*g, me(c)));
  });

  // Slow mode holds plain members for the group's interval after each send.
  w->check_group_send = [this](const std::string& owner, const std::string& group_id) -> std::optional<json> {
    Group* g = find(group_id);
    Member* m = g ? member(*g, owner) : nullptr;
    if (!m || m->role != "MEMBER" || g->slow_mode_seconds <= 0) return std::nullopt;
    const std::int64_t now = w_.now_ms();
    if (m->next_send_at > now) {
      return json{{"code", "rate_limited"},
                  {"title", "Slow mode is on"},
                  {"reason", "slow_mode"},
                  {"retryAfterSeconds", (m->next_send_at - now + 999) / 1000}};
    }
    m->next_send_at = now + std::int64_t{g->slow_mode_seconds} * 1000;
    return std::nullopt;
  };

  w->on_control([this](const json& command, json& ack) {
    const std::string op = command.at("op");
    if (!op.starts_with("group-")) return false;
    if (op == "group-create") {
      // Someone else's new group with the account invited; answers it as `as` sees it.
      const std::string owner = command.value("owner", std::string("1002"));
      Group g;
      g.id = std::to_string(next_id_++);
      g.name = command.value("name", std::string("Book club"));
      g.members.push_back({owner, name_of(owner), "OWNER"});
      g.updated_at = w_.now_ms();
      invite(g, {command.value("profileId", std::string("1001"))}, owner);
      groups_[g.id] = g;
      sync_inboxes(g);
      ack["group"] = view(g, command.value("as", std::string("1001")));
      return true;
    }
    Group* g = find(command.value("groupId", std::string("5001")));
    if (!g) throw std::runtime_error("no such group");
    if (op == "group-state") {
      ack["group"] = view(*g, command.value("as", std::string("1001")));
    } else if (op == "group-slow-mode") {
      // Sets the interval, and with "reset" lets everyone write at once again.
      g->slow_mode_seconds = command.value("seconds", g->slow_mode_seconds);
      if (command.value("reset", false))
        for (auto& m : g->members) m.next_send_at = 0;
    } else if (op == "group-join") {
      // An invited member accepts.
      Member* m = member(*g, command.at("profileId").get<std::string>());
      if (!m) throw std::runtime_error("not invited");
      m->status = "ACTIVE";
      sync_inboxes(*g);
    } else if (op == "group-invite") {
      // Someone in the group invites `profileId` (the account by default).
      const std::string by = command.value("by", g->members.front().profile_id);
      invite(*g, {command.value("profileId", std::string("1001"))}, by);
    } else {
      return false;  // another area's, or nobody's: the world says which
    }
    return true;
  });
}

}  // namespace

void install_groups(World& world) {
  auto groups = std::make_shared<Groups>(world);
  groups->install();
  world.on_control([groups](const json&, json&) { return false; });
}

}  // namespace qarvo::testing::world
