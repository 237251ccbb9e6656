#pragma once
// Minisign verification of a downloaded bundle: Ed25519 over the BLAKE2b-512 digest of
// the archive ("ED", prehashed) plus the global signature that binds the trusted comment.
// Legacy signatures over the raw file ("Ed") are refused.

#include "codec/result.hpp"
#include "ui_updater/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

// Strict standard base64 (canonical padding, no bits left over), with the reason it is
// not: "Invalid symbol 33, offset 4.", "Invalid input length: 5", "Invalid last symbol
// 82, offset 1.", "Invalid padding".
codec::Result<std::string> base64_decode_strict(std::string_view text);

// Nothing, or a Signature error saying which step failed. `signature` is the minisign
// signature text itself or its base64; `pubkey` the key's base64 alone.
codec::Status<HotswapError> verify_bundle_signature(std::string_view archive, std::string_view signature,
                                                    std::string_view pubkey);

}  // namespace qarvo::ui_updater
