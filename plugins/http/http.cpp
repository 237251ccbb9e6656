/*
 * Runs a page's HTTP request in steps tied together by a numeric rid. First fetch checks the
 * request against the URL scope and stores it, then fetch_send spawns a task that sends it and
 * answers with status and headers, and each fetch_read_body spawns a task that delivers one chunk,
 * an empty answer marking the end. The handler and the tasks share one Exchange per request, whose
 * mutex settles races between a cancel and a result that is just arriving. An exchange leaves the
 * table at the end of its body, on an error or on a cancel.
 */
#include "plugins/http/http.hpp"

#include "plugins/acl/acl.hpp"
#include "plugins/support/support.hpp"

#include <map>
#include <mutex>

namespace qarvo::plugins::http {

namespace {

using shell::InvokeResponse;

std::string off_scope(std::string_view url) { return "url not allowed on the configured scope: " + std::string(url); }

// One request from fetch to the end of its body.
struct Exchange {
  std::mutex mu;
  std::optional<net::Request> request;     // until fetch_send takes it
  // Shared because send_task answers through it on completion and a cancel rejects through it.
  std::shared_ptr<shell::Responder> send;  // the waiting fetch_send
  std::optional<rt::TaskHandle> sending;
  // Empty before the headers arrive and while a read task holds the response.
  std::optional<net::Response> response;  // between body reads
  std::optional<rt::TaskHandle> read;     // the body read under way
  bool reading = false;
  // Set under mu and never cleared; the tasks test it before storing a response, so one that
  // arrives after a cancel is dropped.
  bool cancelled = false;
};

// Holds what outlives a single call: the options, the client and the table of exchanges. The tasks
// keep it alive through a shared pointer.
class State {
 public:
  explicit State(HttpOptions options) : options_(std::move(options)) {}
  const HttpOptions& options() const { return options_; }

  // Creates the client on first use and hands out copies of it. A failed creation is not
  // remembered, so the next call tries again.
  codec::Result<net::HttpClient> client(shell::App& app) {
    std::lock_guard lock(mu_);
    if (!client_) {
      auto made = net::HttpClient::create(app.runtime().blocking_executor(), options_.client);
      if (!made) return codec::fail("cannot start the HTTP client: " + made.error().text);
      client_ = std::move(*made);
    }
    return *client_;
  }
  // Numbers start at 1 and are not reused, so a stale rid cannot reach a newer exchange.
  std::uint64_t add(std::shared_ptr<Exchange> e) {
    std::lock_guard lock(mu_);
    exchanges_[next_] = std::move(e);
    return next_++;
  }
  // The returned pointer keeps the exchange alive even if another call removes it from the table
  // meanwhile.
  std::shared_ptr<Exchange> find(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    auto it = exchanges_.find(rid);
    return it == exchanges_.end() ? nullptr : it->second;
  }
  // Erasing an unknown rid does nothing, so a task and a cancel may both remove the same one.
  void remove(std::uint64_t rid) {
    std::lock_guard lock(mu_);
    exchanges_.erase(rid);
  }

 private:
  HttpOptions options_;
  std::mutex mu_;
  std::optional<net::HttpClient> client_;
  std::map<std::uint64_t, std::shared_ptr<Exchange>> exchanges_;
  std::uint64_t next_ = 1;
};

codec::Result<std::string> body_of(const Args& args) {
  const auto& v = args.value("body");
  if (v.is_null()) return std::string();
  if (v.is_string()) return v.get<std::string>();
  if (v.is_binary()) return std::string(v.get_binary().begin(), v.get_binary().end());
  if (v.is_array()) {
    std::string out;
    for (const auto& b : v) {
      // The array [72, 105] becomes "Hi"; 256, -1 and 1.5 are each refused.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return codec::fail(args.refusal("body", "expected bytes (0-255) or a text"));
      out.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    return out;
  }
  return codec::fail(args.refusal("body", "expected bytes or a text"));
}

codec::Result<net::Request> request_of(const Args& args, const HttpOptions& options) {
  auto url_text = args.text("url");
  if (!url_text) return codec::fail(url_text.error());
  // The scope is checked on the text as given, before parsing, so a URL outside it is refused
  // without further work.
  if (!acl::UrlScope(acl::scope_patterns("plugin:http|fetch"), options.media_origin, options.outside).allows(*url_text))
    return codec::fail(off_scope(*url_text));
  auto url = net::Url::parse(*url_text);
  if (!url) return codec::fail("invalid url " + *url_text + ": " + url.error().text);
  net::Request request;
  request.url = *url;
  auto method = args.optional_text("method");
  if (!method) return codec::fail(method.error());
  if (*method) request.method = **method;
  // Without a method argument the Request's own default stays, and it passes through the same
  // check.
  if (!net::is_token(request.method)) return codec::fail(args.refusal("method", "not a method name"));
  const auto& headers = args.value("headers");
  if (!headers.is_null()) {
    // Pairs keep their order and allow a name twice; an object is taken in key order.
    Json pairs = Json::array();
    if (headers.is_object()) {
      for (const auto& [name, value] : headers.items()) pairs.push_back(Json::array({name, value}));
    } else if (headers.is_array()) {
      pairs = headers;
    } else {
      return codec::fail(args.refusal("headers", "expected [[name, value], ...]"));
    }
    for (const auto& h : pairs) {
      // Also catches object values that are not text: {"a": 1} was turned into the pair ["a", 1]
      // and is refused here.
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return codec::fail(args.refusal("headers", "expected [[name, value], ...]"));
      auto name = h[0].get<std::string>(), value = h[1].get<std::string>();
      // A line break inside a value would end the header and start another, so "x\r\nB: 1" is
      // refused.
      if (!net::is_token(name) || value.find_first_of("\r\n") != std::string::npos ||
          value.find('\0') != std::string::npos)
        return codec::fail(args.refusal("headers", "invalid header " + name));
      request.headers.push_back({std::move(name), std::move(value)});
    }
  }
  auto body = body_of(args);
  if (!body) return codec::fail(body.error());
  // An empty text and a null body are treated alike: the request's body is left unassigned.
  if (!body->empty()) request.body = std::move(*body);
  return request;
}

// Sends the request and answers the waiting fetch_send. The parameters are taken by value so that
// they live in the coroutine across its suspension.
rt::Task<void> send_task(std::shared_ptr<State> state, net::HttpClient client, std::shared_ptr<Exchange> exchange,
                         net::Request request, std::uint64_t rid) {
  auto responder = exchange->send;
  // Redirect targets are checked against the patterns of fetch_send, whereas the first URL was
  // checked against those of fetch. The policy closure shares ownership of the scope.
  auto scope = std::make_shared<acl::UrlScope>(acl::scope_patterns("plugin:http|fetch_send"),
                                               state->options().media_origin, state->options().outside);
  net::RedirectPolicy policy = [scope](const net::RedirectAttempt& hop) {
    return scope->allows(hop.to.text()) ? net::RedirectAction::follow : net::RedirectAction::stop;
  };
  auto op = client.send_following(std::move(request), std::move(policy), state->options().max_redirects);
  auto sent = co_await std::move(op);
  if (!sent) {
    // Dropped before the rejection, so the page finds no leftover request under this rid.
    state->remove(rid);
    co_return responder->reject(sent.error().text);
  }
  Json headers = Json::array();
  for (const auto& h : sent->head().headers) headers.push_back(Json::array({h.name, h.value}));
  Json answer = {{"status", sent->status()}, {"url", sent->head().url}, {"headers", std::move(headers)}, {"rid", rid}};
  {
    std::lock_guard lock(exchange->mu);
    // The cancel has already rejected the waiting call, so this task leaves without answering.
    if (exchange->cancelled) co_return;
    // Stored before the answer below goes out, because the page may ask for the body as soon as it
    // has the rid.
    exchange->response.emplace(std::move(*sent));
  }
  responder->resolve(std::move(answer));
}

// Holds the answer while it reads, so a second read cannot interleave with it.
rt::Task<void> read_task(std::shared_ptr<State> state, std::shared_ptr<Exchange> exchange, std::uint64_t rid,
                         shell::Responder responder, std::optional<net::Response> response) {
  auto op = response->next_chunk();
  auto piece = co_await std::move(op);
  if (!piece) {
    state->remove(rid);
    co_return responder.reject(piece.error().text);
  }
  // No chunk means the body has ended. The rid is gone from here on, so a further read is answered
  // with "no request".
  if (!*piece) {
    state->remove(rid);
    co_return responder.resolve_raw({});
  }
  {
    // The response goes back before the chunk is delivered, so the page can request the next one
    // at once. After a cancel it is not put back, though a chunk already read is still delivered.
    std::lock_guard lock(exchange->mu);
    exchange->reading = false;
    if (!exchange->cancelled) exchange->response = std::move(response);
  }
  responder.resolve_raw(shell::Bytes((*piece)->begin(), (*piece)->end()));
}

class HttpPlugin final : public shell::Plugin {
 public:
  explicit HttpPlugin(HttpOptions options) : state_(std::make_shared<State>(std::move(options))) {}
  std::string name() const override { return "http"; }

  bool handle(shell::App& app, shell::Invoke& call) override {
    const auto& cmd = call.command;
    if (cmd != "fetch" && cmd != "fetch_send" && cmd != "fetch_read_body" && cmd != "fetch_cancel" &&
        cmd != "fetch_cancel_body")
      return false;
    Args args(call);
    auto& responder = call.responder;
    if (cmd == "fetch") {
      auto request = request_of(args, state_->options());
      // Returns true even for a refusal, since the command belongs to this plugin and has been
      // answered.
      if (!request) return responder.reject(request.error()), true;
      auto exchange = std::make_shared<Exchange>();
      exchange->request = std::move(*request);
      responder.resolve(state_->add(std::move(exchange)));
      return true;
    }
    auto rid = args.number("rid");
    if (!rid) return responder.reject(rid.error()), true;
    auto exchange = state_->find(*rid);
    if (!exchange) return responder.reject("no request " + std::to_string(*rid)), true;

    // Both cancel commands share this path, which works at any stage: before sending, while
    // waiting for headers, between reads or during one.
    if (cmd == "fetch_cancel" || cmd == "fetch_cancel_body") {
      std::shared_ptr<shell::Responder> waiting;
      {
        std::lock_guard lock(exchange->mu);
        exchange->cancelled = true;
        // Aborting covers a suspended task; the flag set above covers one that already has its
        // result and is about to store it.
        if (exchange->sending) exchange->sending->abort();
        if (exchange->read) exchange->read->abort();
        if (exchange->response) exchange->response->cancel();
        exchange->response.reset();
        waiting = exchange->send;
      }
      // Runs after the exchange's lock is released, so the two mutexes are not nested here.
      state_->remove(*rid);
      // Null when fetch_send was never called, in which case only the cancel itself is answered.
      if (waiting) waiting->reject("Request cancelled");
      responder.resolve(nullptr);
      return true;
    }
    if (cmd == "fetch_send") {
      // Obtained before the request is taken, so if the client cannot be created the request
      // remains and fetch_send can be repeated.
      auto client = state_->client(app);
      if (!client) return responder.reject(client.error()), true;
      std::lock_guard lock(exchange->mu);
      if (!exchange->request) return responder.reject("request " + std::to_string(*rid) + " was already sent"), true;
      // Must be in place before the spawn, because send_task picks up its responder from the
      // exchange.
      exchange->send = std::make_shared<shell::Responder>(std::move(responder));
      auto request = std::move(*exchange->request);
      exchange->request.reset();
      // Assigned with the lock held, so a cancel cannot slip in between the spawn and the storing
      // of the handle it needs to abort.
      exchange->sending =
          rt::spawn(app.runtime().executor(), send_task(state_, *client, exchange, std::move(request), *rid));
      return true;
    }
    // fetch_read_body
    std::lock_guard lock(exchange->mu);
    // Refuses a read before the headers have arrived and a second read while one is running.
    if (!exchange->response || exchange->reading)
      return responder.reject("no response body to read for " + std::to_string(*rid)), true;
    exchange->reading = true;
    auto response = std::move(exchange->response);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly;
    // otherwise the check above would see a response that is gone.
    exchange->response.reset();
    exchange->read = rt::spawn(app.runtime().executor(),
                               read_task(state_, exchange, *rid, std::move(responder), std::move(response)));
    return true;
  }

 private:
  // Shared with the running tasks, which may finish after the call that spawned them has returned.
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_http_plugin(HttpOptions options) {
  return std::make_unique<HttpPlugin>(std::move(options));
}

}  // namespace qarvo::plugins::http
