// SPDX-License-Identifier: MIT
// Temporary files that a fatal signal removes.
//
// Outputs are written to a temporary file beside their target and renamed into place when whole
// (TOutputFile). When SIGINT, SIGTERM or SIGHUP ends the tool meanwhile, a handler unlinks every
// temporary file still held and raises the signal again with its default action, so that the exit
// status names the signal. The handler is installed with the first temporary file; a signal the
// tool was started with ignored (nohup) stays ignored, one with a handler of its own keeps it.
//
// The functions may be called from any thread, and the handler may run on any thread. A file is
// known by its folder's descriptor and its name there, so that a folder deeper than a path can
// reach is served too; names relative to the working folder are kept as given: the tool does not
// change its working folder.
#pragma once

#include <string>

namespace sfstool {

// Creates a new file Pattern inside the open folder DirFd (AT_FDCWD: the working folder), the
// last six characters "XXXXXX" of Pattern replaced in place by a name nobody has taken, as mkstemp
// does: open for reading and writing, closed on exec, mode 0600. From then on a fatal signal
// removes it, so DirFd must stay open until the file is renamed or removed. Returns the
// descriptor, or -1 with errno set.
int CreateTemporaryFile(int DirFd, std::string& Pattern);

// Renames the temporary file Temp of the folder DirFd to Target there; from then on a signal
// leaves it alone. False with errno set when the rename fails (the file is then still held).
bool RenameTemporaryFile(int DirFd, const std::string& Temp, const std::string& Target);

// Removes the temporary file Temp of the folder DirFd.
void RemoveTemporaryFile(int DirFd, const std::string& Temp);

}  // namespace sfstool
