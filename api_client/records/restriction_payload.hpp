#pragma once
// The flat JSON object in which an account restriction reaches the UI, and the reader of the
// access token's "banDetails" claim that supplies the ban agreement flag.

#include <cstdint>
#include <optional>
#include <string>

#include "api_client/records/session_records.hpp"
#include "codec/json.hpp"
#include "codec/result.hpp"

namespace qarvo::api_client {

struct RestrictionPayload {
  std::string kind;  // "ageVerification", "timedBan", "trustVendorRejected" or "other"
  std::optional<std::string> region;
  std::optional<std::string> reason;
  std::optional<std::int64_t> expiresAt;
  std::optional<std::string> subReason;
  std::optional<bool> automated;
  std::optional<bool> agreementCompleted;
  bool operator==(const RestrictionPayload&) const = default;
};

// What the access token's claims add: the ban agreement flag of "banDetails" (timed bans) and
// the "restrictionReason" text (trust-vendor rejections); absent when unreadable.
RestrictionPayload restriction_payload_from(const Restriction& restriction,
                                            std::optional<bool> agreement_completed,
                                            std::optional<std::string> restriction_reason);

// Appends the object, all seven members in their fixed order, absent values as null.
void serialize_restriction_payload(const RestrictionPayload& payload, std::string& out);

struct JwtBanDetails {
  std::optional<bool> isAgreementCompleted;
};

// Reads the value of the claim "banDetails" at the reader's position (null: no claim) and
// leaves the reader after it.
codec::Result<std::optional<JwtBanDetails>, codec::json::Error> decode_ban_agreement_state(
    codec::json::Reader& reader);

}  // namespace qarvo::api_client
