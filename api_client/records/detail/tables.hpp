/*
 * Specialises the codec's `Record`, `UnitEnum` and `Variants` templates for the api_client types,
 * so that the codec can walk a type through pairs of a name and a member pointer. Nested types are
 * reached through their own entries: a `SavedAccount` leads to `StoredSession`, then to
 * `Credentials` and `StoredToken`, and from there to `Restriction`. The .cpp files include this
 * header ahead of their codec calls, because a specialisation must be declared before the template
 * is instantiated for that type.
 */
#pragma once
// Field tables of the records: the one place that says how each record is named, ordered
// and read. Private to the records' .cpp files.

#include <tuple>

#include "api_client/records/binary_answers.hpp"
#include "api_client/records/device_records.hpp"
#include "api_client/records/public_config.hpp"
#include "api_client/records/restriction_payload.hpp"
#include "api_client/records/session_records.hpp"
#include "codec/schema.hpp"

namespace qarvo::api_client::detail {

// The wire forms of the public configuration; `PublicConfig` keeps only their values.
struct RegistrationConfig {
  // Plain text rather than an enum, so a mode this client does not know is read like any other.
  std::string mode;
};
struct SignInConfig {
  bool google = false;
  bool apple = false;
};
struct PublicConfigWire {
  RegistrationConfig registration;
  SignInConfig signIn;
};

}  // namespace qarvo::api_client::detail

namespace qarvo::codec {

using api_client::BanAppealResponse;
using api_client::BanDetails;
using api_client::ChallengeResponse;
using api_client::Credentials;
using api_client::DecodedSample;
using api_client::DecodeWindow;
using api_client::DeviceInfo;
using api_client::DeviceSigningKey;
using api_client::JwtBanDetails;
using api_client::SanitizedMedia;
using api_client::SavedAccount;
using api_client::SavedAccountMeta;
using api_client::StatusBody;
using api_client::StoredSession;
using api_client::StoredToken;
using api_client::VerificationRegion;
namespace restriction = api_client::restriction;
namespace wire = api_client::detail;

// Shorthands for the rows below. They are visible in all of `qarvo::codec` wherever this header is
// included, so another entity of the same name there would clash.
constexpr auto req = Presence::required;
constexpr auto opt = Presence::optional;
constexpr auto dflt = Presence::defaulted;

template <>
struct Record<DeviceInfo> {
  static constexpr std::string_view name = "DeviceInfo";
  // `build_id` alone is `dflt`; the other eleven rows are `req`. The string is the name in the
  // data and the pointer is the C++ member, so renaming a member must not change its string.
  static constexpr auto fields = std::tuple{field("device_type", &DeviceInfo::device_type, req),
                                            field("device_id", &DeviceInfo::device_id, req),
                                            field("os", &DeviceInfo::os, req),
                                            field("screen_resolution", &DeviceInfo::screen_resolution, req),
                                            field("total_ram", &DeviceInfo::total_ram, req),
                                            field("advertising_id", &DeviceInfo::advertising_id, req),
                                            field("device_model", &DeviceInfo::device_model, req),
                                            field("manufacturer", &DeviceInfo::manufacturer, req),
                                            field("timezone", &DeviceInfo::timezone, req),
                                            field("locale", &DeviceInfo::locale, req),
                                            field("accept_language", &DeviceInfo::accept_language, req),
                                            field("build_id", &DeviceInfo::build_id, dflt)};
};

template <>
struct Record<DeviceSigningKey> {
  // The table carries the names and the member pointers but no values, so the private scalar in
  // `key` does not pass through here.
  static constexpr std::string_view name = "DeviceSigningKey";
  static constexpr auto fields =
      std::tuple{field("key", &DeviceSigningKey::key, req), field("user_id", &DeviceSigningKey::user_id, req)};
};

template <>
struct Record<ChallengeResponse> {
  static constexpr std::string_view name = "ChallengeResponse";
  // Read from JSON by `read_challenge_response`; `bind_device_key` then signs the text it holds.
  static constexpr auto fields = std::tuple{field("challenge", &ChallengeResponse::challenge, req)};
};

template <>
struct Record<BanAppealResponse> {
  static constexpr std::string_view name = "BanAppealResponse";
  static constexpr auto fields = std::tuple{field("status", &BanAppealResponse::status, req)};
};

template <>
struct UnitEnum<VerificationRegion> {
  static constexpr std::string_view name = "VerificationRegion";
  // The order must follow the enumerators of `VerificationRegion`: 0 is "Uk", 2 is "Au" and 4 is
  // "Other". The UI payload has its own lower-case spellings in restriction_payload.cpp, so a new
  // region needs an entry in both arrays.
  static constexpr std::array<std::string_view, 5> names = {"Uk", "Br", "Au", "Us", "Other"};
};

template <>
struct Record<BanDetails> {
  static constexpr std::string_view name = "BanDetails";
  // The three `std::optional` members are `opt`, while `isAutomated` is a plain bool that starts
  // as false and is `dflt`.
  static constexpr auto fields =
      std::tuple{field("expiryTime", &BanDetails::expiryTime, opt), field("reason", &BanDetails::reason, opt),
                 field("subReason", &BanDetails::subReason, opt), field("isAutomated", &BanDetails::isAutomated, dflt)};
};

template <>
struct Record<restriction::AgeVerification> {
  static constexpr std::string_view name = "AgeVerification";
  // `region` goes through the `UnitEnum` table above, which is why that one has to be declared as
  // well.
  static constexpr auto fields = std::tuple{field("region", &restriction::AgeVerification::region, req),
                                            field("reason", &restriction::AgeVerification::reason, req)};
};

template <>
struct Variants<api_client::Restriction> {
  static constexpr std::string_view name = "Restriction";
  // Keep the order of the alternatives in the `Restriction` variant. `TimedBan` and `Other` wrap a
  // single member, so their content is the `BanDetails` or the name string itself, without a
  // further level for the struct; `TimedBan` therefore needs no `Record` of its own.
  // `TrustVendorRejected` has no members, and its name is all there is to store.
  static constexpr auto variants = std::tuple{record_variant<restriction::AgeVerification>("AgeVerification"),
                                              wrapping_variant("TimedBan", &restriction::TimedBan::details),
                                              unit_variant<restriction::TrustVendorRejected>("TrustVendorRejected"),
                                              wrapping_variant("Other", &restriction::Other::name)};
};

template <>
struct Record<StoredToken> {
  static constexpr std::string_view name = "StoredToken";
  // `restriction` is an optional of a variant, so it combines the codec's handling of optionals
  // with the `Variants` table above.
  static constexpr auto fields =
      std::tuple{field("session_id", &StoredToken::session_id, req), field("expires_at", &StoredToken::expires_at, req),
                 field("restriction", &StoredToken::restriction, dflt)};
};

template <>
struct Record<Credentials> {
  static constexpr std::string_view name = "Credentials";
  // `profile_id` sits between the two required rows; keep it there, since the table sets the order
  // of the record.
  static constexpr auto fields =
      std::tuple{field("email", &Credentials::email, req), field("profile_id", &Credentials::profile_id, dflt),
                 field("auth_token", &Credentials::auth_token, req)};
};

template <>
struct Record<StoredSession> {
  static constexpr std::string_view name = "StoredSession";
  // A session without an access token is a valid record: `token` is the part that is not required,
  // while the credentials are.
  static constexpr auto fields =
      std::tuple{field("credentials", &StoredSession::credentials, req), field("token", &StoredSession::token, dflt)};
};

template <>
struct Record<SavedAccountMeta> {
  static constexpr std::string_view name = "SavedAccountMeta";
  // Names here are camelCase, unlike the snake_case ones of `Credentials` and `StoredToken`; both
  // spellings are part of the data.
  static constexpr auto fields =
      std::tuple{field("profileId", &SavedAccountMeta::profileId, req), field("email", &SavedAccountMeta::email, req),
                 field("lastUsedAt", &SavedAccountMeta::lastUsedAt, req)};
};

template <>
struct Record<SavedAccount> {
  static constexpr std::string_view name = "SavedAccount";
  // Both parts are required and nested as whole records, so a change to the `DeviceInfo` or
  // `StoredSession` table also changes what a saved account looks like.
  static constexpr auto fields =
      std::tuple{field("session", &SavedAccount::session, req), field("device", &SavedAccount::device, req)};
};

template <>
struct Record<wire::RegistrationConfig> {
  static constexpr std::string_view name = "RegistrationConfig";
  static constexpr auto fields = std::tuple{field("mode", &wire::RegistrationConfig::mode, req)};
};

template <>
struct Record<wire::SignInConfig> {
  static constexpr std::string_view name = "SignInConfig";
  static constexpr auto fields =
      std::tuple{field("google", &wire::SignInConfig::google, dflt), field("apple", &wire::SignInConfig::apple, dflt)};
};

template <>
struct Record<wire::PublicConfigWire> {
  // The record name is that of the public type, not of the wire struct, so the two differ on
  // purpose.
  static constexpr std::string_view name = "PublicConfig";
  // A body has to bring `registration`, whereas `signIn` is `dflt` and starts with both providers
  // false.
  static constexpr auto fields = std::tuple{field("registration", &wire::PublicConfigWire::registration, req),
                                            field("signIn", &wire::PublicConfigWire::signIn, dflt)};
};

template <>
struct Record<JwtBanDetails> {
  static constexpr std::string_view name = "JwtBanDetails";
  // `isAgreementCompleted` is itself optional, which keeps an unknown state apart from an explicit
  // false.
  static constexpr auto fields = std::tuple{field("isAgreementCompleted", &JwtBanDetails::isAgreementCompleted, dflt)};
};

template <>
struct Record<StatusBody> {
  static constexpr std::string_view name = "StatusBody";
  // `status` is a 16-bit member and `body` a byte vector; the codec takes both types from the
  // member pointers.
  static constexpr auto fields =
      std::tuple{field("status", &StatusBody::status, req), field("body", &StatusBody::body, req)};
};

template <>
struct Record<DecodedSample> {
  static constexpr std::string_view name = "DecodedSample";
  // `timestampUs` is signed and `durationUs` unsigned, so a sample may lie before time zero but
  // cannot have a negative length.
  static constexpr auto fields =
      std::tuple{field("data", &DecodedSample::data, req), field("timestampUs", &DecodedSample::timestampUs, req),
                 field("durationUs", &DecodedSample::durationUs, req), field("key", &DecodedSample::key, req)};
};

template <>
struct Record<DecodeWindow> {
  static constexpr std::string_view name = "DecodeWindow";
  // `samples` is a vector whose elements use the `DecodedSample` table. `total` is a row of its
  // own because it can exceed the number of samples carried: a window of 300 sent with its first
  // 100 has `total` 300.
  static constexpr auto fields = std::tuple{
      field("codec", &DecodeWindow::codec, req),           field("description", &DecodeWindow::description, req),
      field("codedWidth", &DecodeWindow::codedWidth, req), field("codedHeight", &DecodeWindow::codedHeight, req),
      field("rotation", &DecodeWindow::rotation, req),     field("leadUs", &DecodeWindow::leadUs, req),
      field("total", &DecodeWindow::total, req),           field("samples", &DecodeWindow::samples, req)};
};

template <>
struct Record<SanitizedMedia> {
  static constexpr std::string_view name = "SanitizedMedia";
  static constexpr auto fields =
      std::tuple{field("body", &SanitizedMedia::body, req), field("contentType", &SanitizedMedia::contentType, req)};
};

}  // namespace qarvo::codec
