// The public issue board: 25 seeded reports (ids 101–125, newest last, every fifth one a
// feature request, statuses taking turns, #103 with a team response), reports filed
// through POST /issues added on top, and the bodies received kept for the suites.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// Serves a fake issue board from memory: one shared state object holds the reports, their
// reporters and the accepted bodies. Installing seeds the board, then registers a filing route, a
// listing route and a control command that all capture the same shared pointer, so the state lives
// as long as they do. A new report is appended at the end and the listing walks backwards, which
// puts the newest first. The issue and reporter vectors are matched by index, so a push to one
// needs a push to the other.
struct IssueBoard {
  std::vector<json> issues;            // oldest first
  std::vector<std::string> reporters;  // profile id per issue, empty for the seeded ones
  json received = json::array();
  // Continues after the last seeded id, 101 + 24 = 125, so it has to move if the number of seeded
  // reports changes.
  int next_id = 126;
};

std::string folded(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char can hold for UTF-8 bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// The listing is open to callers without a session, so the token is read by hand. A missing
// header, another scheme and an unknown token all give an empty id, which the listing takes as
// nobody.
std::string issue_caller(World& w, const RecordedRequest& r) {
  auto header = r.header("authorization");
  if (!header || !header->starts_with("Bearer ")) return {};
  const Account* a = w.account_by_access_token(header->substr(7));
  return a ? a->profile_id : std::string();
}

}  // namespace

void install_issue_reports(World& world) {
  World* w = &world;
  auto board = std::make_shared<IssueBoard>();
  const char* statuses[] = {"OPEN", "IN_PROGRESS", "RESOLVED", "CLOSED"};
  for (int i = 0; i < 25; ++i) {
    const int id = 101 + i;
    // True for i = 4, 9, 14, 19 and 24, so the feature requests are 105, 110, 115, 120 and 125.
    const bool feature = i % 5 == 4;
    json issue = {{"id", std::to_string(id)},
                  {"kind", feature ? "FEATURE" : "BUG"},
                  {"title", std::string(feature ? "Idea " : "Glitch ") + std::to_string(id) +
                                (feature ? ": dark map tiles" : ": chat list jumps")},
                  {"description", "Seen on the desktop app after the last update, number " + std::to_string(id) + "."},
                  {"status", statuses[i % 4]},
                  {"response", id == 103 ? json("Fixed in the next release, thanks!") : json(nullptr)},
                  {"createdAt", 1'780'000'000'000LL + i * 3'600'000LL},
                  {"appVersion", "1.0.5"},
                  {"platform", "linux-desktop"}};
    board->issues.push_back(issue);
    // An empty reporter keeps the two vectors the same length.
    board->reporters.emplace_back();
  }

  w->on("POST", "/issues", Access::session, [w, board](Call& c) {
    const json& b = c.body;
    if (!b.is_object()) return problem(400, "validation_failed", "A report is needed");
    const std::string kind = b.value("kind", std::string());
    const std::string title = b.value("title", std::string());
    const std::string description = b.value("description", std::string());
    // Sizes are in bytes, so an accented letter in UTF-8 counts as two. Titles of exactly 3 and
    // 140 bytes pass.
    if ((kind != "BUG" && kind != "FEATURE") || title.size() < 3 || title.size() > 140 || description.size() < 10)
      return problem(400, "validation_failed", "The report is incomplete");
    // Recorded after the checks, so a refused body does not show up in the control's answer.
    board->received.push_back(b);
    const std::string id = std::to_string(board->next_id++);
    board->issues.push_back({{"id", id},
                             {"kind", kind},
                             {"title", title},
                             {"description", description},
                             {"status", "OPEN"},
                             {"response", nullptr},
                             {"createdAt", w->now_ms()},
                             {"appVersion", b.value("appVersion", json(nullptr))},
                             {"platform", b.value("platform", json(nullptr))}});
    board->reporters.push_back(c.account->profile_id);
    return json_reply(200, {{"id", id}});
  });

  w->on("GET", "/issues", Access::open, [w, board](Call& c) {
    const std::string me = issue_caller(*w, c.request);
    const std::string search = folded(c.query("search").value_or(""));
    const std::string kind = c.query("kind").value_or("");
    const std::string status = c.query("status").value_or("");
    // A limit of 0 becomes 1 and 500 becomes 100.
    const std::size_t limit = std::clamp<std::size_t>(std::stoul(c.query("limit").value_or("20")), 1, 100);
    std::size_t from = 0;
    // The cursor is an offset into the filtered, newest-first list, not a report id. It only makes
    // sense with the same filters as the page before.
    if (auto cursor = c.query("cursor"); cursor && !cursor->empty()) from = std::stoul(*cursor);
    json matching = json::array();
    for (std::size_t i = board->issues.size(); i-- > 0;) {
      // A copy, because the "mine" mark depends on the caller and must not end up in the stored
      // report.
      json issue = board->issues[i];
      if (!kind.empty() && kind != "ALL" && issue["kind"] != kind) continue;
      if (!status.empty() && status != "ALL" && issue["status"] != status) continue;
      if (!search.empty()) {
        // "#103" finds that report by its exact id; the same search still matches if the text
        // contains "#103".
        const bool by_id = search == "#" + issue["id"].get<std::string>();
        const std::string text =
            folded(issue["title"].get<std::string>() + " " + issue["description"].get<std::string>());
        if (!by_id && text.find(search) == std::string::npos) continue;
      }
      issue["mine"] = !me.empty() && board->reporters[i] == me;
      matching.push_back(issue);
    }
    json items = json::array();
    for (std::size_t i = from; i < matching.size() && items.size() < limit; ++i) items.push_back(matching[i]);
    // With 25 matches and a limit of 20 the first page gives cursor "20". The second holds 5
    // items, reaches 25 and gives null.
    const std::size_t next = from + items.size();
    return json_reply(200, {{"items", items},
                            {"total", matching.size()},
                            {"nextCursor", next < matching.size() ? json(std::to_string(next)) : json(nullptr)}});
  });

  w->on_control([board](const json& command, json& ack) {
    if (command.value("op", "") != "issues-received") return false;
    ack["reports"] = board->received;
    return true;
  });
}

}  // namespace qarvo::testing::world
