// SPDX-License-Identifier: MIT
// The wlroots display driver: display modes through the output-management protocol that sway
// and the other wlroots compositors offer on their Wayland socket (zwlr_output_manager_v1, the
// client code generated from protocols/wlr-output-management-unstable-v1.xml).
//
// The driver changes one output, the tool's: of the outputs that are on, the one nearest the top
// left corner of the layout, found at open, and with it the outputs that mirror it (on at its
// place, showing its size), each on its mode of the new size with the closest refresh rate. Its
// modes are those the output lists (each size and rate once) that every mirror can show too, at 32
// bits per pixel (the compositor has no other depth), listed as the user sees them: turned as the
// output is now, so that a change keeps the turn; dmDriverMode is the position + 1 in that list. An
// output that lists no mode of a size (a headless compositor's, which takes any size) lists the
// mode it shows, the mode found at open and every size asked for with AskForMode(), as custom modes
// at the rate it shows. A change applies a configuration in which only the mode of that output (and
// its transform, when asked) and of its mirrors is new; every other output keeps its mode,
// transform and scale, and its place but that an output right of or below the tool's output moves
// with its change of size, so that the layout stays joined (CompositorConfiguration.h), at scale 1
// where the compositor does not tell the output's scale.
// CDS_TEST asks the compositor to test the configuration without applying it. Every change is read
// back: one that the compositor does not show is reported as failed. The state read back is the
// protocol's, completed by the output's wl_output where the compositor reports an output that shows
// a custom mode as off (see WlrOutputState.h).
//
// The trial's bookkeeping is the other compositor drivers' (TTrialBook): going back to the mode
// found at open restores the configuration found then (every output, each in its place),
// unless someone else changed the configuration meanwhile: the driver reads the state again when
// the compositor announced a new one (a done with a new serial, a wl_output's done) and compares
// it with the one its last change left. Then it puts only its output back when that still shows
// the driver's trial mode, leaves everything as it is otherwise (DISP_CHANGE_FAILED), reports it
// from ChangedByAnotherProgram() and says so in LastNote() and on stderr. A configuration that
// the compositor cancels (its state moved on between the driver's read and its apply) is rebuilt
// once on the new state; one it refuses is reported as failed (DISP_CHANGE_BADMODE for a test).
//
// There are no windows to keep in place: a Wayland client can neither list nor move other
// clients' windows.
//
// Threads: calls may come from any thread (the mode-restoring path runs on its own); they are
// serialised by the driver's mutex. The driver has a connection of its own to the compositor and
// reads its events only inside its calls, so it needs no event loop.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

class TWlrootsDisplayDriver : public TWindowlessDisplayDriver {
 public:
  // Connects to the Wayland socket `socket` (a path from the root). Returns nullptr when nothing
  // answers there, the compositor does not offer the output-management protocol, or no output is
  // on.
  static std::unique_ptr<TWlrootsDisplayDriver> Open(const std::filesystem::path& socket);
  ~TWlrootsDisplayDriver() override;

  std::string Name() const override { return "wlroots"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;

  bool ChangedByAnotherProgram() override;
  std::string Locator() const override;
  void AdoptCurrentConfiguration() override;
  void AskForMode(uint32_t width, uint32_t height) override;

  // The compositor's process (the peer of the connection); 0 when the system does not tell.
  pid_t CompositorProcess() const;
  // The name of the output the driver changes ("HEADLESS-1", "DP-1").
  std::string OutputName() const;
  // The last thing the driver found worth telling (a configuration changed by someone else, a
  // refused change); empty when there was none.
  std::string LastNote() const;

  struct Impl;

 private:
  explicit TWlrootsDisplayDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

}  // namespace display
