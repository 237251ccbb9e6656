/*
 * Streams a request body through a reader that pulls from the source, while a polling loop races
 * the HTTP send and ends it with a timeout error. Reader and loop share an atomic byte counter:
 * the reader adds what it hands over, and the loop moves its deadline whenever the count has
 * grown. A failure of the source travels through a separate slot, which the sending side looks
 * into once the race is over, so that the cause wins over its symptom. A cancel flag, set when the
 * exchange ends, stops a reader that is still held elsewhere.
 */
#include "api_client/stream/upload_watchdog.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qarvo::api_client {

namespace {

using namespace std::chrono;
using codec::fail;

constexpr std::size_t kChunk = 65536;
constexpr milliseconds kFirstAllowance = 30s;
constexpr milliseconds kTransferCap = 600s;
constexpr milliseconds kAnswerBodyLimit = 35s;
constexpr milliseconds kLiftedReadTimeout = 86'400s;

// Allows one millisecond per 8 bytes, up to 600 s: a body of 1,000,000 bytes gets 125,000 ms, and
// from 4,800,000 bytes on the cap applies.
milliseconds transfer_allowance(std::uint64_t total) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Saturates because the multiplication would wrap for huge totals and yield a short allowance;
  // the cap below hides the lost precision.
  std::uint64_t scaled = total > kMax / 1000 ? kMax : total * 1000;
  std::uint64_t ms = scaled / 8000;
  auto cap = static_cast<std::uint64_t>(kTransferCap.count());
  return milliseconds(static_cast<milliseconds::rep>(std::min(ms, cap)));
}

class WatchedReader : public net::BodySource {
 public:
  WatchedReader(std::shared_ptr<const api_client::BodySource> source, SentCounter sent,
                std::shared_ptr<FailureSlot> failure, std::shared_ptr<std::atomic<bool>> cancel)
      : source_(std::move(source)),
        sent_(std::move(sent)),
        failure_(std::move(failure)),
        cancel_(std::move(cancel)),
        remaining_(source_->size()) {}

  codec::Result<std::size_t, std::string> read(std::span<char> buffer) override {
    if (cancel_->load()) return fail(std::string("the request was cancelled"));
    if (error_) return fail(*error_);
    // One pass moves the held piece to out_ and reads its successor. With 100,000 bytes read in
    // full chunks, 65,536 go out after the remaining 34,464 were read, and those go out only after
    // a read that returned nothing.
    while (out_off_ == out_.size()) {
      if (!reader_) {
        auto opened = source_->open();
        if (!opened) return report(opened.take_error());
        reader_ = std::move(opened).value();
        auto first = next_piece();
        if (!first) return fail(first.take_error());
        held_ = std::move(first).value();
        at_end_ = held_.empty();
      }
      if (at_end_ && held_.empty()) {
        // The source stopped while bytes of its declared size were still owed; returning 0 here
        // would pass a short body off as complete.
        if (remaining_ != 0) return report("the body source ended early");
        return std::size_t{0};
      }
      // The held piece goes out only once the next read stayed within the size.
      auto next = next_piece();
      if (!next) return fail(next.take_error());
      out_ = std::move(held_);
      out_off_ = 0;
      held_ = std::move(next).value();
      if (held_.empty()) at_end_ = true;
    }
    // An empty buffer copies nothing, yet the loop above has already opened the source and checked
    // its length. The drain of an empty body relies on this.
    std::size_t n = std::min(buffer.size(), out_.size() - out_off_);
    std::memcpy(buffer.data(), out_.data() + out_off_, n);
    out_off_ += n;
    // Counts bytes copied into the HTTP client's buffer, which is what the watchdog takes as
    // progress, not bytes the server has confirmed.
    sent_->fetch_add(n);
    return n;
  }

 private:
  codec::Result<std::vector<char>, std::string> next_piece() {
    std::vector<char> piece(kChunk, 0);
    auto r = reader_->read(std::span<char>(piece.data(), piece.size()));
    if (!r) return report(r.take_error());
    std::size_t n = std::min(r.value(), kChunk);
    // Must come before the subtraction, or remaining_ would wrap. Once remaining_ is 0, a single
    // further byte is an error, which is how an overlong source is found.
    if (n > remaining_) return report("the body source is longer than its size");
    remaining_ -= n;
    piece.resize(n);
    return piece;
  }

  // The error goes into the slot before the HTTP client hears of it, so the request
  // side finds it when the body ends early because of it.
  codec::Failure<std::string> report(std::string message) {
    // The first message is kept in error_, so later reads fail with it at once and do not touch
    // the source again.
    if (!error_) {
      error_ = message;
      failure_->put(message);
    }
    return fail(std::move(message));
  }

  std::shared_ptr<const api_client::BodySource> source_;
  SentCounter sent_;
  std::shared_ptr<FailureSlot> failure_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::shared_ptr<net::BodySource> reader_;
  std::uint64_t remaining_;
  std::vector<char> held_;
  std::vector<char> out_;
  std::size_t out_off_ = 0;
  bool at_end_ = false;
  std::optional<std::string> error_;
};

// Ends only with an error, so the race is won by this side only on a timeout. The watchdog is
// taken by value because its state must live across the sleeps; an expired deadline is noticed up
// to about one period late.
rt::Task<ApiError> watch(UploadWatchdog watchdog, steady_clock::duration period) {
  for (;;) {
    if (auto e = watchdog_check(watchdog, steady_clock::now())) co_return std::move(*e);
    co_await rt::sleep_for(period);
  }
}

}  // namespace

UploadWatchdog watchdog_new(std::uint64_t total, SentCounter sent, const ClientTimeouts& timeouts,
                            steady_clock::time_point now) {
  UploadWatchdog w;
  w.total = total;
  w.sent = std::move(sent);
  w.timeouts = timeouts;
  // Until the first byte is counted, 30 s come on top of the stall limit. For an empty body the
  // counter never moves, so this deadline stays for the whole wait.
  w.deadline = now + kFirstAllowance + timeouts.upload_stall_limit;
  return w;
}

std::optional<ApiError> watchdog_check(UploadWatchdog& w, steady_clock::time_point now) {
  std::uint64_t sent = w.sent->load();
  // Progress is looked at before the deadline, so bytes counted since the last check save an
  // upload whose old deadline has just passed.
  if (sent > w.last_seen) {
    w.last_seen = sent;
    // While bytes are owed, progress buys one more stall limit. The check that first sees the full
    // total sets the deadline for the answer, and nothing moves it after that.
    if (sent < w.total) w.deadline = now + w.timeouts.upload_stall_limit;
    else w.deadline = now + w.timeouts.read_timeout + transfer_allowance(w.total);
  }
  if (now < w.deadline) return std::nullopt;
  return ApiError{api_error::Timeout{w.last_seen >= w.total ? TimeoutKind::NoResponse : TimeoutKind::UploadStalled}};
}

void FailureSlot::put(std::string message) {
  std::lock_guard lock(mutex_);
  if (!message_) message_ = std::move(message);
}

std::optional<std::string> FailureSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(message_, std::nullopt);
}

std::shared_ptr<net::BodySource> watched_body_reader(std::shared_ptr<const BodySource> source, SentCounter sent,
                                                     std::shared_ptr<FailureSlot> failure,
                                                     std::shared_ptr<std::atomic<bool>> cancel) {
  return std::make_shared<WatchedReader>(std::move(source), std::move(sent), std::move(failure), std::move(cancel));
}

rt::Task<codec::Result<RawAnswer, ApiError>> stream_with_watchdog(ClientCore& core, net::HttpClient http,
                                                                  net::Request request,
                                                                  std::shared_ptr<const BodySource> source) {
  const std::uint64_t total = source->size();
  auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto failure = std::make_shared<FailureSlot>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Whatever way this exchange ends, the reader hands over nothing more.
  struct CancelOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    // The reader holds its own pointer to the flag, so this works even when the HTTP client keeps
    // the reader longer than this coroutine lives.
    ~CancelOnExit() { flag->store(true); }
  } cancel_on_exit{cancel};

  auto reader = watched_body_reader(source, sent, failure, cancel);
  if (total == 0) {
    // The HTTP client never reads an empty body, but the source must still be opened
    // and shown to end where it says (its reader may report progress on that read).
    auto drain = [reader]() {
      char none[1];
      return reader->read(std::span<char>(none, 0));
    };
    auto drain_op = rt::spawn_blocking(core.blocking, std::move(drain));
    auto drained = co_await std::move(drain_op);
    if (!drained) co_return fail(http_error("request body source failed: " + drained.error()));
  }
  request.body = net::StreamedBody{std::move(reader), total};
  request.read_timeout = kLiftedReadTimeout;
  request.deadline.reset();

  const auto timeouts = core.options.timeouts;
  // A stall limit of 60 s is checked every 500 ms; the floor of 1 ms keeps a tiny limit from
  // making the loop spin.
  auto period = std::max<steady_clock::duration>(timeouts.upload_stall_limit / 120, milliseconds(1));
  auto watchdog = watchdog_new(total, sent, timeouts, steady_clock::now());

  auto send_op = rt::boxed(http.send(std::move(request)));
  auto watch_op = watch(std::move(watchdog), period);
  using namespace boost::asio::experimental::awaitable_operators;
  // The first side to finish cancels the other. A failed send also finishes the race, since its
  // error comes back as a value.
  auto raced = co_await (std::move(send_op) || std::move(watch_op));

  // A broken source makes the send fail or stall as a consequence, so a message in the slot
  // replaces the error seen here.
  auto source_failed = [&](ApiError otherwise) -> ApiError {
    if (auto message = failure->take()) return http_error("request body source failed: " + *message);
    return otherwise;
  };
  if (raced.index() == 1) co_return fail(source_failed(std::move(std::get<1>(raced))));
  auto& sent_result = *std::get<0>(raced);
  if (!sent_result) co_return fail(source_failed(api_error_from_http_error(sent_result.take_error())));

  net::Response response = std::move(sent_result).value();
  update_clock_offset(core, response.head().headers);
  auto status = static_cast<std::uint16_t>(response.status());
  auto read_op = response.read_all();
  // The watchdog ended with the race and the read timeout was lifted, so the answer body needs
  // this limit of its own.
  auto whole = co_await rt::timeout(kAnswerBodyLimit, std::move(read_op));
  if (!whole) co_return fail(ApiError{api_error::Timeout{TimeoutKind::TransferTooSlow}});
  if (!*whole) co_return fail(api_error_from_http_error(whole->take_error()));
  co_return RawAnswer{status, std::make_shared<const std::string>(std::move(*whole).value())};
}

}  // namespace qarvo::api_client
