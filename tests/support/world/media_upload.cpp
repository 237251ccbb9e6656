// Uploads of photos and videos, and photo verification. Every upload body is written to a
// folder of its own so a test can look at exactly what the app sent (exiftool, ffprobe);
// the `uploads` control names the files.

#include "tests/support/world/world.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Accepts chat media, profile photos and verification selfies, writes each kept body to a
// temporary folder and remembers a record of it for the tests. The chat and profile routes check
// the signature first, then keep the body and build their reply from the id just used.
// Verification is a small state machine per profile: a pose is asked for, a selfie makes it
// pending, and a control command sets the outcome. The handlers capture a plain pointer to the one
// object that holds all this, so it must outlive them.
struct Upload {
  std::string target;  // "POST /api/v1/media/chat?…"
  std::string kind;    // "chat", "profile", "verification"
  std::string content_type;
  std::string path;
  std::uint64_t bytes = 0;
  bool signed_body = false;
};

// A default value means nothing was submitted, and the map creates one on first use. Deleting a
// verification assigns a fresh value, which also drops the pose, so a new one must be asked for
// before the next selfie. Zero timestamps are reported as null.
struct Verification {
  std::string state = "none";  // none, pending, verified, rejected
  std::string reject_reason;
  std::string pose;
  std::int64_t submitted_at = 0;
  std::int64_t verified_at = 0;
};

// The gestures the pose call hands out, in turn.
constexpr const char* kPoses[] = {"peace",         "thumbs_up",    "hand_on_head",  "touch_nose", "wave",
                                  "three_fingers", "hand_on_chin", "fist_on_cheek", "touch_ear",  "ok_sign"};

// Must stay at one address after install, since the handlers hold this. The paths it reports are
// good only while it lives, because the destructor removes the folder.
class MediaUploads {
 public:
  explicit MediaUploads(World& world) : w_(&world) {
    // The process id keeps services running side by side apart. Clearing the folder first removes
    // files left by an earlier process that had the same id.
    folder_ = fs::temp_directory_path() / ("qarvo-fake-uploads-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~MediaUploads() {
    std::error_code ignored;
    // The error_code overload does not throw on a file system error, which would end the program
    // if it left a destructor.
    fs::remove_all(folder_, ignored);
  }

  void install() {
    w_->on("POST", "/media/chat", Access::session, [this](Call& c) {
      if (auto refused = bad_signature(c)) return *refused;
      const Upload& u = keep(c, "chat");
      // The call to keep has already moved the counter, so this upload's id is one less. The first
      // upload gets 1 and its file is 1-chat.bin.
      const std::string id = std::to_string(next_id_ - 1);
      // A voice message plays back what was uploaded; pictures stay one of the world's photos.
      const bool audio = u.content_type.starts_with("audio/");
      return json_reply(
          200, {{"mediaId", next_id_ - 1},
                {"hash", "c" + id},
                {"url", audio ? w_->base_url() + "/media/chat/" + id : w_->base_url() + "/media/profiles/p1001a.jpg"},
                {"expiresAt", w_->now_ms() + 86'400'000},
                {"contentType", u.content_type},
                {"size", u.bytes}});
    });
    w_->on_raw_prefix("GET", "/media/chat/", [this](Call& c) {
      const std::string id = c.request.path.substr(std::string_view("/media/chat/").size());
      // A record holds no id of its own, so it is found by file name: /media/chat/7 looks for
      // 7-chat.bin. An id used by a profile or verification upload therefore answers 404 here.
      for (const auto& u : uploads_)
        if (u.kind == "chat" && fs::path(u.path).filename().string() == id + "-chat.bin") {
          std::ifstream in(u.path, std::ios::binary);
          // The extra parentheses around the first iterator stop the line from being parsed as a
          // function declaration.
          std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          return Reply::text(200, bytes, u.content_type.empty() ? "application/octet-stream" : u.content_type);
        }
      return problem(404, "not_found", "No such media");
    });
    w_->on("POST", "/media/profile", Access::session, [this](Call& c) {
      if (auto refused = bad_signature(c)) return *refused;
      const Upload& u = keep(c, "profile");
      return json_reply(200, {{"mediaId", next_id_ - 1},
                              {"mediaHash", "u" + std::to_string(next_id_ - 1)},
                              {"contentType", u.content_type}});
    });

    w_->on("GET", "/me/verification", Access::session, [this](Call& c) { return json_reply(200, status(*c.account)); });
    w_->on("POST", "/me/verification/pose", Access::session, [this](Call& c) {
      Verification& v = verifications_[c.account->profile_id];
      // The counter is shared by all accounts and wraps after the tenth pose. Asking again
      // replaces the pose handed out before.
      v.pose = kPoses[next_pose_++ % std::size(kPoses)];
      return json_reply(200, {{"pose", v.pose}});
    });
    w_->on("POST", "/me/verification", Access::session, [this](Call& c) {
      Account& a = *c.account;
      Verification& v = verifications_[a.profile_id];
      // The order of these checks decides which error a request with several problems gets; a
      // missing consent is reported first.
      if (c.query("consent") != "true") return problem(400, "consent_required", "Consent is required");
      if (a.photo_hash.empty()) return problem(400, "profile_photo_required", "Add a face photo first");
      // A rejected verification is not blocked, so another selfie can be sent, and the pose from
      // before still counts.
      if (v.state == "pending" || v.state == "verified") return problem(409, "conflict", "Already submitted");
      if (v.pose.empty()) return problem(400, "pose_required", "Ask for a pose first");
      if (c.request.body.empty()) return problem(400, "validation_failed", "No selfie");
      keep(c, "verification");
      v.state = "pending";
      v.reject_reason.clear();
      v.submitted_at = w_->now_ms();
      return json_reply(200, status(a));
    });
    w_->on("DELETE", "/me/verification", Access::session, [this](Call& c) {
      verifications_[c.account->profile_id] = Verification{};
      return no_content();
    });

    w_->on_control([this](const json& command, json& ack) {
      const std::string op = command.at("op");
      if (op == "uploads") {
        json list = json::array();
        for (const auto& u : uploads_)
          list.push_back({{"target", u.target},
                          {"kind", u.kind},
                          {"contentType", u.content_type},
                          {"path", u.path},
                          {"bytes", u.bytes},
                          {"signed", u.signed_body}});
        ack["uploads"] = list;
        return true;
      }
      if (op == "verification") {
        Account* a = w_->account_by_profile(command.value("profileId", std::string("1001")));
        if (!a) throw std::runtime_error("no such profile");
        // The state is set whether or not a selfie was sent, so a test can go straight to
        // "verified". A call without a reason clears the old one.
        Verification& v = verifications_[a->profile_id];
        v.state = command.at("state").get<std::string>();
        v.reject_reason = command.value("rejectReason", std::string());
        if (v.state == "verified") v.verified_at = w_->now_ms();
        return true;
      }
      return false;
    });
  }

 private:
  // A signed upload is kept only when its signature verifies against the bound device key.
  std::optional<Reply> bad_signature(const Call& c) const {
    // There are three ways through: no checker installed and a checker without a verdict both let
    // the upload pass, and only a verdict of false refuses it.
    if (!w_->check_signature) return std::nullopt;
    auto verdict = w_->check_signature(c);
    if (verdict && !*verdict) return problem(403, "signature_invalid", "The signature does not verify");
    return std::nullopt;
  }

  const Upload& keep(Call& c, std::string kind) {
    const std::string name = std::to_string(next_id_++) + "-" + kind + ".bin";
    const fs::path file = folder_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is recorded.
    std::ofstream(file, std::ios::binary)
        .write(c.request.body.data(), static_cast<std::streamsize>(c.request.body.size()));
    Upload u;
    u.target = c.request.method + " " + c.request.target;
    u.kind = std::move(kind);
    u.content_type = c.request.header("content-type").value_or("");
    u.path = file.string();
    u.bytes = c.request.body.size();
    // Notes only that the header was there, not that a signature was verified.
    u.signed_body = c.request.header("x-sig").has_value();
    uploads_.push_back(std::move(u));
    // The reference is good until the next push_back, which may move the vector's storage, so
    // callers use it at once for their reply.
    return uploads_.back();
  }

  json status(const Account& a) {
    // The lookup creates a missing entry, which is why this method is not const; a profile that
    // never submitted reads as "none" with null times.
    const Verification& v = verifications_[a.profile_id];
    return {{"state", v.state},
            {"verifiedAt", v.verified_at ? json(v.verified_at) : json(nullptr)},
            {"submittedAt", v.submitted_at ? json(v.submitted_at) : json(nullptr)},
            {"rejectReason", v.reject_reason.empty() ? json(nullptr) : json(v.reject_reason)},
            {"hasFacePhoto", !a.photo_hash.empty()}};
  }

  World* w_;
  fs::path folder_;
  std::vector<Upload> uploads_;
  std::map<std::string, Verification> verifications_;
  // Shared by the three kinds of upload, so the ids of one kind can have gaps.
  std::uint64_t next_id_ = 1;
  std::size_t next_pose_ = 0;
};

}  // namespace

void install_media_uploads(World& world) {
  // The routes point at this state; a control that never answers holds it for as long as
  // the world holds its routes.
  auto uploads = std::make_shared<MediaUploads>(world);
  uploads->install();
  world.on_control([uploads](const json&, json&) { return false; });
}

}  // namespace qarvo::testing::world
