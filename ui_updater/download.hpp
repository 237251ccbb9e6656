#pragma once
// Fetching the offered bundle: the https rule, the archive spooled to an unnamed file with retries,
// a size limit and progress events, then, under the store's lock, signature verification,
// extraction into a staging folder, its metadata, and the bundle folder put in place.
// Nothing is activated: the pointer, the served folder and the state stay as they were.

#include "codec/result.hpp"
#include "net/http.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/app.hpp"
#include "ui_updater/check.hpp"
#include "ui_updater/error.hpp"
#include "ui_updater/log.hpp"
#include "ui_updater/manifest.hpp"
#include "ui_updater/state.hpp"
#include "ui_updater/store.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qarvo::ui_updater {

inline constexpr std::chrono::milliseconds kBundleDeadline{300'000};

struct DownloadOptions {
  std::optional<std::string> channel;  // recorded in the bundle's metadata
  std::string binary_version;          // recorded as `installed_with_binary`
  std::string pubkey;
  fs::path base_dir;
  net::HttpClient http_client;
  std::map<std::string, std::string> headers;
  std::uint64_t max_bundle_size = 536'870'912;
  std::uint32_t max_retries = 3;
  bool require_https = true;
  // Serialises the disk work with activation, rollback and clean-up, here and in the
  // other instances. None: only this call's own work touches the store.
  std::shared_ptr<StoreLock> store_lock;
  // The folder this process serves: its sequence is never replaced in place.
  std::shared_ptr<LiveDir> live_dir;
  rt::Executor blocking;  // verification, extraction and folder work
  // The back-off and the per-attempt deadline run on this clock; none: the system's.
  rt::Clock* clock = nullptr;
  std::chrono::milliseconds deadline = kBundleDeadline;
  Log log;
};

struct DownloadEvents {
  EventSink lifecycle;  // "download-start", "download-complete", "download-error"
  EventSink progress;   // {"downloaded", "total"} per chunk received
};
// Progress payloads to every web view as "hotswap://download-progress"; empty without an app.
EventSink download_progress_sink(shell::App* app);

// The options from the state: channel and headers copied under their own locks (LockPoisoned
// when one is poisoned), the rest read-only; an I/O error when the updater has no store.
codec::Result<DownloadOptions, HotswapError> download_options(HotswapState& state, const rt::Executor& blocking);

// Where a finished download of a sequence this process already serves waits until
// activation swaps it in: "<base>/.tmp-seq-<N>.next". Anything else lands in "seq-<N>".
fs::path staged_replacement_dir(const fs::path& base, std::uint64_t sequence);

// Downloads, verifies, extracts and installs `manifest`'s bundle. The result is the folder
// holding it: "seq-<N>", or `staged_replacement_dir` when "seq-<N>" is being served.
//
// Attempts: 1 + `max_retries`, waiting 1, 2, 4, 8, then 16 s before each retry. Each attempt
// fails on a network error, a status outside 2xx ("HTTP <s>: bundle download failed"), a
// Content-Length above the limit or a body growing past it, or its deadline; only the last
// attempt's error is returned (after "download-error"). From verification on, nothing is
// retried and no "download-error" is sent.
rt::Task<codec::Result<fs::path, HotswapError>> download_bundle(HotswapManifest manifest, DownloadOptions options,
                                                                DownloadEvents events);

// The command's body: the pending manifest's bundle downloaded; the answer is its version.
// "no pending update — call check first" before anything else when no offer is pending.
rt::Task<codec::Result<shell::OrderedJson, HotswapError>> hotswap_download(std::shared_ptr<HotswapState> state,
                                                                           rt::Executor blocking,
                                                                           DownloadEvents events);

}  // namespace qarvo::ui_updater
