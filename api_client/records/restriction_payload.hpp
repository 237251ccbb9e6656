#pragma once
// The flat JSON object in which an account restriction reaches the UI (its field table
// below is its wire form: `codec::json::write`), and the reader of the access token's
// "banDetails" claim that supplies the ban agreement flag.

#include <cstdint>
#include <optional>
#include <string>

#include "api_client/records/session_records.hpp"
#include "codec/json.hpp"
#include "codec/result.hpp"
#include "codec/schema.hpp"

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
RestrictionPayload restriction_payload_from(const Restriction& restriction, std::optional<bool> agreement_completed,
                                            std::optional<std::string> restriction_reason);

struct JwtBanDetails {
  std::optional<bool> isAgreementCompleted;
};

// Reads the value of the claim "banDetails" at the reader's position (null: no claim) and
// leaves the reader after it.
codec::Result<std::optional<JwtBanDetails>, codec::json::Error> decode_ban_agreement_state(codec::json::Reader& reader);

}  // namespace qarvo::api_client

namespace qarvo::codec {

// All seven members in their fixed order, absent values as null: the UI reads every key.
template <>
struct Record<api_client::RestrictionPayload> {
  using P = api_client::RestrictionPayload;
  static constexpr std::string_view name = "RestrictionPayload";
  static constexpr Absent absent = Absent::null;
  static constexpr auto fields = std::tuple{field("kind", &P::kind, Presence::required),
                                            field("region", &P::region, Presence::optional),
                                            field("reason", &P::reason, Presence::optional),
                                            field("expiresAt", &P::expiresAt, Presence::optional),
                                            field("subReason", &P::subReason, Presence::optional),
                                            field("automated", &P::automated, Presence::optional),
                                            field("agreementCompleted", &P::agreementCompleted, Presence::optional)};
};

}  // namespace qarvo::codec
