#pragma once
// The updater's commands as the page calls them ("plugin:hotswap|<name>") and its
// lifecycle events ("hotswap://lifecycle"). Each body answers JSON or a HotswapError,
// whose text is all the page receives.

#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "ui_updater/download.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/state.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

using shell::OrderedJson;

// {"event", "version"?, "sequence"?, "error"?}: absent values are left out.
OrderedJson lifecycle_payload(std::string_view event, std::optional<std::string_view> version = std::nullopt,
                              std::optional<std::uint64_t> sequence = std::nullopt,
                              std::optional<std::string_view> error = std::nullopt);
// Where lifecycle payloads go: every web view of the app, or nowhere.
using LifecycleSink = std::function<void(const OrderedJson&)>;
LifecycleSink app_lifecycle_sink(shell::App* app);

struct ConfigureArgs {
  std::optional<std::string> channel;
  std::optional<std::string> endpoint;
  // A null value removes that header.
  std::optional<std::map<std::string, std::optional<std::string>>> headers;
};
// The arguments of hotswap_configure, or the invalid-argument text naming the key.
codec::Result<ConfigureArgs> read_configure_args(const shell::InvokePayload& payload);

using CommandResult = codec::Result<OrderedJson, HotswapError>;

CommandResult hotswap_get_config(HotswapState& state);
CommandResult hotswap_configure(HotswapState& state, const ConfigureArgs& args);
CommandResult hotswap_current_version(HotswapState& state);
// These two work on the store (blocking file work, under the store lock).
CommandResult hotswap_notify_ready(HotswapState& state, const LifecycleSink& emit);
CommandResult hotswap_rollback(HotswapState& state, const LifecycleSink& emit);

// The pending offer, once downloaded, made the served bundle: the pointer (a re-download
// of the served sequence swapped in here), the clean-up, the commit and "apply". The
// answer is the offer's version.
CommandResult hotswap_activate(HotswapState& state, const LifecycleSink& emit);
// The pending offer downloaded (verified, extracted, installed) and then activated.
rt::Task<CommandResult> hotswap_apply(std::shared_ptr<HotswapState> state, rt::Executor blocking,
                                      DownloadEvents events);

// The plugin "hotswap": each served name runs as one task on the app's runtime.
std::unique_ptr<shell::Plugin> make_hotswap_plugin(std::shared_ptr<HotswapState> state);

}  // namespace qarvo::ui_updater
