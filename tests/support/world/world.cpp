/*
 * Keeps an imitation of the service in memory and answers its HTTP calls. The constructor seeds
 * the accounts and invites, and install lets each area add its routes before one handler is hung
 * on the server for every path. A request passes the log hook and the catalogue check, then, under
 * the mutex, meets a planned fault, an API route or a raw prefix, and last gets its planned delay.
 * The test changes the same state through control, which takes the same mutex, so a command never
 * runs in the middle of a request.
 */
#include "tests/support/world/world.hpp"

#include "tests/support/world/catalogue.hpp"

#include "codec/text.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

// Returns -1 for a character that is no hex digit; percent_decode tests for that before it uses
// the value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%2Bb+c" into "a+b c". An escape that is cut short or has bad digits is copied as it
// stands, so "100%" stays "100%".
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// The result is raw bytes, zeros included, so it has to be encoded before it goes into a token or
// a header.
std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

// Text of nothing but white space gives an empty string. The lambda takes an unsigned char because
// std::tolower is undefined for negative values.
std::string lower_trimmed(std::string_view text) {
  auto b = text.find_first_not_of(" \t\r\n");
  auto e = text.find_last_not_of(" \t\r\n");
  std::string out = b == std::string_view::npos ? std::string() : std::string(text.substr(b, e - b + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Faults and delays match the whole path exactly, without patterns: one for "/api/v1/messages"
// leaves "/api/v1/messages/5" alone.
bool path_matches(const std::string& wanted, const std::string& path) { return wanted == path; }

}  // namespace

// Returns the first value of the key: "a=1&a=2" gives "1" for "a". A key without "=" gives an
// empty string, an absent key nullopt.
std::optional<std::string> Call::query(std::string_view key) const {
  std::string_view rest = request.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    // Splitting comes before decoding, so an escaped "&" or "=" inside a value does not cut it.
    if (percent_decode(pair.substr(0, eq)) == key)
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

Reply json_reply(unsigned status, const nlohmann::json& body) { return Reply::json(status, body.dump()); }

Reply no_content() {
  Reply r;
  r.status = 204;
  return r;
}

Reply problem(unsigned status, std::string code, std::string title, nlohmann::json extra) {
  // The extra fields go in first, so code and title win over extra fields of the same names.
  nlohmann::json body = std::move(extra);
  body["code"] = std::move(code);
  body["title"] = std::move(title);
  return json_reply(status, body);
}

// The signing key is drawn anew for each World, so nothing may rely on the bytes of a token being
// the same from run to run.
World::World(std::string base_url, std::string ca_file)
    : base_url_(std::move(base_url)), ca_file_(std::move(ca_file)), signing_key_(random_bytes(32)) {
  seed();
}

std::int64_t World::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Among routes of the same method and shape the first one registered answers, which makes the
// order of these calls matter. The handler keeps a pointer to this World, so the World must
// outlive the service's use of it.
void World::install(FakeService& service) {
  install_config(*this);
  install_accounts(*this);
  install_browse(*this);  // before the profiles: its paths are more specific than /profiles/{id}
  // Before the profiles too: it answers the own profile in full.
  install_profile_edit(*this);
  // Its full profile records answer before the short ones of install_profiles.
  install_profile_pages(*this);
  install_profiles(*this);
  install_settings(*this);
  install_media(*this);
  // Before the account status: its withdrawal of the tracker also deletes the entries.
  install_health(*this);
  install_account_status(*this);
  install_chat(*this);
  install_backup(*this);
  install_media_uploads(*this);
  install_right_now(*this);
  install_spots(*this);
  install_groups(*this);
  install_albums(*this);
  install_chat_media(*this);
  install_calls(*this);
  install_releases(*this);
  install_interest(*this);
  install_automation(*this);
  install_issue_reports(*this);
  install_translation(*this);
  install_ads(*this);
  install_composer(*this);
  install_device_keys(*this);
  // Comes after the areas so that the sockets they added are in the list.
  for (auto& [path, socket] : sockets_) service.websocket(path, socket);
  auto handler = [this](const RecordedRequest& r) { return dispatch(r); };
  service.route_prefix("*", "/", handler);
}

// The pattern is written without "/api/v1", which route_api cuts off before it compares. It is
// split once here and then compared segment by segment.
void World::on(std::string method, std::string pattern, Access access, AreaHandler handler) {
  const auto segments = path_segments(pattern);
  routes_.push_back(
      Route{std::move(method), std::vector<std::string>(segments.begin(), segments.end()), access, std::move(handler)});
}

// These routes lie outside "/api/v1/" and are open: their handlers get no account, parameters or
// parsed body.
void World::on_raw_prefix(std::string method, std::string prefix, AreaHandler handler) {
  raw_prefixes_.emplace_back(std::move(prefix), Route{std::move(method), {}, Access::open, std::move(handler)});
}

Reply World::dispatch(const RecordedRequest& request) {
  if (log_) log_(request);
  // Runs before the lock and before the faults, so a call that is not in the catalogue never uses
  // up a planned failure.
  if (auto why = off_catalogue(request)) {
    if (refused_) refused_(request, *why);
    return problem(400, "off_catalogue", "Not a call of the service: " + *why);
  }
  // Held until the handler has returned, so handlers can read and change the World's state without
  // a lock of their own.
  std::lock_guard lock(mutex_);
  Reply reply;
  // A planned fault replaces routing altogether: no handler runs, nothing changes, and the session
  // is not checked.
  if (auto fault = fault_for(request)) reply = std::move(*fault);
  else if (request.path.starts_with("/api/v1/")) reply = route_api(request);
  else {
    // Stays the answer when no prefix and method fit; otherwise the first fitting entry overwrites
    // it and ends the loop.
    reply = problem(404, "not_found", "Not found");
    for (auto& [prefix, route] : raw_prefixes_) {
      if (!request.path.starts_with(prefix) || (route.method != "*" && route.method != request.method)) continue;
      Call call{request, {}, nullptr, nullptr};
      reply = route.handler(call);
      break;
    }
  }
  // Added to whatever delay the reply already has, and for faults and 404s as well. It is only
  // noted in the reply here, not waited for under the lock.
  reply.delay += delay_for(request);
  return reply;
}

Reply World::route_api(const RecordedRequest& request) {
  const auto segments = path_segments(std::string_view(request.path).substr(std::string_view("/api/v1").size()));
  // Tells the two failures apart at the end: a path that fits with the wrong method gives 405, a
  // path that fits no route 404.
  bool path_known = false;
  for (auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    std::map<std::string, std::string> params;
    bool match = true;
    for (std::size_t i = 0; i < segments.size() && match; ++i) {
      const auto& want = route.segments[i];
      // A segment such as "{id}" takes whatever stands there and stores it decoded under "id".
      // Other segments must be equal as sent, without decoding.
      if (want.size() > 2 && want.front() == '{' && want.back() == '}')
        params[want.substr(1, want.size() - 2)] = percent_decode(segments[i]);
      else match = want == segments[i];
    }
    if (!match) continue;
    path_known = true;
    // Goes on rather than failing, since a later route may have the same path with the right
    // method.
    if (route.method != request.method) continue;
    Call call{request, std::move(params), nullptr, nullptr};
    if (!request.body.empty()) call.body = nlohmann::json::parse(request.body, nullptr, false);
    // Handlers see null for bad JSON just as for an empty body, so they have to check the kind
    // before reading fields.
    if (call.body.is_discarded()) call.body = nullptr;
    if (route.access == Access::session) {
      auto header = request.header("authorization");
      std::string token = header && header->starts_with("Bearer ") ? header->substr(7) : std::string();
      auto found = access_tokens_.find(token);
      // The expiry is stored in seconds and the clock counts milliseconds, hence the factor of
      // 1000. Validity rests on this table and not on the token's signature, so removing an entry
      // ends the session at once.
      if (found == access_tokens_.end() || found->second.second * 1000 < now_ms())
        return problem(401, "unauthorized", "Not signed in");
      call.account = account_by_profile(found->second.first);
      if (!call.account) return problem(401, "unauthorized", "Not signed in");
      // Checked on each session request, so a ban set by control takes effect on the very next
      // call, even with a token that has not expired.
      if (call.account->banned) return banned_reply(*call.account);
    }
    return route.handler(call);
  }
  if (path_known) return problem(405, "method_not_allowed", "Method not allowed");
  return problem(404, "not_found", "Not found");
}

// The oldest fault that fits wins. With times 2 it fails two requests and is then removed; with
// times 0 it stays until it is cleared.
std::optional<Reply> World::fault_for(const RecordedRequest& request) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method != "*" && it->method != request.method) continue;
    if (!path_matches(it->path, request.path)) continue;
    // Built before the fault may be erased, as the iterator is no longer valid after that.
    auto reply = problem(it->status, it->code, "Failed on purpose");
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return reply;
  }
  return std::nullopt;
}

std::chrono::milliseconds World::delay_for(const RecordedRequest& request) const {
  for (const auto& d : delays_)
    if (path_matches(d.path, request.path)) return d.ms;
  return std::chrono::milliseconds(0);
}

Account* World::find_account(std::string_view email) {
  const auto wanted = lower_trimmed(email);
  for (auto& a : accounts_)
    if (!a.deleted && lower_trimmed(a.email) == wanted) return &a;
  return nullptr;
}

Account* World::account_by_profile(std::string_view profile_id) {
  for (auto& a : accounts_)
    if (a.profile_id == profile_id) return &a;
  return nullptr;
}

// Fills in default settings and legal data only where the caller left them null. The reference
// returned is to the stored account, not to the argument.
Account& World::add_account(Account account) {
  if (account.settings.is_null()) account.settings = default_settings();
  if (account.legal.is_null()) account.legal = default_legal();
  accounts_.push_back(std::move(account));
  return accounts_.back();
}

std::string World::next_profile_id() { return std::to_string(next_profile_++); }

// Makes an access token that lasts an hour and a refresh token without an expiry, and records
// both. The caller decides whether the account may sign in; a ban is not looked at here.
nlohmann::json World::issue_session(const Account& account, bool with_email) {
  ++issued_;
  const std::int64_t exp = now_ms() / 1000 + 3600;
  // The running number in jti keeps two tokens for the same account apart even when they are
  // issued within one second.
  nlohmann::json claims = {{"sub", account.profile_id}, {"exp", exp}, {"jti", std::to_string(issued_)}};
  // A timed ban takes precedence: the plain restriction is written only when there is none.
  if (account.timed_ban) {
    claims["restriction"] = "TIMED_BAN";
    const auto& ban = *account.timed_ban;
    // The unit follows the ban: 1700000000000 is sent as it is, or as 1700000000 when in_seconds
    // is set.
    claims["banDetails"] = {{"expiryTime", ban.in_seconds ? ban.expires_at_ms / 1000 : ban.expires_at_ms},
                            {"reason", ban.reason},
                            {"isAutomated", ban.automated}};
    if (!ban.sub_reason.empty()) claims["banDetails"]["subReason"] = ban.sub_reason;
    // Tests whether the value is present, not whether it is true, so an explicit false is sent
    // too.
    if (ban.agreement_completed) claims["banDetails"]["isAgreementCompleted"] = *ban.agreement_completed;
  } else if (!account.restriction.empty()) {
    claims["restriction"] = account.restriction;
    if (!account.restriction_reason.empty()) claims["restrictionReason"] = account.restriction_reason;
  }
  // A JWT signs the encoded header and payload joined by a dot, so the MAC must be taken over this
  // exact string and not over the JSON.
  const std::string signing_input = codec::text::base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                                    codec::text::base64url_encode(claims.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  HMAC(EVP_sha256(), signing_key_.data(), static_cast<int>(signing_key_.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac, &mac_size);
  // mac_size is 32 for SHA-256, less than the buffer holds, so the length is passed on explicitly.
  const std::string access =
      signing_input + "." + codec::text::base64url_encode(std::string(reinterpret_cast<char*>(mac), mac_size));
  // Not a JWT but an opaque value: 24 random bytes become 32 characters after the "r-".
  const std::string refresh = "r-" + codec::text::base64url_encode(random_bytes(24));
  access_tokens_[access] = {account.profile_id, exp};
  refresh_tokens_[refresh] = account.profile_id;
  nlohmann::json out = {{"profileId", account.profile_id}, {"accessToken", access}, {"refreshToken", refresh}};
  if (with_email) out["email"] = account.email;
  return out;
}

// Applies the same expiry rule as route_api but does not look at bans, so null means an unknown or
// expired token, or one without an account.
Account* World::account_by_access_token(std::string_view token) {
  auto found = access_tokens_.find(std::string(token));
  if (found == access_tokens_.end() || found->second.second * 1000 < now_ms()) return nullptr;
  return account_by_profile(found->second.first);
}

// Looking a token up does not use it up; it stays good until it is revoked or the sessions are
// ended.
Account* World::account_by_refresh_token(std::string_view token) {
  auto it = refresh_tokens_.find(std::string(token));
  return it == refresh_tokens_.end() ? nullptr : account_by_profile(it->second);
}

void World::revoke_refresh_token(std::string_view token) { refresh_tokens_.erase(std::string(token)); }

// Clears both tables, since a refresh token left behind could still be traced to the account.
void World::end_sessions_of(const std::string& profile_id) {
  std::erase_if(access_tokens_, [&](const auto& e) { return e.second.first == profile_id; });
  std::erase_if(refresh_tokens_, [&](const auto& e) { return e.second == profile_id; });
}

// ---- the test's switches

nlohmann::json World::control(const nlohmann::json& command) {
  // Echoes the command's id so that the test can pair answers with commands; it is null when there
  // is none.
  nlohmann::json ack = {{"ack", command.is_object() ? command.value("id", nlohmann::json(nullptr)) : nullptr}};
  // Failures are reported in the ack and not thrown, so the test gets an answer with its id either
  // way.
  auto fail = [&](std::string text) {
    ack["error"] = std::move(text);
    return ack;
  };
  if (!command.is_object() || !command.contains("op") || !command["op"].is_string()) return fail("no op");
  std::lock_guard lock(mutex_);
  const std::string op = command["op"];
  try {
    if (op == "registration") {
      // at() throws when the field is missing, as does the conversion when it is not a string; the
      // handler at the end turns both into an error text.
      const std::string mode = command.at("mode");
      if (mode != "open" && mode != "invite" && mode != "closed") return fail("unknown mode " + mode);
      registration_mode = mode;
    } else if (op == "ban" || op == "unban") {
      Account* account = find_account(command.at("email").get<std::string>());
      if (!account) return fail("no such account");
      account->banned = op == "ban";
    } else if (op == "fail") {
      Fault fault;
      fault.method = command.value("method", std::string("*"));
      fault.path = command.at("path");
      fault.status = command.value("status", 500u);
      fault.code = command.value("code", std::string("unknown"));
      // Without times the fault lasts until "clear"; without a method it hits every method on the
      // path.
      fault.times = command.value("times", 0);
      faults_.push_back(std::move(fault));
    } else if (op == "delay") {
      const std::string path = command.at("path");
      // Drops the earlier delay first, so a path has at most one. A command with ms 0 or none
      // therefore just removes it.
      std::erase_if(delays_, [&](const Delay& d) { return d.path == path; });
      const int ms = command.value("ms", 0);
      if (ms > 0) delays_.push_back(Delay{path, std::chrono::milliseconds(ms)});
    } else if (op == "expire-sessions") {
      // Refresh tokens go as well, so a client cannot renew its session and has to sign in again.
      access_tokens_.clear();
      refresh_tokens_.clear();
    } else if (op == "external") {
      external_email = command.at("email");
    } else if (op == "refuse-incognito") {
      refuse_incognito = command.value("on", true);
    } else if (op == "releases") {
      releases = command.at("releases");
    } else if (op == "ota") {
      if (!set_ota_offer(*this, command)) return fail("bundle is not base64");
    } else if (op == "clear") {
      // Resets only the planned faults and delays; bans, the registration mode and the other
      // switches stay as they were set.
      faults_.clear();
      delays_.clear();
    } else if (auto area = controls_.find(op); area != controls_.end()) {
      if (auto refused = area->second(command)) return fail(*refused);
    } else {
      bool known = false;
      // Asks the areas in turn until one says the op was its own; that one may add its own fields
      // to the ack.
      for (auto& area : area_controls_)
        if ((known = area(command, ack))) break;
      if (!known) return fail("unknown op " + op);
    }
  } catch (const nlohmann::json::exception& e) {
    // The library's exceptions do not derive from std::runtime_error, so they need a handler of
    // their own.
    return fail(e.what());
  } catch (const std::runtime_error& e) {
    return fail(e.what());
  }
  return ack;
}

// ---- the seed

void World::seed() {
  // 604,800,000 milliseconds.
  const std::int64_t week_ms = 7LL * 24 * 3600 * 1000;
  struct Seed {
    const char* email;
    const char* password;
    const char* id;
    const char* name;
    int age;
    const char* about;
  };
  const Seed seeds[] = {
      {"alex@example.test", "Sunny-Day-42", "1001", "Alex", 31, "Coffee first, then the mountains."},
      {"sam@example.test", "Quiet-Lake-7", "1002", "Sam", 27, "Bookshop on weekdays, lake on Sundays."},
      {"uma@example.test", "Fresh-Start-5", "1003", "Uma", 24, "New in town."},
      {"banned@example.test", "Locked-Out-9", "1004", "Bo", 40, ""},
      {"theo@example.test", "Time-Out-3", "1005", "Theo", 35, "Back soon."},
  };
  for (const auto& s : seeds) {
    Account a;
    a.email = s.email;
    a.password = s.password;
    a.profile_id = s.id;
    a.name = s.name;
    a.age = s.age;
    a.about = s.about;
    // Follows from the id: 1001 gets "p1001a".
    a.photo_hash = std::string("p") + s.id + "a";
    a.flags = {"profile-switcher", "chat-message-edit", "group-chats", "chat-profile-links"};
    add_account(std::move(a));
  }
  // These ids must stay in the table above: the pointers are used without a null check.
  account_by_profile("1003")->email_verified = false;
  account_by_profile("1004")->banned = true;
  // Counted from the moment the World is built, so the ban is still running in a test of ordinary
  // length.
  account_by_profile("1005")->timed_ban = TimedBan{now_ms() + week_ms, "SPAM", false};
  // The earlier suites' account, from before the password policy.
  Account legacy;
  legacy.email = "a@b.c";
  legacy.password = "pw";
  legacy.profile_id = "777";
  legacy.flags = {"profile-switcher"};
  add_account(std::move(legacy));

  invites["WELCOME-2026"] = InviteCode{std::nullopt, true, false};
  // Carries the profile id of the seeded Alex, so the two have to be changed together.
  invites["FRIEND-ALEX"] = InviteCode{"1001", false, false};
  invites["USED-CODE"] = InviteCode{std::nullopt, false, true};
}

}  // namespace qarvo::testing::world
