/*
 * Draws 32 bytes from OpenSSL's random generator and writes each as two lowercase hex digits, high
 * half first.
 */
#include "webview_host/loopback.hpp"

#include <openssl/rand.h>

namespace qarvo::webview_host {

std::string make_loopback_secret() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace qarvo::webview_host
