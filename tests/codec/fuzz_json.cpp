// libFuzzer target: the strict JSON reader on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_client/records/device_records.hpp"
#include "api_client/records/public_config.hpp"
#include "api_client/records/restriction_payload.hpp"
#include "codec/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::api_client;
  namespace json = qarvo::codec::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto config = read_public_config(text);
  if (!config && (config.error().message.empty() || config.error().line == 0)) std::abort();
  (void)read_challenge_response(text);
  (void)read_ban_appeal_response(text);

  json::Reader skipper(text);
  const bool skipped = skipper.skip_value() && skipper.finish();
  // A document that reads as a record is valid JSON.
  if (config && !skipped) std::abort();

  json::Reader claim(text);
  auto ban = decode_ban_agreement_state(claim);
  if (ban && *ban) {
    // What the writer gives is a document the strict reader takes back.
    const auto out =
        json::write(restriction_payload_from(restriction::TimedBan{}, (*ban)->isAgreementCompleted, std::nullopt));
    auto back = json::read<RestrictionPayload>(out);
    if (!back || back->agreementCompleted != (*ban)->isAgreementCompleted) std::abort();
  }
  return 0;
}
