/*
 * Reads the nested configuration JSON into a wire struct and copies its values into the flat
 * `PublicConfig`.
 */
#include "api_client/records/public_config.hpp"

#include "api_client/records/detail/tables.hpp"

namespace qarvo::api_client {

codec::Result<PublicConfig, codec::json::Error> read_public_config(std::string_view body) {
  auto wire = codec::json::read<detail::PublicConfigWire>(body);
  // The codec's error passes through unchanged.
  if (!wire) return codec::Failure<codec::json::Error>{wire.error()};
  return PublicConfig{wire->registration.mode, wire->signIn.google, wire->signIn.apple};
}

}  // namespace qarvo::api_client
