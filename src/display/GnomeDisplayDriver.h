// SPDX-License-Identifier: MIT
// The GNOME display driver: display modes through GNOME's display configuration service
// (org.gnome.Mutter.DisplayConfig on the session bus), which a GNOME session offers on Wayland
// and on X11 alike. On Wayland it is the only way to change a mode: the X server there (XWayland)
// only pretends to.
//
// The modes are those of the primary monitor that every monitor mirroring it (sharing its logical
// monitor) can show too, in the order the service lists them, at 32 bits per pixel (the
// compositor has no other depth); dmDriverMode is the position + 1 in the monitor's own list.
// Every mode is listed as the user sees it: turned as the primary monitor is now (a portrait
// monitor's modes are taller than wide), so that a change to one keeps the turn. A change applies a
// temporary configuration (never stored by the service) in which only the primary monitor's mode
// (and rotation, when asked) is new, and with it the mirroring monitors' (each on its mode of the
// same size with the closest refresh rate): every other monitor keeps its mode and scale, and keeps
// its place beside the primary (a monitor right of or below it moves by the primary's change of
// size, so that the layout stays joined). The primary monitor keeps its scale when the new mode
// supports it, else it takes the mode's preferred scale. CDS_TEST asks the service to verify the
// configuration without applying it. Every change is read back: one that the service does not show
// is reported as failed.
//
// Going back to the mode found at open restores the exact configuration found then (every
// monitor, position and scale), unless someone else changed the configuration meanwhile. The
// driver tells by comparing the configuration itself with the one its last change left (the
// service's serial does not move on an apply), and it reads the configuration again only after
// the service's MonitorsChanged where it can receive that signal (the thread that opened it runs
// the application's event loop). Then the driver does not overwrite it blindly: it puts only the
// primary monitor back when that still shows the driver's trial mode, leaves everything as it is
// otherwise (DISP_CHANGE_FAILED), reports it from ChangedByAnotherProgram() and says so in
// LastNote() and on stderr. A configuration that moves between the driver's read and its apply
// (a monitor plugged in) is refused by the service as stale and the change is rebuilt once on a
// fresh read.
//
// There are no windows to keep in place: a Wayland client can neither list nor move other
// clients' windows (the compositor keeps them on screen itself).
//
// Threads: calls may come from any thread (the mode-restoring path runs on its own); they are
// serialised by the driver's mutex. The driver uses a private connection to the bus, so it needs
// no application object and no running event loop.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display {

// The address TGnomeDisplayDriver::Open connects to: `busAddress`, else
// $DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in $XDG_RUNTIME_DIR (a path from the root)
// when there is one; empty when there is none.
std::string SessionBusAddress(const std::string& busAddress = "");

class TGnomeDisplayDriver : public TWindowlessDisplayDriver {
 public:
  // Connects to the session bus at SessionBusAddress(busAddress) (no bus is ever started).
  // Returns nullptr when there is no bus, the
  // service is not on it (it is never activated), or its configuration has no monitor with a
  // current mode.
  static std::unique_ptr<TGnomeDisplayDriver> Open(const std::string& busAddress = "");
  ~TGnomeDisplayDriver() override;

  std::string Name() const override { return "gnome"; }
  bool EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) override;
  int32_t ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) override;
  int32_t GetDeviceCaps(int32_t nIndex) override;

  bool ChangedByAnotherProgram() override;
  std::string Locator() const override;
  void AdoptCurrentConfiguration() override;

  // The process of the display configuration service (the compositor); 0 when the bus does not
  // tell.
  pid_t ServiceProcess() const;

  // The last thing the driver found worth telling (a configuration changed by someone else);
  // empty when there was none.
  std::string LastNote() const;

  struct Impl;

 private:
  explicit TGnomeDisplayDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> FImpl;
};

}  // namespace display
