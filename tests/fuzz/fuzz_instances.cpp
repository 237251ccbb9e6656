// Fuzz target: the instance registry file, "instances.json", read from disk as at start.
// What it reads, written back and read again, is the same list.

#include "src/features/instances/registry.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace qarvo::app::instances;
  static const fs::path folder = [] {
    auto dir = fs::temp_directory_path() / ("fuzz-instances-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  const fs::path file = folder / "instances.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto labels = read_managed_instances(file);
  if (!labels) return 0;
  if (labels->contains("manager")) std::abort();
  if (!write_managed_instances(file, *labels)) std::abort();
  auto again = read_managed_instances(file);
  if (!again || *again != *labels) std::abort();
  return 0;
}
