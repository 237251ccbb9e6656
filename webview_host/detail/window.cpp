// The page's window and profile operations for the shell: title, bounds, visibility,
// zoom, colours, reload, print, cookies and clearing the profile's data.

#include "webview_host/detail/engine.hpp"

#include <algorithm>
#include <chrono>

namespace qarvo::webview_host::detail {

namespace {

// A protocol reply as an operation's status, a failure in the web view's error form.
Status<> done(const Result<Json>& r) {
  if (!r) return fail("WebView2 error: " + r.error());
  return codec::Done{};
}

// Fields the reply leaves out get defaults here. A missing or unknown sameSite, such as one the
// browser omits for a cookie that never set it, is reported as "none".
shell::Cookie cookie_from(const Json& c) {
  shell::Cookie out;
  out.name = c.value("name", std::string());
  out.value = c.value("value", std::string());
  out.domain = c.value("domain", std::string());
  out.path = c.value("path", std::string());
  out.secure = c.value("secure", false);
  out.http_only = c.value("httpOnly", false);
  auto same = c.value("sameSite", std::string());
  out.same_site = same == "Lax" ? "lax" : same == "Strict" ? "strict" : "none";
  double expires = c.value("expires", -1.0);
  // The expiry stays unset for a session cookie, for a negative time (the default of -1 included)
  // and for anything at or past the upper limit, which also keeps the cast within range. The
  // browser sends fractional seconds and the cast drops the fraction: 1700000000.75 becomes
  // 1700000000.
  if (!c.value("session", false) && expires >= 0 && expires < 253402300800.0)
    out.expires = static_cast<std::int64_t>(expires);
  return out;
}

// Builds the parameters for both setting and deleting. A delete needs only what identifies the
// cookie (name, domain, path), so it returns before the value and the attributes.
Json cookie_params(const shell::Cookie& c, bool for_delete) {
  Json p = {{"name", c.name}};
  auto domain = c.domain.value_or("");
  // Only one leading dot goes: ".example.com" becomes "example.com". A domain of just "." ends up
  // empty and counts as none, so the callers then fall back to the page's address.
  if (domain.starts_with('.')) domain.erase(0, 1);
  if (!domain.empty()) p["domain"] = domain;
  if (c.path) p["path"] = *c.path;
  if (for_delete) return p;
  p["value"] = c.value;
  // A max_age wins over expires when both are set. It is relative while the protocol wants an
  // absolute time: 3600 at 1700000000 is sent as 1700003600, and zero or less gives a time that is
  // already over.
  if (c.max_age) {
    p["expires"] = static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        *c.max_age);
  } else if (c.expires) {
    p["expires"] = static_cast<double>(*c.expires);
  }
  if (c.http_only) p["httpOnly"] = *c.http_only;
  if (c.secure) p["secure"] = *c.secure;
  // An unset same_site is left out, which leaves the choice to the browser; a set one that is
  // neither "strict" nor "lax" is sent as "None".
  if (c.same_site) p["sameSite"] = *c.same_site == "strict" ? "Strict" : *c.same_site == "lax" ? "Lax" : "None";
  return p;
}

}  // namespace

void Page::set_title_impl(const std::string& title) {
  // Dumping the title as JSON makes it a script literal, so quotes and line breaks in it cannot
  // end the string. Output is kept to ASCII, and invalid UTF-8 is replaced where the dump would
  // otherwise throw.
  evaluate_script("document.title=" + Json(title).dump(-1, ' ', true, Json::error_handler_t::replace) + ";");
}

void Page::set_icon_impl(std::vector<std::vector<std::uint8_t>> pngs) {
  if (auto engine = engine_.lock()) engine->set_window_icon(std::move(pngs));
}

// An empty list goes back to the icons given in the options.
void Engine::set_window_icon(std::vector<std::vector<std::uint8_t>> pngs) {
  // All of the app's windows wear one icon: the keeper knows them by class, not by page.
  if (window_icon_) window_icon_->set(pngs.empty() ? options_.window_icons : pngs);
}

// Only asks for the close and does not wait. The page is told it has closed later, when the
// target's destruction or the session's detachment reaches forget_sessions.
void Page::close_impl() {
  auto engine = engine_.lock();
  auto t = target_id();
  if (!engine || t.empty()) return;
  engine->browser().send("Target.closeTarget", {{"targetId", t}});
}

// Goes to the browser itself, with no session id, unlike call(). Failed calls already carry the
// "WebView2 error: " prefix, so callers pass the error on unchanged.
Result<Json> Page::browser_call(const std::string& method, Json params) {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto r = engine->browser().call(method, std::move(params));
  if (!r) return fail("WebView2 error: " + r.error());
  return std::move(*r);
}

Result<Json> Page::window() { return browser_call("Browser.getWindowForTarget", {{"targetId", target_id()}}); }

Status<> Page::set_window_bounds(Json bounds) {
  auto w = window();
  if (!w) return fail(w.error());
  auto r = browser_call("Browser.setWindowBounds", {{"windowId", (*w)["windowId"]}, {"bounds", std::move(bounds)}});
  if (!r) return fail(r.error());
  return codec::Done{};
}

Result<shell::Bounds> Page::bounds_impl() {
  auto w = window();
  if (!w) return fail(w.error());
  const auto& b = (*w)["bounds"];
  return shell::Bounds{b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0)};
}

Status<> Page::set_bounds_impl(shell::Bounds bounds) {
  return set_window_bounds({{"left", bounds.x}, {"top", bounds.y}, {"width", bounds.width}, {"height", bounds.height}});
}

Status<> Page::set_visible_impl(bool visible) {
  // The browser has no hidden windows; a minimised one is the nearest.
  return set_window_bounds({{"windowState", visible ? "normal" : "minimized"}});
}

namespace {

// The protocol tells the window's frame and state but nothing of the page's area or the
// screen, which the page knows. `screen.left` is the window management API's, where
// the browser has it.
constexpr const char* kWindowQuery = R"JS(({
  title: document.title, iw: innerWidth, ih: innerHeight, ow: outerWidth, oh: outerHeight,
  dpr: devicePixelRatio, sl: screen.left || 0, st: screen.top || 0, sw: screen.width, sh: screen.height,
  al: screen.availLeft || 0, at: screen.availTop || 0, aw: screen.availWidth, ah: screen.availHeight,
  dark: matchMedia('(prefers-color-scheme: dark)').matches
}))JS";

// Reads through double because script numbers may be fractional: 1279.6 gives 1279. A missing or
// non-numeric value gives 0.
int whole(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_number() ? static_cast<int>(it->get<double>()) : 0;
}

}  // namespace

// Joins two sources: the browser gives the outer frame and state, a script in the page gives the
// rest. If either fails there is no partial result.
Result<shell::WindowInfo> Page::window_info_impl() {
  auto w = window();
  if (!w) return fail(w.error());
  const auto& b = (*w)["bounds"];
  shell::WindowInfo info;
  info.outer = {b.value("left", 0), b.value("top", 0), b.value("width", 0), b.value("height", 0)};
  auto state = b.value("windowState", std::string("normal"));
  info.state = state == "minimized"    ? shell::WindowState::minimized
               : state == "maximized"  ? shell::WindowState::maximized
               : state == "fullscreen" ? shell::WindowState::fullscreen
                                       : shell::WindowState::normal;
  // The limit keeps a page that is busy or hung from holding the caller for longer than five
  // seconds.
  auto v = evaluate(kWindowQuery, std::chrono::seconds(5));
  if (!v) return fail("WebView2 error: " + v.error());
  if (!v->is_object()) return fail(std::string("WebView2 error: the page did not describe its window"));
  info.title = v->value("title", std::string());
  info.scale_factor = v->value("dpr", 1.0);
  info.dark = v->value("dark", false);
  // The frame's left, right and bottom edges are taken as equal, the rest is on top.
  const int iw = whole(*v, "iw"), ih = whole(*v, "ih");
  const int side = std::max(0, (info.outer.width - iw) / 2);
  // With an outer frame of 1296 x 839 at (100, 50) and a page of 1280 x 800, side is 8 and the top
  // takes 839 - 800 - 8 = 31, so the inner area starts at (108, 81). The max calls keep it from
  // starting outside the frame when the page reports a larger size than the frame.
  info.inner = {info.outer.x + side, info.outer.y + std::max(0, info.outer.height - ih - side), iw, ih};
  info.screen = {whole(*v, "sl"), whole(*v, "st"), whole(*v, "sw"), whole(*v, "sh")};
  info.work_area = {whole(*v, "al"), whole(*v, "at"), whole(*v, "aw"), whole(*v, "ah")};
  return info;
}

Status<> Page::set_window_state_impl(shell::WindowState state) {
  const char* name = state == shell::WindowState::minimized    ? "minimized"
                     : state == shell::WindowState::maximized  ? "maximized"
                     : state == shell::WindowState::fullscreen ? "fullscreen"
                                                               : "normal";
  // The browser moves a window between the other states only by way of "normal".
  if (state != shell::WindowState::normal) {
    // A failure here ends the change before the wanted state is requested.
    if (auto r = set_window_bounds({{"windowState", "normal"}}); !r) return r;
  }
  return set_window_bounds({{"windowState", name}});
}

Status<> Page::focus_impl() { return done(call("Page.bringToFront", Json::object())); }

Status<> Page::reload_impl() { return done(call("Page.reload", Json::object())); }

// Success means only that the script was handed over; whether anything was printed is not
// reported.
Status<> Page::print_impl() {
  evaluate_script("window.print()");
  return codec::Done{};
}

Status<> Page::set_zoom_impl(double factor) {
  return done(call("Emulation.setPageScaleFactor", {{"pageScaleFactor", factor}}));
}

Status<> Page::set_background_colour_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  // Alpha is all or nothing: 0 is fully transparent, and any other value, such as 128, is sent as
  // opaque.
  return done(call("Emulation.setDefaultBackgroundColorOverride",
                   {{"color", {{"r", r}, {"g", g}, {"b", b}, {"a", a == 0 ? 0.0 : 1.0}}}}));
}

// This overrides the media feature that kWindowQuery reads, so window_info_impl reports the
// emulated scheme as dark or not.
Status<> Page::set_colour_scheme_impl(shell::ColourScheme scheme) {
  std::string value = scheme == shell::ColourScheme::dark    ? "dark"
                      : scheme == shell::ColourScheme::light ? "light"
                                                             : "";
  return done(call("Emulation.setEmulatedMedia",
                   {{"features", Json::array({{{"name", "prefers-color-scheme"}, {"value", value}}})}}));
}

// Stops at the first failure, and what was cleared before it stays cleared. The cookies go through
// a browser-level call without a session; the cache and the origins' storage go through the page's
// session.
Status<> Page::clear_all_browsing_data_impl() {
  auto engine = engine_.lock();
  if (!engine) return fail("the engine is gone");
  auto& b = engine->browser();
  if (auto r = b.call("Network.clearBrowserCache", Json::object(), session()); !r) return done(r);
  if (auto r = b.call("Storage.clearCookies", Json::object()); !r) return done(r);
  for (const auto& scheme : spec_.schemes) {
    auto r = b.call("Storage.clearDataForOrigin",
                    {{"origin", "http://" + scheme + ".localhost"}, {"storageTypes", "all"}}, session());
    if (!r) return done(r);
  }
  return codec::Done{};
}

Result<std::vector<shell::Cookie>> Page::cookies_impl(std::optional<std::string> url) {
  Json params = Json::object();
  if (url) params["urls"] = Json::array({*url});
  auto r = call(url ? "Network.getCookies" : "Storage.getCookies", params);
  // Only the request for all cookies has a second way to ask; a failed lookup for one url is
  // reported at once.
  if (!url && !r) r = call("Network.getAllCookies", Json::object());
  if (!r) return fail("WebView2 error: " + r.error());
  std::vector<shell::Cookie> out;
  for (const auto& c : (*r)["cookies"]) out.push_back(cookie_from(c));
  return out;
}

Status<> Page::set_cookie_impl(const shell::Cookie& cookie) {
  auto p = cookie_params(cookie, false);
  // A cookie without a domain belongs to the page's own address.
  if (!p.contains("domain")) p["url"] = current_url();
  auto r = call("Network.setCookie", p);
  if (!r) return fail("WebView2 error: " + r.error());
  // The call can succeed while the cookie is turned down, which the reply tells in "success". A
  // reply without that field counts as accepted.
  if (!r->value("success", true)) return fail("WebView2 error: the cookie was refused");
  return codec::Done{};
}

Status<> Page::delete_cookie_impl(const shell::Cookie& cookie) {
  auto p = cookie_params(cookie, true);
  // The same fallback as in set_cookie_impl, so a cookie set without a domain can be matched again
  // from the page's current address.
  if (!p.contains("domain")) p["url"] = current_url();
  return done(call("Network.deleteCookies", p));
}

}  // namespace qarvo::webview_host::detail
