/*
 * Turns the answers meant for the web UI into MessagePack bytes, each through its `Record` table
 * in detail/tables.hpp; the functions keep no state.
 */
#include "api_client/records/binary_answers.hpp"

#include "api_client/records/detail/tables.hpp"
#include "codec/msgpack.hpp"

namespace qarvo::api_client {

namespace mp = codec::msgpack;

codec::Result<Bytes> encode_status_body(const StatusBody& answer) { return mp::encode(answer); }

// The optional goes to the codec whole, so an absent window still yields an answer instead of an
// error.
codec::Result<Bytes> encode_decode_window(const std::optional<DecodeWindow>& window) { return mp::encode(window); }

codec::Result<Bytes> encode_video_sample(const DecodedSample& sample) { return mp::encode(sample); }

codec::Result<Bytes> encode_sanitized_media(const SanitizedMedia& media) { return mp::encode(media); }

}  // namespace qarvo::api_client
