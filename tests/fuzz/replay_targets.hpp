#pragma once
// The fuzz targets the replay program holds, by the name of each target's CTest entry.

#include <cstddef>
#include <cstdint>
#include <span>

namespace qarvo::fuzz {

struct ReplayTarget {
  const char* name;
  int (*entry)(const std::uint8_t* data, std::size_t size);
};

extern const std::span<const ReplayTarget> kReplayTargets;

}  // namespace qarvo::fuzz
