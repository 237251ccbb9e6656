#pragma once
// Pixel buffers are tens of megabytes, written once. On small pages the kernel's faults
// while they are first touched cost more than decoding into them, so large buffers ask
// for huge pages before anything is written.

#include <cstdint>
#include <vector>

namespace qarvo::media::detail {

// Sizes `pixels` to `size` zero bytes (throws std::bad_alloc like resize).
void size_pixels(std::vector<std::uint8_t>& pixels, std::size_t size);

}  // namespace qarvo::media::detail
