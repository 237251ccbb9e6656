/*
 * Packs a status and its body text into the bytes the web view receives; an encoder failure comes
 * back as an Http error with its text.
 */
#include "src/features/rest/answer_map.hpp"

#include "api_client/records/binary_answers.hpp"

namespace qarvo::app::rest {

codec::Result<shell::Bytes, AppError> encode_answer_map(std::uint16_t status, std::string_view body) {
  api_client::StatusBody answer{status, api_client::Bytes(body.begin(), body.end())};
  auto encoded = api_client::encode_status_body(answer);
  if (!encoded) return codec::fail(AppError{app_error::Http{std::string(encoded.error())}});
  return std::move(encoded).value();
}

}  // namespace qarvo::app::rest
