#pragma once
// The update check: a snapshot of the state, the manifest fetch, the binary-compatibility
// and newer-than-served rules, and the offer kept as the state's pending manifest for
// the download, activate and apply commands.

#include "codec/result.hpp"
#include "runtime/runtime.hpp"
#include "shell/ipc.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/manifest.hpp"
#include "ui_updater/state.hpp"
#include "ui_updater/url.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qarvo::ui_updater {

// Receives lifecycle payloads ({"event", "version"?, "sequence"?, "error"?}); empty: none sent.
using EventSink = std::function<void(const shell::OrderedJson&)>;

struct UpdateCheckResult {
  bool available = false;
  std::optional<std::string> version;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> notes;
  std::optional<bool> mandatory;
  std::optional<std::uint64_t> bundle_size;
};
// Nothing offered, or the offer's fields.
UpdateCheckResult check_result(const std::optional<HotswapManifest>& offer);
// The six keys, always present, in their fixed order.
shell::OrderedJson check_result_json(const UpdateCheckResult& result);

// Copies the fields one lock at a time; LockPoisoned when one is poisoned.
codec::Result<UpdateCheckRequest, HotswapError> build_check_request(HotswapState& state);

// The rules applied to an offer, first decisive one wins: a minimum binary above the
// running one skips it, a bundle whose base version is older than the binary skips it,
// a channel change or a higher sequence makes it available. Version errors for a
// `min_binary_version` or a binary version that is not a semantic version.
codec::Result<std::optional<HotswapManifest>, HotswapError> decide_update(const UpdateCheckRequest& request,
                                                                          const HotswapManifest& manifest,
                                                                          const Log& log);

// The whole check against `resolver`: "check-start", the fetch, "check-complete" or
// "check-error", then the pending manifest replaced (an offer or none; a failed check
// leaves it alone).
rt::Task<codec::Result<UpdateCheckResult, HotswapError>> run_update_check(std::shared_ptr<HotswapState> state,
                                                                          std::shared_ptr<UpdateResolver> resolver,
                                                                          EventSink emit);

// The resolver a check uses: the state's own when one is set, else the manifest endpoint
// over HTTP (the state's manifest client, made on first use with `blocking`).
codec::Result<std::shared_ptr<UpdateResolver>, HotswapError> check_resolver(HotswapState& state,
                                                                            const rt::Executor& blocking);

// The command's body: the check's answer as JSON.
rt::Task<codec::Result<shell::OrderedJson, HotswapError>> hotswap_check(std::shared_ptr<HotswapState> state,
                                                                        rt::Executor blocking, EventSink emit);

}  // namespace qarvo::ui_updater
