#pragma once
// Streamed request bodies under the upload watchdog.
//
// A long upload may take many minutes, so the HTTP client's own inactivity limits are
// lifted for it and a watchdog takes their place: the request ends only when the
// upload stops moving, when the answer does not come within an allowance that grows
// with the body size, or when the answer body does not follow its head in time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api_client/client.hpp"
#include "api_client/errors.hpp"
#include "api_client/request.hpp"
#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/runtime.hpp"

namespace qarvo::api_client {

using SentCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct UploadWatchdog {
  std::uint64_t last_seen = 0;
  std::uint64_t total = 0;
  SentCounter sent;
  ClientTimeouts timeouts;
  std::chrono::steady_clock::time_point deadline;
};

UploadWatchdog watchdog_new(std::uint64_t total, SentCounter sent, const ClientTimeouts& timeouts,
                            std::chrono::steady_clock::time_point now);
// None: keep going. Otherwise Timeout UploadStalled or NoResponse.
std::optional<ApiError> watchdog_check(UploadWatchdog& watchdog, std::chrono::steady_clock::time_point now);

// The one error the body reader may report; the request side looks once, without waiting.
class FailureSlot {
 public:
  void put(std::string message);
  std::optional<std::string> take();

 private:
  std::mutex mutex_;
  std::optional<std::string> message_;
};

// The reader the HTTP client pulls from: reads the source in pieces of at most 65,536
// bytes and holds the newest piece back until the next read shows the source stays
// within its declared size, so a source that runs long never completes its upload.
// Counts what it hands over in `sent`; once `cancel` is set it hands over nothing more.
std::shared_ptr<net::BodySource> watched_body_reader(std::shared_ptr<const BodySource> source, SentCounter sent,
                                                     std::shared_ptr<FailureSlot> failure,
                                                     std::shared_ptr<std::atomic<bool>> cancel);

// Sends `request` (method, URL and headers already in place) with `source` as its body
// and returns the answer for any status. `http` is the client's general HTTP client.
rt::Task<codec::Result<RawAnswer, ApiError>> stream_with_watchdog(ClientCore& core, net::HttpClient http,
                                                                  net::Request request,
                                                                  std::shared_ptr<const BodySource> source);

}  // namespace qarvo::api_client
