// SPDX-License-Identifier: MIT
// The KDE Plasma display driver: display modes through KWin's output-management Wayland protocol
// (kde_output_device_v2 describes each output, kde_output_management_v2 applies a configuration,
// kde_output_order_v1 names the primary output), on a Wayland connection of the driver's own to
// the compositor's socket. On Plasma's Wayland session it is the only way to change a mode: the X
// server there (XWayland) only pretends to.
//
// The modes are those of the primary output (the first of the compositor's order) that every
// output mirroring it (enabled at the same place: a clone) can show too, in the order the
// compositor announces them, at 32 bits per pixel; dmDriverMode is the position + 1 in the
// output's own list. Every mode is listed as the user sees it: turned as the primary output is now
// (a portrait output's modes are taller than wide), so that a change to one keeps the turn. A
// change applies a configuration in which only the primary output's mode (and rotation, when
// asked) is new, and with it the mirroring outputs' (each on its mode of the same size with the
// closest refresh rate); every other output keeps its mode and scale, and keeps its place beside
// the primary (an output right of or below it moves by the primary's change of size, so that the
// layout stays joined). The protocol has no check-only apply: CDS_TEST checks that the mode
// exists and the configuration can be built, and applies nothing. Every change is read back: one
// that the compositor refuses (its `failed` event) or does not show is reported as failed.
//
// The protocol has no temporary configuration: on a full Plasma desktop the screen-configuration
// service may store the trial's as the last one applied, which the way back (and the guardian,
// ModeGuardian.h) overwrites again with the one found at open.
//
// Going back to the mode found at open restores the exact configuration found then (every
// output, its mode, place, turn and scale), unless someone else changed the configuration
// meanwhile. The driver tells by comparing the configuration itself with the one its last change
// left. Then it does not overwrite it blindly: it puts only the primary output back when that
// still shows the driver's trial mode, leaves everything as it is otherwise (DISP_CHANGE_FAILED),
// reports it from ChangedByAnotherProgram() and says so in LastNote() and on stderr.
//
// There are no windows to keep in place: a Wayland client can neither list nor move other
// clients' windows.
//
// Threads: calls may come from any thread (the mode-restoring path runs on its own); they are
// serialised by the driver's mutex. The driver needs no application object and no event loop:
// every question reads the compositor's answer on the driver's own connection.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"
#include "display/KdeOutputState.h"

namespace display {

class TKdeDisplayDriver : public TWindowlessDisplayDriver {
 public:
  // Connects to the Wayland compositor at `socket` (a path from the root; empty:
  // WaylandSocketPath()). Returns nullptr when nothing answers there, the compositor does not
  // offer KWin's output management, or no output is enabled with a current mode.
  static std::unique_ptr<TKdeDisplayDriver> Open(const std::filesystem::path& socket = {});
  ~TKdeDisplayDriver() override;

  std::string Name() const override { return "kde"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;

  bool ChangedByAnotherProgram() override;
  std::string Locator() const override;
  void AdoptCurrentConfiguration() override;

  // The process that accepted the driver's connection (the compositor, or the launcher that
  // made its socket); 0 when the system does not tell.
  pid_t CompositorProcess() const;

  // The outputs as the compositor describes them now; false when it does not answer.
  bool ReadOutputs(kde::TKdeState& state) const;

  // The last thing the driver found worth telling (a configuration changed by someone else, a
  // refused change); empty when there was none.
  std::string LastNote() const;

  struct Impl;

 private:
  explicit TKdeDisplayDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

}  // namespace display
