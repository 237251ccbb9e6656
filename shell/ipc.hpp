#pragma once
// The command bridge's values: what a page call carries, how it is answered, and
// the per-call channels. docs/ARCHITECTURE.md ("Page <-> native wire contract")
// describes how these travel between the page and the native side.

#include "codec/json_document.hpp"
#include "codec/result.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarvo::shell {

using Json = nlohmann::json;
// For answers, events and channel messages whose key order is part of the contract:
// they travel as text in the order they were built.
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// A call's arguments: one JSON value (normally an object) or raw bytes.
class InvokePayload {
 public:
  InvokePayload() : value_(Json::object()) {}
  InvokePayload(Json json) : value_(std::move(json)) {}
  InvokePayload(Bytes bytes) : value_(std::move(bytes)) {}
  bool is_raw() const { return std::holds_alternative<Bytes>(value_); }
  const Json* json() const { return std::get_if<Json>(&value_); }
  const Bytes* bytes() const { return std::get_if<Bytes>(&value_); }
  Bytes* bytes() { return std::get_if<Bytes>(&value_); }

 private:
  std::variant<Json, Bytes> value_;
};

// A call that carries bytes beside its arguments sends both in one raw payload, so the
// bytes never travel as a JSON array of numbers: a 4-byte big-endian length, that many
// bytes of the JSON arguments (an object), then the bytes to the end.
struct FramedCall {
  Json args;
  Bytes body;
};
codec::Result<FramedCall, std::string> unframe_call(Bytes payload);

// The one answer of a call: a JSON value, raw bytes, or an error value (JSON) that
// makes the page's call fail.
struct InvokeResponse {
  enum class Kind { json, raw, error };
  Kind kind = Kind::json;
  Json value;  // for json and error
  Bytes raw;   // for raw
  // Set instead of `value` when the JSON's key order must reach the page as built.
  std::optional<std::string> text;

  static InvokeResponse ok(Json v) { return {Kind::json, std::move(v), {}, {}}; }
  static InvokeResponse ok_ordered(const OrderedJson& v) { return {Kind::json, nullptr, {}, json_text(v)}; }
  static InvokeResponse ok_raw(Bytes b) { return {Kind::raw, nullptr, std::move(b), {}}; }
  static InvokeResponse error(Json e) { return {Kind::error, std::move(e), {}, {}}; }
  static InvokeResponse error_ordered(const OrderedJson& e) { return {Kind::error, nullptr, {}, json_text(e)}; }
  // The JSON text the page receives (for json and error).
  std::string body_text() const { return text ? *text : json_text(value); }
};

// Answers one call exactly once, from any thread. A responder destroyed without an
// answer fails the call rather than leaving the page waiting forever.
class Responder {
 public:
  using Sink = std::function<void(InvokeResponse)>;
  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  ~Responder();

  void respond(InvokeResponse response);
  void resolve(Json value) { respond(InvokeResponse::ok(std::move(value))); }
  void resolve_ordered(const OrderedJson& value) { respond(InvokeResponse::ok_ordered(value)); }
  void resolve_raw(Bytes bytes) { respond(InvokeResponse::ok_raw(std::move(bytes))); }
  void reject(Json error) { respond(InvokeResponse::error(std::move(error))); }
  void reject_ordered(const OrderedJson& error) { respond(InvokeResponse::error_ordered(error)); }
  bool valid() const { return state_ != nullptr; }

 private:
  struct State {
    Sink sink;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

// What the native side pushes into one web view's page.
class PageSink {
 public:
  virtual ~PageSink() = default;
  // `message` is one of the page messages of the wire contract.
  virtual void deliver(const Json& message) = 0;
  // The same as JSON text whose key order is kept; engines that can hand text to the
  // page override this.
  virtual void deliver_text(const std::string& message) { deliver(Json::parse(message)); }
  // Several such texts, in order; engines that can hand them to the page together override this.
  virtual void deliver_texts(const std::vector<std::string>& messages) {
    for (const auto& m : messages) deliver_text(m);
  }
};

// A per-call progress channel of the calling web view, named in the arguments as
// "__CHANNEL__:<id>". Messages carry increasing indexes so the page can restore
// their order; closing (or dropping the last copy) sends the end marker.
class Channel {
 public:
  Channel(std::weak_ptr<PageSink> page, std::uint32_t id);
  std::uint32_t id() const { return state_->id; }
  void send(const Json& message) const;
  void send_ordered(const OrderedJson& message) const;
  void close() const;

 private:
  struct State {
    std::weak_ptr<PageSink> page;
    std::uint32_t id;
    std::atomic<std::uint64_t> next_index{0};
    std::atomic<bool> closed{false};
    ~State();
    void end();
  };
  std::shared_ptr<State> state_;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The page message of one event for one listener, around a payload of JSON text.
std::string event_message_text(std::uint64_t handler, std::string_view event, std::uint64_t listener,
                               std::string_view payload_json);

// The JavaScript an engine evaluates in the page to hand it `message`.
std::string page_delivery_script(const Json& message);
std::string page_delivery_script_text(std::string_view message);

}  // namespace qarvo::shell
