// Realtime figures against the fake service's TLS websocket on loopback:
//   - frames per second from the server to the page-side event: the connection life, the
//     inbound broadcast, the frame forwarder and an event sink that writes each event's
//     page message and script as the shell's does;
//   - ws_send to server latency, p50 and p99: the UI's text read into a frame, queued,
//     written with the token, timed to the server's arrival;
// each beside a bare synchronous Beast client on the same server as the reference.
// Every figure is the median of `runs` runs (default 5); the "ratio:" lines are what
// scripts/run-benches gathers into its table.
// Usage: realtime_bench [frames] [sends] [runs]

#include "api_client/realtime/forwarders.hpp"
#include "api_client/realtime/frame_reader.hpp"
#include "api_client/realtime/parts.hpp"
#include "api_client/realtime/supervisor.hpp"
#include "api_client/session/session_state.hpp"
#include "codec/json_document.hpp"
#include "shell/ipc.hpp"
#include "tests/support/fake_service.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace qarvo;
using Clock = std::chrono::steady_clock;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;

namespace {

// One Server outlives all runs, so its state has to be used up or cleared between them. The
// websocket handlers fill peer and arrivals, the benchmark thread waits for them, and mu guards
// both. Both waits share cv, so each rechecks its own condition after a wake-up.
struct Server {
  testing::FakeService service;
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<testing::WebSocketPeer> peer;
  std::map<std::string, Clock::time_point> arrivals;  // by the frame's ref

  Server() {
    service.websocket("/api/v1/ws",
                      {.on_open =
                           [this](const std::shared_ptr<testing::WebSocketPeer>& p) {
                             std::lock_guard lock(mu);
                             peer = p;
                             cv.notify_all();
                           },
                       .on_message =
                           [this](const std::shared_ptr<testing::WebSocketPeer>&, const testing::WebSocketMessage& m) {
                             // The time is taken before the parse and before the lock, so neither
                             // adds to the measured latency.
                             auto now = Clock::now();
                             // With exceptions turned off, malformed text parses to a discarded
                             // value. That is neither object nor array, so its arrival is filed
                             // under the empty key, which no send waits for.
                             auto ref = nlohmann::json::parse(m.data, nullptr, false);
                             std::string key = ref.is_object() && ref.contains("ref") ? ref["ref"].get<std::string>()
                                               : ref.is_array()                       ? ref[1].get<std::string>()
                                                                                      : std::string();
                             std::lock_guard lock(mu);
                             arrivals[key] = now;
                             cv.notify_all();
                           }});
  }
  // Blocks until a connection has opened, then takes it and leaves peer null, so the next call
  // waits for the next connection. This is how ours and bare each get their own peer from the
  // shared server. There is no timeout.
  std::shared_ptr<testing::WebSocketPeer> wait_peer() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return peer != nullptr; });
    auto p = peer;
    peer.reset();
    return p;
  }
  // Refs start again from q0 and b0 in every run. An arrival left from an earlier run would
  // satisfy wait_arrival at once, with a time before the send.
  void forget_arrivals() {
    std::lock_guard lock(mu);
    arrivals.clear();
  }
  // Returns the time the handler recorded, not the time this thread woke up, so a slow wake-up
  // does not lengthen the figure. It blocks without a timeout until the ref arrives, and the entry
  // stays in the map, so a ref may be used only once per run.
  Clock::time_point wait_arrival(const std::string& ref) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return arrivals.count(ref) > 0; });
    return arrivals[ref];
  }
};

// Does per event what the app's shell does on the way to the page: the event message
// around the payload, the page script, and one joined script for what comes together.
class CountingSink final : public api_client::session::EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload) override {
    count(payload);
    delivered += shell::page_delivery_script_text(shell::event_message_text(1, event, 1, payload)).size();
    return true;
  }
  bool emit_all(std::string_view event, const std::vector<std::string>& payloads) override {
    std::string joined;
    for (const auto& payload : payloads) {
      count(payload);
      joined += shell::page_delivery_script_text(shell::event_message_text(1, event, 1, payload));
    }
    delivered += joined.size();
    return true;
  }
  // Atomic because ours polls messages and lost from its own thread while events are still being
  // emitted.
  std::atomic<std::uint64_t> messages{0};
  std::atomic<std::uint64_t> lost{0};
  std::atomic<std::uint64_t> delivered{0};

 private:
  // Sorts payloads by their exact leading bytes, so "kind" must be the first key, written without
  // spaces. For {"kind":"lagged","skipped":12} the rest is "12}", stoull stops at the brace and
  // lost grows by 12. Other payloads count in neither total, and a changed prefix would leave ours
  // waiting for a sum that never reaches frames.
  void count(std::string_view payload) {
    static constexpr std::string_view lagged = R"({"kind":"lagged","skipped":)";
    if (payload.starts_with(R"({"kind":"message")")) ++messages;
    else if (payload.starts_with(lagged)) lost += std::stoull(std::string(payload.substr(lagged.size())));
  }
};

std::string frame_text(std::size_t i) {
  return R"({"type":"chat","data":{"room":"r1","seq":)" + std::to_string(i) + R"(,"text":"hello there"}})";
}

struct Figures {
  double frames_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

// Sorts its own copy and picks the sample at the rounded-down index q * (n - 1). With 2,000
// samples p50 is index 999 (from 999.5) and p99 is index 1979 (from 1979.01). There must be at
// least one sample.
void report(const char* what, std::vector<double> micros, Figures& into) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  into.p50_us = at(0.50);
  into.p99_us = at(0.99);
  std::printf("%-44s p50 %8.1f us   p99 %8.1f us\n", what, at(0.50), at(0.99));
}

// Wall-clock seconds since the epoch, which the steady Clock cannot give. ours adds 3600 to it for
// the stored token.
std::uint64_t now_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Measures the app's client in two phases on one connection: first a burst of frames from the
// server, then single sends from the client. Client, sink and runtime are new for each run; only
// the server is shared.
Figures ours(Server& server, std::size_t frames, std::size_t sends) {
  Figures out;
  server.forget_arrivals();
  rt::Runtime runtime;
  api_client::ClientOptions options;
  options.endpoint.api_base = server.service.base_url();
  options.endpoint.media_base = server.service.base_url();
  options.endpoint.extra_ca_pem = server.service.ca_pem();
  api_client::session::Session session;
  session.credentials = {"bench@example.com", "p1", "refresh"};
  session.token =
      api_client::StoredToken{"eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjk5OTk5OTk5OTl9.c2ln", now_secs() + 3600, std::nullopt};
  auto client = api_client::session::new_session_client(runtime.blocking_executor(), api_client::desktop_device_info(),
                                                        session, {}, options)
                    .value();
  auto sink = std::make_shared<CountingSink>();
  // The forwarders are started before the websocket, so they are already in place when the first
  // frame comes in.
  api_client::realtime::WsForwarders forwarders(runtime.executor(), sink);
  auto tasks = forwarders.start(client);
  api_client::realtime::ensure_websocket_started(client, runtime.connection_executor());
  // The server's open handler can run before the client has marked itself connected, so both ends
  // are awaited before the clock starts.
  auto peer = server.wait_peer();
  while (!api_client::realtime::client_connected(client)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The clock covers sending as well as delivery, and stops once each frame is accounted for as a
  // message or as lost. If 1,000 of 50,000 frames are lost in 0.5 s, the figure is 49,000 / 0.5 =
  // 98,000 frames/s. The 200 us poll limits how finely the end is seen.
  auto start = Clock::now();
  for (std::size_t i = 0; i < frames; ++i) peer->send_text(frame_text(i));
  while (sink->messages + sink->lost < frames) std::this_thread::sleep_for(std::chrono::microseconds(200));
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Only frames the page received count: one skipped because the page side fell behind
  // reaches the page as a lag notice, not as the frame.
  out.frames_per_second = static_cast<double>(sink->messages.load()) / secs;
  std::printf("%-44s %10.0f frames/s (%llu lost to lag)\n", "qarvo: server -> page event", out.frames_per_second,
              static_cast<unsigned long long>(sink->lost.load()));

  std::vector<double> micros;
  // Each send waits for the previous one to arrive, so the samples show the latency of an idle
  // connection, not of a filled queue.
  for (std::size_t i = 0; i < sends; ++i) {
    std::string ref = "q" + std::to_string(i);
    // Taken before the text is put together and read into a frame, so that work is part of the
    // latency.
    auto t0 = Clock::now();
    auto frame = api_client::realtime::read_outgoing_frame(R"({"type":"send","ref":")" + ref + R"(","data":{"n":1}})");
    client.ws->outgoing_frames->try_put(std::move(frame).value());
    auto t1 = server.wait_arrival(ref);
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report("qarvo: ws_send -> server", std::move(micros), out);
  // The tasks are aborted and the client set inactive before the runtime shuts down, and all of it
  // before the locals they work with go out of scope.
  for (auto& t : tasks) t.abort();
  api_client::realtime::client_set_active(client, false);
  runtime.shutdown();
  return out;
}

// The reference: the same frames and the same count of sends over a blocking TLS websocket, with
// no queue, forwarder or event sink between.
Figures bare(Server& server, std::size_t frames, std::size_t sends) {
  Figures out;
  server.forget_arrivals();
  boost::asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  // The fake service's certificate comes from its own CA, which must be added here for peer
  // verification to succeed.
  tls.add_certificate_authority(boost::asio::buffer(server.service.ca_pem()));
  tls.set_verify_mode(ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, tls);
  boost::asio::ip::tcp::resolver resolver(io);
  // The layers are opened from the inside out: TCP, then TLS, then the websocket upgrade. The host
  // name check has to be set before the TLS handshake, since that is when it runs.
  beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(server.service.port())));
  ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  ws.next_layer().handshake(ssl::stream_base::client);
  ws.handshake("127.0.0.1", "/api/v1/ws");
  auto peer = server.wait_peer();

  beast::flat_buffer buffer;
  auto start = Clock::now();
  // Sending has its own thread so that it overlaps with the blocking reads below.
  std::thread pusher([&] {
    for (std::size_t i = 0; i < frames; ++i) peer->send_text(frame_text(i));
  });
  for (std::size_t i = 0; i < frames; ++i) {
    // A read appends to the buffer. Without the clear, the second parse would see two JSON texts
    // in a row and throw.
    buffer.clear();
    ws.read(buffer);
    // The same per-frame work the app does: parse, then write the key-sorted text.
    auto v = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    // The volatile store keeps the compiler from dropping the dump as unused work.
    volatile auto n = v.dump().size();
    static_cast<void>(n);
  }
  pusher.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  out.frames_per_second = static_cast<double>(frames) / secs;
  std::printf("%-44s %10.0f frames/s\n", "bare Beast: server -> parsed frame", out.frames_per_second);

  std::vector<double> micros;
  for (std::size_t i = 0; i < sends; ++i) {
    std::string ref = "b" + std::to_string(i);
    // Built before the clock starts, unlike in ours: the reference times only the write and the
    // way to the server.
    std::string text = R"({"data":{"n":1},"ref":")" + ref + R"(","token":"t","type":"send"})";
    auto t0 = Clock::now();
    ws.write(boost::asio::buffer(text));
    auto t1 = server.wait_arrival(ref);
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  report("bare Beast: write -> server", std::move(micros), out);
  // Drops the TCP connection without a websocket close handshake; the error_code overload keeps a
  // failing close from throwing.
  beast::error_code ec;
  beast::get_lowest_layer(ws).socket().close(ec);
  return out;
}

// For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3. The vector
// must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes label, ours, reference, ratio and goal separated by bars, so 40000 against 50000 with
// goal ">= 0.5" ends in 40000.0|50000.0|0.80|>= 0.5. A zero reference gives ratio 0 instead of a
// division. The goal is only printed, not checked.
void ratio_line(const char* what, double ours, double reference, const char* goal) {
  std::printf("ratio: %s|%.1f|%.1f|%.2f|%s\n", what, ours, reference, reference > 0 ? ours / reference : 0, goal);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t frames = argc > 1 ? std::stoul(argv[1]) : 50'000;
  std::size_t sends = argc > 2 ? std::stoul(argv[2]) : 2'000;
  // atoi gives 0 for text that is no number; the floor of 1 keeps median from getting an empty
  // vector.
  int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  Server server;
  if (!server.service.ok()) {
    std::fprintf(stderr, "fake service: %s\n", server.service.error().c_str());
    return 1;
  }
  std::vector<Figures> ours_runs, bare_runs;
  // The two clients take turns, so a slow spell of the machine tends to touch both sides of the
  // ratio.
  for (int i = 0; i < runs; ++i) {
    ours_runs.push_back(ours(server, frames, sends));
    bare_runs.push_back(bare(server, frames, sends));
  }
  // The member pointer selects the figure. Each figure gets its own median, so the p50 and p99
  // reported may come from different runs.
  auto med = [](const std::vector<Figures>& runs, double Figures::*field) {
    std::vector<double> v;
    for (const auto& f : runs) v.push_back(f.*field);
    return median(std::move(v));
  };
  ratio_line("realtime server -> page event frames/s vs bare Beast", med(ours_runs, &Figures::frames_per_second),
             med(bare_runs, &Figures::frames_per_second), ">= 0.5");
  ratio_line("realtime ws_send -> server p50 us vs bare Beast write", med(ours_runs, &Figures::p50_us),
             med(bare_runs, &Figures::p50_us), "<= 3");
  ratio_line("realtime ws_send -> server p99 us vs bare Beast write", med(ours_runs, &Figures::p99_us),
             med(bare_runs, &Figures::p99_us), "<= 5");
  return 0;
}
