// SPDX-License-Identifier: MIT
// Lines of the mount table as /proc/self/mountinfo gives them. A line either yields a mount point,
// a type and a source, each no longer than the line (escapes only shorten), or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mount/MountTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string line(reinterpret_cast<const char*>(Data), Size);
  const auto entry = sfstool::mount::ParseMountLine(line);
  if (entry &&
      (entry->MountPoint.size() > Size || entry->Type.size() > Size || entry->Source.size() > Size))
    std::abort();
  return 0;
}
