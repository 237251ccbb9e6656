#pragma once
// The device's position from the desktop's location service (GeoClue over the system
// bus). Without the service the position is unavailable, never an error of another kind.

#include "codec/result.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace qarvo::platform {

struct Position {
  double latitude = 0;
  double longitude = 0;
  double accuracy = 0;  // metres
  std::optional<double> altitude;
  std::optional<double> speed;    // metres per second
  std::optional<double> heading;  // degrees
  std::int64_t timestamp_ms = 0;  // Unix milliseconds of the fix
};

class LocationService {
 public:
  virtual ~LocationService() = default;
  // Whether a position can be asked for at all.
  virtual bool available() = 0;
  // Blocks until a fix or `limit`; the reason when there is none.
  virtual codec::Result<Position> current_position(bool high_accuracy, std::chrono::milliseconds limit) = 0;
};

// GeoClue for the desktop entry `desktop_id` when the system bus has it; otherwise a
// service that is never available.
std::shared_ptr<LocationService> system_location_service(std::string desktop_id);

}  // namespace qarvo::platform
