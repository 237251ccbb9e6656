/*
 * Stores and restores sessions, saved accounts, the account index and single restrictions as
 * MessagePack. Each pair of functions shares one field table, so what one writes the other can
 * read.
 */
#include "api_client/records/session_records.hpp"

#include "api_client/records/detail/tables.hpp"
#include "codec/msgpack.hpp"

namespace qarvo::api_client {

namespace mp = codec::msgpack;

codec::Result<Bytes> encode_stored_session(const StoredSession& session) { return mp::encode(session); }

codec::Result<StoredSession> decode_stored_session(std::span<const std::uint8_t> bytes) {
  return mp::decode<StoredSession>(bytes);
}

codec::Result<Bytes> encode_saved_account(const SavedAccount& account) { return mp::encode(account); }

codec::Result<SavedAccount> decode_saved_account(std::span<const std::uint8_t> bytes) {
  return mp::decode<SavedAccount>(bytes);
}

// The index is a plain vector without a table of its own; its rows use the one of
// `SavedAccountMeta`, and their order is kept.
codec::Result<Bytes> encode_account_index(const AccountIndex& rows) { return mp::encode(rows); }

codec::Result<AccountIndex> decode_account_index(std::span<const std::uint8_t> bytes) {
  return mp::decode<AccountIndex>(bytes);
}

codec::Result<Bytes> encode_restriction(const Restriction& restriction) { return mp::encode(restriction); }

codec::Result<Restriction> decode_restriction(std::span<const std::uint8_t> bytes) {
  return mp::decode<Restriction>(bytes);
}

}  // namespace qarvo::api_client
