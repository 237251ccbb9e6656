/*
 * Converts the device identity and the device signing key to and from MessagePack, and reads two
 * service answers from JSON. The field tables do the work, so both directions of a record follow
 * the same rows.
 */
#include "api_client/records/device_records.hpp"

#include "api_client/records/detail/tables.hpp"
#include "codec/msgpack.hpp"

namespace qarvo::api_client {

namespace mp = codec::msgpack;

codec::Result<Bytes> encode_device_info(const DeviceInfo& info) { return mp::encode(info); }

codec::Result<DeviceInfo> decode_device_info(std::span<const std::uint8_t> bytes) {
  return mp::decode<DeviceInfo>(bytes);
}

codec::Result<Bytes> encode_device_signing_key(const DeviceSigningKey& key) { return mp::encode(key); }

codec::Result<DeviceSigningKey> decode_device_signing_key(std::span<const std::uint8_t> bytes) {
  return mp::decode<DeviceSigningKey>(bytes);
}

// The JSON readers return the codec's own error type, whose `text()` `bind_device_key` puts into
// an HTTP-kind error.
codec::Result<ChallengeResponse, codec::json::Error> read_challenge_response(std::string_view body) {
  return codec::json::read<ChallengeResponse>(body);
}

codec::Result<BanAppealResponse, codec::json::Error> read_ban_appeal_response(std::string_view body) {
  return codec::json::read<BanAppealResponse>(body);
}

}  // namespace qarvo::api_client
