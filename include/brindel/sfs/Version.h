// SPDX-License-Identifier: MIT
// The version of the container library a program runs with.
//
// The value is the project's one version (CMakeLists.txt), compiled into the library; a program
// linked against the shared library sees the version of the copy it loaded, not the one of the
// headers it was built with.
#pragma once

#include "brindel/Export.h"

namespace brindel::sfs {

// "MAJOR.MINOR.PATCH", for example "1.0.0". The text is static.
BRINDEL_EXPORT const char* LibraryVersion();

}  // namespace brindel::sfs
