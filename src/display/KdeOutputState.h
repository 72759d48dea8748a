// SPDX-License-Identifier: MIT
// What the KDE Plasma display driver makes of the outputs that KWin describes through its
// output-management Wayland protocol (kde_output_device_v2, kde_output_order_v1): the state
// assembled from the compositor's events, the output that shows the tool's screen, its modes as
// records, the configuration in force and the configuration that puts that output on another
// mode. Plain values and functions, without a Wayland connection, so that any sequence of events
// the compositor may send can be tried on them.
//
// The events come from outside the process: any of them may come for any object, in any order,
// with any value its type has; names may repeat or be empty, modes may lack a size. Every
// function answers for any state; pointers it returns point into the state it was given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "display/DisplayDriver.h"

namespace display::kde {

// The pixel depth of every mode: the compositor has no other.
inline constexpr uint32_t cBitsPerPixel = 32;
// wl_fixed_t's value of 1.0 (24.8 fixed point), the scale of an output that announces none.
inline constexpr int32_t cFixedOne = 256;

// One mode of an output, as its kde_output_device_mode_v2 object announced it.
struct TKdeMode {
  uint64_t Key = 0;  // the mode object on the driver's connection
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t RefreshMilliHz = 0;  // 0 where the mode has no fixed rate
  bool Preferred = false;
};

// One output device as of its last `done` event.
struct TKdeOutput {
  uint64_t Key = 0;  // the output device object on the driver's connection
  std::string Name;
  bool Enabled = false;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Transform = 0;  // wl_output's transform: 0-3 turns, 4-7 flipped turns
  int32_t Scale = cFixedOne;
  std::vector<TKdeMode> Modes;  // in the order the compositor announced them
  int Current = -1;             // position of the current mode in Modes, -1 for none
};

struct TKdeState {
  std::vector<TKdeOutput> Outputs;  // in the order the compositor announced them
  std::vector<std::string> Order;   // output names, most important (the primary) first
};

// Collects the compositor's events into a TKdeState. An output's events take effect together at
// its `done`, as the protocol promises; mode and output objects are named by their keys.
class TKdeStateBuilder {
 public:
  void AddOutput(uint64_t output);
  void RemoveOutput(uint64_t output);
  void Geometry(uint64_t output, int32_t x, int32_t y, int32_t transform);
  void Scale(uint64_t output, int32_t fixedScale);
  void Enabled(uint64_t output, int32_t enabled);
  void Name(uint64_t output, const std::string& name);
  void Mode(uint64_t output, uint64_t mode);
  void CurrentMode(uint64_t output, uint64_t mode);
  void Done(uint64_t output);
  void ModeSize(uint64_t mode, int32_t width, int32_t height);
  void ModeRefresh(uint64_t mode, int32_t milliHz);
  void ModePreferred(uint64_t mode);
  void ModeRemoved(uint64_t mode);
  void OrderOutput(const std::string& name);
  void OrderDone();

  // The outputs that had a `done`, as of their last one.
  const TKdeState& State() const { return FState; }

 private:
  struct TPending {
    TKdeOutput Output;     // as the events since the last `done` leave it
    TKdeOutput Committed;  // as of the last `done`
    std::vector<uint64_t> ModeKeys;
    uint64_t CurrentKey = 0;
    bool Seen = false;  // had a `done`
  };
  std::map<uint64_t, TPending> FPending;
  std::vector<uint64_t> FAnnounced;  // the outputs in the order they came
  std::map<uint64_t, TKdeMode> FModes;
  std::map<uint64_t, uint64_t> FModeOwner;  // mode -> output
  std::vector<std::string> FOrder;
  TKdeState FState;

  void Publish();
};

// Position of the output that shows the tool's screen: the first output of the compositor's
// order that is enabled with a current mode, else the first such output; -1 when there is none.
int PrimaryOutput(const TKdeState& state);
// Positions of the other enabled outputs with a current mode at the primary output's place: the
// compositor shows one picture on them (clones).
std::vector<int> Mirrors(const TKdeState& state, int primary);

// The mode of `output` with `mode`'s size whose refresh rate is closest to `mode`'s (the first of
// equals); nullptr when it has none of that size.
const TKdeMode* MirrorMode(const TKdeOutput& output, const TKdeMode& mode);
// Positions of the primary output's modes that every output mirroring it can show too, in the
// compositor's order.
std::vector<int> ListedModes(const TKdeState& state, int primary);

// The record of `mode`, at position `index` of its output, seen turned by `transform`.
DEVMODE ModeRecord(const TKdeMode& mode, int index, int32_t transform);

// The mode of `output` that `devMode` names, seen with `transform`: by position when the record
// came from the driver and the mode there still fits it, else by size and refresh rate; -1 when
// none fits.
int FindTargetMode(const TKdeOutput& output, const DEVMODE& devMode, int32_t transform);

// What a configuration sets for one output.
struct TKdeOutputConfig {
  std::string Name;
  uint64_t Output = 0;  // the output device's key
  bool Enabled = false;
  uint64_t Mode = 0;  // the mode's key (enabled outputs only)
  int32_t Width = 0, Height = 0, RefreshMilliHz = 0;
  int32_t X = 0, Y = 0, Transform = 0, Scale = cFixedOne;
  friend bool operator==(const TKdeOutputConfig&, const TKdeOutputConfig&) = default;
};
using TKdeConfig = std::vector<TKdeOutputConfig>;

// The configuration in force: every output; empty when an enabled output has no current mode.
TKdeConfig ConfigOf(const TKdeState& state);
// Whether two configurations set the same outputs alike (by name, whatever the order; the keys,
// which name objects of one connection only, are not compared).
bool SameConfig(const TKdeConfig& a, const TKdeConfig& b);

// The configuration in force with the primary output on its mode `target` turned by `transform`:
// the outputs mirroring it on their MirrorMode of it with the same turn, the outputs right of or
// below it moved by its change of size, so that the layout stays joined. Empty when the state
// lacks something, a mirroring output cannot show the target's size or an output would move out
// of the coordinates' range.
TKdeConfig WithPrimaryMode(const TKdeState& state, int primary, int target, int32_t transform);

}  // namespace display::kde
