#pragma once
// The stored session, its parts, the saved accounts and the account index.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "api_client/records/device_records.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

enum class VerificationRegion { Uk, Br, Au, Us, Other };

struct BanDetails {
  std::optional<std::int64_t> expiryTime;  // the service's unit, passed through unchanged
  std::optional<std::string> reason;
  std::optional<std::string> subReason;
  bool isAutomated = false;
  bool operator==(const BanDetails&) const = default;
};

namespace restriction {
struct AgeVerification {
  VerificationRegion region = VerificationRegion::Uk;
  std::string reason;
  bool operator==(const AgeVerification&) const = default;
};
struct TimedBan {
  BanDetails details;
  bool operator==(const TimedBan&) const = default;
};
struct TrustVendorRejected {
  bool operator==(const TrustVendorRejected&) const = default;
};
struct Other {
  std::string name;  // the restriction's own name as the service gave it
  bool operator==(const Other&) const = default;
};
}  // namespace restriction

// Variants in their stored order: AgeVerification, TimedBan, TrustVendorRejected, Other.
using Restriction = std::variant<restriction::AgeVerification, restriction::TimedBan, restriction::TrustVendorRejected,
                                 restriction::Other>;

// `session_id` is the access token: it never appears in an error text.
struct StoredToken {
  std::string session_id;
  std::uint64_t expires_at = 0;  // Unix seconds
  std::optional<Restriction> restriction;
  bool operator==(const StoredToken&) const = default;
};

// `auth_token` is the refresh token: it never appears in an error text.
struct Credentials {
  std::string email;
  std::optional<std::string> profile_id;
  std::string auth_token;
  bool operator==(const Credentials&) const = default;
};

struct StoredSession {
  Credentials credentials;
  std::optional<StoredToken> token;
  bool operator==(const StoredSession&) const = default;
};

struct SavedAccountMeta {
  std::string profileId;
  std::string email;
  std::uint64_t lastUsedAt = 0;  // Unix seconds
  bool operator==(const SavedAccountMeta&) const = default;
};

struct SavedAccount {
  StoredSession session;
  DeviceInfo device;
  bool operator==(const SavedAccount&) const = default;
};

// The rows of the account switcher, in the order they are kept.
using AccountIndex = std::vector<SavedAccountMeta>;

codec::Result<Bytes> encode_stored_session(const StoredSession& session);
codec::Result<StoredSession> decode_stored_session(std::span<const std::uint8_t> bytes);

codec::Result<Bytes> encode_saved_account(const SavedAccount& account);
codec::Result<SavedAccount> decode_saved_account(std::span<const std::uint8_t> bytes);

codec::Result<Bytes> encode_account_index(const AccountIndex& rows);
codec::Result<AccountIndex> decode_account_index(std::span<const std::uint8_t> bytes);

// Single restrictions, for callers that store or compare them on their own.
codec::Result<Bytes> encode_restriction(const Restriction& restriction);
codec::Result<Restriction> decode_restriction(std::span<const std::uint8_t> bytes);

}  // namespace qarvo::api_client
