#include "src/media/photo/pixel_memory.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qarvo::media::detail {

void size_pixels(std::vector<std::uint8_t>& pixels, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (pixels.empty() && size >= 2 * kHugePage) {
    pixels.reserve(size);
    const auto begin = reinterpret_cast<std::uintptr_t>(pixels.data());
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
    // Only advice: without huge pages the buffer works the same, just slower to fill.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
  pixels.resize(size);
}

}  // namespace qarvo::media::detail
