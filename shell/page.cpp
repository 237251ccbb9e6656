/*
 * Refuses unusable bounds, zoom factors and cookies with an error text before the matching *_impl
 * method is called.
 */
#include "shell/page.hpp"

#include <cmath>

namespace qarvo::shell {

codec::Status<> EnginePage::set_bounds(Bounds bounds) {
  if (bounds.width <= 0 || bounds.height <= 0) return codec::fail("invalid bounds: the size must be positive");
  return set_bounds_impl(bounds);
}

codec::Status<> EnginePage::set_zoom(double factor) {
  // NaN needs the isfinite test, since NaN <= 0 is false and would pass the second check alone.
  if (!std::isfinite(factor) || factor <= 0) return codec::fail("invalid zoom factor: it must be above 0");
  return set_zoom_impl(factor);
}

codec::Status<> EnginePage::set_cookie(const Cookie& cookie) {
  if (cookie.same_site && *cookie.same_site != "strict" && *cookie.same_site != "lax" && *cookie.same_site != "none")
    return codec::fail("invalid cookie: sameSite must be strict, lax or none");
  return set_cookie_impl(cookie);
}

}  // namespace qarvo::shell
