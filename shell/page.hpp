#pragma once
// The engine's side of one web view. Every engine gives the page channel (deliveries
// and scripts); the window and profile operations are optional. Their public methods
// hold the rules all engines share (argument checks, what an engine without the
// operation answers) and call the protected *_impl methods an engine overrides.

#include "codec/result.hpp"
#include "shell/ipc.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarvo::shell {

// A window's position and size in screen pixels.
struct Bounds {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool operator==(const Bounds&) const = default;
};

enum class ColourScheme { dark, light, automatic };

enum class WindowState { normal, minimized, maximized, fullscreen };

// A window as it is now. Engines learn the page area and the screen from the page
// itself, so these are in the page's pixels at zoom 1.
struct WindowInfo {
  std::string title;
  WindowState state = WindowState::normal;
  Bounds outer;             // the window with its frame
  Bounds inner;             // the page's area within it
  double scale_factor = 1;  // device pixels per page pixel
  Bounds screen;            // the monitor the window is on
  Bounds work_area;         // that monitor less its panels and docks
  bool dark = false;        // the colour scheme the page is shown in
};

// A browser cookie as the shell reads and writes it.
struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // seconds since 1970 (UTC); none: a session cookie
  std::optional<std::int64_t> max_age;  // seconds from now; wins over `expires` when writing
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<std::string> same_site;  // "strict", "lax" or "none"
  bool operator==(const Cookie&) const = default;
};

// What an operation answers when the engine has no way to do it.
inline constexpr std::string_view kNotSupported = "not supported by this web view";

class EnginePage : public PageSink {
 public:
  virtual void evaluate_script(const std::string& script) = 0;

  // An engine may wait for its browser inside these, so none of them belongs where
  // the browser waits for the app (a scheme handler answering it).
  void set_title(const std::string& title) { set_title_impl(title); }
  // The window's icon as PNG pictures at the sizes the desktop draws; none gives the
  // window the app's own icon back.
  void set_icon(std::vector<std::vector<std::uint8_t>> pngs) { set_icon_impl(std::move(pngs)); }
  void close() { close_impl(); }
  codec::Result<Bounds> bounds() { return bounds_impl(); }
  // A window needs a positive width and height.
  codec::Status<> set_bounds(Bounds bounds);
  codec::Status<> set_visible(bool visible) { return set_visible_impl(visible); }
  codec::Status<> focus() { return focus_impl(); }
  codec::Result<WindowInfo> window_info() { return window_info_impl(); }
  codec::Status<> set_window_state(WindowState state) { return set_window_state_impl(state); }
  // The top-level document's address.
  codec::Result<std::string> url() const { return url_impl(); }
  codec::Status<> reload() { return reload_impl(); }
  codec::Status<> print() { return print_impl(); }
  // A finite factor above 0; 1 is the page's own size.
  codec::Status<> set_zoom(double factor);
  // Only fully transparent stays transparent: engines show a window either see-through
  // or opaque, so any other alpha is opaque.
  codec::Status<> set_background_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return set_background_colour_impl(r, g, b, a == 0 ? 0 : 255);
  }
  codec::Status<> set_colour_scheme(ColourScheme scheme) { return set_colour_scheme_impl(scheme); }
  // Cache, cookies and the storage of the web view's own origins.
  codec::Status<> clear_all_browsing_data() { return clear_all_browsing_data_impl(); }
  // All cookies, or those sent to `url`.
  codec::Result<std::vector<Cookie>> cookies(std::optional<std::string> url = std::nullopt) {
    return cookies_impl(std::move(url));
  }
  // `same_site`, when given, is one of the three words Cookie names; an engine left to
  // guess would weaken the cookie to "none".
  codec::Status<> set_cookie(const Cookie& cookie);
  codec::Status<> delete_cookie(const Cookie& cookie) { return delete_cookie_impl(cookie); }

 protected:
  static codec::Failure<std::string> not_supported() { return codec::fail(std::string(kNotSupported)); }

  // A page without a title or a window of its own ignores these three.
  virtual void set_title_impl(const std::string&) {}
  virtual void set_icon_impl(std::vector<std::vector<std::uint8_t>>) {}
  virtual void close_impl() {}
  virtual codec::Result<Bounds> bounds_impl() { return not_supported(); }
  virtual codec::Status<> set_bounds_impl(Bounds) { return not_supported(); }
  virtual codec::Status<> set_visible_impl(bool) { return not_supported(); }
  virtual codec::Status<> focus_impl() { return not_supported(); }
  virtual codec::Result<WindowInfo> window_info_impl() { return not_supported(); }
  virtual codec::Status<> set_window_state_impl(WindowState) { return not_supported(); }
  virtual codec::Result<std::string> url_impl() const { return not_supported(); }
  virtual codec::Status<> reload_impl() { return not_supported(); }
  virtual codec::Status<> print_impl() { return not_supported(); }
  virtual codec::Status<> set_zoom_impl(double) { return not_supported(); }
  // `a` is 0 or 255.
  virtual codec::Status<> set_background_colour_impl(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) {
    return not_supported();
  }
  virtual codec::Status<> set_colour_scheme_impl(ColourScheme) { return not_supported(); }
  virtual codec::Status<> clear_all_browsing_data_impl() { return not_supported(); }
  virtual codec::Result<std::vector<Cookie>> cookies_impl(std::optional<std::string>) { return not_supported(); }
  virtual codec::Status<> set_cookie_impl(const Cookie&) { return not_supported(); }
  virtual codec::Status<> delete_cookie_impl(const Cookie&) { return not_supported(); }
};

}  // namespace qarvo::shell
