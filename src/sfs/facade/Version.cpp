// SPDX-License-Identifier: MIT
#include "brindel/sfs/Version.h"

namespace brindel::sfs {

const char* LibraryVersion() { return BD_VERSION; }

}  // namespace brindel::sfs
