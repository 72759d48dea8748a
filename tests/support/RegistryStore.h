// SPDX-License-Identifier: MIT
// A fixture that points the registry store at a temporary folder (XDG_CONFIG_HOME), as every test
// that touches the store must.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/TempDir.h"

namespace bdtest {

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", FDir.Path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  TTempDir FDir;
};

}  // namespace bdtest
