// Writes every byte to a blocking descriptor, going on after a signal
// interrupts it. Safe in a signal handler; part of the wire library
// (corvane_wire), so that every program (the kernel too, which links no
// other platform code) can use it.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform {

// False when the descriptor refuses the bytes (an error, or no progress).
inline bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = ::write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace platform
