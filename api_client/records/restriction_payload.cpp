/*
 * Flattens a stored restriction into the payload for the UI and reads the ban claim of an access
 * token. The claim's flag comes back in as `agreement_completed`, and fields that a kind does not
 * set stay empty.
 */
#include "api_client/records/restriction_payload.hpp"

#include <array>

#include "api_client/records/detail/tables.hpp"

namespace qarvo::api_client {

namespace {

// Indexed by the value of `VerificationRegion`, so the order must match the enum: `Au` is 2 and
// gives "au".
constexpr std::array<const char*, 5> kRegionNames = {"uk", "br", "au", "us", "other"};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The visitor has no catch-all, so a new alternative in `Restriction` does not compile until it is
// handled here.
RestrictionPayload restriction_payload_from(const Restriction& restriction, std::optional<bool> agreement_completed,
                                            std::optional<std::string> restriction_reason) {
  RestrictionPayload p;
  std::visit(Overloaded{
                 [&](const restriction::AgeVerification& a) {
                   p.kind = "ageVerification";
                   p.region = kRegionNames[static_cast<std::size_t>(a.region)];
                   p.reason = a.reason;
                 },
                 [&](const restriction::TimedBan& t) {
                   p.kind = "timedBan";
                   p.expiresAt = t.details.expiryTime;
                   p.reason = t.details.reason;
                   p.subReason = t.details.subReason;
                   p.automated = t.details.isAutomated;
                   p.agreementCompleted = agreement_completed;
                 },
                 [&](const restriction::TrustVendorRejected&) {
                   p.kind = "trustVendorRejected";
                   // The lambda captures by reference, so this moves the parameter itself; no
                   // other branch reads it.
                   p.reason = std::move(restriction_reason);
                 },
                 [&](const restriction::Other& o) {
                   p.kind = "other";
                   p.reason = o.name;
                 },
             },
             restriction);
  return p;
}

codec::Result<std::optional<JwtBanDetails>, codec::json::Error> decode_ban_agreement_state(
    codec::json::Reader& reader) {
  // Stays empty for a null claim.
  std::optional<JwtBanDetails> details;
  if (!codec::json::Codec<std::optional<JwtBanDetails>>::read(reader, details))
    return codec::Failure<codec::json::Error>{reader.error()};
  return details;
}

}  // namespace qarvo::api_client
