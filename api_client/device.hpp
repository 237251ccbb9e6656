#pragma once
// The installation's identity and the default headers every request carries.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_client/errors.hpp"
#include "api_client/records/device_records.hpp"
#include "codec/result.hpp"
#include "net/http.hpp"

namespace qarvo::api_client {

using HeaderList = std::vector<net::Header>;

enum class DeviceInfoRequirement : std::uint8_t { Real = 0, Anonymous = 1, NotRequired = 2 };

// Where the identity's random parts and the time zone come from. The defaults use the
// system's random source and the system time zone; tests put fixed values in.
struct DeviceEntropy {
  std::function<std::uint64_t()> random_u64;
  std::function<void(std::span<std::uint8_t>)> random_bytes;
  std::function<std::optional<std::string>()> time_zone_name;
};
DeviceEntropy system_device_entropy();

// A fresh identity of this desktop.
DeviceInfo desktop_device_info();
DeviceInfo desktop_device_info(const DeviceEntropy& entropy);

// The IANA zone name the system is set to, or nothing (TZ, /etc/timezone, /etc/localtime).
std::optional<std::string> system_time_zone_name();
// True when `name` is non-empty and only ASCII letters, digits and "/_+-".
bool acceptable_time_zone_name(std::string_view name);

std::string format_device_id(std::uint64_t value);  // 16 lowercase hex digits
std::string format_uuid_v4(std::span<const std::uint8_t, 16> bytes);

// ";" becomes a space; Unicode white space is trimmed from both ends.
std::string sanitize_device_field(std::string text);

inline DeviceInfo clone_device_info(const DeviceInfo& info) { return info; }

// The nine default headers in sending order, or Http "invalid header value: ..." when a
// value from the record or the arguments holds a control byte.
codec::Result<HeaderList, ApiError> default_headers(const DeviceInfo& info, std::string_view user_agent,
                                                    std::optional<std::string_view> authorization,
                                                    std::optional<std::string_view> roles);

// Header-setting steps on a list under construction. Setting replaces an earlier value
// of the same name (matched without regard to case) where that name first appeared.
void set_header(HeaderList& request, std::string_view name, std::string_view value);
void device_info_requirement_header(HeaderList& request, DeviceInfoRequirement requirement);
void apply_headers(HeaderList& request, const HeaderList& headers);
// Every pair not named accept-encoding, then the accept-encoding pairs.
void apply_headers_without_body(HeaderList& request, const HeaderList& headers);
// As above, with content-type and content-length placed before accept-encoding.
void apply_headers_and_body(HeaderList& request, const HeaderList& headers, std::string_view content_type,
                            std::size_t body_length);

}  // namespace qarvo::api_client
