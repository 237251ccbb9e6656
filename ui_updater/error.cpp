/*
 * Builds the one-line text of an updater error from its kind and the fields that kind uses.
 */
#include "ui_updater/error.hpp"

#include "platform/private_files.hpp"

namespace qarvo::ui_updater {

HotswapError HotswapError::io(int err) { return io_text(platform::os_error_text(err)); }

std::string HotswapError::text() const {
  // Status, size and limit are read only for the kinds that set them. With size 600 and limit 500,
  // the result is "bundle too large: 600 bytes exceeds limit of 500 bytes".
  switch (kind) {
    case Kind::network: return "network error: " + message;
    case Kind::http: return "HTTP " + std::to_string(status) + ": " + message;
    case Kind::bundle_too_large:
      return "bundle too large: " + std::to_string(size) + " bytes exceeds limit of " + std::to_string(limit) +
             " bytes";
    case Kind::signature: return "signature verification failed: " + message;
    case Kind::extraction: return "extraction failed: " + message;
    case Kind::invalid_manifest: return "invalid manifest: " + message;
    case Kind::version: return "version error: " + message;
    case Kind::configuration: return "configuration error: " + message;
    case Kind::no_pending_update: return "no pending update \u2014 call check first";
    case Kind::insecure_url: return "insecure URL rejected: " + message + " (set require_https = false to allow)";
    case Kind::io: return "I/O error: " + message;
    case Kind::serialization: return "serialization error: " + message;
    case Kind::lock_poisoned: return "internal state error: lock poisoned";
  }
  // Reached only when kind holds a value outside the enumeration, since each named kind returns
  // from the switch.
  return message;
}

}  // namespace qarvo::ui_updater
