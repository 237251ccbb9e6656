#pragma once
// A file descriptor closed when its holder goes out of scope.

#include <unistd.h>

namespace qarvo::platform {

struct OwnedFd {
  OwnedFd() = default;
  explicit OwnedFd(int descriptor) : fd(descriptor) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }

  int fd = -1;
};

}  // namespace qarvo::platform
