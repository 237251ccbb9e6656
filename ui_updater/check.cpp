/*
 * Decides whether a newer UI bundle is on offer and remembers the answer. hotswap_check picks a
 * resolver and hands it to run_update_check, which copies the state into a request, awaits the
 * manifest, applies decide_update and stores the outcome as the pending manifest. The rules work
 * on the copied request, so a setting changed during the fetch does not affect the check under
 * way. Progress goes out through the event sink, and the result is turned into JSON last.
 */
#include "ui_updater/check.hpp"

#include "ui_updater/commands.hpp"
#include "ui_updater/version.hpp"

namespace qarvo::ui_updater {

// The values are matched to the struct's fields by position, so a field added or moved there must
// be moved here too. The empty result has available false and the rest unset.
UpdateCheckResult check_result(const std::optional<HotswapManifest>& offer) {
  if (!offer) return {};
  return {true, offer->version, offer->sequence, offer->notes, offer->mandatory, offer->bundle_size};
}

shell::OrderedJson check_result_json(const UpdateCheckResult& result) {
  // An unset field becomes null instead of being left out, so the page can tell "mandatory": false
  // from no offer at all.
  auto or_null = [](const auto& v) { return v ? shell::OrderedJson(*v) : shell::OrderedJson(nullptr); };
  shell::OrderedJson out = shell::OrderedJson::object();
  out["available"] = result.available;
  out["version"] = or_null(result.version);
  out["sequence"] = or_null(result.sequence);
  out["notes"] = or_null(result.notes);
  out["mandatory"] = or_null(result.mandatory);
  out["bundle_size"] = or_null(result.bundle_size);
  return out;
}

// Stops at the first field that cannot be read and returns its error, so a half-filled request is
// not handed on.
codec::Result<UpdateCheckRequest, HotswapError> build_check_request(HotswapState& state) {
  UpdateCheckRequest request;
  auto sequence = state.current_sequence.get();
  if (!sequence) return codec::fail(sequence.error());
  request.current_sequence = *sequence;
  auto active = state.active_channel.get();
  if (!active) return codec::fail(active.error());
  request.active_channel = std::move(*active);
  auto channel = state.channel.get();
  if (!channel) return codec::fail(channel.error());
  request.channel = std::move(*channel);
  auto headers = state.headers.get();
  if (!headers) return codec::fail(headers.error());
  request.headers = std::move(*headers);
  auto endpoint = state.endpoint_override.get();
  if (!endpoint) return codec::fail(endpoint.error());
  request.endpoint_override = std::move(*endpoint);
  request.binary_version = state.binary_version;
  return request;
}

codec::Result<std::optional<HotswapManifest>, HotswapError> decide_update(const UpdateCheckRequest& request,
                                                                          const HotswapManifest& manifest,
                                                                          const Log& log) {
  using None = std::optional<HotswapManifest>;
  const std::string seq = std::to_string(manifest.sequence);
  auto minimum = parse_version(manifest.min_binary_version);
  if (!minimum) return codec::fail(HotswapError::version("invalid min_binary_version: " + minimum.error()));
  auto binary = parse_version(request.binary_version);
  if (!binary) return codec::fail(HotswapError::version("invalid binary version: " + binary.error()));

  if (*binary < *minimum) {
    log.warn("[hotswap] Seq " + seq + " requires binary >= " + manifest.min_binary_version + ", current binary is " +
             request.binary_version + ". Skipping.");
    return None{};
  }
  // The rule applies only when a base version can be read from the manifest's version; without one
  // the offer goes on to the sequence rule. An equal base passes, since only a strictly older one
  // is skipped.
  if (auto base = ota_base_version(manifest.version); base && *base < *binary) {
    log.info("[hotswap] Seq " + seq + " (" + manifest.version + ") is older than binary " + request.binary_version +
             ". Skipping.");
    return None{};
  }
  // Channels are separate feeds: a switch takes the other feed's offer whatever its number.
  if (request.active_channel != request.channel || manifest.sequence > request.current_sequence) {
    log.info("[hotswap] Update available: seq " + std::to_string(request.current_sequence) + " -> " + seq + " (v" +
             manifest.version + ", requires binary >= " + manifest.min_binary_version + ")");
    return None(manifest);
  }
  log.info("[hotswap] Manifest sequence " + seq + " is not newer than current " +
           std::to_string(request.current_sequence));
  return None{};
}

rt::Task<codec::Result<UpdateCheckResult, HotswapError>> run_update_check(std::shared_ptr<HotswapState> state,
                                                                          std::shared_ptr<UpdateResolver> resolver,
                                                                          EventSink emit) {
  // The reference stays valid across the co_await because `emit` is a by-value parameter, kept in
  // the coroutine's frame. An empty sink must be tested, as calling an empty std::function throws.
  auto send = [&emit](const shell::OrderedJson& payload) {
    if (emit) emit(payload);
  };
  auto request = build_check_request(*state);
  if (!request) co_return codec::fail(request.error());
  send(lifecycle_payload("check-start"));

  auto fetched = co_await resolver->check_for_update(*request);
  if (!fetched) {
    send(lifecycle_payload("check-error", std::nullopt, std::nullopt, fetched.error().text()));
    co_return codec::fail(fetched.error());
  }
  // Stays empty both when the resolver found no manifest and when the rules turned it down. Either
  // way the set below overwrites an offer kept by an earlier check.
  std::optional<HotswapManifest> offer;
  if (*fetched) {
    auto decided = decide_update(*request, **fetched, state->log);
    if (!decided) co_return codec::fail(decided.error());
    offer = std::move(*decided);
  }
  if (offer) send(lifecycle_payload("check-complete", offer->version, offer->sequence));
  else send(lifecycle_payload("check-complete"));

  // The event has gone out before the offer is kept; a reader of the pending offer never
  // sees one the page was not told about, only the other way round.
  if (auto kept = state->pending_manifest.set(offer); !kept) co_return codec::fail(kept.error());
  co_return check_result(offer);
}

codec::Result<std::shared_ptr<UpdateResolver>, HotswapError> check_resolver(HotswapState& state,
                                                                            const rt::Executor& blocking) {
  // A resolver set on the state is shared between checks, while the HTTP one is built anew for
  // each call.
  if (state.resolver) return state.resolver;
  auto client = state.http->manifest_client(blocking);
  if (!client) return codec::fail(client.error());
  // The state's header map starts as the configured one, so the resolver needs none of its own.
  return std::shared_ptr<UpdateResolver>(std::make_shared<HttpUpdateResolver>(
      state.endpoint, std::move(*client), std::map<std::string, std::string>{}, state.log));
}

rt::Task<codec::Result<shell::OrderedJson, HotswapError>> hotswap_check(std::shared_ptr<HotswapState> state,
                                                                        rt::Executor blocking, EventSink emit) {
  auto resolver = check_resolver(*state, blocking);
  if (!resolver) co_return codec::fail(resolver.error());
  // `state` is passed as a copy of the shared pointer, so the state outlives the wait for the
  // fetch.
  auto result = co_await run_update_check(state, std::move(*resolver), std::move(emit));
  if (!result) co_return codec::fail(result.error());
  co_return check_result_json(*result);
}

}  // namespace qarvo::ui_updater
