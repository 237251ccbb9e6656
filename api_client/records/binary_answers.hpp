#pragma once
// MessagePack answers that the web UI decodes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_client/records/device_records.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

// The answer of `request` and `fetch_external`: any HTTP status with the body as received.
struct StatusBody {
  std::uint16_t status = 0;
  Bytes body;
};

struct DecodedSample {
  Bytes data;
  std::int64_t timestampUs = 0;
  std::uint64_t durationUs = 0;
  bool key = false;
};

struct DecodeWindow {
  std::string codec;
  Bytes description;
  std::uint32_t codedWidth = 0;
  std::uint32_t codedHeight = 0;
  std::uint16_t rotation = 0;
  std::int64_t leadUs = 0;
  std::uint64_t total = 0;  // samples in the whole window; `samples` may hold only part
  std::vector<DecodedSample> samples;
};

struct SanitizedMedia {
  Bytes body;
  std::string contentType;
};

codec::Result<Bytes> encode_status_body(const StatusBody& answer);
// No window is the single byte 0xc0.
codec::Result<Bytes> encode_decode_window(const std::optional<DecodeWindow>& window);
codec::Result<Bytes> encode_video_sample(const DecodedSample& sample);
codec::Result<Bytes> encode_sanitized_media(const SanitizedMedia& media);

}  // namespace qarvo::api_client
