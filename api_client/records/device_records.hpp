#pragma once
// The device identity, the stored device signing key, and the service's answers to the
// device-key challenge and to a ban appeal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/json.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

using Bytes = std::vector<std::uint8_t>;

struct DeviceInfo {
  std::uint8_t device_type = 0;
  std::string device_id;
  std::string os;
  std::string screen_resolution;
  std::string total_ram;
  std::string advertising_id;
  std::string device_model;
  std::string manufacturer;
  std::string timezone;
  std::string locale;
  std::string accept_language;
  std::string build_id;
  bool operator==(const DeviceInfo&) const = default;
};

// `key` is the private scalar in base64url: it never appears in an error text.
struct DeviceSigningKey {
  std::string key;
  std::string user_id;
  bool operator==(const DeviceSigningKey&) const = default;
};

struct ChallengeResponse {
  std::string challenge;
};

struct BanAppealResponse {
  std::string status;
};

codec::Result<Bytes> encode_device_info(const DeviceInfo& info);
codec::Result<DeviceInfo> decode_device_info(std::span<const std::uint8_t> bytes);

codec::Result<Bytes> encode_device_signing_key(const DeviceSigningKey& key);
codec::Result<DeviceSigningKey> decode_device_signing_key(std::span<const std::uint8_t> bytes);

codec::Result<ChallengeResponse, codec::json::Error> read_challenge_response(std::string_view body);
codec::Result<BanAppealResponse, codec::json::Error> read_ban_appeal_response(std::string_view body);

}  // namespace qarvo::api_client
