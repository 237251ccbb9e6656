#pragma once
// The service's public configuration: how accounts may be registered and which external
// sign-in providers are offered.

#include <string>
#include <string_view>

#include "codec/json.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

struct PublicConfig {
  std::string registration_mode;  // "open", "invite" or "closed" as sent; taken unchanged
  bool google = false;
  bool apple = false;
  bool operator==(const PublicConfig&) const = default;
};

// Reads the body of a 2xx answer to "/config", whatever content type it declares. An error's
// `text()` is the message an HTTP-kind API error carries.
codec::Result<PublicConfig, codec::json::Error> read_public_config(std::string_view body);

}  // namespace qarvo::api_client
