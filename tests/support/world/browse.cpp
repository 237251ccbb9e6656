// Browsing: a few hundred generated profiles around two cities, paged by cursor and
// filtered by the grid's query keys, with their photos, heat cells and explore places;
// and the outside services the location screens use, so nothing leaves the machine:
// a raster tile server with its two styles, a geocoder and an IP-location answer.

#include "tests/support/world/world.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <numbers>
#include <string_view>

namespace qarvo::testing::world {

namespace {

// Builds a repeatable crowd of profiles once, then answers browsing requests from it. The crowd,
// the start time, the positions sent and the unread counts live in one state object that the
// handlers share. A nearby request decodes its geohash to a point, filters and sorts the crowd by
// distance from there, and turns one page into cards. The map, geocoder and IP-location answers
// need no account and are computed from the request and the city table.
struct City {
  const char* name;
  const char* country;
  double lat;
  double lon;
};

// The first is where the main accounts browse; the second lies in a country the risk
// warning names, for the suite that checks it.
constexpr City kCities[] = {{"Berlin", "Germany", 52.52, 13.405}, {"Cairo", "Egypt", 30.044, 31.236}};
constexpr int kGenerated = 1040;
// Ids run from 3000 to 4039, one for each generated profile in order.
constexpr int kFirstId = 3000;
// Used both to assign hashes (index modulo 32) and to draw the pictures, so that a generated
// profile's hash has an image behind it.
constexpr int kPhotos = 32;
constexpr std::size_t kPageSize = 60;

constexpr const char* kNames[] = {"Noah",  "Liam",  "Mateo", "Elias", "Jonas", "Leon",  "Finn",  "Ben",
                                  "Karim", "Omar",  "Yusuf", "Amir",  "Tarek", "Samir", "Hadi",  "Rami",
                                  "Jules", "Theo",  "Milan", "Oskar", "Emil",  "Anton", "Felix", "Hugo",
                                  "Luca",  "Nico",  "Paul",  "Rafa",  "Sven",  "Timo",  "Vito",  "Zane",
                                  "Adam",  "Bruno", "Caio",  "Dario", "Enzo",  "Fabio", "Gabe",  "Ivo"};

struct Generated {
  std::string id;
  std::string name;
  int age = 18;
  double lat = 0;
  double lon = 0;
  // An index into kCities, which must stay within that table.
  int city = 0;
  std::int64_t online_for_ms = 0;  // > 0: online for this long after the service started
  // Counted back from the moment of the request. It is set just where online_for_ms is 0, so a
  // card carries either an online time or a last-seen time.
  std::int64_t seen_ago_ms = 0;
  bool face = false;
  bool verified = false;
  bool popular = false;
  std::string photo;
};

std::vector<Generated> generate() {
  std::vector<Generated> out;
  // A fixed seed gives the same positions in each run, so tests can rely on distances and order.
  std::uint32_t seed = 20261215;
  // A linear congruential step that relies on unsigned wrap-around at 32 bits. The low 8 bits, the
  // weakest of such a generator, are dropped; the remaining 24 divided by 2^24 give a value from 0
  // up to but not including 1.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
  };
  for (int i = 0; i < kGenerated; ++i) {
    Generated g;
    g.id = std::to_string(kFirstId + i);
    // The first 40 profiles have bare names; after that the round number is appended to keep names
    // distinct. Index 40 becomes "Noah 1" and index 1039 becomes "Ivo 25".
    g.name = std::string(kNames[i % std::size(kNames)]) +
             (i >= static_cast<int>(std::size(kNames)) ? " " + std::to_string(i / std::size(kNames)) : "");
    // Ages run from 18 to 67. As 7 and 50 share no factor, 50 profiles in a row cover each age
    // once; index 8 gives 56 % 50 = 6, so age 24.
    g.age = 18 + (i * 7) % 50;
    // Even indexes go to the first city and odd ones to the second, 520 each.
    g.city = i % 2;
    // Within about 12 km of the city centre, denser near it.
    const double angle = next() * 2 * std::numbers::pi, dist_km = 12.0 * next() * next();
    const City& c = kCities[g.city];
    // Kilometres become degrees here. A degree of longitude shrinks with the cosine of the
    // latitude: near Berlin it is about 67.7 km, so 12 km is about 0.18 degrees of longitude but
    // 0.11 of latitude. Without the cosine the crowd would be squeezed east to west.
    g.lat = c.lat + dist_km / 110.57 * std::sin(angle);
    g.lon = c.lon + dist_km / (111.32 * std::cos(c.lat * std::numbers::pi / 180)) * std::cos(angle);
    // A third of the crowd starts online, for 10 to 59 minutes; the others were last seen 1 to
    // 4000 minutes ago. Index 3 gets 10 + 33 = 43 minutes online, index 1 was seen 38 minutes ago.
    if (i % 3 == 0) g.online_for_ms = (10 + (i * 11) % 50) * 60'000LL;
    else g.seen_ago_ms = (1 + (i * 37) % 4000) * 60'000LL;
    // The same parity picks the city, so the first city's profiles have a face and the second's do
    // not. A face filter shows its effect in the second city.
    g.face = i % 2 == 0;
    g.verified = i % 5 == 0;
    g.popular = i % 7 == 0;
    g.photo = "g" + std::to_string(i % kPhotos);
    out.push_back(std::move(g));
  }
  return out;
}

struct BrowseState {
  // Filled on construction and not changed afterwards, which lets the nearby search hold pointers
  // into it.
  std::vector<Generated> profiles = generate();
  std::int64_t started_ms = 0;
  // The own position each account last sent, as a geohash.
  std::map<std::string, std::string> positions;
  // Messages from a profile not yet read, as its card tells them.
  std::map<std::string, int> unread;
};

// The text must be exactly "true"; a missing key, "1" or "True" leaves the filter off.
bool truthy(const std::optional<std::string>& v) { return v && *v == "true"; }

std::string lowered(std::string s) {
  // The character passes through unsigned char because std::tolower is undefined for negative
  // values, which bytes of non-ASCII letters can have.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The given point is the viewer's and serves just for the distance; mapPosition is the profile's
// own place.
nlohmann::json card(const World& world, const BrowseState& state, const Generated& g, double lat, double lon) {
  const std::int64_t now = world.now_ms();
  // The end of the online window is fixed from the service's start, so it does not move between
  // requests and may already lie in the past. The last-seen time below moves along with the clock.
  const std::int64_t online_until = g.online_for_ms > 0 ? state.started_ms + g.online_for_ms : 0;
  return {{"id", g.id},
          {"displayName", g.name},
          {"age", g.age},
          {"primaryMediaHash", g.photo},
          {"primaryExplicit", false},
          {"onlineUntil", online_until > 0 ? nlohmann::json(online_until) : nlohmann::json(nullptr)},
          {"lastSeenAt", g.seen_ago_ms > 0 ? nlohmann::json(now - g.seen_ago_ms) : nlohmann::json(nullptr)},
          {"distanceMeters", std::round(haversine_m(lat, lon, g.lat, g.lon))},
          {"distanceApproximate", false},
          {"locationSource", "gps"},
          {"hasFace", g.face},
          {"verified", g.verified},
          {"isPopular", g.popular},
          {"media", nlohmann::json::array({{{"hash", g.photo}}})},
          {"unreadCount", state.unread.contains(g.id) ? state.unread.at(g.id) : 0},
          {"mapPosition", {{"lat", g.lat}, {"lon", g.lon}}}};
}

// A 256-pixel map tile: a field whose shade follows the tile's place, so neighbours differ.
std::string draw_tile(int z, int x, int y) {
  // Tiles alternate like a chessboard between 0xE8E4D8 and 0xE0DCD0. Each colour channel is at
  // least 8, so the subtraction does not borrow from its neighbour.
  const std::uint32_t land = 0xE8E4D8 - static_cast<std::uint32_t>(((x + y) % 2) * 0x080808);
  // The second colour steps through four shades with the zoom level, so a change of zoom shows.
  const std::uint32_t mark = 0x9DB7C9 + static_cast<std::uint32_t>((z % 4) * 0x050505);
  return draw_photo(256, 256, land, mark);
}

// The two styles differ in name and background colour and share the same tiles. The braces in the
// tile address are placeholders that the map client fills in.
nlohmann::json map_style(const World& world, bool dark) {
  return {{"version", 8},
          {"name", dark ? "dark" : "light"},
          {"sources",
           {{"base",
             {{"type", "raster"},
              {"tiles", nlohmann::json::array({world.base_url() + "/tiles/{z}/{x}/{y}.jpg"})},
              {"tileSize", 256},
              {"maxzoom", 18}}}}},
          {"layers", nlohmann::json::array({{{"id", "background"},
                                             {"type", "background"},
                                             {"paint", {{"background-color", dark ? "#1b1f24" : "#f2efe9"}}}},
                                            {{"id", "base"}, {"type", "raster"}, {"source", "base"}}})}};
}

// The geocoder's answer for a point: the nearer city, a district and a street.
nlohmann::json place_answer(double lat, double lon) {
  const City& c =
      haversine_m(lat, lon, kCities[0].lat, kCities[0].lon) <= haversine_m(lat, lon, kCities[1].lat, kCities[1].lon)
          ? kCities[0]
          : kCities[1];
  const std::string street = std::string(c.name) + "er Strasse";
  // Coordinates go out as text with six decimals, so 52.52 becomes "52.520000".
  return {{"lat", std::to_string(lat)},
          {"lon", std::to_string(lon)},
          {"display_name", street + ", " + c.name + ", " + c.country},
          {"address",
           {{"road", street}, {"house_number", "12"}, {"city", c.name}, {"suburb", "Mitte"}, {"country", c.country}}}};
}

}  // namespace

// Great-circle distance in metres between two points given in degrees; the radius sets the unit.
double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double r = 6'371'008.8, rad = std::numbers::pi / 180.0;
  const double dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  // Rounding can lift the root slightly above 1 for points on opposite sides of the globe, where
  // asin would give NaN; the cap prevents that.
  return 2 * r * std::asin(std::min(1.0, std::sqrt(a)));
}

// Returns latitude first, then longitude, for the middle of the geohash cell. An empty hash or a
// character outside the alphabet, capitals included, gives nullopt.
std::optional<std::pair<double, double>> geohash_centre(std::string_view hash) {
  static constexpr std::string_view alphabet = "0123456789bcdefghjkmnpqrstuvwxyz";
  if (hash.empty()) return std::nullopt;
  double lat[2] = {-90, 90}, lon[2] = {-180, 180};
  // Bits alternate between longitude and latitude, longitude first. The flag lives outside the
  // character loop because a character has five bits: the second character therefore starts with
  // latitude.
  bool even = true;
  for (char ch : hash) {
    const auto value = alphabet.find(ch);
    if (value == std::string_view::npos) return std::nullopt;
    // Each bit, highest first, keeps the upper or lower half of a range. For "u", value 26 or
    // 11010, longitude narrows to 0..180, 0..90, 0..45 and latitude to 0..90, 45..90, so the
    // centre is 67.5, 22.5.
    for (int bit = 4; bit >= 0; --bit) {
      double* range = even ? lon : lat;
      const double mid = (range[0] + range[1]) / 2;
      if ((value >> bit) & 1) range[0] = mid;
      else range[1] = mid;
      even = !even;
    }
  }
  return std::pair{(lat[0] + lat[1]) / 2, (lon[0] + lon[1]) / 2};
}

void install_browse(World& world) {
  World* w = &world;
  auto state = std::make_shared<BrowseState>();
  // Set before the handlers are registered, since the online windows are counted from it.
  state->started_ms = w->now_ms();
  for (int i = 0; i < kPhotos; ++i) {
    const auto hue = static_cast<std::uint32_t>(i);
    // The multipliers and remainders spread the 32 pictures over distinct colours while each
    // channel stays below 256; red, for example, ends at 40 + 31 * 6 = 226. A larger value would
    // spill into the channel above it.
    const std::uint32_t bg = ((40 + hue * 6) << 16) | ((60 + (hue * 37) % 120) << 8) | (90 + (hue * 53) % 140);
    const std::uint32_t fg =
        ((200 + (hue * 13) % 55) << 16) | ((170 + (hue * 29) % 80) << 8) | (120 + (hue * 17) % 100);
    w->photos["g" + std::to_string(i)] = draw_photo(320, 320, bg, fg);
  }

  // There is no viewer position here, so the distance is measured from the centre of the profile's
  // own city. An unknown id gives null.
  w->generated_profile = [w, state](const std::string& id) -> nlohmann::json {
    for (const auto& g : state->profiles)
      if (g.id == id) return card(*w, *state, g, kCities[g.city].lat, kCities[g.city].lon);
    return nullptr;
  };

  w->on("GET", "/profiles/nearby", Access::session, [w, state](Call& c) {
    // An explored place takes precedence over the own position. If it is present but cannot be
    // decoded, the request is refused; the own geohash is not tried instead.
    const auto geohash = c.query("exploreGeohash") ? c.query("exploreGeohash") : c.query("geohash");
    const auto centre = geohash ? geohash_centre(*geohash) : std::nullopt;
    if (!centre) return problem(400, "location_required", "A geohash is required");
    const auto [lat, lon] = *centre;
    const std::int64_t now = w->now_ms();
    // Missing limits become 0 and 1000, which exclude nobody in the crowd.
    const int min_age = c.query("ageMin") ? std::atoi(c.query("ageMin")->c_str()) : 0;
    const int max_age = c.query("ageMax") ? std::atoi(c.query("ageMax")->c_str()) : 1000;
    // Zero stands for no limit of the caller's own; the fixed 50 km radius below still holds.
    const double max_distance = c.query("maxDistanceMeters") ? std::atof(c.query("maxDistanceMeters")->c_str()) : 0;
    const std::string name = lowered(c.query("name").value_or(""));
    std::vector<std::pair<double, const Generated*>> found;
    for (const auto& g : state->profiles) {
      const double d = haversine_m(lat, lon, g.lat, g.lon);
      // The crowd lies within about 12 km of its centres and the cities are far more than 50 km
      // apart, so a search sees one city at most.
      if (d > 50'000) continue;
      // Compared with the current time, so a profile drops out of the online filter once its
      // window has ended: index 0 does so ten minutes after the start.
      if (truthy(c.query("online")) && !(g.online_for_ms > 0 && state->started_ms + g.online_for_ms > now)) continue;
      if (truthy(c.query("hasFace")) && !g.face) continue;
      if (truthy(c.query("verified")) && !g.verified) continue;
      if (truthy(c.query("popular")) && !g.popular) continue;
      // No generated profile counts as a favourite, so this filter empties the list.
      if (truthy(c.query("favorites"))) continue;
      if (g.age < min_age || g.age > max_age) continue;
      if (max_distance > 0 && d > max_distance) continue;
      if (!name.empty() && lowered(g.name).find(name) == std::string::npos) continue;
      found.emplace_back(d, &g);
    }
    const std::string sort = c.query("sort").value_or("distance");
    // Equal ages fall back to distance, and equal distances keep the order of generation. Paging
    // by offset needs this steady order, because the list is built again for each page. An unknown
    // sort value means distance.
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
      if (sort == "youngest" && a.second->age != b.second->age) return a.second->age < b.second->age;
      if (sort == "oldest" && a.second->age != b.second->age) return a.second->age > b.second->age;
      return a.first < b.first;
    });
    std::size_t offset = 0;
    // The cursor is a decimal offset into the sorted list; text that is not a number reads as 0,
    // the first page.
    if (auto cursor = c.query("cursor"); cursor && !cursor->empty())
      offset = std::strtoul(cursor->c_str(), nullptr, 10);
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = offset; i < found.size() && i < offset + kPageSize; ++i)
      items.push_back(card(*w, *state, *found[i].second, lat, lon));
    // With 130 matches the cursors are 60, then 120, then null. Exactly 60 matches give null at
    // once.
    const bool more = offset + kPageSize < found.size();
    auto self = profile_card(*w, *c.account);
    // The caller's own card is placed at the searched point, so its distance is 0 by definition.
    self["distanceMeters"] = 0;
    self["locationSource"] = c.query("manual") == std::optional<std::string>("true") ? "manual" : "gps";
    self["mapPosition"] = {{"lat", lat}, {"lon", lon}};
    return json_reply(
        200, {{"items", items},
              {"nextCursor", more ? nlohmann::json(std::to_string(offset + kPageSize)) : nlohmann::json(nullptr)},
              {"self", self}});
  });

  // {"op":"browse-unread","profileId":"3004","count":2}: that card tells of unread messages.
  w->on_control([state](const nlohmann::json& command, nlohmann::json&) {
    if (command.value("op", std::string()) != "browse-unread") return false;
    // The count replaces the earlier one, so 0 clears it, and it defaults to 1. A missing
    // profileId throws.
    state->unread[command.at("profileId").get<std::string>()] = command.value("count", 1);
    return true;
  });

  w->on("GET", "/profiles/heatmap", Access::session, [state](Call& c) {
    const double lat = std::atof(c.query("lat").value_or("0").c_str()),
                 lon = std::atof(c.query("lon").value_or("0").c_str());
    // The span reaches this far to each side of the point, so 0.25 covers a square half a degree
    // wide.
    const double span = std::atof(c.query("spanDegrees").value_or("0.25").c_str());
    // Cells are a hundredth of a degree, keyed by whole numbers so that nearby profiles meet in
    // the same one: latitude 52.5237 becomes 5252 and goes out as 52.52.
    std::map<std::pair<int, int>, int> cells;
    for (const auto& g : state->profiles)
      if (std::abs(g.lat - lat) <= span && std::abs(g.lon - lon) <= span)
        ++cells[{static_cast<int>(std::lround(g.lat * 100)), static_cast<int>(std::lround(g.lon * 100))}];
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [key, weight] : cells)
      out.push_back({{"lat", key.first / 100.0}, {"lon", key.second / 100.0}, {"weight", weight}});
    return json_reply(200, {{"cells", out}});
  });

  w->on("GET", "/explore/places", Access::session, [](Call&) {
    // A parentId refers to another item's id; the two cities repeat the coordinates in kCities,
    // where the crowd is.
    return json_reply(200, {{"items", nlohmann::json::array({
                                          {{"id", "berlin"},
                                           {"name", "Berlin"},
                                           {"type", "city"},
                                           {"parentId", nullptr},
                                           {"lat", 52.52},
                                           {"lon", 13.405},
                                           {"decoration", "🐻"}},
                                          {{"id", "schoeneberg"},
                                           {"name", "Schöneberg"},
                                           {"type", "neighbourhood"},
                                           {"parentId", "berlin"},
                                           {"lat", 52.486},
                                           {"lon", 13.353},
                                           {"decoration", nullptr}},
                                          {{"id", "cairo"},
                                           {"name", "Cairo"},
                                           {"type", "city"},
                                           {"parentId", nullptr},
                                           {"lat", 30.044},
                                           {"lon", 31.236},
                                           {"decoration", nullptr}},
                                      })}});
  });

  w->on("PUT", "/me/location", Access::session, [state](Call& c) {
    if (!c.body.is_object() || !c.body.contains("geohash") || !c.body["geohash"].is_string())
      return problem(400, "validation_failed", "A geohash is required");
    // Stored as sent, without decoding, and replaces the account's earlier position.
    state->positions[c.account->profile_id] = c.body["geohash"].get<std::string>();
    return no_content();
  });

  w->on("GET", "/me/location", Access::session, [state](Call& c) {
    auto found = state->positions.find(c.account->profile_id);
    // A position not yet sent and one that cannot be decoded look the same to the caller: a 200
    // with null coordinates.
    const auto centre = found == state->positions.end() ? std::nullopt : geohash_centre(found->second);
    if (!centre) return json_reply(200, {{"lat", nullptr}, {"lon", nullptr}, {"radiusMeters", 300}, {"visible", true}});
    return json_reply(200, {{"lat", centre->first}, {"lon", centre->second}, {"radiusMeters", 300}, {"visible", true}});
  });

  // Thumbnails and profile images by hash, in the sizes the screens ask for.
  for (const char* prefix : {"/images/thumb/", "/images/profile/"}) {
    w->on_raw_prefix("GET", prefix, [w](Call& c) {
      // The text after the last slash is the hash, so size parts of the path are ignored and one
      // stored picture serves all sizes.
      const auto slash = c.request.path.rfind('/');
      auto it = w->photos.find(c.request.path.substr(slash + 1));
      if (it == w->photos.end()) return problem(404, "not_found", "No such photo");
      Reply r = Reply::text(200, it->second, "image/jpeg");
      r.headers.push_back({"cache-control", "max-age=86400"});
      return r;
    });
  }

  w->on_raw_prefix("GET", "/tiles/", [](Call& c) {
    int z = 0, x = 0, y = 0;
    // Parsing stops after the third number, so the ".jpg" ending does not matter.
    if (std::sscanf(c.request.path.c_str(), "/tiles/%d/%d/%d", &z, &x, &y) != 3 || z < 0 || z > 22)
      return problem(404, "not_found", "No such tile");
    Reply r = Reply::text(200, draw_tile(z, x, y), "image/jpeg");
    r.headers.push_back({"cache-control", "max-age=86400"});
    // Lets a map page from another origin read the tile.
    r.headers.push_back({"access-control-allow-origin", "*"});
    return r;
  });
  for (auto [path, dark] :
       {std::pair{"/gl/voyager-gl-style/style.json", false}, std::pair{"/gl/dark-matter-gl-style/style.json", true}}) {
    // The flag is copied into the handler, which runs long after the loop variable is gone.
    w->on_raw_prefix("GET", path, [w, dark = dark](Call&) {
      Reply r = json_reply(200, map_style(*w, dark));
      r.headers.push_back({"access-control-allow-origin", "*"});
      return r;
    });
  }

  w->on_raw_prefix("GET", "/reverse", [](Call& c) {
    // Like the real one, the geocoder turns away a client that does not name itself.
    if (c.request.header("user-agent").value_or("") != "Mozilla/5.0 (compatible)") return json_reply(403, {});
    // Missing or unreadable coordinates become 0, 0, for which the second city is the nearer.
    const double lat = std::atof(c.query("lat").value_or("0").c_str()),
                 lon = std::atof(c.query("lon").value_or("0").c_str());
    Reply r = json_reply(200, place_answer(lat, lon));
    r.headers.push_back({"access-control-allow-origin", "*"});
    return r;
  });
  w->on_raw_prefix("GET", "/search", [](Call& c) {
    // Part of a city's name is enough, in either case: "ber" finds Berlin. An empty query matches
    // both cities.
    const std::string q = lowered(c.query("q").value_or(""));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& city : kCities)
      if (lowered(city.name).find(q) != std::string::npos) out.push_back(place_answer(city.lat, city.lon));
    Reply r = json_reply(200, out);
    r.headers.push_back({"access-control-allow-origin", "*"});
    return r;
  });
  w->on_raw_prefix("GET", "/ip-location", [](Call&) {
    // The answer is fixed to the first city, whatever the caller's address.
    Reply r = json_reply(200, {{"latitude", kCities[0].lat}, {"longitude", kCities[0].lon}});
    r.headers.push_back({"access-control-allow-origin", "*"});
    return r;
  });
}

}  // namespace qarvo::testing::world
