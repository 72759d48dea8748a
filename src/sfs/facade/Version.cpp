// SPDX-License-Identifier: MIT
#include "sfs/facade/Version.h"

namespace sfs {

const char* LibraryVersion() { return BD_VERSION; }

}  // namespace sfs
