#pragma once
// The "geolocation" plugin over the desktop's location service.
//   check_permissions, request_permissions -> {location, coarseLocation}: "granted" when
//     the service can be asked, "denied" when there is none (the desktop's own agent
//     asks the user, not the page)
//   get_current_position {options?: {enableHighAccuracy, timeout (ms)}}
//     -> {timestamp, coords: {latitude, longitude, accuracy, altitude, altitudeAccuracy,
//        speed, heading}}; without a fix "Position unavailable: <why>"

#include "platform/geolocation.hpp"
#include "shell/app.hpp"

#include <memory>

namespace qarvo::plugins::geolocation {

std::unique_ptr<shell::Plugin> make_geolocation_plugin(std::shared_ptr<platform::LocationService> service);

}  // namespace qarvo::plugins::geolocation
