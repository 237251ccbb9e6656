#include "shell/ipc.hpp"

#include "codec/text.hpp"

#include <cstdint>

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

namespace {

// JSON text as the writer's ASCII mode writes it: DEL and every character beyond ASCII as
// \u escapes (a surrogate pair above U+FFFF, lower-case digits), every other byte as it is.
// Only strings hold such bytes in valid JSON, so no parse is needed. Nothing when the text
// is not valid UTF-8.
std::optional<std::string> json_ascii(std::string_view json) {
  static constexpr char hex[] = "0123456789abcdef";
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x7f; };
  std::size_t i = 0;
  while (i < json.size() && plain(json[i])) ++i;
  std::string out(json.substr(0, i));
  if (i == json.size()) return out;
  auto escape = [&](std::uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(unit >> shift) & 15]);
  };
  while (i < json.size()) {
    if (plain(json[i])) {
      out.push_back(json[i++]);
      continue;
    }
    const std::size_t n = codec::text::utf8_sequence_length(json.substr(i));
    if (n == 0) return std::nullopt;
    std::uint32_t code =
        n == 1 ? static_cast<unsigned char>(json[i]) : static_cast<unsigned char>(json[i]) & (0xffu >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(json[i + k]) & 0x3fu);
    if (code <= 0xffff) {
      escape(code);
    } else {
      escape(0xd800 + ((code - 0x10000) >> 10));
      escape(0xdc00 + ((code - 0x10000) & 0x3ff));
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string event_message_text(std::uint64_t handler, std::string_view event, std::uint64_t listener,
                               std::string_view payload_json) {
  return R"({"kind":"event","handler":)" + std::to_string(handler) + R"(,"event":{"event":)" + json_text(Json(event)) +
         R"(,"id":)" + std::to_string(listener) + R"(,"payload":)" + std::string(payload_json) + "}}";
}

std::string page_delivery_script_text(std::string_view message) {
  // The text comes from the app's own JSON writers, keys in the order they were built;
  // escaping what lies beyond ASCII makes it the text page_delivery_script writes without
  // reading it again. Bytes that are not UTF-8 are mended first rather than breaking the script.
  auto ascii = json_ascii(message);
  if (!ascii) ascii = json_ascii(codec::text::utf8_lossy(message));
  static constexpr std::string_view head = "window.__QARVO_SHELL__&&window.__QARVO_SHELL__.deliver(";
  std::string script;
  script.reserve(head.size() + ascii->size() + 2);
  script += head;
  script += *ascii;
  script += ");";
  return script;
}

}  // namespace qarvo::shell
