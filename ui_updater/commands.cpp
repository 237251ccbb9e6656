/*
 * Carries the updater's commands from the page to the store and the running state. The plugin
 * matches a command name and spawns run_command, which answers through the call's responder: field
 * reads and settings run directly, checks and downloads are awaited, and work on the store goes to
 * the blocking executor. Activate and apply share activate_offer, which changes the disk under the
 * store lock and then commits to memory. Lifecycle events are a side channel beside the answer,
 * sent once the work they report has succeeded.
 */
#include "ui_updater/commands.hpp"

#include "codec/found.hpp"
#include "runtime/runtime.hpp"
#include "shell/command_args.hpp"
#include "ui_updater/activate.hpp"
#include "ui_updater/check.hpp"
#include "ui_updater/rollback.hpp"

#include <sys/stat.h>

namespace qarvo::ui_updater {

namespace {

using shell::Json;

std::string arg_error(std::string_view key, std::string_view reason) {
  return shell::invalid_args("hotswap_configure", key, reason);
}

// "active" follows the version, not the sequence: without a version the page sees null and false,
// which is how the embedded UI is reported.
OrderedJson version_info(const std::optional<std::string>& version, std::uint64_t sequence,
                         const std::string& binary_version) {
  OrderedJson out = OrderedJson::object();
  out["version"] = version ? OrderedJson(*version) : OrderedJson(nullptr);
  out["sequence"] = sequence;
  out["binary_version"] = binary_version;
  out["active"] = version.has_value();
  return out;
}

}  // namespace

// Unset parts are left out of the object, unlike in version_info, where a missing version is
// written as null.
OrderedJson lifecycle_payload(std::string_view event, std::optional<std::string_view> version,
                              std::optional<std::uint64_t> sequence, std::optional<std::string_view> error) {
  OrderedJson out = OrderedJson::object();
  out["event"] = std::string(event);
  if (version) out["version"] = std::string(*version);
  if (sequence) out["sequence"] = *sequence;
  if (error) out["error"] = std::string(*error);
  return out;
}

// The sink keeps the bare `app` pointer, so the app must outlive the commands that hold a copy.
// Without an app the result is an empty sink, which callers test before they call it.
LifecycleSink app_lifecycle_sink(shell::App* app) {
  if (!app) return {};
  return [app](const OrderedJson& payload) {
    try {
      app->emit_ordered("hotswap://lifecycle", payload);
    } catch (...) {
      // The command's own answer does not depend on its event reaching the page.
    }
  };
}

// Reads the keys in a fixed order and stops at the first bad one, so the error names that key. A
// payload that is a JSON array, for instance, is reported against "channel", the first key tried.
codec::Result<ConfigureArgs> read_configure_args(const shell::InvokePayload& payload) {
  const shell::CommandArguments call("hotswap_configure", payload, nullptr);
  ConfigureArgs out;
  for (std::string_view key : {"channel", "endpoint", "headers"}) {
    auto member = call.member(key, true);
    if (!member) return codec::fail(member.take_error());  // a bytes payload
    // Every argument is optional, but the payload must still be a map.
    if (const Json* args = payload.json(); !args->is_object())
      return codec::fail(arg_error(key, codec::found::invalid_type(*args, "a map")));
    const Json* it = *member;
    // A missing argument and a null one both mean "leave as it is", so this command cannot clear a
    // channel or an endpoint by sending null.
    if (!it || it->is_null()) continue;
    if (key == "headers") {
      if (!it->is_object()) return codec::fail(arg_error(key, codec::found::invalid_type(*it, "a map")));
      auto& headers = out.headers.emplace();
      for (const auto& [name, value] : it->items()) {
        // Inside "headers" null has a meaning of its own: the empty optional tells
        // hotswap_configure to delete that header.
        if (value.is_null()) headers[name] = std::nullopt;
        else if (value.is_string()) headers[name] = value.get<std::string>();
        else return codec::fail(arg_error(key, codec::found::invalid_type(value, "a string")));
      }
    } else {
      if (!it->is_string()) return codec::fail(arg_error(key, codec::found::invalid_type(*it, "a string")));
      (key == "channel" ? out.channel : out.endpoint) = it->get<std::string>();
    }
  }
  return out;
}

// The three fields are read before the object is built, so an error returns no partial
// configuration. "endpoint" is the override alone and is null when the configured endpoint is in
// use.
CommandResult hotswap_get_config(HotswapState& state) {
  auto channel = state.channel.get();
  if (!channel) return codec::fail(channel.error());
  auto endpoint = state.endpoint_override.get();
  if (!endpoint) return codec::fail(endpoint.error());
  auto headers = state.headers.get();
  if (!headers) return codec::fail(headers.error());
  OrderedJson out = OrderedJson::object();
  out["channel"] = *channel ? OrderedJson(**channel) : OrderedJson(nullptr);
  out["endpoint"] = *endpoint ? OrderedJson(**endpoint) : OrderedJson(nullptr);
  out["headers"] = OrderedJson::object();
  for (const auto& [name, value] : *headers) out["headers"][name] = value;
  return out;
}

CommandResult hotswap_configure(HotswapState& state, const ConfigureArgs& args) {
  // Applied in order; a later refusal keeps the earlier changes.
  if (args.channel)
    if (auto set = state.channel.set(*args.channel); !set) return codec::fail(set.error());
  if (args.endpoint) {
    if (state.require_https && !args.endpoint->starts_with("https://"))
      return codec::fail(HotswapError::insecure_url(*args.endpoint));
    if (auto set = state.endpoint_override.set(*args.endpoint); !set) return codec::fail(set.error());
  }
  if (args.headers) {
    // Merges into the stored map instead of replacing it: {"A": "1", "B": null} sets A, removes B
    // and leaves a header C alone. Removing a name that is not there does nothing.
    auto merged = state.headers.with([&](std::map<std::string, std::string>& headers) {
      for (const auto& [name, value] : *args.headers) {
        if (value) headers[name] = *value;
        else headers.erase(name);
      }
    });
    if (!merged) return codec::fail(merged.error());
  }
  return OrderedJson(nullptr);
}

CommandResult hotswap_current_version(HotswapState& state) {
  auto version = state.current_version.get();
  if (!version) return codec::fail(version.error());
  auto sequence = state.current_sequence.get();
  if (!sequence) return codec::fail(sequence.error());
  return version_info(*version, *sequence, state.binary_version);
}

// Lets the page report that the served bundle works. The confirmed mark is what later makes the
// bundle a candidate when cleanup_versions picks a rollback target.
CommandResult hotswap_notify_ready(HotswapState& state, const LifecycleSink& emit) {
  auto sequence = state.current_sequence.get();
  if (!sequence) return codec::fail(sequence.error());
  // Sequence 0 stands for no active bundle, as hotswap_rollback sets it, so there is nothing to
  // confirm and the call still succeeds.
  if (*sequence == 0 || !state.base_dir) return OrderedJson(nullptr);
  const auto folder = *state.base_dir / folder_name(*sequence);
  std::optional<HotswapMeta> meta;
  {
    // The lock spans the read and the write, so a clean-up or rollback cannot change the folder
    // between them. It is released before the log line and the event.
    auto held = state.store_lock->hold();
    meta = read_meta(folder);
    // A folder that is gone or has no readable metadata is not an error for the page: nothing is
    // written and no event is sent.
    if (!meta) return OrderedJson(nullptr);
    meta->confirmed = true;
    meta->unconfirmed_launch_count = 0;
    if (auto written = write_meta(folder, *meta); !written) return codec::fail(written.error());
  }
  state.log.info("[hotswap] Sequence " + std::to_string(*sequence) + " confirmed as ready");
  if (emit) emit(lifecycle_payload("ready-confirmed", meta->version, *sequence));
  return OrderedJson(nullptr);
}

// Changes the store first and then copies the outcome into memory. Without a base folder nothing
// is touched on disk, and the state is reset to the embedded UI.
CommandResult hotswap_rollback(HotswapState& state, const LifecycleSink& emit) {
  std::optional<std::string> version;
  std::optional<fs::path> folder;
  std::optional<HotswapMeta> meta;
  if (state.base_dir) {
    auto held = state.store_lock->hold();
    version = rollback_version(*state.base_dir, state.binary_version, state.rollback_policy, state.log);
    // The pointer is resolved again after the rollback, so the state follows what the store now
    // names. With no current folder left, `folder` and `meta` stay empty.
    folder = resolve_current_version_dir(*state.base_dir, state.log);
    if (folder) meta = read_meta(*folder);
  }
  const std::uint64_t sequence = meta ? meta->sequence : 0;
  if (auto set = state.current_sequence.set(sequence); !set) return codec::fail(set.error());
  // The channel comes from the metadata of the restored bundle. If it differs from the configured
  // channel, the next check treats that as a switch and takes an offer whatever its number.
  if (auto set = state.active_channel.set(meta ? meta->channel : std::nullopt); !set) return codec::fail(set.error());
  if (auto set = state.current_version.set(version); !set) return codec::fail(set.error());
  // Replaced last; an empty folder makes HotswapAssets serve the embedded files.
  if (!state.live_dir->replace(folder)) return codec::fail(HotswapError::lock_poisoned());
  if (emit)
    emit(lifecycle_payload("rollback", version ? std::optional<std::string_view>(*version) : std::nullopt,
                           meta ? std::optional(meta->sequence) : std::nullopt));
  return version_info(version, sequence, state.binary_version);
}

namespace {

// lstat does not follow links, so a link to a folder is not accepted as a bundle folder.
bool is_folder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HotswapError not_downloaded() {
  return HotswapError::configuration("update not downloaded yet \u2014 call download first");
}

// Works on a copy of the offer. The stored one stays until commit_applied_update clears it, so a
// failed activation can be tried again without a new check.
codec::Result<HotswapManifest, HotswapError> pending_offer(HotswapState& state) {
  auto pending = state.pending_manifest.get();
  if (!pending) return codec::fail(pending.error());
  if (!*pending) return codec::fail(HotswapError::no_pending_update());
  return std::move(**pending);
}

// Pointer and clean-up under the store lock (no download, rollback or other instance
// works on the store meanwhile), then the commit and the event. `installed` none: the
// offer's own folder, or the replacement a download staged for a served sequence.
CommandResult activate_offer(HotswapState& state, const HotswapManifest& offer, std::optional<fs::path> installed,
                             const LifecycleSink& emit) {
  if (!state.base_dir || !state.store_lock) return codec::fail(not_downloaded());
  const fs::path& base = *state.base_dir;
  {
    auto held = state.store_lock->hold();
    // hotswap_apply passes the folder it has just downloaded; hotswap_activate passes none and the
    // folder has to be found. This happens under the lock, so the folder found is still there when
    // it is activated.
    if (!installed) {
      const auto staged = staged_replacement_dir(base, offer.sequence);
      const auto own = base / folder_name(offer.sequence);
      // A folder that lost its files (an older removal cut short) is no bundle.
      if (is_folder(staged) && holds_bundle(staged)) installed = staged;
      else if (is_folder(own) && holds_bundle(own)) installed = own;
      else return codec::fail(not_downloaded());
      // A download of the served number waits beside it; without that folder (swept by
      // another instance's clean-up, say) the served one is still the old bundle, and
      // activating it would report a version it does not hold.
      if (installed == own && state.live_dir->current() == own) {
        // The version in the metadata decides. If seq-7 is being served as 1.2.0 and the offer is
        // sequence 7 as 1.2.1, the call answers "not downloaded" instead of reporting 1.2.1.
        auto meta = read_meta(own);
        if (!meta || meta->version != offer.version) return codec::fail(not_downloaded());
      }
    }
    auto activated = activate_installed(base, *installed, offer.sequence, state.log);
    if (!activated) return codec::fail(activated.error());
    // Must follow the activation, because the clean-up takes the current bundle from the pointer
    // just written.
    cleanup_versions(base, state.rollback_policy, state.max_retained_versions, state.log);
  }
  // The lock is released by now; the commit changes only fields in memory.
  if (auto committed = commit_applied_update(state, offer.version, offer.sequence); !committed)
    return codec::fail(committed.error());
  if (emit) emit(lifecycle_payload("apply", offer.version, offer.sequence));
  return OrderedJson(offer.version);
}

}  // namespace

CommandResult hotswap_activate(HotswapState& state, const LifecycleSink& emit) {
  auto offer = pending_offer(state);
  if (!offer) return codec::fail(offer.error());
  return activate_offer(state, *offer, std::nullopt, emit);
}

rt::Task<CommandResult> hotswap_apply(std::shared_ptr<HotswapState> state, rt::Executor blocking,
                                      DownloadEvents events) {
  // The offer is taken once, before the download, so a check that replaces the pending manifest
  // meanwhile does not change what gets applied.
  auto offer = pending_offer(*state);
  if (!offer) co_return codec::fail(offer.error());
  auto options = download_options(*state, blocking);
  if (!options) co_return codec::fail(options.error());
  // Copied before `events` is moved into the download, since activate_offer needs the sink
  // afterwards.
  LifecycleSink emit = events.lifecycle;
  auto installed = co_await download_bundle(*offer, std::move(*options), std::move(events));
  if (!installed) co_return codec::fail(installed.error());
  // The executor stays referenced until the blocking work is awaited.
  auto op = rt::spawn_blocking(blocking, [state, manifest = std::move(*offer), path = std::move(*installed), emit] {
    return activate_offer(*state, manifest, path, emit);
  });
  co_return co_await std::move(op);
}

namespace {

enum class Command { get_config, configure, check, download, activate, apply, current_version, notify_ready, rollback };

// Answers the call once: the body's JSON, or its error's text as a JSON string.
void answer(shell::Responder& responder, CommandResult result) {
  if (result) responder.resolve_ordered(*result);
  else responder.reject(Json(result.error().text()));
}

// The parameters are taken by value so they live in the coroutine's frame after handle has
// returned. `app` is a bare pointer and must stay valid until the command has answered.
rt::Task<void> run_command(shell::App* app, std::shared_ptr<HotswapState> state, Command command, shell::Invoke call) {
  auto responder = std::move(call.responder);
  std::optional<ConfigureArgs> args;
  if (command == Command::configure) {
    auto read = read_configure_args(call.payload);
    // Bad arguments are rejected here, before hotswap_configure runs, so a malformed "headers"
    // does not leave a new channel behind.
    if (!read) co_return responder.reject(Json(read.error()));
    args = std::move(*read);
  }
  auto emit = app_lifecycle_sink(app);
  // spawn_blocking keeps a reference to the executor until it is awaited.
  const auto blocking = app->runtime().blocking_executor();
  switch (command) {
    case Command::get_config: co_return answer(responder, hotswap_get_config(*state));
    case Command::configure: co_return answer(responder, hotswap_configure(*state, *args));
    case Command::current_version: co_return answer(responder, hotswap_current_version(*state));
    case Command::check: {
      auto result = co_await hotswap_check(state, blocking, emit);
      co_return answer(responder, std::move(result));
    }
    case Command::download:
    case Command::apply: {
      // Download and apply send the same two kinds of events; they differ only in whether
      // activation follows.
      DownloadEvents events{emit, download_progress_sink(app)};
      if (command == Command::apply) {
        auto result = co_await hotswap_apply(state, blocking, std::move(events));
        co_return answer(responder, std::move(result));
      }
      auto result = co_await hotswap_download(state, blocking, std::move(events));
      co_return answer(responder, std::move(result));
    }
    case Command::activate:
    case Command::notify_ready:
    case Command::rollback: {
      // Store work blocks on files and on the other instances' lock.
      auto op = rt::spawn_blocking(blocking, [state, command, emit]() -> CommandResult {
        // Only the three cases named above reach this switch, so the default stands for
        // notify_ready.
        switch (command) {
          case Command::activate: return hotswap_activate(*state, emit);
          case Command::rollback: return hotswap_rollback(*state, emit);
          default: return hotswap_notify_ready(*state, emit);
        }
      });
      auto result = co_await std::move(op);
      co_return answer(responder, std::move(result));
    }
  }
}

class HotswapPlugin final : public shell::Plugin {
 public:
  explicit HotswapPlugin(std::shared_ptr<HotswapState> state) : state_(std::move(state)) {}
  std::string name() const override { return "hotswap"; }

  // Returning false leaves the invoke untouched, since it is moved only after a name has matched.
  // True means the call was accepted, not that it is finished: the answer comes later from the
  // spawned task.
  bool handle(shell::App& app, shell::Invoke& invoke) override {
    // Whole names only, case and all.
    const std::string& name = invoke.command;
    Command command;
    if (name == "hotswap_get_config") command = Command::get_config;
    else if (name == "hotswap_configure") command = Command::configure;
    else if (name == "hotswap_check") command = Command::check;
    else if (name == "hotswap_download") command = Command::download;
    else if (name == "hotswap_activate") command = Command::activate;
    else if (name == "hotswap_apply") command = Command::apply;
    else if (name == "hotswap_current_version") command = Command::current_version;
    else if (name == "hotswap_notify_ready") command = Command::notify_ready;
    else if (name == "hotswap_rollback") command = Command::rollback;
    else return false;
    // `name` refers into the invoke being moved here, so it must not be used after this line.
    rt::spawn(app.runtime().executor(), run_command(&app, state_, command, std::move(invoke)));
    return true;
  }

 private:
  std::shared_ptr<HotswapState> state_;
};

}  // namespace

// The plugin shares the state with its other owners, and each spawned command holds its own
// reference to it.
std::unique_ptr<shell::Plugin> make_hotswap_plugin(std::shared_ptr<HotswapState> state) {
  return std::make_unique<HotswapPlugin>(std::move(state));
}

}  // namespace qarvo::ui_updater
