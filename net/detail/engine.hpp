#pragma once
// Inside the HTTP client: one transfer thread per client drives a libcurl multi handle.
// Every libcurl call on a transfer happens on that thread; callers reach it through a
// command queue and `curl_multi_wakeup`, and it reaches them through channels.

#include "net/http.hpp"
#include "runtime/channel.hpp"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qarvo::net {

struct Url::Parsed {
  CURLU* handle = nullptr;
  std::string text;
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  ~Parsed() { curl_url_cleanup(handle); }
};

namespace detail {

// What arrived for a reader and was not taken yet: the head (once), the body bytes
// joined into one buffer, and the end. The transfer thread adds to it and the reader
// takes all of it at once, so bytes that come while the reader is busy wait in one
// piece instead of one per round, and a small answer wakes its reader once.
struct Event {
  std::optional<ResponseHead> head;
  std::string data;
  bool done = false;
  std::optional<HttpError> error;

  bool empty() const { return !head && data.empty() && !done; }
};

// Request-body pieces read ahead on the blocking pool.
struct UploadQueue {
  std::mutex mu;
  std::condition_variable room;
  std::deque<std::string> chunks;
  std::size_t offset = 0;  // into the front chunk
  bool eof = false;
  std::optional<std::string> error;
  bool cancelled = false;
};

class Engine;

struct Exchange {
  Exchange();
  ~Exchange();

  // Fixed before the transfer starts.
  Request request;
  std::chrono::milliseconds read_timeout{0};  // 0: none
  std::chrono::milliseconds deadline{0};      // 0: none
  // One unit per wake of a waiting reader; the sender is dropped after the end.
  std::optional<rt::MpscSender<rt::Unit>> wake_tx;
  std::optional<rt::MpscReceiver<rt::Unit>> wake_rx;

  // Shared with the reader, under `mu`.
  std::mutex mu;
  Event pending;
  bool reader_waiting = false;  // set by a reader that found nothing; cleared by its wake

  // Shared with the reader.
  std::atomic<std::size_t> buffered{0};
  std::atomic<bool> recv_paused{false};
  std::shared_ptr<UploadQueue> upload;

  // Transfer thread only.
  Engine* engine = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::size_t body_offset = 0;  // into a byte body
  bool streamed = false;
  bool head_sent = false;
  bool done_sent = false;
  bool send_paused = false;
  bool connected = false;
  std::uint64_t body_length = 0;
  std::uint64_t body_given = 0;
  std::optional<std::uint64_t> body_expected;  // the answer's stated length
  std::uint64_t body_received = 0;
  curl_off_t last_upload = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_activity;
  std::vector<Header> head_headers;
  std::uint64_t lookups = 0;
  std::uint64_t connects = 0;
  std::optional<HttpError> failure;  // set by a callback that aborts the transfer
  char error_text[CURL_ERROR_SIZE] = {};

  void touch() { last_activity = std::chrono::steady_clock::now(); }
  void emit_head();
  void append(const char* data, std::size_t len);
  void finish(std::optional<HttpError> error);
  // Wakes the reader once if it waits and something is pending: called at the end of
  // every round, so however many pieces a round brought, they cost one wake.
  void flush();
};

class Engine {
 public:
  static Result<std::shared_ptr<Engine>, HttpError> create(rt::Executor blocking, ClientSettings settings);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Any thread.
  void start(std::shared_ptr<Exchange> exchange, const std::shared_ptr<Engine>& self);
  void cancel(std::shared_ptr<Exchange> exchange);
  void wake();

  ClientCounters counters() const { return {lookups_.load(), connects_.load()}; }
  const ClientSettings& settings() const { return settings_; }
  const rt::Executor& blocking() const { return blocking_; }

  // Transfer thread only, from libcurl's callbacks.
  void count_lookup(Exchange& ex);
  void count_connect(Exchange& ex);

 private:
  Engine(rt::Executor blocking, ClientSettings settings, CURLM* multi);
  void post(std::function<void()> command);
  void run();
  void add(const std::shared_ptr<Exchange>& ex);
  void remove(const std::shared_ptr<Exchange>& ex, std::optional<HttpError> error);
  void collect_done();
  void resume_paused();
  void check_timers(std::chrono::steady_clock::time_point now);
  // How long the transfer thread may sleep, in ms; -1 when nothing is timed (until woken).
  long wait_ms(std::chrono::steady_clock::time_point now);
  void flush_round();

  rt::Executor blocking_;
  ClientSettings settings_;
  CURLM* multi_;
  std::mutex mu_;
  std::deque<std::function<void()>> commands_;
  bool stopping_ = false;
  // Under mu_. Only a transfer thread asleep in curl_multi_poll needs curl_multi_wakeup
  // (a system call on both sides); a wake while it works is remembered instead and keeps
  // it from going to sleep once.
  bool sleeping_ = false;
  bool woken_ = false;
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> active_;
  std::atomic<std::uint64_t> lookups_{0};
  std::atomic<std::uint64_t> connects_{0};
  std::thread thread_;
};

}  // namespace detail
}  // namespace qarvo::net
