// SPDX-License-Identifier: MIT
// Moving a whole buffer through read(2) or write(2): either may move fewer bytes than asked, or be
// interrupted by a signal before it moves any, and is then called again for the rest.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace brindel::platform {

// Calls `move(done)` (one read or write of the bytes from `done` on) until `count` bytes have
// moved or a call moves none: the end of the file, or an error that errno names. The bytes moved.
template <typename TMove>
size_t MoveWhole(size_t count, TMove&& move) {
  size_t done = 0;
  while (done < count) {
    const ssize_t moved = move(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) break;
    done += static_cast<size_t>(moved);
  }
  return done;
}

inline size_t ReadWhole(int fd, void* buffer, size_t count) {
  return MoveWhole(count, [&](size_t done) {
    return ::read(fd, static_cast<uint8_t*>(buffer) + done, count - done);
  });
}

inline size_t WriteWhole(int fd, const void* buffer, size_t count) {
  return MoveWhole(count, [&](size_t done) {
    return ::write(fd, static_cast<const uint8_t*>(buffer) + done, count - done);
  });
}

}  // namespace brindel::platform
