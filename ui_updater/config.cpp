/*
 * Turns the parsed plugin settings into a HotswapConfig and offers the https rule as a separate
 * check. The entry may be an object, looked up by key, or an array, read by position. Both forms
 * meet in one table of key names, whose order gives each key its index, and one switch on that
 * index. The readers report only success or failure, so a bad value ends the read with one shared
 * error. Two flags passed down to the switch record whether the endpoint and the key were given,
 * which the plain string fields cannot show.
 */
#include "ui_updater/config.hpp"

#include <array>
#include <limits>

namespace qarvo::ui_updater {

namespace {

using shell::Json;

// Each reader answers false for a value of the wrong form; a null never reaches them.
template <class T>
bool read_uint(const Json& v, T& out) {
  // Reads at full 64-bit width first and narrows only after the range check. A negative number, a
  // fraction or a number in quotes is refused.
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) n = v.get<std::uint64_t>();
  else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  else return false;
  // For a 32-bit field 4294967296 is refused here; without this test the cast would wrap it to 0.
  if (n > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(n);
  return true;
}

bool read_text(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// A policy names its value as a string, or as an object with that one key; a value
// without data then holds null.
template <class E, std::size_t N>
bool read_plain_policy(const Json& v, const std::array<std::pair<std::string_view, E>, N>& names, E& out) {
  // Both "embedded_only" and {"embedded_only": null} give the same value. An object with data, or
  // with a second key, is refused.
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return false;
  }
  // Names match exactly, case included. With no match `out` keeps what it had.
  for (const auto& [n, e] : names)
    if (n == name) {
      out = e;
      return true;
    }
  return false;
}

// Accepts "single_launch", {"single_launch": null}, {"grace_period": {"max_unconfirmed_launches":
// 3}} and the positional {"grace_period": [3]}. A bare "grace_period" fails, as it has no count.
bool read_confirmation(const Json& v, ConfirmationPolicy& out) {
  if (v.is_string()) {
    if (v.get<std::string>() != "single_launch") return false;
    out = {};
    return true;
  }
  if (!v.is_object() || v.size() != 1) return false;
  const auto& name = v.begin().key();
  const auto& data = v.begin().value();
  if (name == "single_launch") {
    if (!data.is_null()) return false;
    out = {};
    return true;
  }
  if (name != "grace_period") return false;
  const Json* max = nullptr;
  if (data.is_object()) {
    // The key must be known to exist before it is read, since a const value cannot have it added.
    // Other keys in this object are ignored.
    if (!data.contains("max_unconfirmed_launches")) return false;
    max = &data["max_unconfirmed_launches"];
  } else if (data.is_array()) {
    if (data.size() != 1) return false;
    max = &data[0];
  } else {
    return false;
  }
  // Built apart, so a count that fails to read leaves `out` unchanged.
  ConfirmationPolicy p{ConfirmationPolicy::Kind::grace_period, 0};
  if (!read_uint(*max, p.max_unconfirmed_launches)) return false;
  out = p;
  return true;
}

// A failure midway leaves `out` partly filled; that does no harm because read_hotswap_config then
// drops the whole config.
bool read_headers(const Json& v, std::map<std::string, std::string>& out) {
  if (!v.is_object()) return false;
  out.clear();
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string()) return false;
    out.emplace(name, value.get<std::string>());
  }
  return true;
}

// The position here is also the case number in read_key and the place in the array form. A new key
// goes at the end, with a matching case, or existing arrays change meaning.
constexpr std::array<std::string_view, 11> kKeys = {"endpoint",
                                                    "pubkey",
                                                    "max_bundle_size",
                                                    "require_https",
                                                    "binary_cache_policy",
                                                    "confirmation_policy",
                                                    "rollback_policy",
                                                    "max_retained_versions",
                                                    "headers",
                                                    "channel",
                                                    "max_retries"};

// One key's value into the config; false when it is not of its form.
bool read_key(std::size_t index, const Json& v, HotswapConfig& c, bool& has_endpoint, bool& has_pubkey) {
  // A null leaves the default and the flags alone: a null max_retries stays 3, and a null endpoint
  // later counts as missing.
  if (v.is_null()) return index != 1;  // null is "not set", except for the key
  switch (index) {
    case 0: has_endpoint = true; return read_text(v, c.endpoint);
    case 1: has_pubkey = true; return read_text(v, c.pubkey);
    case 2: return read_uint(v, c.max_bundle_size);
    case 3:
      if (!v.is_boolean()) return false;
      c.require_https = v.get<bool>();
      return true;
    case 4:
      return read_plain_policy(v,
                               std::array<std::pair<std::string_view, BinaryCachePolicy>, 3>{
                                   {{"keep_compatible", BinaryCachePolicy::keep_compatible},
                                    {"discard_on_upgrade", BinaryCachePolicy::discard_on_upgrade},
                                    {"never_discard", BinaryCachePolicy::never_discard}}},
                               c.binary_cache_policy);
    case 5: return read_confirmation(v, c.confirmation_policy);
    case 6:
      return read_plain_policy(v,
                               std::array<std::pair<std::string_view, RollbackPolicy>, 3>{
                                   {{"latest_confirmed", RollbackPolicy::latest_confirmed},
                                    {"immediate_previous_confirmed", RollbackPolicy::immediate_previous_confirmed},
                                    {"embedded_only", RollbackPolicy::embedded_only}}},
                               c.rollback_policy);
    case 7: return read_uint(v, c.max_retained_versions);
    // The optional is filled before reading, so an empty object gives an empty map, not an absent
    // one.
    case 8: return read_headers(v, c.headers.emplace());
    case 9: return read_text(v, c.channel.emplace());
    case 10: return read_uint(v, c.max_retries);
  }
  return false;
}

}  // namespace

codec::Result<HotswapConfig, HotswapError> read_hotswap_config(const shell::Json& plugins) {
  // Why an entry is unreadable is not kept: every such entry gets this one text.
  const auto invalid =
      HotswapError::configuration("missing or invalid 'plugins.hotswap' in " + std::string(kBuiltInConfigName));
  if (!plugins.is_object() || !plugins.contains("hotswap")) return codec::fail(invalid);
  const auto& entry = plugins["hotswap"];
  HotswapConfig config;
  bool has_endpoint = false, has_pubkey = false;
  if (entry.is_object()) {
    // Walks the table rather than the entry, so unknown keys are ignored.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = entry.find(std::string(kKeys[i]));
      if (it == entry.end()) continue;
      if (!read_key(i, *it, config, has_endpoint, has_pubkey)) return codec::fail(invalid);
    }
  } else if (entry.is_array()) {
    // The two required values come first, so an array of two is enough and the rest keep their
    // defaults.
    if (entry.size() < 2 || entry.size() > kKeys.size()) return codec::fail(invalid);
    for (std::size_t i = 0; i < entry.size(); ++i)
      if (!read_key(i, entry[i], config, has_endpoint, has_pubkey)) return codec::fail(invalid);
  } else {
    return codec::fail(invalid);
  }
  // Tested before the endpoint: an object lacking both gets the general text, not the one about
  // the endpoint.
  if (!has_pubkey) return codec::fail(invalid);
  if (!has_endpoint)
    return codec::fail(HotswapError::configuration("'endpoint' is required in plugins.hotswap config"));
  return config;
}

codec::Status<HotswapError> check_endpoint(const HotswapConfig& config) {
  if (config.require_https && !config.endpoint.starts_with("https://"))
    return codec::fail(HotswapError::insecure_url(config.endpoint));
  return codec::Done{};
}

}  // namespace qarvo::ui_updater
