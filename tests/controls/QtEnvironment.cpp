// SPDX-License-Identifier: MIT
// The tests of this folder run with the application object and the project's fonts in place, as
// the program has them after its start-up.
#include <gtest/gtest.h>

#include "controls/Font.h"
#include "support/QtApplication.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bdtest::EnsureApplication();
    controls::RegisterProjectFonts();
  }
};

const auto* const cEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
