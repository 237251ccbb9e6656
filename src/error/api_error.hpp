#pragma once
// The service API client's error as the application sees it: twelve kinds with their
// payloads and text forms. The client library produces these values; the application
// turns them into AppError for the UI.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qarvo::app {

enum class TimeoutKind : std::uint8_t {
  upload_stalled = 0,
  no_response = 1,       // no answer headers in time
  response_stalled = 2,  // the body stopped moving
  transfer_too_slow = 3,
};
std::string timeout_kind_text(TimeoutKind kind);

enum class EdgeBlock : std::uint8_t { cloudflare, network_edge };

namespace api_error {
struct Http { std::string text; };
struct Connect { std::string text; };
struct Timeout { TimeoutKind kind; };
struct Auth { std::string text; };
struct Api {
  std::uint16_t status = 0;
  std::string code;
  std::string message;
};
struct Unauthorized {
  std::string code;
  std::string message;
};
struct Banned {
  std::string message;
  std::optional<std::string> reason;
  std::optional<std::string> sub_reason;
  std::optional<std::string> profile_id;
  bool underage = false;
  std::optional<bool> automated;
};
struct RateLimited {};
struct Blocked { EdgeBlock by; };
struct InvalidRequest { std::string text; };
struct SessionCleared {};
struct MediaTooLarge { std::uint64_t limit = 0; };
}  // namespace api_error

struct ApiError {
  using Value = std::variant<api_error::Http, api_error::Connect, api_error::Timeout, api_error::Auth,
                             api_error::Api, api_error::Unauthorized, api_error::Banned, api_error::RateLimited,
                             api_error::Blocked, api_error::InvalidRequest, api_error::SessionCleared,
                             api_error::MediaTooLarge>;
  Value value;
};

// The error's own one-line text ("timed out: no response in time", ...).
std::string api_error_display(const ApiError& error);

}  // namespace qarvo::app
