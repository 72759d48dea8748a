// SPDX-License-Identifier: MIT
// The guardian: a small process that undoes a trial when the tool dies in a way no handler inside
// it can answer (SIGKILL, a signal whose handler cannot run, a hang that someone kills). Neither
// GNOME's temporary configurations, KWin's output configurations nor an X server's modes go back
// by themselves.
//
// Start(), called at the very start of main (before any thread, before Qt), forks the guardian,
// which is left with one end of a socket pair; the tool keeps the other, closed on exec. The tool
// tells it, a line at a time:
//   "arm <locator>"  a trial is about to start on that display (TDisplayDriver::Locator): the
//                    guardian opens its own driver there and reads the mode on the screen, the
//                    one to go back to; it answers "ready", or "refused" when it cannot;
//   "shown"          the trial mode is on the screen: the guardian takes the configuration now as
//                    the trial's, so that it can tell another program's change afterwards;
//   "keep"           the screen is as the tool wants it: the guardian forgets the trial.
// When the tool's end closes while a trial is armed (no "keep" came), the guardian changes back to
// the mode it read, leaving another program's change alone as the tool would (see
// TDisplayDriver::ChangedByAnotherProgram), and ends; without a trial it just ends.
//
// The guardian runs in a session of its own, so that a terminal's Ctrl-C or hang-up, meant for
// the tool, does not end it first; its standard input is /dev/null, while standard output and
// error stay the tool's (whoever reads them to their end waits for the guardian too). It is not
// the tool's child (no zombie, no SIGCHLD for the tool's own children).
//
// TModeRestore (ModeRestore.h) drives the guardian; only Start() is for main. Without Start()
// everything works as before, without the guardian. Thread-safe.
#pragma once

#include <string>

namespace display {

class TModeGuardian {
 public:
  // Forks the guardian for this process; false when none could be made (the tool then runs
  // without one). Calling it again is harmless.
  static bool Start();
  // Whether a guardian watches this process.
  static bool Running();

  // Arms the guardian for a trial on the display `locator` names and waits (five seconds at
  // most) until it has read the mode on the screen; false when no guardian runs or it cannot
  // reach that display.
  static bool Arm(const std::string& locator);
  // The trial mode is on the screen.
  static void Shown();
  // The trial is over; nothing is to be undone.
  static void Keep();
};

}  // namespace display
