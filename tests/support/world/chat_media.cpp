// The conversation's media side: each account's drawer (media kept for sending again),
// the sticker packs, the GIF provider's configuration and a GIF provider of its own, so the
// picker's requests never leave the machine. The `chat-media` control reads back what the
// provider was asked.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <memory>

namespace qarvo::testing::world {

namespace {

using nlohmann::json;

// Handed out by the configuration call; the provider refuses any other.
constexpr const char* kGifKey = "world-gif-key-0123456789abcdef01";
constexpr std::int64_t kHourMs = 3'600'000;

struct DrawerItem {
  std::string media_id;
  std::string photo;  // a hash of the world's photos
  std::string content_type = "image/jpeg";
  std::int64_t added_at = 0;
  int sent_count = 0;
  bool has_face = true;
};

class ChatMedia {
 public:
  explicit ChatMedia(World& world) : w_(&world) {}

  void install() {
    w_->on("GET", "/me/media", Access::session, [this](Call& c) {
      json items = json::array();
      for (const auto& d : drawer(c.account->profile_id)) items.push_back(item(d));
      return json_reply(200, {{"items", items}});
    });
    w_->on("PUT", "/me/media/{mediaId}", Access::session, [this](Call& c) {
      auto& list = drawer(c.account->profile_id);
      const std::string id = c.params["mediaId"];
      if (std::none_of(list.begin(), list.end(), [&](const DrawerItem& d) { return d.media_id == id; }))
        list.push_back({id, "p1001a", "image/jpeg", w_->now_ms(), 0, true});
      return no_content();
    });
    w_->on("DELETE", "/me/media/{mediaId}", Access::session, [this](Call& c) {
      auto& list = drawer(c.account->profile_id);
      std::erase_if(list, [&](const DrawerItem& d) { return d.media_id == c.params["mediaId"]; });
      return no_content();
    });
    // A chat's media as the service lists them: with Sam, one photo each way and a video
    // received; nothing in any other chat.
    w_->on("GET", "/conversations/{id}/media", Access::session, [this](Call& c) {
      json items = json::array();
      const std::string id = c.params["id"];
      const bool with_sam = id == "1001:1002" || id == "1002:1001";
      const std::string photos = w_->base_url() + "/media/profiles/";
      if (with_sam && c.query("direction") == "sent")
        items.push_back({{"mediaId", "601"}, {"messageId", "m601"}, {"type", "image"}, {"url", photos + "p1001a.jpg"}});
      if (with_sam && c.query("direction") == "received") {
        items.push_back({{"mediaId", "602"}, {"messageId", "m602"}, {"type", "image"}, {"url", photos + "p1002a.jpg"}});
        items.push_back({{"mediaId", "603"}, {"messageId", "m603"}, {"type", "video"}, {"url", photos + "p1003a.jpg"}});
      }
      return json_reply(200, {{"items", items}});
    });
    w_->on("GET", "/stickers", Access::session, [this](Call&) {
      json stickers = json::array();
      for (int i = 1; i <= 4; ++i)
        stickers.push_back({{"id", "s" + std::to_string(i)},
                            {"url", w_->base_url() + "/media/profiles/p100" + std::to_string(i) + "a.jpg"},
                            {"name", "Sticker " + std::to_string(i)}});
      return json_reply(200, {{"packs", {{{"id", "waves"}, {"name", "Waves"}, {"stickers", stickers}}}}});
    });
    w_->on("GET", "/config/gifs", Access::session, [this](Call&) {
      return json_reply(200, {{"baseUrl", w_->base_url() + "/gif-provider/v1/gifs"}, {"apiKey", kGifKey}});
    });
    w_->on_raw_prefix("GET", "/gif-provider/v1/gifs/", [this](Call& c) {
      const std::string what = c.request.path.substr(std::string_view("/gif-provider/v1/gifs/").size());
      gif_requests_.push_back({{"path", what}, {"q", c.query("q").value_or("")}});
      if (c.query("api_key") != kGifKey) return problem(401, "unauthorized", "Unknown API key");
      if (what != "trending" && what != "search") return problem(404, "not_found", "Not found");
      return json_reply(200, {{"data", gifs(what == "search" ? c.query("q").value_or("") : "")}});
    });

    w_->on_control([this](const json& command, json& ack) {
      const std::string op = command.at("op");
      if (op == "drawer-fill") {
        // {"op":"drawer-fill","count":2000}: that many more ready photos in `of`'s drawer
        // (default 1001), one a minute older than the last, numbered from 10001.
        auto& list = drawer(command.value("of", std::string("1001")));
        const int count = command.value("count", 0);
        const std::int64_t now = w_->now_ms();
        static const char* photos[] = {"p1001a", "p1002a", "p1003a", "p1004a", "p1005a"};
        for (int i = 0; i < count; ++i) {
          const std::string id = std::to_string(10001 + list.size());
          list.push_back({id, photos[i % 5], "image/jpeg", now - (i + 1) * 60'000, i % 7, true});
        }
        ack["size"] = list.size();
        return true;
      }
      if (op == "big-photo") {
        // {"op":"big-photo","name":"big12mp"}: a 4000 × 3000 JPEG served as /media/profiles/<name>.jpg.
        const std::string name = command.value("name", std::string("big12mp"));
        if (!w_->photos.contains(name)) w_->photos[name] = draw_photo(4000, 3000, 0x2E6F95, 0xF2C14E);
        ack["bytes"] = w_->photos[name].size();
        return true;
      }
      if (op != "chat-media") return false;
      ack["gifRequests"] = gif_requests_;
      json sizes = json::object();
      for (const auto& [owner, list] : drawers_) sizes[owner] = list.size();
      ack["drawers"] = sizes;
      return true;
    });
  }

 private:
  std::vector<DrawerItem>& drawer(const std::string& owner) {
    auto [it, fresh] = drawers_.try_emplace(owner);
    if (fresh) {
      // Three photos and a video, added over the last days.
      const std::int64_t now = w_->now_ms();
      it->second = {
          {"501", "p1002a", "image/jpeg", now - 30 * kHourMs, 4, true},
          {"502", "p1003a", "image/jpeg", now - 50 * kHourMs, 2, true},
          {"503", "p1005a", "image/jpeg", now - 70 * kHourMs, 0, false},
          {"504", "p1004a", "video/mp4", now - 90 * kHourMs, 1, true},
      };
    }
    return it->second;
  }

  json item(const DrawerItem& d) const {
    const std::string url = w_->base_url() + "/media/profiles/" + d.photo + ".jpg";
    return {{"mediaId", d.media_id},         {"url", url},           {"thumbnailUrl", url},
            {"contentType", d.content_type}, {"state", "ready"},     {"addedAt", d.added_at},
            {"sentCount", d.sent_count},     {"hasFace", d.has_face}};
  }

  // Six results, named after the query; every variant is one of the world's photos.
  json gifs(const std::string& query) const {
    json out = json::array();
    for (int i = 1; i <= 6; ++i) {
      const std::string url = w_->base_url() + "/media/profiles/p100" + std::to_string(1 + i % 5) + "a.jpg";
      const json variant = {{"url", url}, {"width", "320"}, {"height", "320"}};
      out.push_back({{"id", (query.empty() ? "trend" : query) + "-" + std::to_string(i)},
                     {"title", query},
                     {"images",
                      {{"original", variant},
                       {"original_still", variant},
                       {"fixed_height", variant},
                       {"fixed_height_small", variant},
                       {"fixed_height_still", variant}}}});
    }
    return out;
  }

  World* w_;
  std::map<std::string, std::vector<DrawerItem>> drawers_;
  json gif_requests_ = json::array();
};

}  // namespace

void install_chat_media(World& world) {
  // The routes point at this state; a control that never answers holds it for as long as
  // the world holds its routes.
  auto area = std::make_shared<ChatMedia>(world);
  area->install();
  world.on_control([area](const json&, json&) { return false; });
}

}  // namespace qarvo::testing::world
