// SPDX-License-Identifier: MIT
// What TSingleFileSystem::Info and ReadInfo report of a container, taken from its page file.
#pragma once

#include "brindel/sfs/SingleFileSystem.h"

namespace brindel::sfs {

class TPageFileManager;

// The figures of the header PFM has loaded and the part files it lies in; FreePages as the
// free-space maps count them.
TSFSContainerInfo ContainerInfo(TPageFileManager& PFM, int64_t FreePages);

}  // namespace brindel::sfs
