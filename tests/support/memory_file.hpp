#pragma once
// A media file whose bytes live in memory (memfd), for fuzz targets that drive the file
// form of a reader with the bytes they were given.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "src/media/video/io.hpp"

namespace qarvo::testing {

inline media::MediaFile memory_file(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  return media::MediaFile(fd);
}

}  // namespace qarvo::testing
