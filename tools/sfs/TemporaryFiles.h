// SPDX-License-Identifier: MIT
// Temporary files that a fatal signal removes.
//
// Outputs are written to a temporary file beside their target and renamed into place when whole
// (TOutputFile). When SIGINT, SIGTERM or SIGHUP ends the tool meanwhile, a handler unlinks every
// temporary file still held and raises the signal again with its default action, so that the exit
// status names the signal. The handler is installed with the first temporary file; a signal the
// tool was started with ignored (nohup) stays ignored, one with a handler of its own keeps it.
//
// The functions may be called from any thread, and the handler may run on any thread. Names are
// kept as given, relative ones too: the tool does not change its working folder.
#pragma once

#include <string>

namespace sfstool {

// Creates a new file from Pattern, whose last six characters "XXXXXX" are replaced in place as
// mkstemp does, open for reading and writing and closed on exec; from then on a fatal signal
// removes it. Returns the descriptor, or -1 with errno set.
int CreateTemporaryFile(std::string& Pattern);

// Renames the temporary file Temp to Target; from then on a signal leaves it alone. False with
// errno set when the rename fails (the file is then still held).
bool RenameTemporaryFile(const std::string& Temp, const std::string& Target);

// Removes the temporary file Temp.
void RemoveTemporaryFile(const std::string& Temp);

}  // namespace sfstool
