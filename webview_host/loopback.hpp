#pragma once
// A private scheme whose bytes come from a listener of the app's own on 127.0.0.1
// instead of over the DevTools pipe. The browser resolves "<scheme>.localhost" to the
// listener's port itself, so bodies travel as plain HTTP on loopback. Each request is
// still paused once by the engine, without its body, to add the two headers below:
// the listener trusts only requests that carry the run's secret, which no other
// program on the machine knows, and takes the web view's label from the second one.

#include <cstdint>
#include <string>
#include <string_view>

namespace qarvo::webview_host {

inline constexpr std::string_view kLoopbackSecretHeader = "x-qarvo-loopback-secret";
inline constexpr std::string_view kLoopbackLabelHeader = "x-qarvo-webview";
// The command scheme's listener also needs what only the engine knows of the caller:
// the origin of the calling document, and "main" when it is the web view's top frame.
inline constexpr std::string_view kLoopbackOriginHeader = "x-qarvo-origin";
inline constexpr std::string_view kLoopbackFrameHeader = "x-qarvo-frame";

// A fresh secret for one listener's run: 32 random bytes as 64 hexadecimal digits, or
// empty when the system has no randomness to give (the listener then refuses to start).
std::string make_loopback_secret();

struct LoopbackScheme {
  std::string scheme;  // served at http://<scheme>.localhost/
  std::uint16_t port = 0;
  std::string secret;
};

}  // namespace qarvo::webview_host
