#pragma once
// The updater's one error. The page only ever sees its text (no kind on the wire), and
// the failure events and log records carry the same text.

#include <cstdint>
#include <string>

namespace qarvo::ui_updater {

struct HotswapError {
  enum class Kind {
    network,
    http,
    bundle_too_large,
    signature,
    extraction,
    invalid_manifest,
    version,
    configuration,
    no_pending_update,
    insecure_url,
    io,
    serialization,
    lock_poisoned,
  };
  Kind kind = Kind::io;
  // The message, the refused address or the system's error text, as the kind carries.
  std::string message;
  std::uint16_t status = 0;  // http
  std::uint64_t size = 0;    // bundle_too_large
  std::uint64_t limit = 0;   // bundle_too_large

  static HotswapError network(std::string m) { return {Kind::network, std::move(m)}; }
  static HotswapError http(std::uint16_t status, std::string m) { return {Kind::http, std::move(m), status}; }
  static HotswapError too_large(std::uint64_t size, std::uint64_t limit) {
    return {Kind::bundle_too_large, {}, 0, size, limit};
  }
  static HotswapError signature(std::string m) { return {Kind::signature, std::move(m)}; }
  static HotswapError extraction(std::string m) { return {Kind::extraction, std::move(m)}; }
  static HotswapError invalid_manifest(std::string m) { return {Kind::invalid_manifest, std::move(m)}; }
  static HotswapError version(std::string m) { return {Kind::version, std::move(m)}; }
  static HotswapError configuration(std::string m) { return {Kind::configuration, std::move(m)}; }
  static HotswapError no_pending_update() { return {Kind::no_pending_update, {}}; }
  static HotswapError insecure_url(std::string url) { return {Kind::insecure_url, std::move(url)}; }
  // From an error number: "No such file or directory (os error 2)".
  static HotswapError io(int err);
  static HotswapError io_text(std::string m) { return {Kind::io, std::move(m)}; }
  static HotswapError serialization(std::string m) { return {Kind::serialization, std::move(m)}; }
  static HotswapError lock_poisoned() { return {Kind::lock_poisoned, {}}; }

  std::string text() const;
};

}  // namespace qarvo::ui_updater
