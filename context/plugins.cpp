/*
 * Holds the updater's built-in settings and turns a JSON section of that form into a typed
 * HotswapConfig. generate_context takes the JSON from plugin_config and runs it through
 * hotswap_config as a start-up check. hotswap_config stops at the first bad field and returns a
 * text saying what is wrong, using minisign_key_id to judge the public key and read_uint for the
 * numbers. An accepted config can then go to manifest_address, which gives the address to ask for
 * updates.
 */
#include "context/plugins.hpp"

#include "codec/text.hpp"

#include <array>
#include <limits>

namespace qarvo::context {

namespace {

// The same host as download_host in context.cpp, which the page policy lists; a move has to change
// both.
constexpr std::string_view ota_host = "download.qarvo.app";
// The public half of the key that signs UI bundles; the secret half never leaves the release machine.
constexpr std::string_view bundle_pubkey = "RWTWSio3SDDICOR9qwQP+5Zwlt1HDAnJhrE1EfmsqoagpHahOif++2D2";

template <class T>
codec::Result<T> read_uint(const shell::Json& value, std::string_view name) {
  // A JSON number can be stored as signed even when it is not negative, for instance when set from
  // a C++ int, so both forms are accepted. A fraction, even 3.0, is refused.
  bool non_negative = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  if (!non_negative) return codec::fail("hotswap." + std::string(name) + " must be an unsigned integer");
  auto n = value.get<std::uint64_t>();
  // Checked at full width before narrowing: for a 32-bit field 4294967296 is refused instead of
  // turning into 0.
  if (n > std::numeric_limits<T>::max()) return codec::fail("hotswap." + std::string(name) + " is too large");
  return static_cast<T>(n);
}

}  // namespace

shell::Json plugin_config() {
  return shell::Json{{"hotswap",
                      {{"endpoint", "https://" + std::string(ota_host) + "/ota/{{channel}}/latest.json"},
                       {"pubkey", std::string(bundle_pubkey)}}}};
}

std::optional<std::uint64_t> minisign_key_id(std::string_view pubkey) {
  // The key is 2 + 8 + 32 = 42 bytes, and base64 turns each 3 bytes into 4 characters, so its text
  // is exactly 56 long with no padding.
  if (pubkey.size() != 56) return std::nullopt;
  auto raw = codec::text::base64_decode(pubkey);
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
  std::uint64_t id = 0;  // stored little-endian
  // Goes from the highest byte down: if bytes 2 and 3 are 0x01 and 0x02 and the rest of the id is
  // 0, the result is 0x0201. The cast keeps a byte of 0x80 or more from being sign-extended into
  // the upper bits.
  for (int i = 9; i >= 2; --i) id = (id << 8) | static_cast<std::uint8_t>((*raw)[i]);
  return id;
}

codec::Result<HotswapConfig> hotswap_config(const shell::Json& plugins) {
  if (!plugins.is_object() || !plugins.contains("hotswap"))
    return codec::fail("plugin configuration has no hotswap section");
  const auto& s = plugins["hotswap"];
  if (!s.is_object()) return codec::fail("hotswap section is not an object");
  HotswapConfig c;
  // The section is const, and reading a missing key from a const JSON object is undefined, so each
  // field is tested with contains first.
  if (!s.contains("endpoint") || !s["endpoint"].is_string()) return codec::fail("hotswap section has no endpoint");
  c.endpoint = s["endpoint"].get<std::string>();
  if (!s.contains("pubkey") || !s["pubkey"].is_string()) return codec::fail("hotswap section has no pubkey");
  c.pubkey = s["pubkey"].get<std::string>();
  // Only the form of the key is tested; the id itself is not kept.
  if (!minisign_key_id(c.pubkey)) return codec::fail("hotswap.pubkey is not a minisign public key");

  // For channel and headers a null counts as absent. In the other fields a null is an error.
  if (s.contains("channel") && !s["channel"].is_null()) {
    if (!s["channel"].is_string()) return codec::fail("hotswap.channel must be a text");
    c.channel = s["channel"].get<std::string>();
  }
  if (s.contains("headers") && !s["headers"].is_null()) {
    if (!s["headers"].is_object()) return codec::fail("hotswap.headers must be an object");
    // Filled apart from the config and moved in once all values have proved to be texts. An empty
    // object gives an empty map, which differs from no headers at all.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : s["headers"].items()) {
      if (!value.is_string()) return codec::fail("hotswap.headers values must be texts");
      headers[name] = value.get<std::string>();
    }
    c.headers = std::move(headers);
  }
  if (s.contains("max_retries")) {
    auto v = read_uint<std::uint32_t>(s["max_retries"], "max_retries");
    if (!v) return codec::fail(v.error());
    c.max_retries = *v;
  }
  if (s.contains("require_https")) {
    if (!s["require_https"].is_boolean()) return codec::fail("hotswap.require_https must be a boolean");
    c.require_https = s["require_https"].get<bool>();
  }
  if (s.contains("max_bundle_size")) {
    auto v = read_uint<std::uint64_t>(s["max_bundle_size"], "max_bundle_size");
    if (!v) return codec::fail(v.error());
    c.max_bundle_size = *v;
  }
  if (s.contains("max_retained_versions")) {
    auto v = read_uint<std::uint32_t>(s["max_retained_versions"], "max_retained_versions");
    if (!v) return codec::fail(v.error());
    c.max_retained_versions = *v;
  }
  if (s.contains("binary_cache_policy")) {
    // A value that is not a text equals neither name, so it ends in the error without a type check
    // of its own.
    const auto& v = s["binary_cache_policy"];
    if (v == "keep_compatible") c.binary_cache_policy = BinaryCachePolicy::keep_compatible;
    else if (v == "discard_on_upgrade") c.binary_cache_policy = BinaryCachePolicy::discard_on_upgrade;
    else return codec::fail("hotswap.binary_cache_policy is not known");
  }
  if (s.contains("rollback_policy")) {
    const auto& v = s["rollback_policy"];
    if (v == "latest_confirmed") c.rollback_policy = RollbackPolicy::latest_confirmed;
    else if (v == "immediate_previous_confirmed") c.rollback_policy = RollbackPolicy::immediate_previous_confirmed;
    else if (v == "embedded_only") c.rollback_policy = RollbackPolicy::embedded_only;
    else return codec::fail("hotswap.rollback_policy is not known");
  }
  if (s.contains("confirmation_policy")) {
    // "single_launch", or {"grace_period": {"max_unconfirmed_launches": n}}
    const auto& v = s["confirmation_policy"];
    if (v == "single_launch") {
      c.confirmation_policy = {};
    } else if (v.is_object() && v.contains("grace_period") && v["grace_period"].is_object() &&
               v["grace_period"].contains("max_unconfirmed_launches")) {
      // {"grace_period": {"max_unconfirmed_launches": 3}} gives the kind grace_period with 3
      // launches. The count has no default in this form: without it the whole policy is refused.
      auto n = read_uint<std::uint32_t>(v["grace_period"]["max_unconfirmed_launches"], "max_unconfirmed_launches");
      if (!n) return codec::fail(n.error());
      c.confirmation_policy = {ConfirmationPolicy::Kind::grace_period, *n};
    } else {
      return codec::fail("hotswap.confirmation_policy is not known");
    }
  }
  // Has to come after require_https is read, as the section may turn it off; when it is absent,
  // https is required. The prefix is compared case-sensitively.
  if (c.require_https && !c.endpoint.starts_with("https://")) return codec::fail("hotswap.endpoint must use https");
  return c;
}

std::string manifest_address(const HotswapConfig& config) {
  const std::string channel = config.channel.value_or("main");
  std::string out = config.endpoint;
  const std::string_view placeholder = "{{channel}}";
  // The search goes on behind the inserted text, so a channel that itself contains the placeholder
  // is not replaced again without end. Each occurrence in the endpoint is filled in, and an
  // endpoint without one comes back unchanged.
  for (auto pos = out.find(placeholder); pos != std::string::npos; pos = out.find(placeholder, pos + channel.size()))
    out.replace(pos, placeholder.size(), channel);
  return out;
}

}  // namespace qarvo::context
