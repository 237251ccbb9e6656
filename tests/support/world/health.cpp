// The sexual-health tracker's records: PrEP doses filed under their local date, logged
// encounters, and the one-time upload of what older app versions kept on the device. The
// tracker's calls need the HEALTH_TRACKING consent; withdrawing it deletes every entry.
// README.md, "Sexual health", lists the control commands.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <memory>

namespace qarvo::testing::world {

// Named, not anonymous: the world is built as one unity file with the other areas.
namespace health_impl {

using json = nlohmann::json;

// One account's entries, kept as the JSON the replies send. Starting each as an array rather than
// null lets an account with nothing logged answer [] in its lists.
struct Tracker {
  json doses = json::array();
  json encounters = json::array();
  json imports = json::array();  // every upload's body, in order
};

// Keyed by profile id. Looking up with operator[] creates an empty tracker the first time, so no
// handler has to register an account.
struct HealthState {
  std::map<std::string, Tracker> by_profile;
};

// A "consents" value that is not an array counts as no consent. The record is const here, so the
// lookup cannot add a missing key: "consents" has to exist already.
bool consented(const Account& account) {
  const auto& given = account.legal["consents"];
  return given.is_array() && std::find(given.begin(), given.end(), "HEALTH_TRACKING") != given.end();
}

Reply consent_required() { return problem(403, "consent_required", "The health tracker needs your consent"); }

// Checks the shape, not the calendar: "2024-02-31" passes, "2024-2-31" fails on its length. The
// length test comes first because it makes indexes 4 and 7 valid.
bool is_date(const std::string& s) {
  return s.size() == 10 && s[4] == '-' && s[7] == '-' &&
         std::all_of(s.begin(), s.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

// Removes the first entry with this id and does nothing when there is none. It returns straight
// after the erase, which invalidates the iterator. Writers call it before appending, which keeps
// an id from appearing twice in a list.
void erase_id(json& list, const std::string& id) {
  for (auto it = list.begin(); it != list.end(); ++it)
    if ((*it)["id"] == id) {
      list.erase(it);
      return;
    }
}

// The pointer goes into the array itself, so the caller can edit the entry in place, but only
// until something is added to or erased from the list.
json* find_id(json& list, const std::string& id) {
  for (auto& item : list)
    if (item["id"] == id) return &item;
  return nullptr;
}

// Copies the known fields and drops any others. at() throws on a missing key, so run
// valid_encounter on the body first; optional fields fall back to null or an empty list.
json encounter_from(const json& body) {
  return {{"id", body.at("id")},
          {"occurredAt", body.at("occurredAt")},
          {"profileId", body.value("profileId", json(nullptr))},
          {"displayName", body.at("displayName")},
          {"tags", body.value("tags", json::array())},
          {"note", body.value("note", json(nullptr))},
          {"conversationId", body.value("conversationId", json(nullptr))}};
}

// Each contains() has to precede its lookup, because indexing a const object by a missing key is
// undefined.
bool valid_encounter(const json& body) {
  return body.is_object() && body.contains("id") && body["id"].is_string() && body.contains("occurredAt") &&
         body["occurredAt"].is_number() && body.contains("displayName") && body["displayName"].is_string() &&
         !body["displayName"].get<std::string>().empty();
}

}  // namespace health_impl

void install_health(World& world) {
  using namespace health_impl;
  World* w = &world;
  // The handlers hold copies of this pointer, which keeps the records alive after this function
  // returns.
  auto state = std::make_shared<HealthState>();
  auto tracker = [state](Call& c) -> Tracker& { return state->by_profile[c.account->profile_id]; };

  w->on("GET", "/me/prep/doses", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    return json_reply(200, {{"items", tracker(c).doses}});
  });
  w->on("PUT", "/me/prep/doses/{date}", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    const auto& b = c.body;
    const std::string date = c.params["date"];
    if (!is_date(date) || !b.is_object() || !b.contains("id") || !b["id"].is_string() || !b.contains("takenAt") ||
        !b["takenAt"].is_number() || !b.contains("role") || !b["role"].is_string() || !b.contains("scheme") ||
        !b["scheme"].is_string())
      return problem(400, "validation_failed", "A dose needs its id, time, scheme and role");
    const std::string scheme = b["scheme"].get<std::string>();
    const std::string role = b["role"].get<std::string>();
    // Either both are "daily" or neither is: scheme "daily" with any other role is refused, and so
    // is the reverse.
    if ((scheme == "daily") != (role == "daily")) return problem(400, "validation_failed", "Role and scheme disagree");
    // The conflict check runs before anything is erased, so a 409 leaves the list as it was. It
    // skips a dose with the same id, so sending a dose again replaces it instead of conflicting
    // with itself.
    auto& doses = tracker(c).doses;
    // A second daily dose on one date is not needed.
    if (role == "daily")
      for (const auto& d : doses)
        if (d["date"] == date && d["role"] == "daily" && d["id"] != b["id"])
          return problem(409, "conflict", "Today's dose is already logged", {{"reason", "not_needed"}});
    // The old entry is matched by id on any date, so sending a known id under another date moves
    // the dose there.
    erase_id(doses, b["id"].get<std::string>());
    json dose = {{"id", b["id"]},
                 {"takenAt", b["takenAt"]},
                 {"scheme", scheme},
                 {"role", role},
                 {"note", b.value("note", json(nullptr))},
                 {"date", date}};
    doses.push_back(dose);
    return json_reply(200, dose);
  });
  w->on("DELETE", "/me/prep/doses/{date}", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    // An id that is not in the list still answers no content, so a repeated delete succeeds.
    erase_id(tracker(c).doses, c.query("id").value_or(""));
    return no_content();
  });

  w->on("GET", "/me/encounters", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    return json_reply(200, {{"items", tracker(c).encounters}});
  });
  w->on("POST", "/me/encounters", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    if (!valid_encounter(c.body)) return problem(400, "validation_failed", "An encounter needs its id, time and name");
    auto& list = tracker(c).encounters;
    // A known id is replaced, and the new version goes to the end of the list.
    erase_id(list, c.body["id"].get<std::string>());
    list.push_back(encounter_from(c.body));
    return json_reply(200, list.back());
  });
  w->on("PATCH", "/me/encounters/{id}", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    json* found = find_id(tracker(c).encounters, c.params["id"]);
    if (!found) return problem(404, "not_found", "No such encounter");
    // Only these two fields can change; other keys in the body are ignored. A key left out keeps
    // its value, while an explicit null is stored as null.
    for (const char* key : {"tags", "note"})
      if (c.body.is_object() && c.body.contains(key)) (*found)[key] = c.body[key];
    return json_reply(200, *found);
  });
  w->on("DELETE", "/me/encounters/{id}", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    erase_id(tracker(c).encounters, c.params["id"]);
    return no_content();
  });

  w->on("POST", "/me/health/import", Access::session, [tracker](Call& c) {
    if (!consented(*c.account)) return consent_required();
    if (!c.body.is_object()) return problem(400, "validation_failed", "Expected doses and encounters");
    auto& t = tracker(c);
    // Stored whole before any entry is filtered, so the control command also shows the entries
    // skipped below.
    t.imports.push_back(c.body);
    int doses = 0, encounters = 0;
    for (const auto& d : c.body.value("doses", json::array())) {
      // An incomplete entry is skipped without failing the rest of the upload.
      if (!d.is_object() || !d.contains("id") || !d["id"].is_string() || !d.contains("date") || !d.contains("role"))
        continue;
      // Replacing by id means a repeated upload adds no duplicates. Two doses sharing an id leave
      // one entry, the later one, yet count as 2 in the reply.
      erase_id(t.doses, d["id"].get<std::string>());
      t.doses.push_back({{"id", d["id"]},
                         {"takenAt", d.value("takenAt", 0)},
                         {"scheme", d.value("scheme", "daily")},
                         {"role", d["role"]},
                         {"note", d.value("note", json(nullptr))},
                         {"date", d["date"]}});
      ++doses;
    }
    for (const auto& e : c.body.value("encounters", json::array())) {
      if (!valid_encounter(e)) continue;
      erase_id(t.encounters, e["id"].get<std::string>());
      t.encounters.push_back(encounter_from(e));
      ++encounters;
    }
    return json_reply(200, {{"doses", doses}, {"encounters", encounters}});
  });

  // Withdrawing the tracking consent deletes every entry with it.
  w->on("DELETE", "/me/health", Access::session, [tracker](Call& c) {
    // Consent is not required here, so withdrawing a second time also succeeds.
    auto& given = c.account->legal["consents"];
    if (given.is_array()) given.erase(std::remove(given.begin(), given.end(), "HEALTH_TRACKING"), given.end());
    if (c.account->legal["consentTimes"].is_object()) c.account->legal["consentTimes"].erase("HEALTH_TRACKING");
    // Clears the recorded uploads along with the doses and encounters.
    tracker(c) = Tracker{};
    return no_content();
  });

  // {"op":"health","of":"1001"}: the account's doses, encounters and every upload received.
  w->on_control([state](const json& command, json& ack) {
    // Returning false leaves the command to the other handlers.
    if (command.value("op", std::string()) != "health") return false;
    const auto& t = state->by_profile[command.value("of", std::string("1001"))];
    ack["doses"] = t.doses;
    ack["encounters"] = t.encounters;
    ack["imports"] = t.imports;
    return true;
  });
}

}  // namespace qarvo::testing::world
