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

Channel::Channel(std::weak_ptr<PageSink> page, std::uint32_t id) : state_(std::make_shared<State>()) {
  state_->page = std::move(page);
  state_->id = id;
}

void Channel::send(const Json& message) const {
  if (state_->closed) return;
  auto index = state_->next_index.fetch_add(1);
  if (auto page = state_->page.lock()) {
    page->deliver(Json{{"kind", "channel"}, {"channel", state_->id}, {"message", {{"index", index}, {"message", message}}}});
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
  // dump() escapes U+2028/U+2029 only when asked; ensure_ascii keeps the script a
  // plain JavaScript expression whatever the payload holds.
  return "window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver(" +
         message.dump(-1, ' ', true, Json::error_handler_t::replace) + ");";
}

}  // namespace qarvo::shell
