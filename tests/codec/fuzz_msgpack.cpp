// libFuzzer target: the store-record MessagePack reader on arbitrary bytes. Whatever decodes
// must encode again and decode to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "api_client/records/device_records.hpp"
#include "api_client/records/session_records.hpp"

namespace {

// Decodes, encodes and decodes again, comparing the two records rather than the bytes, because an
// input may use a longer encoding than the writer would choose.
template <class T, class Decode, class Encode>
void round_trip(std::span<const std::uint8_t> in, Decode decode, Encode encode) {
  auto first = decode(in);
  if (!first) {
    // Refusing the input is a normal outcome, but it has to come with an error text.
    if (first.error().empty()) std::abort();
    return;
  }
  auto bytes = encode(*first);
  if (!bytes) std::abort();
  auto second = decode(*bytes);
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::api_client;
  const std::span<const std::uint8_t> in(data, size);
  // The input carries no hint of its record type, so the same bytes go through each decoder in
  // turn.
  round_trip<StoredSession>(in, decode_stored_session, encode_stored_session);
  round_trip<SavedAccount>(in, decode_saved_account, encode_saved_account);
  round_trip<AccountIndex>(in, decode_account_index, encode_account_index);
  round_trip<DeviceInfo>(in, decode_device_info, encode_device_info);
  round_trip<DeviceSigningKey>(in, decode_device_signing_key, encode_device_signing_key);
  round_trip<Restriction>(in, decode_restriction, encode_restriction);
  return 0;
}
