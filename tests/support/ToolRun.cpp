// SPDX-License-Identifier: MIT
#include "support/ToolRun.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/Files.h"

namespace bdtest {

std::filesystem::path SfsToolPath() {
  return std::filesystem::path(BD_TEST_BINARY_DIR) / "tools/sfs/sfs";
}

TToolRun RunSfs(const std::string& Args, const std::filesystem::path& Dir, std::string_view Input,
                const std::string& Environment) {
  const auto in = Dir / "stdin", out = Dir / "stdout", err = Dir / "stderr";
  WriteFile(in, Input);
  const std::string command = "cd '" + Dir.string() + "' && " + Environment + " '" +
                              SfsToolPath().string() + "' " + Args + " <'" + in.string() + "' >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace bdtest
