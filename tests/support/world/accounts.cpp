// Sign-in, sign-up, tokens, password and e-mail upkeep, bans and external sign-in: the
// routes the app's native account commands call, plus GET /me and the inviter prompt.

#include "codec/text.hpp"
#include "tests/support/world/world.hpp"

#include <openssl/sha.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace qarvo::testing::world {

namespace {

Reply invalid_credentials() { return problem(401, "invalid_credentials", "Invalid email or password"); }

Reply banned(const Account& account) { return banned_reply(account); }

// A body that is not an object, a missing key and a value of another type all come back as an
// empty string, so handlers can compare fields without a parse error; they cannot tell missing
// from empty.
std::string text_of(const nlohmann::json& body, const char* key) {
  if (!body.is_object()) return {};
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string text) {
  // For empty or all-blank text both searches give npos, and substr from npos would throw, so that
  // case is answered separately.
  auto b = text.find_first_not_of(" \t\r\n");
  auto e = text.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char holds for non-ASCII bytes on many platforms.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Counts code points; the case, digit and symbol rules read ASCII, which the seed and the
// suites' passwords stay within.
bool meets(const PasswordPolicy& policy, std::string_view password) {
  int code_points = 0;
  bool lower = false, upper_case = false, digit = false, symbol = false;
  for (unsigned char c : password) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such
    // as é (C3 A9) adds one to the length, not two.
    if ((c & 0xC0) != 0x80) ++code_points;
    if (std::islower(c)) lower = true;
    else if (std::isupper(c)) upper_case = true;
    else if (std::isdigit(c)) digit = true;
    else if (c < 0x80 && !std::isspace(c)) symbol = true;
  }
  // The length rule always applies; the other three count when the policy switches them on. A
  // space adds to the length but satisfies none of the character rules.
  return code_points >= policy.min_length && (!policy.mixed_case || (lower && upper_case)) &&
         (!policy.digit || digit) && (!policy.symbol || symbol);
}

bool plausible_email(std::string_view email) {
  auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && email.find('.', at) != std::string_view::npos &&
         email.find(' ') == std::string_view::npos;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  // Integer division rounds towards zero, so negative years are shifted first to round down: year
  // -1 gives (-1 - 399) / 400 = -1, the era before 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: 1 March gives (0 + 2) / 5 + 1 - 1 = 0, and 1 January
  // gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last term moves day 0 to 1970-01-01. That date has y = 1969, era 4, yoe 369 and doe
  // 135080, so 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The app sends the birthday as the calendar date "YYYY-MM-DD"; older callers of this
// world sent its UTC midnight in milliseconds.
std::optional<std::int64_t> birthday_ms(const nlohmann::json& birthday) {
  // An integer is taken as milliseconds without a range check here; adult() sets the bounds.
  if (birthday.is_number_integer()) return birthday.get<std::int64_t>();
  if (!birthday.is_string()) return std::nullopt;
  const auto text = birthday.get<std::string>();
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  // The tail character makes sscanf report 4 when something follows the day, so "2001-1-2xx",
  // although ten characters long, is refused.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  return days_from_civil(y, m, d) * 86400000;
}

// A birthday that is missing or cannot be read counts as not adult, so registration is refused
// rather than let through.
bool adult(const nlohmann::json& birthday, std::int64_t now_ms) {
  const auto ms = birthday_ms(birthday);
  if (!ms) return false;
  const std::int64_t born = *ms;
  // A day's slack: the app sends the UTC midnight of a local calendar date.
  const std::int64_t eighteen_years_ms = static_cast<std::int64_t>(18 * 365.2425 * 86400) * 1000 - 86400000;
  // The lower bound is tested first, which also keeps the subtraction from overflowing on a hugely
  // negative birthday. The age needed is 18 * 365.2425 - 1 = 6573.365 days; a birth date in the
  // future gives a negative age and fails.
  return born > -2208988800000LL && now_ms - born >= eighteen_years_ms;
}

// Encodes the raw digest bytes, not their hex form. The length is passed explicitly because a
// digest may contain zero bytes.
std::string base64url_sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return codec::text::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The checks a new account passes, by e-mail and password or by an external identity; an
// answer when it is refused. The invite code is returned upper-cased and trimmed.
std::optional<Reply> refuse_registration(World& world, const nlohmann::json& body, const std::string& email,
                                         std::string& invite) {
  // The first failing check decides the answer, and nothing in the world changes here. The invite
  // is written after the e-mail and age checks, so callers read it when no refusal came back.
  if (world.registration_mode == "closed") return problem(403, "registration_closed", "Registration is closed");
  // The e-mail is tested before body.value, which throws on a body that is not an object; on the
  // password route such a body gives an empty e-mail and is refused first.
  if (!plausible_email(email) || !adult(body.value("birthday", nlohmann::json()), world.now_ms()))
    return problem(400, "validation_failed", "Check the e-mail address and the date of birth");
  if (world.find_account(email)) return problem(409, "email_taken", "An account with this e-mail exists");
  invite = upper(trimmed(text_of(body, "inviteCode")));
  // Without a code, registration passes unless the mode is "invite". A code that is given gets
  // checked in the open modes too, so a mistyped one is refused, not ignored.
  if (invite.empty()) {
    if (world.registration_mode == "invite") return problem(400, "invite_required", "An invite code is required");
    return std::nullopt;
  }
  auto code = world.invites.find(invite);
  if (code == world.invites.end() || code->second.used)
    return problem(400, "invite_invalid", "This invite code is invalid");
  return std::nullopt;
}

Account& register_account(World& world, std::string email, std::string password, const std::string& invite,
                          std::string sign_in) {
  // Call this after refuse_registration has passed: it repeats none of those checks, and a
  // non-empty invite that is not in the map would make at() throw.
  Account account;
  account.email = std::move(email);
  account.password = std::move(password);
  account.profile_id = world.next_profile_id();
  // Read before sign_in is moved from below; swapping the two lines would compare a moved-from
  // string. External accounts start out verified.
  account.email_verified = sign_in != "password";
  account.sign_in = std::move(sign_in);
  account.flags = {"profile-switcher"};
  if (!invite.empty()) {
    auto& code = world.invites.at(invite);
    account.inviter = code.inviter;
    // A single-use code is spent here, and refuse_registration then rejects it. A reusable one is
    // left unmarked and keeps passing.
    if (!code.reusable) code.used = true;
  }
  return world.add_account(std::move(account));
}

// The external code's identity, when the code and verifier belong together.
ExternalCode* external_code(World& world, const std::string& provider, const nlohmann::json& body) {
  // The verifier's hash must equal the challenge stored at the start route. The result points into
  // the world's map so that a caller can mark the code used; finding it does not spend it, which
  // lets a refused sign-in go on to register with the same code.
  auto it = world.external_codes.find(text_of(body, "code"));
  if (it == world.external_codes.end() || it->second.used || it->second.provider != provider) return nullptr;
  if (base64url_sha256(text_of(body, "verifier")) != it->second.challenge) return nullptr;
  return &it->second;
}

nlohmann::json me_record(const Account& a) {
  nlohmann::json flags = nlohmann::json::array();
  for (const auto& f : a.flags) flags.push_back(f);
  // Derived on each call rather than stored among the account's flags, so it disappears as soon as
  // the address is verified.
  if (!a.email_verified) flags.push_back("email_unverified");
  return {{"email", a.email},
          {"emailVerified", a.email_verified},
          {"signIn", a.sign_in},
          {"roles", nlohmann::json::array()},
          {"features", nlohmann::json::array()},
          {"flags", flags}};
}

}  // namespace

// Handlers keep a bare pointer to the world, so the world must stay alive and in place while they
// can run. Open routes look the account up from the body; session routes use c.account.
void install_accounts(World& world) {
  World* w = &world;

  w->on("POST", "/auth/login", Access::open, [w](Call& c) {
    Account* a = w->find_account(text_of(c.body, "email"));
    // Unknown address, external account and wrong password share one answer. An external account
    // is refused here whatever password is sent.
    if (!a || a->sign_in != "password" || a->password != text_of(c.body, "password")) return invalid_credentials();
    // The ban is looked at after the password, so its record goes to someone who knows the
    // password. A timed ban does not stop the sign-in.
    if (a->banned) return banned(*a);
    return json_reply(200, w->issue_session(*a));
  });

  w->on("POST", "/auth/register", Access::open, [w](Call& c) {
    const std::string email = trimmed(text_of(c.body, "email"));
    const std::string password = text_of(c.body, "password");
    std::string invite;
    // Both refusals come before register_account, so a weak password neither creates an account
    // nor spends the invite.
    if (auto refused = refuse_registration(*w, c.body, email, invite)) return *refused;
    if (!meets(w->policy, password)) return problem(400, "password_too_weak", "The password is too weak");
    return json_reply(200, w->issue_session(register_account(*w, email, password, invite, "password")));
  });

  w->on("POST", "/auth/refresh", Access::open, [w](Call& c) {
    const std::string token = text_of(c.body, "refreshToken");
    Account* a = w->account_by_refresh_token(token);
    if (!a) return problem(401, "unauthorized", "The session has ended");
    // Returns before the revocation below, so a refused refresh leaves the token as it was.
    if (a->banned) return banned(*a);
    // The presented token is given up as the new session is issued, so refresh tokens rotate and
    // the app must store the new one.
    w->revoke_refresh_token(token);
    return json_reply(200, w->issue_session(*a));
  });

  w->on("POST", "/auth/logout", Access::open, [](Call&) { return no_content(); });

  // Answers alike for known and unknown addresses, so the form cannot probe for accounts.
  w->on("POST", "/auth/password/forgot", Access::open, [](Call&) { return no_content(); });

  w->on("POST", "/auth/password/reset", Access::open, [w](Call& c) {
    Account* a = w->find_account(text_of(c.body, "email"));
    if (!a || trimmed(text_of(c.body, "code")) != World::reset_code)
      return problem(400, "code_invalid", "The code is wrong or expired");
    const std::string password = text_of(c.body, "password");
    if (!meets(w->policy, password)) return problem(400, "password_too_weak", "The password is too weak");
    a->password = password;
    // A reset signs the account out and hands back no session; the user signs in again with the
    // new password.
    w->end_sessions_of(a->profile_id);
    return no_content();
  });

  w->on("POST", "/auth/email/confirm", Access::open, [w](Call& c) {
    Account* a = w->find_account(text_of(c.body, "email"));
    if (!a || trimmed(text_of(c.body, "code")) != World::email_code)
      return problem(400, "code_invalid", "The code is wrong or expired");
    a->email_verified = true;
    return no_content();
  });

  w->on("PUT", "/me/password", Access::session, [w](Call& c) {
    if (c.account->password != text_of(c.body, "currentPassword"))
      return problem(400, "invalid_credentials", "The current password is wrong");
    const std::string password = text_of(c.body, "newPassword");
    if (!meets(w->policy, password)) return problem(400, "password_too_weak", "The password is too weak");
    c.account->password = password;
    // The order matters: old sessions end first, then the caller gets a new one. The other way
    // round, the new session would be ended too.
    w->end_sessions_of(c.account->profile_id);
    return json_reply(200, w->issue_session(*c.account));
  });

  w->on("PUT", "/me/ban/agreement", Access::session, [w](Call& c) {
    if (!c.account->timed_ban) return problem(409, "conflict", "Nothing to agree to", {{"reason", "not_needed"}});
    // Once the ban has run out, agreeing lifts it; before, the token only records the agreement.
    if (c.account->timed_ban->expires_at_ms <= w->now_ms()) c.account->timed_ban.reset();
    else c.account->timed_ban->agreement_completed = true;
    return no_content();
  });

  // Anyone who knows the account's password may appeal its ban; the first appeal is sent,
  // later ones are pending until the test decides them (account_status.cpp). Registered
  // before "/auth/{provider}", which would take the path otherwise.
  w->on("POST", "/auth/ban-appeal", Access::open, [w](Call& c) {
    Account* a = w->find_account(text_of(c.body, "email"));
    if (!a || a->password != text_of(c.body, "password")) return invalid_credentials();
    if (!a->banned && !a->timed_ban) return json_reply(200, {{"status", "not_banned"}});
    // Copied before the state moves on, so the first appeal answers "sent" and the next "pending".
    // Other values, such as "granted", are repeated until the test sets another.
    std::string answer = a->appeal_answer;
    if (answer == "sent") a->appeal_answer = "pending";
    return json_reply(200, {{"status", answer}});
  });

  w->on("PUT", "/me/push-token", Access::session, [](Call&) { return no_content(); });
  w->on("DELETE", "/me/push-token", Access::session, [](Call&) { return no_content(); });

  // External sign-in: the browser's start address answers with the redirect a provider
  // would end in, carrying a code bound to the challenge.
  w->on("GET", "/auth/{provider}/start", Access::open, [w](Call& c) {
    const std::string provider = c.params["provider"];
    if (provider != "google" && provider != "apple") return problem(404, "not_found", "Not found");
    auto challenge = c.query("challenge");
    if (!challenge || challenge->empty()) return problem(400, "validation_failed", "No challenge");
    // Spent codes are marked, not erased, in these routes, so the number keeps rising: the first
    // code of a world, for google, is "google-code-1".
    const std::string code = provider + "-code-" + std::to_string(w->external_codes.size() + 1);
    // The identity is fixed now, so changing external_email later affects new codes and not this
    // one.
    w->external_codes[code] = ExternalCode{provider, *challenge, w->external_email, false};
    std::string location;
    if (c.query("return") == "loopback")
      location = "http://127.0.0.1:" + c.query("port").value_or("0") + "/" + provider;
    else location = "http://app.localhost/auth/" + provider + "#to=desktop&";
    // The desktop address already ends in '&' inside its fragment and becomes
    // "#to=desktop&code=google-code-1"; the loopback one has no query yet and becomes
    // "/google?code=google-code-1".
    location += (location.back() == '&' ? "code=" : "?code=") + code;
    return Reply::redirect(302, location);
  });

  w->on("POST", "/auth/{provider}", Access::open, [w](Call& c) {
    ExternalCode* code = external_code(*w, c.params["provider"], c.body);
    if (!code) return invalid_credentials();
    Account* a = w->find_account(code->email);
    // The code stays unspent here, so the app can send it again, with its verifier, to the
    // register route.
    if (!a) return problem(404, "account_required", "No account yet", {{"email", code->email}});
    if (a->sign_in == "password") return problem(409, "email_taken", "This account signs in another way");
    if (a->banned) return banned(*a);
    // Spent once all refusals are past; a second sign-in with this code then fails in
    // external_code.
    code->used = true;
    return json_reply(200, w->issue_session(*a, true));
  });

  w->on("POST", "/auth/{provider}/register", Access::open, [w](Call& c) {
    ExternalCode* code = external_code(*w, c.params["provider"], c.body);
    if (!code) return invalid_credentials();
    std::string invite;
    // The e-mail comes from the code, not the body. A refusal returns before the code is spent, so
    // the user can correct the birthday or invite and retry.
    if (auto refused = refuse_registration(*w, c.body, code->email, invite)) return *refused;
    code->used = true;
    return json_reply(200, w->issue_session(register_account(*w, code->email, "", invite, code->provider), true));
  });

  w->on("GET", "/me", Access::session, [](Call& c) { return json_reply(200, me_record(*c.account)); });

  w->on("POST", "/me/email/code", Access::session, [](Call&) { return no_content(); });
  w->on("POST", "/me/email/verify", Access::session, [](Call& c) {
    if (trimmed(text_of(c.body, "code")) != World::email_code)
      return problem(400, "code_invalid", "The code is wrong or expired");
    c.account->email_verified = true;
    return no_content();
  });

  // A change of address: the current password first, then the code sent to the new one.
  w->on("POST", "/me/email/change", Access::session, [w](Call& c) {
    const std::string email = trimmed(text_of(c.body, "email"));
    // External accounts skip this check, as they do not sign in with a password.
    if (c.account->sign_in == "password" && c.account->password != text_of(c.body, "password"))
      return problem(400, "invalid_credentials", "The password is wrong");
    if (!plausible_email(email)) return problem(400, "validation_failed", "Not an e-mail address");
    if (w->find_account(email)) return problem(409, "email_taken", "An account with this e-mail exists");
    // The current address stays in force until PUT /me/email confirms the new one. A further
    // request replaces the pending address.
    c.account->pending_email = email;
    return no_content();
  });
  w->on("PUT", "/me/email", Access::session, [](Call& c) {
    // Without a pending address the right code is refused as well; otherwise the next step would
    // overwrite the e-mail with an empty one.
    if (c.account->pending_email.empty() || trimmed(text_of(c.body, "code")) != World::email_code)
      return problem(400, "code_invalid", "The code is wrong or expired");
    // Takes over the new address and clears the pending one in a single step, so repeating the
    // request is refused.
    c.account->email = std::exchange(c.account->pending_email, std::string());
    c.account->email_verified = true;
    return json_reply(200, {{"email", c.account->email}});
  });

  w->on("GET", "/me/invites", Access::session, [w](Call& c) {
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [code, invite] : w->invites)
      if (invite.inviter == c.account->profile_id)
        items.push_back({{"code", code}, {"status", invite.used ? "USED" : "OPEN"}, {"expiresAt", nullptr}});
    return json_reply(200, {{"enabled", true}, {"items", items}, {"registrations", 0}});
  });
  w->on("POST", "/me/invites", Access::session, [w](Call& c) {
    const std::string code = "INVITE-" + c.account->profile_id + "-" + std::to_string(w->invites.size() + 1);
    // Both flags start false: the code is unused and good for one registration.
    w->invites[code] = InviteCode{c.account->profile_id, false, false};
    return json_reply(200, {{"code", code}});
  });
  w->on("DELETE", "/me/invites/{code}", Access::session, [w](Call& c) {
    auto it = w->invites.find(c.params["code"]);
    // Someone else's invite answers just like an unknown one.
    if (it == w->invites.end() || it->second.inviter != c.account->profile_id)
      return problem(404, "not_found", "No such invite");
    // Accounts that already joined with the code keep their inviter, because register_account
    // copied the profile id.
    w->invites.erase(it);
    return no_content();
  });

  w->on("GET", "/me/inviter", Access::session, [w](Call& c) {
    // The left side guards the dereference of the optional. No inviter, an answered prompt and a
    // null lookup all end in the same null reply.
    const Account* inviter =
        c.account->inviter && !c.account->inviter_answered ? w->account_by_profile(*c.account->inviter) : nullptr;
    if (!inviter) return json_reply(200, {{"inviter", nullptr}});
    return json_reply(200, {{"inviter",
                             {{"profileId", inviter->profile_id},
                              {"displayName", inviter->name},
                              {"primaryMediaHash", inviter->photo_hash},
                              {"primaryExplicit", false}}}});
  });
  w->on("POST", "/me/inviter/answer", Access::session, [](Call& c) {
    if (!c.body.is_object() || !c.body.contains("known") || !c.body["known"].is_boolean())
      return problem(400, "validation_failed", "Say whether you know each other");
    // Records that the question was answered, not which answer was given; GET /me/inviter then
    // returns null.
    c.account->inviter_answered = true;
    return no_content();
  });
}

}  // namespace qarvo::testing::world
