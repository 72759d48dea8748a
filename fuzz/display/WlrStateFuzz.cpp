// SPDX-License-Identifier: MIT
// The events a wlroots compositor sends about its outputs (output-management heads and modes,
// wl_output globals and their xdg_output places), as the wlroots display driver adds them up. Any
// sequence may come: ids may be unknown, repeat or name an object already gone. The target feeds a
// sequence built from the bytes into the state builder and checks what the driver makes of the
// state:
//  - a tool output is found exactly when some output is on, and it is one that is on;
//  - the listed modes of every output have a size and appear once each (size and rate), and
//    custom modes stand in only where the output lists no mode of a size;
//  - every listed mode, as a record, is found again by its record (the very mode, turned or not)
//    and by its fields alone (a mode of the same record; of any rate for a record without one);
//  - the modes listed with mirrors are listed modes that every mirror shows in a mode of that size;
//  - a trial of each of those modes on the tool output, where the layout allows it, shows that
//    output on the trial and every other output it names on;
//  - a state shows every output as itself.
//
// Input (little-endian, see support/FuzzBytes.h): a count u8 of asked sizes, each width u16 and
// height u16; an event count u8 and the events, 17 bytes each: opcode u8 (% 19), object id u8
// and second object id u8 (each % 8 + 1, so that they meet), three numbers i32, a name u8 (% 4 of
// "DP-1", "HEADLESS-1", "eDP-1", "") and a flag u8; an event uses the arguments it has, in this
// order (Done the first number as its serial, HeadScale it / 256 as a wl_fixed value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "display/WlrOutputState.h"
#include "support/FuzzBytes.h"

namespace {

using namespace display;
using namespace display::wlr;

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Name(bdtest::TFuzzBytes& in) {
  static const char* const cNames[] = {"DP-1", "HEADLESS-1", "eDP-1", ""};
  return cNames[in.Pick(4)];
}

uint32_t Id(bdtest::TFuzzBytes& in) { return static_cast<uint32_t>(in.Pick(8)) + 1; }

// One event: its opcode and every argument any event takes, read in a fixed order.
void Feed(TWlrStateBuilder& builder, bdtest::TFuzzBytes& in) {
  const uint8_t op = in.U8();
  const uint32_t id = Id(in), other = Id(in);
  const int32_t a = in.I32(), b = in.I32(), c = in.I32();
  const std::string name = Name(in);
  const bool flag = in.Flag();
  switch (op % 19) {
    case 0:
      builder.Head(id);
      break;
    case 1:
      builder.Done(static_cast<uint32_t>(a));
      break;
    case 2:
      builder.HeadName(id, name);
      break;
    case 3:
      builder.HeadMode(id, other);
      break;
    case 4:
      builder.HeadEnabled(id, flag);
      break;
    case 5:
      builder.HeadCurrentMode(id, other);
      break;
    case 6:
      builder.HeadPosition(id, a, b);
      break;
    case 7:
      builder.HeadTransform(id, a);
      break;
    case 8:
      builder.HeadScale(id, a / 256.0);
      break;  // a wl_fixed value
    case 9:
      builder.HeadFinished(id);
      break;
    case 10:
      builder.ModeSize(id, a, b);
      break;
    case 11:
      builder.ModeRefresh(id, a);
      break;
    case 12:
      builder.ModePreferred(id);
      break;
    case 13:
      builder.ModeFinished(id);
      break;
    case 14:
      builder.OutputName(id, name);
      break;
    case 15:
      builder.OutputCurrentMode(id, a, b, c);
      break;
    case 16:
      builder.OutputTransform(id, a);
      break;
    case 17:
      builder.OutputPosition(id, a, b);
      break;
    default:
      builder.OutputGone(id);
      break;
  }
}

void CheckListed(const TWlrState& state, const TWlrHead& head,
                 const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
  const std::vector<TWlrMode> listed = ListedModes(state, head, asked);
  bool ownModes = false;
  for (const TWlrMode& mode : head.Modes) ownModes |= mode.Width > 0 && mode.Height > 0;
  const int32_t transform = ShownOf(state, head).Transform;
  for (size_t i = 0; i < listed.size(); ++i) {
    const TWlrMode& mode = listed[i];
    Check(mode.Width > 0 && mode.Height > 0);
    Check(ownModes == (mode.Id != 0));
    for (size_t j = 0; j < i; ++j) {
      Check(listed[j].Width != mode.Width || listed[j].Height != mode.Height ||
            (ownModes && listed[j].Refresh != mode.Refresh));
    }
    for (const int32_t turn : {transform, transform ^ 1}) {
      DEVMODE record = ModeRecord(mode, static_cast<int>(i), turn);
      Check(FindTargetMode(listed, record, turn) == &mode);
      record.dmDriverMode = 0;
      const TWlrMode* found = FindTargetMode(listed, record, turn);
      Check(found != nullptr);
      const DEVMODE again = ModeRecord(*found, 0, turn);
      Check(again.dmPelsWidth == record.dmPelsWidth && again.dmPelsHeight == record.dmPelsHeight &&
            (record.dmDisplayFrequency == 0 ||
             again.dmDisplayFrequency == record.dmDisplayFrequency));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  std::vector<std::pair<uint32_t, uint32_t>> asked(in.Pick(4));
  for (auto& [width, height] : asked) {
    width = in.U16();
    height = in.U16();
  }
  TWlrStateBuilder builder;
  for (size_t events = in.U8(); events > 0; --events) Feed(builder, in);
  const TWlrState state = builder.State();

  const int tool = ToolHead(state);
  bool anyOn = false;
  for (const TWlrHead& head : state.Heads) {
    anyOn |= ShownOf(state, head).On;
    CheckListed(state, head, asked);
    const std::vector<TWlrMode> listed = ListedModes(state, head, asked);
    for (const TWlrMode& mode : ModesWithMirrors(state, head, asked)) {
      Check(MirrorMode(listed, mode) != nullptr);
      for (const TWlrHead* mirror : MirrorsOf(state, head)) {
        Check(mirror != &head);
        const std::vector<TWlrMode> mirrorModes = ListedModes(state, *mirror, asked);
        const TWlrMode* theirs = MirrorMode(mirrorModes, mode);
        Check(theirs && theirs->Width == mode.Width && theirs->Height == mode.Height);
      }
    }
  }
  Check((tool >= 0) == anyOn);
  if (tool >= 0) {
    const TWlrHead& head = state.Heads[static_cast<size_t>(tool)];
    Check(ShownOf(state, head).On);
    for (const TWlrMode& mode : ModesWithMirrors(state, head, asked)) {
      TWlrShown trial = ShownOf(state, head);
      trial.Mode = mode;
      const std::map<std::string, TWlrShown> layout = TrialLayout(state, head, trial, asked);
      if (layout.empty()) continue;
      Check(layout.at(head.Name) == trial);
      for (const auto& [name, shown] : layout) Check(shown.On);
    }
  }
  Check(SameShown(state, state));
  return 0;
}
