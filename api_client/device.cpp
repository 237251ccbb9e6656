/*
 * Creates the identity of a desktop installation and turns a DeviceInfo into request headers.
 * desktop_device_info draws its random parts and time zone through the functions of a
 * DeviceEntropy, so fixed values can be put in. default_headers checks the values and lists them
 * in sending order, and the apply functions merge such a list into a request through set_header.
 * That replaces by name, so the order of calls decides which value wins and where a new header
 * lands.
 */
#include "api_client/device.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "api_client/text_util.hpp"
#include "codec/text.hpp"

namespace qarvo::api_client {

namespace {

void system_random(std::span<std::uint8_t> out) {
  // No error path exists for the random source; continuing without it would hand out
  // predictable identities and keys, so give up instead.
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

std::uint64_t thread_random_u64() {
  // OpenSSL keeps a DRBG per thread, seeded from the system source.
  std::array<std::uint8_t, 8> b{};
  system_random(b);
  std::uint64_t v = 0;
  // The first byte ends up highest; eight shifts fill all 64 bits.
  for (auto x : b) v = (v << 8) | x;
  return v;
}

std::string zone_after_zoneinfo(std::string_view path) {
  auto pos = path.find("zoneinfo/");
  if (pos == std::string_view::npos) return {};
  // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Paris" gives "Europe/Paris".
  return std::string(path.substr(pos + 9));
}

}  // namespace

DeviceEntropy system_device_entropy() { return {thread_random_u64, system_random, system_time_zone_name}; }

std::optional<std::string> system_time_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view v = tz;
    // TZ may start with ":". Thus ":Europe/Paris" gives "Europe/Paris", and an absolute path is
    // reduced to the part after "zoneinfo/". A TZ that is set ends the search here, even when that
    // part is empty.
    if (v.front() == ':') v.remove_prefix(1);
    if (!v.empty() && v.front() == '/') return zone_after_zoneinfo(v);
    return std::string(v);
  }
  {
    std::ifstream in("/etc/timezone");
    std::string line;
    if (in && std::getline(in, line) && !line.empty()) return line;
  }
  std::error_code ec;
  // The error_code form reports a missing or ordinary file through ec and does not throw.
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    auto zone = zone_after_zoneinfo(target.string());
    if (!zone.empty()) return zone;
  }
  return std::nullopt;
}

bool acceptable_time_zone_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
              c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string format_device_id(std::uint64_t value) {
  // Sixteen digits and the terminator. Small values are padded: 255 becomes "00000000000000ff".
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return buf;
}

std::string format_uuid_v4(std::span<const std::uint8_t, 16> bytes) {
  std::array<std::uint8_t, 16> b{};
  std::copy(bytes.begin(), bytes.end(), b.begin());
  // Sets the version and variant bits that mark a random UUID: the high half of byte 6 becomes 4
  // (0xAB to 0x4B), and the top two bits of byte 8 become 10 (0xFF to 0xBF).
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

std::string sanitize_device_field(std::string text) {
  // Replacing comes before trimming, so ";PC;" ends as "PC" without blanks at its ends.
  for (auto& c : text)
    if (c == ';') c = ' ';
  return std::string(text::trim_unicode_ws(text));
}

DeviceInfo desktop_device_info() { return desktop_device_info(system_device_entropy()); }

DeviceInfo desktop_device_info(const DeviceEntropy& entropy) {
  DeviceInfo info;
  info.os = sanitize_device_field("Windows");
  info.device_model = sanitize_device_field("PC");
  info.manufacturer = sanitize_device_field("unknown");
  // random_u64 and random_bytes must be set, since calling an empty std::function throws. Only
  // time_zone_name may be left empty.
  info.device_id = format_device_id(entropy.random_u64());
  info.screen_resolution = "00x00";
  info.total_ram = "0";
  std::array<std::uint8_t, 16> uuid{};
  entropy.random_bytes(uuid);
  info.advertising_id = format_uuid_v4(uuid);
  auto zone = entropy.time_zone_name ? entropy.time_zone_name() : std::nullopt;
  // A POSIX rule such as "CET-1CEST,M3.5.0" is refused for its comma and dot and becomes "UTC", as
  // does a missing or empty name.
  info.timezone = zone && acceptable_time_zone_name(*zone) ? *zone : "UTC";
  info.locale = "en_US";
  info.accept_language = "en-US";
  info.build_id.clear();
  info.device_type = 2;
  return info;
}

codec::Result<HeaderList, ApiError> default_headers(const DeviceInfo& info, std::string_view user_agent,
                                                    std::optional<std::string_view> authorization,
                                                    std::optional<std::string_view> roles) {
  HeaderList out;
  out.reserve(9);
  auto add = [&](std::string_view name, std::string_view value, bool check) {
    if (check && !text::valid_header_value(value)) return false;
    out.push_back({std::string(name), std::string(value)});
    return true;
  };
  // For a fresh desktop identity this reads: device id, then ";GLOBAL;2;0;00x00;", then the
  // advertising id.
  std::string device = info.device_id + ";GLOBAL;" + std::to_string(info.device_type) + ";" + info.total_ram + ";" +
                       info.screen_resolution + ";" + info.advertising_id;
  // The chain stops at the first refused value and the partial list is dropped. An absent
  // authorization or roles argument is skipped and does not count as a failure; fixed literals go
  // in unchecked.
  bool ok = (!authorization || add("authorization", *authorization, true)) && add("l-time-zone", info.timezone, true) &&
            (!roles || add("l-qarvo-roles", *roles, true)) && add("l-device-info", device, true) &&
            add("accept", "application/json", false) && add("user-agent", user_agent, true) &&
            add("l-locale", info.locale, true) && add("accept-language", info.accept_language, true) &&
            add("accept-encoding", "gzip", false);
  if (!ok) return codec::fail(http_error("invalid header value: failed to parse header value"));
  return out;
}

void set_header(HeaderList& request, std::string_view name, std::string_view value) {
  for (auto it = request.begin(); it != request.end(); ++it) {
    if (codec::text::ascii_iequals(it->name, name)) {
      it->value = std::string(value);
      // Any later duplicates go: one name, one value.
      for (auto jt = it + 1; jt != request.end();) {
        // erase returns the element that moved into the gap, so jt advances only when nothing was
        // removed. The kept entry lies before it and is not disturbed.
        if (codec::text::ascii_iequals(jt->name, name)) jt = request.erase(jt);
        else ++jt;
      }
      return;
    }
  }
  request.push_back({std::string(name), std::string(value)});
}

// NotRequired adds no header.
void device_info_requirement_header(HeaderList& request, DeviceInfoRequirement requirement) {
  if (requirement == DeviceInfoRequirement::Real) set_header(request, "requirerealdeviceinfo", "true");
  else if (requirement == DeviceInfoRequirement::Anonymous) set_header(request, "requireanondeviceinfo", "true");
}

void apply_headers(HeaderList& request, const HeaderList& headers) {
  for (const auto& h : headers) set_header(request, h.name, h.value);
}

void apply_headers_without_body(HeaderList& request, const HeaderList& headers) {
  // Two passes put a newly added accept-encoding last, wherever it stands in headers. One already
  // in the request keeps its place and only changes its value.
  for (const auto& h : headers)
    if (!codec::text::ascii_iequals(h.name, "accept-encoding")) set_header(request, h.name, h.value);
  for (const auto& h : headers)
    if (codec::text::ascii_iequals(h.name, "accept-encoding")) set_header(request, h.name, h.value);
}

void apply_headers_and_body(HeaderList& request, const HeaderList& headers, std::string_view content_type,
                            std::size_t body_length) {
  for (const auto& h : headers)
    if (!codec::text::ascii_iequals(h.name, "accept-encoding")) set_header(request, h.name, h.value);
  // Set after the copied headers, so these two win over entries of the same name in that list.
  set_header(request, "content-type", content_type);
  set_header(request, "content-length", std::to_string(body_length));
  for (const auto& h : headers)
    if (codec::text::ascii_iequals(h.name, "accept-encoding")) set_header(request, h.name, h.value);
}

}  // namespace qarvo::api_client
