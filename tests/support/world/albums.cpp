// Albums: the account's own albums with their items and shares, the albums others share with
// the account, and opening them (a removed share answers 403). Album messages go into the
// direct chat through the inbox (chat.cpp). README.md lists the seed and the control commands.

#include "tests/support/world/world.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

struct Item {
  std::int64_t id = 0;
  std::string content_type = "image/jpeg";
  std::string photo;        // the profile photo hash the item shows
  std::uint64_t bytes = 0;  // the size of an uploaded item's body
  std::string path;         // where an uploaded item's body was written, for ffprobe and exiftool
};

struct Share {
  std::string expiration = "INDEFINITE";
  bool opened = false;  // a ONCE share is used up by its first opening
};

struct Album {
  std::int64_t id = 0;
  std::string owner;
  std::string name;
  bool sensitive = false;
  std::vector<Item> items;
  std::map<std::string, Share> shares;  // by profile id
};

struct Owner {
  const char* id;
  const char* name;
  double distance_km;
};

// The inbox's id of a direct chat: the two profile ids, the smaller first.
std::string album_chat_id(const std::string& a, const std::string& b) {
  const bool a_first = a.size() != b.size() ? a.size() < b.size() : a < b;
  return a_first ? a + ":" + b : b + ":" + a;
}

const Owner owners[] = {{"1002", "Sam", 2.5}, {"3002", "Mira", 7.0}, {"1001", "Alex", 0}};

class Albums {
 public:
  explicit Albums(World& world) : w_(world) { seed(); }
  ~Albums() {
    std::error_code ignored;
    std::filesystem::remove_all(items_folder(), ignored);
  }
  void install();

 private:
  void seed() {
    add({201, "1001", "Summer", false, {{1, "image/jpeg", "p1001a"}, {2, "image/jpeg", "p1002a"}}, {}});
    add({202, "1001", "Drafts", false, {}, {}});
    albums_[201].shares["1002"] = {"INDEFINITE"};
    // Shared with Alex: Sam's two albums and a sensitive one of Mira's.
    add({77, "1002", "Lake weekend", false, {{11, "image/jpeg", "p1002a"}, {12, "image/jpeg", "p3001a"}}, {}});
    add({78, "1002", "Concerts", false, {{13, "image/jpeg", "p3002a"}}, {}});
    add({91, "3002", "Studio", true, {{21, "image/jpeg", "p3002a"}}, {}});
    // Kept by someone the shared list names no one: shared only by `album-grant`.
    add({93, "3010", "Rooftop", false, {{31, "image/jpeg", "p1003a"}}, {}});
    albums_[77].shares["1001"] = {"INDEFINITE"};
    albums_[78].shares["1001"] = {"ONE_DAY"};
    albums_[91].shares["1001"] = {"INDEFINITE"};
  }

  void add(Album a) { albums_[a.id] = std::move(a); }

  static std::filesystem::path items_folder() {
    return std::filesystem::temp_directory_path() / ("qarvo-fake-album-items-" + std::to_string(::getpid()));
  }

  // An uploaded item's body in a file of its own under the temporary folder (one folder
  // per fake service), so a test reads what the app sent with the tools a person would.
  static std::string keep_body(std::int64_t id, const std::string& body) {
    namespace fs = std::filesystem;
    const fs::path folder = items_folder();
    std::error_code failed;
    fs::create_directories(folder, failed);
    const fs::path file = folder / (std::to_string(id) + ".bin");
    std::ofstream out(file, std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    return out ? file.string() : std::string();
  }

  Album* find(const std::string& id) {
    try {
      auto it = albums_.find(std::stoll(id));
      return it == albums_.end() ? nullptr : &it->second;
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  std::string photo_url(const std::string& hash) const { return w_.base_url() + "/media/profiles/" + hash + ".jpg"; }

  static bool is_video(const Item& i) { return i.content_type.starts_with("video/"); }

  // A video item names no thumbnail: its poster comes from the poster call.
  json item_json(const Item& i) const {
    const bool video = is_video(i);
    return {{"id", i.id},
            {"contentType", i.content_type},
            {"url", video ? w_.base_url() + "/media/videos/" + std::to_string(i.id) + ".mp4" : photo_url(i.photo)},
            {"thumbUrl", video ? json(nullptr) : json(photo_url(i.photo))},
            {"processing", false},
            {"rejected", false}};
  }

  json summary(const Album& a) const {
    return {{"id", a.id},
            {"name", a.name},
            {"coverUrl", a.items.empty() ? json(nullptr) : json(photo_url(a.items.front().photo))},
            {"imageCount", std::count_if(a.items.begin(), a.items.end(), [](const Item& i) { return !is_video(i); })},
            {"videoCount", std::count_if(a.items.begin(), a.items.end(), is_video)},
            {"hasFace", true}};
  }

  json detail(const Album& a) const {
    json items = json::array();
    for (const auto& i : a.items) items.push_back(item_json(i));
    return {{"id", a.id}, {"name", a.name}, {"sensitive", a.sensitive}, {"items", items}};
  }

  // The service's album message for a share of `a` with `expiration`.
  json album_message(const Album& a, const std::string& expiration) const {
    return {{"albumId", a.id},
            {"albumName", a.name},
            {"coverUrl", a.items.empty() ? json(nullptr) : json(photo_url(a.items.front().photo))},
            {"isViewable", true},
            {"remainingViews", expiration == "ONCE" ? json(1) : json(nullptr)},
            {"expirationType", expiration},
            {"viewableUntil", nullptr},
            {"ownerProfileId", a.owner},
            {"imageCount", a.items.size()},
            {"videoCount", 0}};
  }
  static std::string message_kind(const std::string& expiration) {
    return expiration == "INDEFINITE" ? "Album" : "ExpiringAlbumV2";
  }

  static const Owner* owner_of(const std::string& id) {
    for (const auto& o : owners)
      if (id == o.id) return &o;
    return nullptr;
  }

  World& w_;
  std::map<std::int64_t, Album> albums_;
  std::int64_t next_id_ = 301;
  std::int64_t next_item_ = 1001;
};

void Albums::install() {
  World* w = &w_;
  auto me = [](Call& c) { return c.account->profile_id; };
  auto missing = [] { return problem(404, "not_found", "No such album"); };
  // The owner's album, or null.
  auto own = [this, me](Call& c) -> Album* {
    Album* a = find(c.params["id"]);
    return a && a->owner == me(c) ? a : nullptr;
  };

  w->on("GET", "/me/albums", Access::session, [this, me](Call& c) {
    json items = json::array();
    for (const auto& [id, a] : albums_)
      if (a.owner == me(c)) items.push_back(summary(a));
    return json_reply(200, {{"items", items}});
  });

  w->on("GET", "/albums/shared", Access::session, [this, me](Call& c) {
    json items = json::array();
    for (const auto& [id, a] : albums_) {
      auto share = a.shares.find(me(c));
      if (share == a.shares.end()) continue;
      const Owner* o = owner_of(a.owner);
      json album = summary(a);
      album["viewable"] = !(share->second.expiration == "ONCE" && share->second.opened);
      album["expiration"] = share->second.expiration;
      album["expiresAt"] = nullptr;
      items.push_back({{"album", album},
                       {"owner",
                        {{"profileId", a.owner},
                         {"displayName", o ? json(o->name) : json(nullptr)},
                         {"onlineUntil", nullptr},
                         {"distanceKm", o ? json(o->distance_km) : json(nullptr)}}}});
    }
    return json_reply(200, {{"items", items}});
  });

  // A profile's albums shared with the caller.
  w->on("GET", "/profiles/{id}/albums", Access::session, [this, me](Call& c) {
    json items = json::array();
    for (const auto& [id, a] : albums_)
      if (a.owner == c.params["id"] && a.shares.contains(me(c))) items.push_back(summary(a));
    return json_reply(200, {{"items", items}});
  });

  w->on("GET", "/albums/{id}", Access::session, [this, me, missing](Call& c) {
    Album* a = find(c.params["id"]);
    if (!a) return missing();
    if (a->owner != me(c) && !a->shares.contains(me(c))) return problem(403, "forbidden", "Not shared with you");
    return json_reply(200, detail(*a));
  });

  w->on("POST", "/albums", Access::session, [this, me](Call& c) {
    const std::string name = c.body.is_object() ? c.body.value("name", std::string()) : std::string();
    if (name.empty()) return problem(400, "validation_failed", "A name is required");
    const std::int64_t id = next_id_++;
    add({id, me(c), name, false, {}, {}});
    return json_reply(200, {{"id", id}});
  });

  w->on("PATCH", "/albums/{id}", Access::session, [own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    if (c.body.is_object() && c.body.contains("name") && c.body["name"].is_string()) a->name = c.body["name"];
    return no_content();
  });

  w->on("DELETE", "/albums/{id}", Access::session, [this, own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    albums_.erase(a->id);
    return no_content();
  });

  w->on("PUT", "/albums/{id}/items/order", Access::session, [own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    if (!c.body.is_object() || !c.body.contains("itemIds") || !c.body["itemIds"].is_array())
      return problem(400, "validation_failed", "itemIds is required");
    std::vector<Item> ordered;
    for (const auto& v : c.body["itemIds"])
      for (const auto& i : a->items)
        if (v.is_number_integer() && i.id == v.get<std::int64_t>()) ordered.push_back(i);
    if (ordered.size() != a->items.size()) return problem(400, "validation_failed", "Not the album's items");
    a->items = std::move(ordered);
    return no_content();
  });

  w->on("DELETE", "/albums/{id}/items/{itemId}", Access::session, [own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    const auto gone =
        std::erase_if(a->items, [&](const Item& i) { return std::to_string(i.id) == c.params["itemId"]; });
    return gone ? no_content() : missing();
  });

  w->on("POST", "/albums/{id}/items", Access::session, [this, own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    const std::int64_t id = next_item_++;
    const std::string type = c.request.header("content-type").value_or("image/jpeg");
    a->items.push_back({id, type, "p" + a->owner + "a", c.request.body.size(), keep_body(id, c.request.body)});
    return json_reply(200, {{"id", id}});
  });

  // Drawer media added as items: each becomes a photo of the album (the world keeps no
  // drawer pictures of its own here, so the owner's profile photo stands for it).
  w->on("POST", "/albums/{id}/items/from-media", Access::session, [this, own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    const json& body = c.body;
    if (!body.is_object() || !body.contains("mediaIds") || !body["mediaIds"].is_array() || body["mediaIds"].empty())
      return problem(400, "validation_failed", "mediaIds required");
    for (const auto& id : body["mediaIds"]) {
      if (!id.is_number_integer() && !id.is_string()) return problem(400, "validation_failed", "Not a media id");
      a->items.push_back({next_item_++, "image/jpeg", "p" + a->owner + "a", 0});
    }
    return no_content();
  });

  w->on("GET", "/albums/{id}/shares", Access::session, [own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    json ids = json::array();
    for (const auto& [profile, share] : a->shares) ids.push_back(profile);
    return json_reply(200, {{"profileIds", ids}});
  });

  w->on("PUT", "/albums/{id}/shares", Access::session, [this, own, missing](Call& c) {
    Album* a = own(c);
    if (!a) return missing();
    if (!c.body.is_object() || !c.body.contains("profiles") || !c.body["profiles"].is_array())
      return problem(400, "validation_failed", "profiles is required");
    for (const auto& p : c.body["profiles"]) {
      const json id = p.value("profileId", json(nullptr));
      if (id.is_null()) continue;
      const std::string profile = id.is_string() ? id.get<std::string>() : id.dump();
      const std::string expiration = p.value("expiration", std::string("INDEFINITE"));
      a->shares[profile] = {expiration};
      // The album message in the owner's chat with that profile, when they have one.
      try {
        if (w_.deliver_chat_message)
          w_.deliver_chat_message(a->owner, album_chat_id(a->owner, profile), a->owner, message_kind(expiration),
                                  album_message(*a, expiration));
      } catch (const std::runtime_error&) {
      }
    }
    return no_content();
  });

  // Sharing into a group: slow mode holds plain members as for any send.
  w->on("PUT", "/groups/{id}/albums/{albumId}", Access::session, [this, me, missing](Call& c) {
    Album* a = find(c.params["albumId"]);
    if (!a || a->owner != me(c)) return missing();
    if (w_.check_group_send)
      if (auto refused = w_.check_group_send(me(c), c.params["id"])) return json_reply(429, *refused);
    const std::string expiration =
        c.body.is_object() ? c.body.value("expiration", std::string("INDEFINITE")) : std::string("INDEFINITE");
    try {
      if (w_.deliver_chat_message)
        w_.deliver_chat_message(me(c), "group:" + c.params["id"], me(c), message_kind(expiration),
                                album_message(*a, expiration));
    } catch (const std::runtime_error&) {
      return problem(404, "not_found", "No such group");
    }
    return no_content();
  });

  // The owner takes access away; a recipient drops an album from their own list.
  w->on("DELETE", "/albums/{id}/shares/{profileId}", Access::session, [this, me, missing](Call& c) {
    Album* a = find(c.params["id"]);
    if (!a) return missing();
    if (a->owner != me(c) && c.params["profileId"] != me(c)) return problem(403, "forbidden", "Not your album");
    return a->shares.erase(c.params["profileId"]) ? no_content() : missing();
  });

  // Opening someone else's album: 403 once it is no longer shared (or its one view is used).
  w->on("POST", "/albums/{id}/views", Access::session, [this, me, missing](Call& c) {
    Album* a = find(c.params["id"]);
    if (!a) return missing();
    auto share = a->shares.find(me(c));
    if (share == a->shares.end() || (share->second.expiration == "ONCE" && share->second.opened))
      return problem(403, "forbidden", "This album is no longer shared with you");
    share->second.opened = true;
    return no_content();
  });

  w->on("POST", "/albums/{id}/items/{itemId}/views", Access::session, [](Call&) { return no_content(); });

  // A video item's poster picture (the item's photo); other items have none.
  w->on("GET", "/albums/{id}/items/{itemId}/poster", Access::session, [this, me, missing](Call& c) {
    Album* a = find(c.params["id"]);
    if (!a || (a->owner != me(c) && !a->shares.contains(me(c)))) return missing();
    for (const auto& i : a->items)
      if (std::to_string(i.id) == c.params["itemId"] && is_video(i))
        return json_reply(200, {{"url", photo_url(i.photo)}});
    return missing();
  });

  w->on_control([this](const json& command, json& ack) {
    const std::string op = command.at("op");
    if (op == "albums-of") {
      // {"op":"albums-of","of":"1002"}: that account's albums with their items as stored.
      const std::string owner = command.value("of", std::string("1001"));
      json list = json::array();
      for (const auto& [id, album] : albums_) {
        if (album.owner != owner) continue;
        json items = json::array();
        for (const auto& i : album.items)
          items.push_back({{"id", i.id}, {"contentType", i.content_type}, {"bytes", i.bytes}, {"path", i.path}});
        list.push_back({{"id", album.id}, {"name", album.name}, {"items", items}});
      }
      ack["albums"] = list;
      return true;
    }
    if (!op.starts_with("album-")) return false;
    Album* a = find(command.contains("albumId") ? command["albumId"].dump() : std::string());
    if (!a) throw std::runtime_error("no such album");
    const std::string to = command.value("to", std::string("1001"));
    if (op == "album-share") {
      // The owner shares the album with `to`; the service's album message lands in their chat.
      const std::string expiration = command.value("expiration", std::string("INDEFINITE"));
      a->shares[to] = {expiration};
      if (!w_.deliver_chat_message) throw std::runtime_error("no inbox");
      ack["frame"] = w_.deliver_chat_message(to, album_chat_id(to, a->owner), a->owner, message_kind(expiration),
                                             album_message(*a, expiration));
    } else if (op == "album-grant") {
      // The share alone, without the service's album message.
      a->shares[to] = {command.value("expiration", std::string("INDEFINITE"))};
    } else if (op == "album-unshare") {
      a->shares.erase(to);
    } else if (op == "album-video") {
      // {"op":"album-video","albumId":77,"photo":"p1003a"}: a video item at the album's end,
      // whose poster is that photo; the ack names its `itemId`.
      const std::int64_t id = next_item_++;
      a->items.push_back({id, "video/mp4", command.value("photo", std::string("p1003a")), 0});
      ack["itemId"] = id;
    } else {
      return false;  // another area's, or nobody's: the world says which
    }
    return true;
  });
}

}  // namespace

void install_albums(World& world) {
  auto albums = std::make_shared<Albums>(world);
  albums->install();
  world.on_control([albums](const json&, json&) { return false; });
}

}  // namespace qarvo::testing::world
