// SPDX-License-Identifier: MIT
// The events KWin sends about its outputs (kde_output_device_v2, its modes, kde_output_order_v1),
// as the KDE Plasma display driver assembles and reads them. The compositor may send any event
// for any object in any order with any value, so the target feeds the state builder a sequence of
// events from the bytes and checks what the driver makes of the result:
//  - every output's current mode is one of its modes, no mode belongs to two outputs;
//  - the configuration in force names every output with its current mode, or is empty exactly
//    when an enabled output has none, and equals itself in any order;
//  - the primary output is the first shown output of the compositor's order, else the first
//    shown output, else there is none;
//  - the listed modes are modes of the primary output, in its order, each shown by every clone;
//  - every mode of the primary output, as a record, is found again by that record, turned or not;
//  - the configuration that puts the primary output on any of its modes sets that mode and turn,
//    puts every clone on its mode of that size with the same turn, and moves the other enabled
//    outputs right of or below it all by the same amount, or else is refused (empty); nothing else
//    in it changes.
//
// Input (little-endian, see support/FuzzBytes.h): event count u16 (% 512), then each event: kind
// u8 (% 15) and its values: an output u8 (% 4), a mode u8 (% 8), a name u8 (% 4 of "DP-1",
// "HDMI-1", "Virtual-0", ""), numbers i32. Kinds: 0 output announced, 1 output removed,
// 2 geometry (output, x, y, transform), 3 scale (output, fixed), 4 enabled (output, i32),
// 5 name (output, name), 6 mode (output, mode), 7 current mode (output, mode), 8 done (output),
// 9 mode size (mode, width, height), 10 mode refresh (mode, mHz), 11 mode preferred (mode),
// 12 mode removed (mode), 13 order entry (name), 14 order done.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

#include "display/KdeOutputState.h"
#include "support/FuzzBytes.h"

namespace {

using namespace display;
using namespace display::kde;

constexpr size_t cMaxEvents = 512;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Name(bdtest::TFuzzBytes& in) {
  static const char* const names[] = {"DP-1", "HDMI-1", "Virtual-0", ""};
  return names[in.Pick(4)];
}
uint64_t Output(bdtest::TFuzzBytes& in) { return in.Pick(4) + 1; }
uint64_t Mode(bdtest::TFuzzBytes& in) { return in.Pick(8) + 100; }

TKdeState Events(bdtest::TFuzzBytes& in) {
  TKdeStateBuilder b;
  const size_t count = in.U16() % cMaxEvents;
  for (size_t i = 0; i < count; ++i) {
    switch (in.Pick(15)) {
      case 0:
        b.AddOutput(Output(in));
        break;
      case 1:
        b.RemoveOutput(Output(in));
        break;
      case 2: {
        const uint64_t o = Output(in);
        const int32_t x = in.I32(), y = in.I32();
        b.Geometry(o, x, y, in.I32());
        break;
      }
      case 3: {
        const uint64_t o = Output(in);
        b.Scale(o, in.I32());
        break;
      }
      case 4: {
        const uint64_t o = Output(in);
        b.Enabled(o, in.I32());
        break;
      }
      case 5: {
        const uint64_t o = Output(in);
        b.Name(o, Name(in));
        break;
      }
      case 6: {
        const uint64_t o = Output(in);
        b.Mode(o, Mode(in));
        break;
      }
      case 7: {
        const uint64_t o = Output(in);
        b.CurrentMode(o, Mode(in));
        break;
      }
      case 8:
        b.Done(Output(in));
        break;
      case 9: {
        const uint64_t m = Mode(in);
        const int32_t width = in.I32();
        b.ModeSize(m, width, in.I32());
        break;
      }
      case 10: {
        const uint64_t m = Mode(in);
        b.ModeRefresh(m, in.I32());
        break;
      }
      case 11:
        b.ModePreferred(Mode(in));
        break;
      case 12:
        b.ModeRemoved(Mode(in));
        break;
      case 13:
        b.OrderOutput(Name(in));
        break;
      default:
        b.OrderDone();
        break;
    }
  }
  return b.State();
}

bool Shown(const TKdeOutput& o) { return o.Enabled && o.Current >= 0; }

void CheckStructure(const TKdeState& state) {
  std::set<uint64_t> outputs, modes;
  for (const TKdeOutput& o : state.Outputs) {
    Check(outputs.insert(o.Key).second);
    Check(o.Current >= -1 && o.Current < static_cast<int>(o.Modes.size()));
    for (const TKdeMode& m : o.Modes) Check(modes.insert(m.Key).second);
  }
}

void CheckConfigInForce(const TKdeState& state, const TKdeConfig& config) {
  const bool anyBlank = std::any_of(state.Outputs.begin(), state.Outputs.end(),
                                    [](const TKdeOutput& o) { return o.Enabled && o.Current < 0; });
  Check(config.empty() == (anyBlank || state.Outputs.empty()));
  if (config.empty()) return;
  Check(config.size() == state.Outputs.size());
  for (size_t i = 0; i < config.size(); ++i) {
    const TKdeOutput& o = state.Outputs[i];
    Check(config[i].Output == o.Key && config[i].Enabled == o.Enabled);
    if (o.Enabled) Check(config[i].Mode == o.Modes[static_cast<size_t>(o.Current)].Key);
  }
  TKdeConfig reversed(config.rbegin(), config.rend());
  Check(SameConfig(config, reversed));
}

void CheckPrimary(const TKdeState& state, int p) {
  const auto shown = [&state](const std::string& name) {
    return std::any_of(state.Outputs.begin(), state.Outputs.end(),
                       [&name](const TKdeOutput& o) { return o.Name == name && Shown(o); });
  };
  const bool anyShown = std::any_of(state.Outputs.begin(), state.Outputs.end(), Shown);
  Check((p >= 0) == anyShown);
  if (p < 0) return;
  Check(Shown(state.Outputs[static_cast<size_t>(p)]));
  const auto first = std::find_if(state.Order.begin(), state.Order.end(), shown);
  if (first != state.Order.end()) Check(state.Outputs[static_cast<size_t>(p)].Name == *first);
}

void CheckChange(const TKdeState& state, int p, int target, int32_t transform,
                 const TKdeConfig& before) {
  const TKdeConfig after = WithPrimaryMode(state, p, target, transform);
  if (after.empty()) return;
  Check(after.size() == before.size());
  const std::vector<int> mirrors = Mirrors(state, p);
  const TKdeMode& mode = state.Outputs[static_cast<size_t>(p)].Modes[static_cast<size_t>(target)];
  std::optional<int64_t> dx, dy;
  const auto sameShift = [](std::optional<int64_t>& shift, int64_t moved) {
    if (moved == 0) return;
    Check(!shift || *shift == moved);
    shift = moved;
  };
  for (size_t i = 0; i < after.size(); ++i) {
    const TKdeOutputConfig &a = after[i], &b = before[i];
    Check(a.Output == b.Output && a.Name == b.Name && a.Enabled == b.Enabled && a.Scale == b.Scale);
    const bool mirror = std::find(mirrors.begin(), mirrors.end(), i) != mirrors.end();
    if (static_cast<int>(i) == p || mirror) {
      const TKdeMode* expected = mirror ? MirrorMode(state.Outputs[i], mode) : &mode;
      Check(expected != nullptr && a.Mode == expected->Key && a.Transform == transform);
      Check(a.X == b.X && a.Y == b.Y);
      continue;
    }
    Check(a.Mode == b.Mode && a.Transform == b.Transform);
    sameShift(dx, int64_t{a.X} - b.X);
    sameShift(dy, int64_t{a.Y} - b.Y);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  const TKdeState state = Events(in);
  CheckStructure(state);
  const TKdeConfig inForce = ConfigOf(state);
  CheckConfigInForce(state, inForce);
  const int p = PrimaryOutput(state);
  CheckPrimary(state, p);
  // What the driver reads when it opens; it does not open without all of it.
  if (p < 0 || inForce.empty()) return 0;

  const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
  const std::vector<int> listed = ListedModes(state, p);
  Check(std::is_sorted(listed.begin(), listed.end()) &&
        std::adjacent_find(listed.begin(), listed.end()) == listed.end());
  for (const int i : listed) {
    Check(i >= 0 && i < static_cast<int>(output.Modes.size()));
    for (const int m : Mirrors(state, p))
      Check(
          MirrorMode(state.Outputs[static_cast<size_t>(m)], output.Modes[static_cast<size_t>(i)]));
  }
  for (size_t i = 0; i < output.Modes.size(); ++i) {
    const int target = static_cast<int>(i);
    for (const int32_t transform : {output.Transform, output.Transform ^ 1, 0}) {
      Check(FindTargetMode(output, ModeRecord(output.Modes[i], target, transform), transform) ==
            target);
      CheckChange(state, p, target, transform, inForce);
    }
  }
  return 0;
}
