// Fuzz target: the updater's version readers, as a manifest or a bundle's metadata feeds
// them: the strict semantic version reader with its order, the "-ota." base of a bundle
// version and the check that the running binary has outgrown a bundle. The input is two
// texts split at the first line break: a bundle version and a binary version.

#include "ui_updater/version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>

namespace {

namespace up = qarvo::ui_updater;

// A version read back from its own parts is the same version.
std::string version_text(const up::Version& v) {
  auto out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

void check_round_trip(const up::Version& v) {
  auto again = up::parse_version(version_text(v));
  if (!again || *again != v || (*again <=> v) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line = input.find('\n');
  const auto bundle = input.substr(0, line);
  const auto binary_text = line == std::string_view::npos ? std::string_view("1.5.0") : input.substr(line + 1);

  auto a = up::parse_version(bundle);
  auto b = up::parse_version(binary_text);
  if (a) check_round_trip(*a);
  if (b) check_round_trip(*b);
  if (a && b) {
    // The order is total and antisymmetric.
    const auto ab = *a <=> *b, ba = *b <=> *a;
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0) || (ab == 0) != (*a == *b)) std::abort();
  }

  const auto base_text = up::ota_base_text(bundle);
  if (base_text.size() > bundle.size() || bundle.substr(0, base_text.size()) != base_text) std::abort();
  auto base = up::ota_base_version(bundle);
  if (base.has_value() != static_cast<bool>(up::parse_version(base_text))) std::abort();
  if (!b) return 0;
  const bool superseded = up::superseded_by_binary(bundle, *b);
  // Only a readable base can be outgrown, and only by a newer major, minor or patch.
  if (superseded &&
      (!base || std::tie(base->major, base->minor, base->patch) >= std::tie(b->major, b->minor, b->patch)))
    std::abort();
  return 0;
}
