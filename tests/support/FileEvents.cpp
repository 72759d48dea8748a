// SPDX-License-Identifier: MIT
#include "support/FileEvents.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace bdtest {

// The descriptor is non-blocking so that Collect can drain whatever is queued and stop at EAGAIN
// instead of waiting; only opens in the folder and renames into it are reported.
TFileEvents::TFileEvents(const std::filesystem::path& folder, std::string name)
    : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), FName(std::move(name)) {
  if (FFd < 0 || inotify_add_watch(FFd, folder.c_str(), IN_OPEN | IN_MOVED_TO) < 0) {
    // The reason is taken from errno before close, which could change errno.
    const std::string reason = std::strerror(errno);
    if (FFd >= 0) close(FFd);
    throw std::runtime_error("cannot watch " + folder.string() + ": " + reason);
  }
}

TFileEvents::~TFileEvents() { close(FFd); }

int TFileEvents::Opens() {
  Collect();
  return FOpens;
}

int TFileEvents::Replacements() {
  Collect();
  return FReplacements;
}

void TFileEvents::Collect() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t got = read(FFd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;  // EAGAIN: nothing more has happened
    for (ssize_t pos = 0; pos < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("file events were lost");
      // An event with no name concerns the watched folder itself; other names must equal FName
      // exactly.
      if (event->len > 0 && FName == event->name) {
        if (event->mask & IN_OPEN) ++FOpens;
        if (event->mask & IN_MOVED_TO) ++FReplacements;
      }
      // Each record is the fixed header plus len padded name bytes, so the next record starts
      // right after.
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace bdtest
