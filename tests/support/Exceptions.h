// SPDX-License-Identifier: MIT
// The text of an exception a call throws, for tests that check messages word for word.
#pragma once

#include <string>

#include "brindel/platform/Exception.h"

namespace bdtest {

// The message of the E that `action` throws, or "(nothing thrown)". An exception of another
// type passes through and fails the test.
template <typename E = brindel::platform::Exception, typename F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace bdtest
