#pragma once
// Reading one command's arguments from its call by key and kind, with the exact
// texts the UI receives when an argument cannot be read. The app's commands, the
// notifications and the UI updater read their calls with it, so a refusal reads the
// same whichever of them refused.

#include "codec/result.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::shell {

// "invalid args `<key>` for command `<command>`: <detail>": the whole answer of a call
// whose argument under `key` cannot be read.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail);
// The detail of a required argument the call left out: "command <command> missing
// required key <key>".
std::string missing_key(std::string_view command, std::string_view key);

enum class ArgKind : std::uint8_t {
  text,
  opt_text,
  flag,
  opt_flag,
  unsigned_integer,
  opt_unsigned_integer,
  signed_integer,
  text_list,
  opt_byte_list,
  opt_json_object,
  json_value,
  opt_video_edit,
  progress_channel,
  opt_progress_channel,
  raw_body,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The failure text of one read: the call's whole answer, sent as a JSON string.
template <class T>
using ArgResult = codec::Result<T, std::string>;

class CommandArguments {
 public:
  // Reads in place from `payload`; the call must outlive the reader.
  CommandArguments(std::string_view command, const InvokePayload& payload, std::shared_ptr<Webview> webview);
  CommandArguments(std::string_view, InvokePayload&&, std::shared_ptr<Webview>) = delete;

  ArgResult<std::string> text(std::string_view key) const;
  ArgResult<std::optional<std::string>> opt_text(std::string_view key) const;
  ArgResult<bool> flag(std::string_view key) const;
  ArgResult<std::optional<bool>> opt_flag(std::string_view key) const;
  ArgResult<std::uint64_t> unsigned_integer(std::string_view key) const;
  ArgResult<std::optional<std::uint64_t>> opt_unsigned_integer(std::string_view key) const;
  ArgResult<std::int64_t> signed_integer(std::string_view key) const;
  ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
  ArgResult<std::optional<Bytes>> opt_byte_list(std::string_view key) const;
  ArgResult<std::optional<Json>> opt_json_object(std::string_view key) const;
  ArgResult<Json> json_value(std::string_view key) const;
  // The video edit record stays JSON here; its own reader takes it apart.
  ArgResult<std::optional<Json>> opt_video_edit(std::string_view key) const;
  // A channel of the calling web view.
  ArgResult<Channel> progress_channel(std::string_view key) const;
  // The channel's number; the body turns it into the channel.
  ArgResult<std::optional<std::uint32_t>> opt_progress_channel(std::string_view key) const;
  // The same read, as a channel of the calling web view (none without a web view).
  ArgResult<std::optional<Channel>> opt_channel(std::string_view key) const;
  // The payload as delivered; never fails.
  const InvokePayload& raw_body() const { return payload_; }

  // The value under `key`: nullptr when it is absent and `optional`, or the failure
  // text (a bytes payload, or a required key missing). A present null is returned.
  ArgResult<const Json*> member(std::string_view key, bool optional) const;

  // Reads one argument of the given kind and discards its value.
  ArgResult<codec::Done> check(const ArgSpec& spec) const;

 private:
  std::string wrap(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const InvokePayload& payload_;
  std::shared_ptr<Webview> webview_;
};

// "__CHANNEL__:<u32>" (an optional "+" before the digits) -> the number.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

}  // namespace qarvo::shell
