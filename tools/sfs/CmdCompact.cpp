// SPDX-License-Identifier: MIT
// sfs compact: the container rewritten without its free pages, swapped in atomically.
#include <string>

#include "Command.h"
#include "ContainerCommand.h"
#include "ContainerIO.h"
#include "Tool.h"
#include "brindel/sfs/Compaction.h"

namespace {

using namespace sfstool;

int RunCompact() {
  const std::string& path = ContainerOptions().Container;
  brindel::sfs::TSFSCompaction done;
  OpenAsCommand(false, [&](const brindel::sfs::TSFSOpenOptions& Options) {
    try {
      done = brindel::sfs::CompactContainer(path, Options);
    } catch (const brindel::sfs::ESFSCompactionFailed& e) {
      throw TToolError("cannot compact " + path + ": " + FailureText(e));
    }
  });
  for (const std::string& warning : done.Warnings) PrintWarning(FailureText(warning));
  WriteOutput("-", path + ": " + std::to_string(done.BytesBefore) + " bytes before, " +
                       std::to_string(done.BytesAfter) + " after, " +
                       std::to_string(done.BytesBefore - done.BytesAfter) + " given back\n");
  return 0;
}

sfstool::TRegisterCommand gCompact({
    .Name = "compact",
    .Description = "Rewrites the container without its free pages and swaps it in atomically",
    .Usage = "sfs compact CONTAINER [--pass ARG] [--wait SECONDS]",
    .Setup =
        [](CLI::App& cmd) {
          AddContainerArgument(cmd);
          AddPassOption(cmd);
        },
    .Run = RunCompact,
});

}  // namespace
