// SPDX-License-Identifier: MIT
// An environment variable set, or removed, for the life of an object and put back as it was.
#pragma once

#include <optional>
#include <string>

namespace bdtest {

class TScopedEnv {
 public:
  // Value nullptr removes the variable.
  TScopedEnv(const char* Name, const char* Value);
  TScopedEnv(const char* Name, const std::string& Value) : TScopedEnv(Name, Value.c_str()) {}
  ~TScopedEnv();
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;  // nothing: the variable was not set
};

}  // namespace bdtest
