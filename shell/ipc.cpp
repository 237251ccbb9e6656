#include "shell/ipc.hpp"

namespace qarvo::shell {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

Responder& Responder::operator=(Responder&& o) noexcept {
  if (this != &o) {
    if (state_ && !state_->answered.exchange(true)) {
      state_->sink(InvokeResponse::error("the command ended without an answer"));
    }
    state_ = std::move(o.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !state_->answered.exchange(true)) {
    state_->sink(InvokeResponse::error("the command ended without an answer"));
  }
}

void Responder::respond(InvokeResponse response) {
  if (!state_ || state_->answered.exchange(true)) return;
  state_->sink(std::move(response));
}

codec::Result<FramedCall, std::string> unframe_call(Bytes payload) {
  if (payload.size() < 4) return codec::fail("a framed request needs its 4-byte argument length");
  const std::uint64_t length = (std::uint64_t{payload[0]} << 24) | (std::uint64_t{payload[1]} << 16) |
                               (std::uint64_t{payload[2]} << 8) | std::uint64_t{payload[3]};
  if (length > payload.size() - 4) return codec::fail("a framed request's arguments run past its end");
  const auto args_begin = payload.begin() + 4;
  const auto args_end = args_begin + static_cast<std::ptrdiff_t>(length);
  Json args = Json::parse(args_begin, args_end, nullptr, false);
  if (!args.is_object()) return codec::fail("a framed request's arguments are not a JSON object");
  // The body stays in the buffer it came in; only the short head is moved out of the way.
  payload.erase(payload.begin(), args_end);
  return FramedCall{std::move(args), std::move(payload)};
}

Channel::Channel(std::weak_ptr<PageSink> page, std::uint32_t id) : state_(std::make_shared<State>()) {
  state_->page = std::move(page);
  state_->id = id;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void Channel::send(const Json& message) const {
  if (state_->closed) return;
  auto index = state_->next_index.fetch_add(1);
  if (auto page = state_->page.lock()) {
    page->deliver(
        Json{{"kind", "channel"}, {"channel", state_->id}, {"message", {{"index", index}, {"message", message}}}});
  }
}

void Channel::send_ordered(const OrderedJson& message) const {
  if (state_->closed) return;
  auto index = state_->next_index.fetch_add(1);
  if (auto page = state_->page.lock()) {
    page->deliver_text(R"({"kind":"channel","channel":)" + std::to_string(state_->id) + R"(,"message":{"index":)" +
                       std::to_string(index) + R"(,"message":)" + json_text(message) + "}}");
  }
}

void Channel::close() const { state_->end(); }

void Channel::State::end() {
  if (closed.exchange(true)) return;
  auto index = next_index.fetch_add(1);
  if (auto p = page.lock()) {
    p->deliver(Json{{"kind", "channel"}, {"channel", id}, {"message", {{"index", index}, {"end", true}}}});
  }
}

Channel::State::~State() { end(); }

std::string page_delivery_script(const Json& message) {
  // ensure_ascii keeps the script a plain JavaScript expression whatever the payload
  // holds (U+2028 and U+2029 end lines in older JavaScript).
  return "window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver(" +
         message.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

std::string page_delivery_script_text(std::string_view message) {
  // Re-encoding through an order-keeping value keeps the keys as built and makes the
  // text ASCII like page_delivery_script's.
  auto value = OrderedJson::parse(message, nullptr, false);
  return "window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver(" +
         value.dump(-1, ' ', true, OrderedJson::error_handler_t::replace) + ");";
}

}  // namespace qarvo::shell
