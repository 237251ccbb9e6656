#include "api_client/app_bridge.hpp"

namespace qarvo::api_client {

namespace {
app::TimeoutKind app_timeout(TimeoutKind kind) {
  switch (kind) {
    case TimeoutKind::UploadStalled: return app::TimeoutKind::upload_stalled;
    case TimeoutKind::NoResponse: return app::TimeoutKind::no_response;
    case TimeoutKind::ResponseStalled: return app::TimeoutKind::response_stalled;
    case TimeoutKind::TransferTooSlow: return app::TimeoutKind::transfer_too_slow;
  }
  return app::TimeoutKind::no_response;
}
}  // namespace

app::ApiError to_app_api_error(const ApiError& error) {
  namespace in = api_error;
  namespace out = app::api_error;
  return std::visit(
      [](const auto& e) -> app::ApiError {
        using K = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<K, in::Http>) return {out::Http{e.text}};
        else if constexpr (std::is_same_v<K, in::Connect>) return {out::Connect{e.text}};
        else if constexpr (std::is_same_v<K, in::Timeout>) return {out::Timeout{app_timeout(e.kind)}};
        else if constexpr (std::is_same_v<K, in::Auth>) return {out::Auth{e.text}};
        else if constexpr (std::is_same_v<K, in::Api>) return {out::Api{e.status, e.code, e.message}};
        else if constexpr (std::is_same_v<K, in::Unauthorized>) return {out::Unauthorized{e.code, e.message}};
        else if constexpr (std::is_same_v<K, in::Banned>)
          return {out::Banned{e.info.message, e.info.reason, e.info.sub_reason, e.info.profile_id,
                              e.info.kind == BanKind::Underage, e.info.automated}};
        else if constexpr (std::is_same_v<K, in::RateLimited>) return {out::RateLimited{}};
        else if constexpr (std::is_same_v<K, in::Blocked>)
          return {out::Blocked{e.by == EdgeBlock::Cloudflare ? app::EdgeBlock::cloudflare : app::EdgeBlock::network_edge}};
        else if constexpr (std::is_same_v<K, in::InvalidRequest>) return {out::InvalidRequest{e.text}};
        else if constexpr (std::is_same_v<K, in::SessionCleared>) return {out::SessionCleared{}};
        else return {out::MediaTooLarge{e.limit}};
      },
      error.value);
}

app::AppError app_error_of(const ApiError& error) { return app::app_error_from_api_error(to_app_api_error(error)); }

}  // namespace qarvo::api_client
