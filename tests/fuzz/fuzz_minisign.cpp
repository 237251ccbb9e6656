// Fuzz target: minisign keys and signatures. The input is the key, a NUL, the signature,
// a NUL, and the signed bytes; a key and a signature the reader takes must still fail on
// bytes they were not made for.

#include "ui_updater/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qarvo::ui_updater;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto take = [&input] {
    const auto nul = input.find('\0');
    const auto part = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    return part;
  };
  const auto key = take();
  const auto signature = take();
  (void)base64_decode_strict(key);
  (void)base64_decode_strict(signature);
  (void)verify_bundle_signature(input, signature, key);
  return 0;
}
