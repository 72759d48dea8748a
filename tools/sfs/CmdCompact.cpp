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

// Compact takes only the container path, the container password and the lock wait.
void SetupCompact(CLI::App& Cmd, TContainerOptions& Args) {
  AddContainerArgument(Cmd, Args);
  AddPassOption(Cmd, Args);
  AddWaitOption(Cmd, Args);
}

int RunCompact(const TContainerOptions& Args) {
  const std::string& path = Args.Container;
  brindel::sfs::TSFSCompaction done;
  // OpenAsCommand supplies the open options and the compaction runs inside the callback. A
  // compaction failure is rethrown as a tool error that names the path.
  OpenAsCommand(Args, false, [&](const brindel::sfs::TSFSOpenOptions& Options) {
    try {
      done = brindel::sfs::CompactContainer(path, Options);
    } catch (const brindel::sfs::ESFSCompactionFailed& e) {
      throw TToolError("cannot compact " + path + ": " + FailureText(e));
    }
  });
  // The library's warnings are printed before the summary line.
  for (const std::string& warning : done.Warnings) PrintWarning(FailureText(warning));
  // The bytes given back are the size before minus the size after. For example, 1048576 before and
  // 786432 after reports 262144 given back.
  WriteOutput("-", path + ": " + std::to_string(done.BytesBefore) + " bytes before, " +
                       std::to_string(done.BytesAfter) + " after, " +
                       std::to_string(done.BytesBefore - done.BytesAfter) + " given back\n");
  return 0;
}

}  // namespace

void sfstool::AddCompactCommands(TCommandTable& Table) {
  Table.Add<TContainerOptions>({
      .Name = "compact",
      .Description = "Rewrites the container without its free pages and swaps it in atomically",
      .Setup = SetupCompact,
      .Run = RunCompact,
  });
}
