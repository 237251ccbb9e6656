#pragma once

// The fake service's world: a seeded, deterministic service the UI's full-stack suites sign
// in to and browse. Each area registers its own routes (accounts.cpp, config.cpp,
// profiles.cpp, settings.cpp, media.cpp); this header holds what they share: the state, a
// small router with `{name}` path segments, the session check and the test's switches
// (control.cpp). README.md beside it lists the seed facts.
//
// Every handler runs on the service's thread under the world's one lock; the test's control
// commands take the same lock from the main thread.

#include "tests/support/fake_service.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarvo::testing::world {

struct TimedBan {
  std::int64_t expires_at_ms = 0;
  std::string reason;
  std::optional<bool> agreement_completed = false;  // absent from the token when unset
  std::string sub_reason;
  bool automated = false;
  bool in_seconds = false;  // the token's end time in seconds instead of milliseconds
};

struct Account {
  std::string email;          // as registered; matched trimmed and case-blind
  std::string pending_email;  // asked for, waiting for its code
  std::string password;
  std::string profile_id;
  std::string name;
  bool email_verified = true;
  bool banned = false;
  std::optional<TimedBan> timed_ban;
  nlohmann::json ban = {{"reason", "SPAM"}, {"automated", false}};  // the 403's "ban" record, less profileId
  std::string restriction;                                          // another token restriction, e.g. AGE_RESTRICTED
  std::string restriction_reason;
  nlohmann::json warnings = nlohmann::json::array();  // GET /me/warnings items
  std::string appeal_answer = "sent";                 // what the next ban appeal answers
  bool deleted = false;
  std::vector<std::string> flags;      // the account's own assignments (GET /me)
  std::optional<std::string> inviter;  // profile id of whoever invited it
  bool inviter_answered = false;
  std::string sign_in = "password";  // or "google", "apple"
  nlohmann::json settings;           // the whole GET /me/settings record
  nlohmann::json legal;              // GET /me/legal
  std::string photo_hash;            // empty: no photo
  int age = 30;
  std::string about;
  // The own profile's distance choices: `visibility` {showDistance} and `distanceRegion`.
  nlohmann::json location_privacy = {{"visibility", {{"showDistance", true}}}, {"distanceRegion", "on"}};
};

struct InviteCode {
  std::optional<std::string> inviter;
  bool reusable = true;
  bool used = false;
};

// One issued external sign-in code, bound to the challenge it was started with.
struct ExternalCode {
  std::string provider;
  std::string challenge;
  std::string email;
  bool used = false;
};

// A switch the test set: answer matching calls with a problem, or later.
struct Fault {
  std::string method;  // "*" for any
  std::string path;
  unsigned status = 500;
  std::string code;
  int times = 0;  // 0: until cleared
};
struct Delay {
  std::string path;
  std::chrono::milliseconds ms{0};
};

struct PasswordPolicy {
  int min_length = 8;
  bool mixed_case = true;
  bool digit = true;
  bool symbol = false;
};

// What a route handler gets.
struct Call {
  const RecordedRequest& request;
  std::map<std::string, std::string> params;  // the pattern's `{name}` segments
  nlohmann::json body;                        // null when there was none or it was no JSON
  Account* account = nullptr;                 // set on routes that need a session
  // The query's value of `key`, percent-decoded.
  std::optional<std::string> query(std::string_view key) const;
};

using AreaHandler = std::function<Reply(Call&)>;

enum class Access { open, session };

class World {
 public:
  World(std::string base_url, std::string ca_file);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Registers the world on the service: "/api/v1/…", "/status" and "/media/…".
  void install(FakeService& service);
  // One control command from the test (README.md); the answer is its acknowledgement.
  nlohmann::json control(const nlohmann::json& command);
  // An area's own control command: it changes the world or says why it cannot.
  using ControlHandler = std::function<std::optional<std::string>(const nlohmann::json&)>;
  void on_control(std::string op, ControlHandler handler) { controls_[std::move(op)] = std::move(handler); }
  // Called for every answered request, for the test's request log.
  void on_request(std::function<void(const RecordedRequest&)> log) { log_ = std::move(log); }
  // Called for every request refused as no call of the catalogue (catalogue.hpp), with why;
  // the request is answered 400 "off_catalogue" and reaches no area.
  void on_refusal(std::function<void(const RecordedRequest&, const std::string&)> refused) {
    refused_ = std::move(refused);
  }

  // ---- for the area files

  // `pattern` is the path under "/api/v1" with `{name}` segments, e.g. "/profiles/{id}".
  void on(std::string method, std::string pattern, Access access, AreaHandler handler);
  // A route outside "/api/v1" (the status probe, media), matched by prefix.
  void on_raw_prefix(std::string method, std::string prefix, AreaHandler handler);

  // An area's own control commands: true when it knew the op; it may add to the answer and
  // throws std::runtime_error or a JSON error to refuse. Runs under the world's lock.
  using AreaControl = std::function<bool(const nlohmann::json& command, nlohmann::json& ack)>;
  void on_control(AreaControl control) { area_controls_.push_back(std::move(control)); }
  // A websocket at `path` under "/api/v1"; its handlers take `lock()` themselves.
  void on_socket(std::string path, WebSocketHandler handler) {
    sockets_.emplace_back("/api/v1" + path, std::move(handler));
  }
  std::mutex& lock() { return mutex_; }
  // The signed-in account of a bearer token, when it is still valid.
  Account* account_by_access_token(std::string_view token);

  Account* find_account(std::string_view email);
  Account* account_by_profile(std::string_view profile_id);
  Account& add_account(Account account);
  std::string next_profile_id();

  // A fresh session for the account: {profileId, accessToken, refreshToken} (plus `email`
  // for the external sign-in's answer).
  nlohmann::json issue_session(const Account& account, bool with_email = false);
  // The refresh token's account, when it is still valid.
  Account* account_by_refresh_token(std::string_view token);
  void revoke_refresh_token(std::string_view token);
  void end_sessions_of(const std::string& profile_id);

  const std::string& base_url() const { return base_url_; }
  PasswordPolicy policy;
  std::string registration_mode = "open";
  std::string external_email = "alex@example.test";
  bool refuse_incognito = false;  // PATCH /me/settings turning incognito on answers 403
  std::map<std::string, InviteCode> invites;
  std::map<std::string, ExternalCode> external_codes;    // by code
  std::map<std::string, std::string> photos;             // hash → JPEG bytes
  std::map<std::string, std::string> chat_requirements;  // profile → "photo" or "face" (a profile's viewer part)
  // The current documents, as /config's "legal" tells them.
  nlohmann::json legal_config = {
      {"termsVersion", "3"}, {"privacyVersion", "2"}, {"termsUrl", nullptr}, {"privacyUrl", nullptr}};
  nlohmann::json releases = nlohmann::json::array();  // the download host's program releases
  nlohmann::json ota_manifest;                        // the bundle updater's offer, null for none
  std::string ota_bundle;                             // the offered bundle's bytes
  std::int64_t now_ms() const;
  // Each account's favourites (profile → {note, phoneNumber}) and every change received, in
  // order, so a suite can compare what reached the service with what it sent (backup.cpp).
  std::map<std::string, std::map<std::string, nlohmann::json>> favorites;
  std::map<std::string, std::vector<nlohmann::json>> favorite_changes;
  void favorite_changed(const std::string& owner, const std::string& profile_id, bool on, const nlohmann::json& body);
  // A tap sent from a profile page (profile_pages.cpp), heard by the interest lists (interest.cpp).
  std::function<void(const std::string& from, const std::string& to, int type)> tap_sent;
  // A generated browse profile's card by id, null when there is none (set by browse.cpp).
  std::function<nlohmann::json(const std::string& id)> generated_profile;
  // Group chats (groups.cpp) meet the inbox (chat.cpp) here: a group's conversation put into
  // a member's inbox (the inbox's entry record), and the check every send into a group passes
  // first, which answers a problem body to refuse it (status 429).
  std::function<void(const std::string& owner, const nlohmann::json& entry)> open_group_conversation;
  std::function<std::optional<nlohmann::json>(const std::string& owner, const std::string& group_id)> check_group_send;
  // A message from `sender` stored in the owner's conversation `conversation_id` and pushed
  // (albums.cpp shares albums through it); answers the pushed frame.
  std::function<nlohmann::json(const std::string& owner, const std::string& conversation_id, const std::string& sender,
                               const std::string& type, const nlohmann::json& body)>
      deliver_chat_message;
  // One message of the owner's inbox by id, null when there is none (set by chat.cpp).
  std::function<nlohmann::json(const std::string& owner, const std::string& message_id)> find_chat_message;

  // A request's signature checked against its profile's bound device key (device_keys.cpp):
  // nothing when it carries none.
  std::function<std::optional<bool>(const Call&)> check_signature;

  // The songs an account saved with "PUT /me/songs", null when it never did (set by
  // profile_edit.cpp), so its public record names them as the service would.
  std::function<nlohmann::json(const std::string& profile_id)> saved_song_ids;

  static constexpr std::string_view email_code = "246810";
  static constexpr std::string_view reset_code = "135790";
  // The music service's stand-in: its accounts host and Web API under these prefixes of
  // this server, taking only this client id and secret (profile_edit.cpp).
  static constexpr std::string_view music_accounts_prefix = "/music-accounts";
  static constexpr std::string_view music_api_prefix = "/music-api";
  static constexpr std::string_view music_client_id = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
  static constexpr std::string_view music_client_secret = "5ec2e75ec2e75ec2e75ec2e75ec2e7aa";

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Access access;
    AreaHandler handler;
  };
  Reply dispatch(const RecordedRequest& request);
  Reply route_api(const RecordedRequest& request);
  std::optional<Reply> fault_for(const RecordedRequest& request);
  std::chrono::milliseconds delay_for(const RecordedRequest& request) const;
  void seed();

  std::string base_url_;
  std::string ca_file_;
  std::mutex mutex_;
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, Route>> raw_prefixes_;
  std::deque<Account> accounts_;  // grows at the end only, so pointers into it stay valid
  std::map<std::string, std::pair<std::string, std::int64_t>> access_tokens_;  // token → profile, expiry (s)
  std::map<std::string, std::string> refresh_tokens_;                          // token → profile
  std::vector<Fault> faults_;
  std::vector<Delay> delays_;
  std::vector<AreaControl> area_controls_;
  std::vector<std::pair<std::string, WebSocketHandler>> sockets_;
  std::string signing_key_;
  std::uint64_t issued_ = 0;
  int next_profile_ = 2001;
  std::function<void(const RecordedRequest&)> log_;
  std::function<void(const RecordedRequest&, const std::string&)> refused_;
  std::map<std::string, ControlHandler> controls_;
};

// ---- answers

Reply json_reply(unsigned status, const nlohmann::json& body);
Reply no_content();
// A problem answer {code, title} plus `extra` members.
Reply problem(unsigned status, std::string code, std::string title, nlohmann::json extra = nlohmann::json::object());

// ---- the areas

void install_accounts(World& world);
void install_config(World& world);
void install_profiles(World& world);
void install_settings(World& world);
void install_media(World& world);
void install_browse(World& world);
void install_account_status(World& world);
void install_chat(World& world);
void install_profile_edit(World& world);
void install_backup(World& world);
void install_profile_pages(World& world);
void install_media_uploads(World& world);
void install_right_now(World& world);
void install_spots(World& world);
void install_groups(World& world);
void install_albums(World& world);
void install_health(World& world);
void install_interest(World& world);
void install_chat_media(World& world);
void install_calls(World& world);
void install_automation(World& world);
void install_issue_reports(World& world);
void install_translation(World& world);
void install_ads(World& world);
void install_composer(World& world);
void install_device_keys(World& world);

// Great-circle distance in metres on the mean Earth radius, and the middle of a geohash's
// cell (nothing for an empty or malformed one): the areas place people, posts and spots
// with them.
double haversine_m(double lat1, double lon1, double lat2, double lon2);
std::optional<std::pair<double, double>> geohash_centre(std::string_view hash);

// The 403 a banned account gets for every call.
Reply banned_reply(const Account& account);
void install_releases(World& world);
// The "ota" command: {manifest, bundle (base64)}, or no manifest to withdraw the offer.
bool set_ota_offer(World& world, const nlohmann::json& command);

// A profile's public record as the profile screens and cards read it.
nlohmann::json profile_card(const World& world, const Account& account);
// A deterministic JPEG of `width` × `height`: a field of `background` with a disc of
// `foreground`, colours as 0xRRGGBB.
std::string draw_photo(int width, int height, std::uint32_t background, std::uint32_t foreground);
nlohmann::json default_settings();
nlohmann::json default_legal();

}  // namespace qarvo::testing::world
