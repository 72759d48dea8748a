// SPDX-License-Identifier: MIT
#include "support/Environment.h"

#include <stdlib.h>

namespace bdtest {

// Name is kept as a pointer, so it must outlive the object; the old value is copied because setenv
// may change the string that getenv returned.
TScopedEnv::TScopedEnv(const char* Name, const char* Value) : FName(Name) {
  if (const char* old = ::getenv(Name)) FOld = old;
  if (Value != nullptr)
    ::setenv(Name, Value, 1);
  else
    ::unsetenv(Name);
}

TScopedEnv::~TScopedEnv() {
  if (FOld)
    ::setenv(FName, FOld->c_str(), 1);
  else
    ::unsetenv(FName);
}

}  // namespace bdtest
