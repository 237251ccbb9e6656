#pragma once
// Reading one command's arguments from its call by key and kind, with the exact
// texts the UI receives when an argument cannot be read.

#include "codec/result.hpp"
#include "shell/app.hpp"
#include "shell/ipc.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::app {
inline namespace core {

using shell::Bytes;
using shell::Json;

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
  CommandArguments(std::string_view command, const shell::InvokePayload& payload,
                   std::shared_ptr<shell::Webview> webview);
  CommandArguments(std::string_view, shell::InvokePayload&&, std::shared_ptr<shell::Webview>) = delete;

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
  ArgResult<shell::Channel> progress_channel(std::string_view key) const;
  // The channel's number; the body turns it into the channel.
  ArgResult<std::optional<std::uint32_t>> opt_progress_channel(std::string_view key) const;
  // The same read, as a channel of the calling web view (none without a web view).
  ArgResult<std::optional<shell::Channel>> opt_channel(std::string_view key) const;
  // The payload as delivered; never fails.
  const shell::InvokePayload& raw_body() const { return payload_; }

  // Reads one argument of the given kind and discards its value.
  ArgResult<codec::Done> check(const ArgSpec& spec) const;

 private:
  // The value under `key`: nullptr when absent, or the failure text.
  ArgResult<const Json*> lookup(std::string_view key, bool optional) const;
  std::string wrap(std::string_view key, std::string_view detail) const;

  std::string_view command_;
  const shell::InvokePayload& payload_;
  std::shared_ptr<shell::Webview> webview_;
};

// "__CHANNEL__:<u32>" (an optional "+" before the digits) -> the number.
std::optional<std::uint32_t> parse_channel_reference(std::string_view text);

}  // namespace core
}  // namespace qarvo::app
