// SPDX-License-Identifier: MIT
// What the wlroots display driver makes of the events a wlroots compositor sends about its
// outputs: the output-management protocol's heads and modes, and the wl_output globals of the
// outputs that are on. TWlrStateBuilder takes the events one at a time, keyed by the protocol
// object ids they name; State() is the picture they add up to. The functions below it are plain
// functions of a TWlrState, without the connection, so that any sequence of events a compositor
// may send can be tried on them.
//
// Why wl_output too: a compositor may report a head whose mode is not in its list (a custom mode,
// as every output of a headless compositor has) as off, with no current mode, while it shows it.
// The head's wl_output, matched by name, tells what is on the screen then, and its xdg_output
// where it is in the layout (wl_output's own place is no layout's). Its scale is left unknown:
// wl_output rounds a fractional one.
//
// Everything here comes from outside the process: ids may repeat, be unknown or name an object
// of the wrong kind, names may repeat or be missing, and every number may take any value its type
// has. Each call answers for any input.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display::wlr {

// The pixel depth of every mode: the compositor has no other.
inline constexpr uint32_t cBitsPerPixel = 32;
// The refresh rate of a custom mode when the output does not tell its own, in millihertz.
inline constexpr int32_t cDefaultRefresh = 60000;

struct TWlrMode {
  uint32_t Id = 0;  // the mode object; 0 for a custom mode
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Refresh = 0;  // millihertz, 0 when unknown
  bool Preferred = false;
  friend bool operator==(const TWlrMode&, const TWlrMode&) = default;
};

// How a head is shown: on or off, and when on, its mode, place, transform and scale.
struct TWlrShown {
  bool On = false;
  TWlrMode Mode;
  bool Placed = true;  // X and Y are known
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Transform = 0;  // a wl_output transform (0..7)
  double Scale = 1.0;     // 0 when unknown
  friend bool operator==(const TWlrShown&, const TWlrShown&) = default;
};

struct TWlrHead {
  uint32_t Id = 0;
  std::string Name;
  std::vector<TWlrMode> Modes;  // in the order the compositor announced them
  bool Enabled = false;
  uint32_t CurrentMode = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Transform = 0;
  double Scale = 1.0;
};

// A wl_output that said its name, with its current mode and transform as it reported them and
// its place in the layout as its xdg_output reported it.
struct TWlrOutput {
  std::string Name;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Refresh = 0;
  bool Placed = false;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Transform = 0;
};

struct TWlrState {
  uint32_t Serial = 0;  // of the last done; a configuration is made against it
  std::vector<TWlrHead> Heads;
  std::vector<TWlrOutput> Outputs;
};

class TWlrStateBuilder {
 public:
  // The output manager's events.
  void Head(uint32_t head);
  void Done(uint32_t serial) { FSerial = serial; }
  // A head's events.
  void HeadName(uint32_t head, const std::string& name);
  void HeadMode(uint32_t head, uint32_t mode);
  void HeadEnabled(uint32_t head, bool enabled);
  void HeadCurrentMode(uint32_t head, uint32_t mode);
  void HeadPosition(uint32_t head, int32_t x, int32_t y);
  void HeadTransform(uint32_t head, int32_t transform);
  void HeadScale(uint32_t head, double scale);
  void HeadFinished(uint32_t head);
  // A mode's events.
  void ModeSize(uint32_t mode, int32_t width, int32_t height);
  void ModeRefresh(uint32_t mode, int32_t refresh);
  void ModePreferred(uint32_t mode);
  void ModeFinished(uint32_t mode);
  // A wl_output's events (its mode only when marked current), and its xdg_output's place.
  void OutputName(uint32_t output, const std::string& name);
  void OutputCurrentMode(uint32_t output, int32_t width, int32_t height, int32_t refresh);
  void OutputTransform(uint32_t output, int32_t transform);
  void OutputPosition(uint32_t output, int32_t x, int32_t y);
  void OutputGone(uint32_t output);

  TWlrState State() const;

 private:
  struct THeadEntry {
    TWlrHead Head;
    std::vector<uint32_t> Modes;
  };
  std::vector<THeadEntry> FHeads;  // announcement order
  std::map<uint32_t, TWlrMode> FModes;
  std::map<uint32_t, TWlrOutput> FOutputs;
  uint32_t FSerial = 0;

  THeadEntry* FindHead(uint32_t head);
};

// How `head` is shown: as the head reports it when it is on with a current mode of a size, else
// as its wl_output reports it, else off.
TWlrShown ShownOf(const TWlrState& state, const TWlrHead& head);

// Position of the head the driver changes: of the heads that are on, the one nearest the top left
// corner of the layout (the first of equals; one whose place is unknown counts as at the corner);
// -1 when none is on.
int ToolHead(const TWlrState& state);

// The modes listed for `head`: its modes of a size, each (size and rate) once, in its order; when
// it lists none, custom modes: the one it shows and one of each size in `asked` (at the refresh
// rate it shows, else cDefaultRefresh), each size once.
std::vector<TWlrMode> ListedModes(const TWlrState& state, const TWlrHead& head,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& asked);

// The heads that mirror `head`: the other heads that are on at its place (both places known),
// showing a mode of its size.
std::vector<const TWlrHead*> MirrorsOf(const TWlrState& state, const TWlrHead& head);
// The mode of `listed` of `mode`'s size whose refresh rate is closest to `mode`'s (the first of
// equals); nullptr when none has that size.
const TWlrMode* MirrorMode(const std::vector<TWlrMode>& listed, const TWlrMode& mode);
// The ListedModes of `head` that every head mirroring it can show too (in a mode of that size).
std::vector<TWlrMode> ModesWithMirrors(const TWlrState& state, const TWlrHead& head,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& asked);

// How every output is shown for a trial of `trial` on `head`, by name: `head` on `trial`, each head
// mirroring it on its mode of the trial's size (among its ListedModes with `asked`; the closest
// refresh rate), and every other head that is on and placed as now, but moved with `head`'s
// change of size where it lies right of or below it, so that the layout stays joined (sizes in the
// layout are modes turned and divided by the scale, 1 where it is unknown). Empty when a mirror
// has no mode of that size or an output would leave the layout's coordinates.
std::map<std::string, TWlrShown> TrialLayout(
    const TWlrState& state, const TWlrHead& head, const TWlrShown& trial,
    const std::vector<std::pair<uint32_t, uint32_t>>& asked);

// The record of `mode`, at position `index` of the list, seen turned by `transform`.
DEVMODE ModeRecord(const TWlrMode& mode, int index, int32_t transform);

// The mode of `listed` that `devMode` names, seen with `transform`: by position when the record
// came from the driver and the mode there still fits it, else by size and refresh rate (any rate
// when the record has none); nullptr when none fits.
const TWlrMode* FindTargetMode(const std::vector<TWlrMode>& listed, const DEVMODE& devMode,
                               int32_t transform);

// Whether two states show every head (by name) the same way.
bool SameShown(const TWlrState& a, const TWlrState& b);

}  // namespace display::wlr
