// SPDX-License-Identifier: MIT
#include "brindel/platform/Exception.h"

namespace brindel::platform {

// The destructors are the classes' key functions: their type information lives here, once.
Exception::~Exception() = default;
EAssertionFailed::~EAssertionFailed() = default;

}  // namespace brindel::platform
