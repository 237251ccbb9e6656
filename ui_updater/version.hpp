#pragma once
// Bundle and binary versions: Semantic Versioning 2.0.0, read strictly, ordered with
// build metadata as a last key (none below some, then byte order), and the "-ota." form
// of bundle versions ("1.5.0-ota.2" was built for 1.5.0).

#include "codec/result.hpp"

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qarvo::ui_updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The version, or why the text is not one (the reason goes into log records and errors).
codec::Result<Version> parse_version(std::string_view text);

// The text before the first "-ota.", or all of it.
std::string_view ota_base_text(std::string_view bundle_version);
// The parsed base of a bundle version, pre-release and build kept; none when it does not parse.
std::optional<Version> ota_base_version(std::string_view bundle_version);

// Whether the running binary has outgrown a bundle: its base is older than the binary in
// major, minor and patch alone. A bundle version that does not parse is never superseded.
bool superseded_by_binary(std::string_view bundle_version, const Version& binary);

}  // namespace qarvo::ui_updater
