/*
 * Plays the upstream side of the media proxy from a table of answers keyed by URL, and wires a
 * whole proxy around it for tests. A fetch or an open first records the call and copies its answer
 * under the lock, then waits at the gate if there is one, and only then gives an error or a body.
 * Streamed bodies refer back to the fake for the stall gate and the counters, so it must outlive
 * them. ProxyRig sends a request through the proxy on its own runtime and blocks until the answer
 * is there.
 */
#pragma once
// A scripted stand-in for the service client's media fetches: answers by URL, every
// call recorded, a gate that holds calls until the test opens it, and bodies read in
// pieces (a stall delivers nothing until the test ends it, and is safe to give up on).

#include "codec/text.hpp"
#include "runtime/clock.hpp"
#include "runtime/sync.hpp"
#include "src/features/media_proxy/proxy.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qarvo::testing {

namespace mp = app::media_proxy;

// One answer, used by both fetch and open. Tests name the fields in designated initialisers and
// the 404 fallback in record fills them by position, so their order matters.
struct Scripted {
  std::uint16_t status = 200;
  std::optional<std::string> content_type = "image/png";
  std::optional<std::string> content_range;
  std::optional<std::string> accept_ranges;
  std::string body;
  // When set, it wins over the status and body, but the call is still recorded and still waits at
  // the gate.
  std::optional<api_client::ApiError> error;
  // Streamed opens: answer 206 from the asked start (else 200 from 0), with a length.
  bool ranges = true;
  // False leaves content_length unset on the opened body, as for an upstream that does not say how
  // long it is.
  bool declare_length = true;
  std::size_t piece = 65536;
  std::optional<std::uint64_t> stall_at;  // no piece from this body position on
};

struct Call {
  std::string url;
  std::optional<std::string> range;
  bool streamed = false;
};

class FakeUpstream final : public mp::MediaClient {
 public:
  explicit FakeUpstream(rt::Clock& clock) : clock_(clock) {}

  // Replaces an earlier answer for the same URL. Calls already recorded keep the copy they took.
  void script(const std::string& url, Scripted s) {
    std::lock_guard lock(mu_);
    answers_[url] = std::move(s);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::size_t count() const { return calls().size(); }
  // Calls wait at the gate until `open_gate`.
  void close_gate() { gate_ = std::make_shared<rt::Semaphore>(0); }
  // The million permits let held calls and later ones through. close_gate must come first, because
  // gate_ is null until then.
  void open_gate() { gate_->add_permits(1'000'000); }
  int open_bodies() const { return open_bodies_.load(); }
  // Stalled bodies go on.
  void end_stalls() { stall_gate_->add_permits(1'000'000); }
  // Reads now waiting at a stall, so a test can wait until one is really stuck before it acts.
  int stalled() const { return stalled_.load(); }

  rt::Task<codec::Result<mp::FetchedMedia, api_client::ApiError>> fetch(std::string url,
                                                                        std::optional<std::string> range, mp::MediaKind,
                                                                        std::uint64_t limit) override {
    // Recorded before the gate, so a test can see a call arrive while it is still held.
    auto s = record(url, range, false);
    // The local pointer keeps this semaphore alive during the wait, even if close_gate puts a new
    // one in its place.
    if (auto gate = gate_) auto p = co_await gate->acquire(1);
    if (s.error) co_return codec::fail(*s.error);
    // The limit is inclusive: a body of exactly that size passes.
    if (s.body.size() > limit) co_return codec::fail(api_client::ApiError{api_client::api_error::MediaTooLarge{limit}});
    // The range is recorded but does not cut the body; a test that wants a partial answer scripts
    // the status, content_range and bytes itself.
    mp::FetchedMedia out{s.status, s.content_type, s.content_range, s.accept_ranges, s.body};
    co_return out;
  }

  class Body final : public mp::UpstreamBody {
   public:
    Body(FakeUpstream& owner, Scripted s, std::uint64_t from) : owner_(owner), s_(std::move(s)), pos_(from) {
      ++owner_.open_bodies_;
    }
    ~Body() override { --owner_.open_bodies_; }
    rt::Task<codec::Result<std::optional<std::string>, api_client::ApiError>> next() override {
      if (s_.stall_at && pos_ >= *s_.stall_at) {
        auto gate = owner_.stall_gate_;
        ++owner_.stalled_;
        // Lowers the count when the read ends, and also when the coroutine is destroyed while
        // waiting, which is how a reader gives up on a stall.
        struct Leave {
          std::atomic<int>& n;
          ~Leave() { --n; }
        } leave{owner_.stalled_};
        auto passed = co_await gate->acquire(1);
      }
      // An empty optional marks the end of the body; it is not an error.
      if (pos_ >= s_.body.size()) co_return std::optional<std::string>();
      auto piece = s_.body.substr(pos_, s_.piece);
      // Shortens a piece that would cross the stall position. With stall_at 100 and pieces of 64,
      // the reads give 64 and then 36 bytes, and the next one waits at position 100.
      if (s_.stall_at && pos_ < *s_.stall_at && pos_ + piece.size() > *s_.stall_at) piece.resize(*s_.stall_at - pos_);
      pos_ += piece.size();
      co_return std::optional<std::string>(std::move(piece));
    }

   private:
    FakeUpstream& owner_;
    Scripted s_;
    std::uint64_t pos_;
  };

  rt::Task<codec::Result<std::unique_ptr<mp::UpstreamBody>, api_client::ApiError>> open(
      std::string url, std::optional<std::string> range, std::optional<mp::MediaKind>) override {
    auto s = record(url, range, true);
    if (auto gate = gate_) auto p = co_await gate->acquire(1);
    if (s.error) co_return codec::fail(*s.error);
    std::uint64_t from = 0;
    // Only the start is used, as the number stops at the dash: "bytes=100-199" gives 100 and the
    // body then runs to the end.
    if (range && range->starts_with("bytes=")) from = std::stoull(range->substr(6));
    const auto total = s.body.size();
    std::uint64_t body_start = 0;
    // Only a scripted 200 turns into a 206. A start of zero, or one at or past the end, keeps the
    // status and sends the body from its beginning.
    if (s.status == 200 && s.ranges && from > 0 && from < total) {
      s.status = 206;
      // The last position is inclusive: from 100 of 300000 bytes this reads "bytes
      // 100-299999/300000", and the length declared below is 299900.
      s.content_range = "bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" + std::to_string(total);
      body_start = from;
    }
    auto body = std::make_unique<Body>(*this, s, body_start);
    body->status = s.status;
    body->content_type = s.content_type;
    body->content_range = s.content_range;
    if (s.declare_length) body->content_length = total - body_start;
    co_return std::unique_ptr<mp::UpstreamBody>(std::move(body));
  }

 private:
  // Logs the call and returns a copy of the answer, or a bare 404 for a URL without a script. The
  // lock ends with this function, so it is not held while a call waits at a gate.
  Scripted record(const std::string& url, const std::optional<std::string>& range, bool streamed) {
    std::lock_guard lock(mu_);
    calls_.push_back(Call{url, range, streamed});
    auto it = answers_.find(url);
    if (it == answers_.end()) return Scripted{404, std::nullopt, {}, {}, "", {}};
    return it->second;
  }

  rt::Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, Scripted> answers_;
  std::vector<Call> calls_;
  // Null until close_gate, and then calls pass without waiting.
  std::shared_ptr<rt::Semaphore> gate_;
  // Starts with no permits, so a stalled read waits until end_stalls adds some.
  std::shared_ptr<rt::Semaphore> stall_gate_ = std::make_shared<rt::Semaphore>(0);
  std::atomic<int> open_bodies_{0};
  std::atomic<int> stalled_{0};
};

// A proxy over a fake upstream, a temporary data folder and captured log lines.
struct ProxyRig {
  rt::Runtime runtime;
  rt::ManualClock manual;
  std::shared_ptr<FakeUpstream> upstream = std::make_shared<FakeUpstream>(manual);
  std::filesystem::path data;
  // Looked at whenever the proxy asks for its client, so a test can take the client away halfway
  // through.
  bool client_installed = true;
  std::mutex log_mu;
  std::vector<std::string> log_lines;
  std::shared_ptr<mp::MediaProxy> proxy;

  explicit ProxyRig(bool virtual_clock = false) {
    // The process id and the rig's own address keep the folders of different processes and of rigs
    // alive at the same time apart.
    data = std::filesystem::temp_directory_path() /
           ("media-proxy-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(data);
    mp::MediaProxyOptions o;
    // These callbacks hold a pointer to the rig, so it has to stay where it was built for as long
    // as the proxy lives.
    o.clients = [this]() -> std::shared_ptr<mp::MediaClient> { return client_installed ? upstream : nullptr; };
    o.app_data = [this]() -> codec::Result<std::filesystem::path> { return data; };
    if (virtual_clock) o.clock = &manual;
    o.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu);
      log_lines.push_back(line);
    };
    proxy = std::make_shared<mp::MediaProxy>(std::move(o));
  }
  ~ProxyRig() {
    // The order matters: the rig lets go of the proxy, the runtime stops its work, and only then
    // does the folder go. The error code keeps a failed removal from throwing out of the
    // destructor.
    proxy.reset();
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(data, ec);
  }
  mp::MediaEnv env() { return {runtime.executor(), runtime.blocking_executor()}; }
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }

  mp::Answer get(const std::string& path, std::optional<std::string> range = std::nullopt, std::string method = "GET",
                 std::string label = "main") {
    shell::SchemeRequest r;
    r.method = std::move(method);
    r.uri = "tzmedia://localhost" + path;
    if (range) r.headers.emplace_back("Range", *range);
    r.webview_label = std::move(label);
    return runtime.block_on(mp::serve_media_request(proxy, env(), std::move(r)));
  }
};

inline std::string image_path(const std::string& url) { return "/i" + qarvo::codec::text::base64url_encode(url); }
inline std::string video_path(const std::string& url) { return "/v" + qarvo::codec::text::base64url_encode(url); }
inline std::string header(const mp::Answer& a, std::string_view name) {
  auto v = mp::answer_header(a, name);
  return v ? std::string(*v) : std::string("<none>");
}
inline std::string body_text(const mp::Answer& a) { return std::string(a.body.begin(), a.body.end()); }

}  // namespace qarvo::testing
