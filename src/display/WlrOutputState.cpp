// SPDX-License-Identifier: MIT
#include "display/WlrOutputState.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "display/CompositorConfiguration.h"

namespace display::wlr {

namespace {

// An odd transform swaps width and height in the layout and in the records.
bool IsQuarterTurn(int32_t transform) { return (transform & 1) != 0; }

bool HasSize(const TWlrMode& mode) { return mode.Width > 0 && mode.Height > 0; }

// A refresh rate in whole hertz, rounded, as the records carry it.
uint32_t Hertz(int32_t refresh) {
  // `refresh` is in thousandths of a hertz and is rounded to the nearest hertz. For example, 59940
  // gives (59940 + 500) / 1000 = 60 and 59499 gives 59. Zero or negative gives 0.
  return refresh > 0 ? static_cast<uint32_t>((static_cast<int64_t>(refresh) + 500) / 1000) : 0;
}

const TWlrOutput* OutputNamed(const TWlrState& state, const std::string& name) {
  // A nameless head never borrows an output's mode.
  if (name.empty()) return nullptr;
  for (const TWlrOutput& output : state.Outputs) {
    if (output.Name == name) return &output;
  }
  return nullptr;
}

bool Listed(const std::vector<TWlrMode>& list, const TWlrMode& mode, bool byRate) {
  return std::any_of(list.begin(), list.end(), [&](const TWlrMode& m) {
    // With byRate false, only the size counts, so 1920x1080 at any rate is already "listed".
    return m.Width == mode.Width && m.Height == mode.Height &&
           (!byRate || m.Refresh == mode.Refresh);
  });
}

// The size `shown` takes in the layout: its mode turned, in logical pixels (at scale 1 where the
// scale is unknown).
void LayoutSize(const TWlrShown& shown, int64_t& width, int64_t& height) {
  const double scale = shown.Scale > 0 ? shown.Scale : 1.0;
  const bool quarterTurn = IsQuarterTurn(shown.Transform);
  // For example, a 1920x1080 mode with transform 1 at scale 1.5 takes 720 x 1280 logical pixels.
  width = std::llround((quarterTurn ? shown.Mode.Height : shown.Mode.Width) / scale);
  height = std::llround((quarterTurn ? shown.Mode.Width : shown.Mode.Height) / scale);
}

}  // namespace

TWlrStateBuilder::THeadEntry* TWlrStateBuilder::FindHead(uint32_t head) {
  for (THeadEntry& entry : FHeads) {
    if (entry.Head.Id == head) return &entry;
  }
  return nullptr;
}

void TWlrStateBuilder::Head(uint32_t head) {
  // A head announced twice keeps its first entry and everything already set on it.
  if (FindHead(head)) return;
  THeadEntry entry;
  entry.Head.Id = head;
  FHeads.push_back(entry);
}

void TWlrStateBuilder::HeadName(uint32_t head, const std::string& name) {
  if (THeadEntry* entry = FindHead(head)) entry->Head.Name = name;
}

void TWlrStateBuilder::HeadMode(uint32_t head, uint32_t mode) {
  THeadEntry* entry = FindHead(head);
  // A mode of an unknown head, or one already listed for that head, is ignored. For a new mode,
  // FModes[mode] creates the record that ModeSize, ModeRefresh and ModePreferred update later;
  // they ignore ids without one.
  if (!entry || std::find(entry->Modes.begin(), entry->Modes.end(), mode) != entry->Modes.end())
    return;
  entry->Modes.push_back(mode);
  FModes[mode].Id = mode;
}

void TWlrStateBuilder::HeadEnabled(uint32_t head, bool enabled) {
  if (THeadEntry* entry = FindHead(head)) {
    entry->Head.Enabled = enabled;
    // A disabled head has no current mode, so ShownOf falls back to the output of the same name.
    if (!enabled) entry->Head.CurrentMode = 0;
  }
}

void TWlrStateBuilder::HeadCurrentMode(uint32_t head, uint32_t mode) {
  if (THeadEntry* entry = FindHead(head)) entry->Head.CurrentMode = mode;
}

void TWlrStateBuilder::HeadPosition(uint32_t head, int32_t x, int32_t y) {
  if (THeadEntry* entry = FindHead(head)) {
    entry->Head.X = x;
    entry->Head.Y = y;
  }
}

void TWlrStateBuilder::HeadTransform(uint32_t head, int32_t transform) {
  if (THeadEntry* entry = FindHead(head)) entry->Head.Transform = transform;
}

void TWlrStateBuilder::HeadScale(uint32_t head, double scale) {
  if (THeadEntry* entry = FindHead(head)) entry->Head.Scale = scale;
}

void TWlrStateBuilder::HeadFinished(uint32_t head) {
  // The head's mode records stay in FModes until each mode is finished itself.
  std::erase_if(FHeads, [head](const THeadEntry& entry) { return entry.Head.Id == head; });
}

void TWlrStateBuilder::ModeSize(uint32_t mode, int32_t width, int32_t height) {
  if (auto it = FModes.find(mode); it != FModes.end()) {
    it->second.Width = width;
    it->second.Height = height;
  }
}

void TWlrStateBuilder::ModeRefresh(uint32_t mode, int32_t refresh) {
  if (auto it = FModes.find(mode); it != FModes.end()) it->second.Refresh = refresh;
}

void TWlrStateBuilder::ModePreferred(uint32_t mode) {
  if (auto it = FModes.find(mode); it != FModes.end()) it->second.Preferred = true;
}

void TWlrStateBuilder::ModeFinished(uint32_t mode) {
  // A finished mode leaves every head's list. Any head showing it loses its current mode.
  FModes.erase(mode);
  for (THeadEntry& entry : FHeads) {
    std::erase(entry.Modes, mode);
    if (entry.Head.CurrentMode == mode) entry.Head.CurrentMode = 0;
  }
}

void TWlrStateBuilder::OutputName(uint32_t output, const std::string& name) {
  // The Output* calls create the output record on first use. State() leaves out outputs that have
  // no name yet.
  FOutputs[output].Name = name;
}

void TWlrStateBuilder::OutputCurrentMode(uint32_t output, int32_t width, int32_t height,
                                         int32_t refresh) {
  TWlrOutput& o = FOutputs[output];
  o.Width = width;
  o.Height = height;
  o.Refresh = refresh;
}

void TWlrStateBuilder::OutputTransform(uint32_t output, int32_t transform) {
  FOutputs[output].Transform = transform;
}

void TWlrStateBuilder::OutputPosition(uint32_t output, int32_t x, int32_t y) {
  TWlrOutput& o = FOutputs[output];
  // Only an output with a known position counts as placed, which MirrorsOf and TrialLayout
  // require.
  o.Placed = true;
  o.X = x;
  o.Y = y;
}

void TWlrStateBuilder::OutputGone(uint32_t output) { FOutputs.erase(output); }

// Builds a snapshot of the current state. Heads come in announcement order with their modes in the
// order listed; mode ids whose records are gone are skipped.
TWlrState TWlrStateBuilder::State() const {
  TWlrState state;
  state.Serial = FSerial;
  for (const THeadEntry& entry : FHeads) {
    TWlrHead head = entry.Head;
    for (const uint32_t id : entry.Modes) {
      if (auto it = FModes.find(id); it != FModes.end()) head.Modes.push_back(it->second);
    }
    state.Heads.push_back(head);
  }
  for (const auto& [id, output] : FOutputs) {
    if (!output.Name.empty()) state.Outputs.push_back(output);
  }
  return state;
}

TWlrShown ShownOf(const TWlrState& state, const TWlrHead& head) {
  TWlrShown shown;
  // The head's own current mode wins when the head is enabled and that mode has a size.
  if (head.Enabled && head.CurrentMode != 0) {
    for (const TWlrMode& mode : head.Modes) {
      if (mode.Id != head.CurrentMode || !HasSize(mode)) continue;
      shown.On = true;
      shown.Mode = mode;
      shown.X = head.X;
      shown.Y = head.Y;
      shown.Transform = head.Transform;
      shown.Scale = head.Scale;
      return shown;
    }
  }
  // Otherwise the output of the same name supplies size, rate, position and turn. It counts only
  // with a positive size.
  const TWlrOutput* output = OutputNamed(state, head.Name);
  if (!output || output->Width <= 0 || output->Height <= 0) return shown;
  shown.On = true;
  shown.Mode.Width = output->Width;
  shown.Mode.Height = output->Height;
  shown.Mode.Refresh = output->Refresh;
  // The head's own mode of that size and rate, where it lists one.
  for (const TWlrMode& mode : head.Modes) {
    if (mode.Width == output->Width && mode.Height == output->Height &&
        mode.Refresh == output->Refresh) {
      shown.Mode = mode;
      break;
    }
  }
  shown.Placed = output->Placed;
  shown.X = output->X;
  shown.Y = output->Y;
  shown.Transform = output->Transform;
  // Scale 0 marks the scale as unknown; LayoutSize then uses 1.
  shown.Scale = 0;
  return shown;
}

// Picks the shown head with the smallest (Y, X), that is topmost and then leftmost; on ties the
// earlier head is kept. For example, a head at (0, -100) beats one at (0, 0), and of two heads at
// y = 0 the one at x = 0 wins. The result is -1 when no head is shown.
int ToolHead(const TWlrState& state) {
  int best = -1;
  std::tuple<int32_t, int32_t> bestPlace{};
  for (size_t i = 0; i < state.Heads.size(); ++i) {
    const TWlrShown shown = ShownOf(state, state.Heads[i]);
    if (!shown.On) continue;
    const std::tuple<int32_t, int32_t> place{shown.Y, shown.X};
    if (best < 0 || place < bestPlace) {
      best = static_cast<int>(i);
      bestPlace = place;
    }
  }
  return best;
}

std::vector<TWlrMode> ListedModes(const TWlrState& state, const TWlrHead& head,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
  std::vector<TWlrMode> listed;
  // The head's own modes with a size are kept, one per size and rate.
  for (const TWlrMode& mode : head.Modes) {
    if (HasSize(mode) && !Listed(listed, mode, true)) listed.push_back(mode);
  }
  if (!listed.empty()) return listed;
  // A head without usable modes offers its shown mode plus one custom mode per asked size. Custom
  // modes use the shown rate, or cDefaultRefresh when none is known. Sizes are clipped to
  // INT32_MAX, zero sizes are dropped and sizes already offered are skipped.
  const TWlrShown shown = ShownOf(state, head);
  if (shown.On) listed.push_back(shown.Mode);
  const int32_t refresh = shown.On && shown.Mode.Refresh > 0 ? shown.Mode.Refresh : cDefaultRefresh;
  for (const auto& [width, height] : asked) {
    TWlrMode custom;
    custom.Width = static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX));
    custom.Height = static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX));
    custom.Refresh = refresh;
    if (HasSize(custom) && !Listed(listed, custom, false)) listed.push_back(custom);
  }
  return listed;
}

std::vector<const TWlrHead*> MirrorsOf(const TWlrState& state, const TWlrHead& head) {
  std::vector<const TWlrHead*> mirrors;
  const TWlrShown shown = ShownOf(state, head);
  // An unplaced or unshown head has no mirrors.
  if (!shown.On || !shown.Placed) return mirrors;
  for (const TWlrHead& other : state.Heads) {
    if (&other == &head) continue;
    const TWlrShown o = ShownOf(state, other);
    // A mirror is another placed, shown head at the same position with the same mode size; rate
    // and turn are not compared.
    if (o.On && o.Placed && o.X == shown.X && o.Y == shown.Y && o.Mode.Width == shown.Mode.Width &&
        o.Mode.Height == shown.Mode.Height)
      mirrors.push_back(&other);
  }
  return mirrors;
}

// Among modes of the same size, picks the one whose rate is nearest; ties keep the earlier one.
// For example, for 60000 with 59940 and 60020 listed, the distances are 60 and 20, so 60020 is
// chosen. The result is null when no mode has that size.
const TWlrMode* MirrorMode(const std::vector<TWlrMode>& listed, const TWlrMode& mode) {
  const TWlrMode* best = nullptr;
  for (const TWlrMode& m : listed) {
    if (m.Width != mode.Width || m.Height != mode.Height) continue;
    const auto distance = [&](const TWlrMode& x) {
      return std::abs(static_cast<int64_t>(x.Refresh) - mode.Refresh);
    };
    if (!best || distance(m) < distance(*best)) best = &m;
  }
  return best;
}

std::vector<TWlrMode> ModesWithMirrors(const TWlrState& state, const TWlrHead& head,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
  std::vector<TWlrMode> listed = ListedModes(state, head, asked);
  for (const TWlrHead* mirror : MirrorsOf(state, head)) {
    const std::vector<TWlrMode> theirs = ListedModes(state, *mirror, asked);
    // A mode stays only if every mirror can show the same size.
    std::erase_if(listed, [&](const TWlrMode& m) { return !MirrorMode(theirs, m); });
  }
  return listed;
}

std::map<std::string, TWlrShown> TrialLayout(
    const TWlrState& state, const TWlrHead& head, const TWlrShown& trial,
    const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
  // The map holds a wanted state per head name. The head itself gets the trial.
  std::map<std::string, TWlrShown> wanted{{head.Name, trial}};
  for (const TWlrHead* mirror : MirrorsOf(state, head)) {
    TWlrShown shown = ShownOf(state, *mirror);
    const std::vector<TWlrMode> theirs = ListedModes(state, *mirror, asked);
    const TWlrMode* mode = MirrorMode(theirs, trial.Mode);
    // A mirror that cannot show the trial size makes the whole layout impossible, so an empty map
    // is returned.
    if (!mode) return {};
    shown.Mode = *mode;
    wanted[mirror->Name] = shown;
  }
  int64_t oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
  const TWlrShown now = ShownOf(state, head);
  LayoutSize(now, oldWidth, oldHeight);
  LayoutSize(trial, newWidth, newHeight);
  // TJoinedLayout is built from the head's position and its layout size before and after the
  // trial. Each other placed, shown head is passed to its Move; a false result gives up the
  // layout. Unshown or unplaced heads are not included.
  const TJoinedLayout joined(now.X, now.Y, oldWidth, oldHeight, newWidth, newHeight);
  for (const TWlrHead& other : state.Heads) {
    if (wanted.count(other.Name)) continue;
    TWlrShown shown = ShownOf(state, other);
    if (!shown.On || !shown.Placed) continue;
    if (!joined.Move(shown.X, shown.Y)) return {};
    wanted[other.Name] = shown;
  }
  return wanted;
}

DEVMODE ModeRecord(const TWlrMode& mode, int index, int32_t transform) {
  // Negative sizes become 0. Under a quarter turn the record carries the turned size, so 1920x1080
  // with transform 1 reads 1080 x 1920.
  const uint32_t width = static_cast<uint32_t>(std::max(mode.Width, 0));
  const uint32_t height = static_cast<uint32_t>(std::max(mode.Height, 0));
  DEVMODE m = IsQuarterTurn(transform)
                  ? MakeDevMode(height, width, cBitsPerPixel, Hertz(mode.Refresh))
                  : MakeDevMode(width, height, cBitsPerPixel, Hertz(mode.Refresh));
  m.dmFields |= DM_DISPLAYORIENTATION;
  // Only the low two bits become the orientation, so the flip is dropped; for example, transform 5
  // gives 1.
  m.dmDisplayOrientation = static_cast<uint32_t>(transform) & 3;
  m.dmDriverMode = static_cast<uint64_t>(index) + 1;
  return m;
}

const TWlrMode* FindTargetMode(const std::vector<TWlrMode>& listed, const DEVMODE& devMode,
                               int32_t transform) {
  const auto fits = [&](const TWlrMode& mode) {
    // Modes are compared as turned records, so a request for 1080x1920 with transform 1 fits a
    // 1920x1080 mode. Only fields flagged in dmFields count, and a requested rate of 0 accepts any
    // rate.
    const DEVMODE record = ModeRecord(mode, 0, transform);
    return (!(devMode.dmFields & DM_PELSWIDTH) || record.dmPelsWidth == devMode.dmPelsWidth) &&
           (!(devMode.dmFields & DM_PELSHEIGHT) || record.dmPelsHeight == devMode.dmPelsHeight) &&
           (!(devMode.dmFields & DM_DISPLAYFREQUENCY) || devMode.dmDisplayFrequency == 0 ||
            record.dmDisplayFrequency == devMode.dmDisplayFrequency);
  };
  // The position named by dmDriverMode is tried first but must still fit. Otherwise the first
  // fitting mode in list order is taken.
  if (devMode.dmDriverMode > 0 && devMode.dmDriverMode <= listed.size() &&
      fits(listed[devMode.dmDriverMode - 1]))
    return &listed[devMode.dmDriverMode - 1];
  for (const TWlrMode& mode : listed) {
    if (fits(mode)) return &mode;
  }
  return nullptr;
}

bool SameShown(const TWlrState& a, const TWlrState& b) {
  // Each head by name; heads of the same name (which a compositor should not send) in order.
  const auto shownByName = [](const TWlrState& state) {
    std::vector<std::pair<std::string, TWlrShown>> all;
    for (const TWlrHead& head : state.Heads) {
      TWlrShown shown = ShownOf(state, head);
      // Mode objects are made afresh for every client: the mode is its size and rate.
      shown.Mode.Id = 0;
      shown.Mode.Preferred = false;
      all.emplace_back(head.Name, shown);
    }
    // A stable sort keeps heads of the same name in their original order, so states are compared
    // name by name regardless of announcement order.
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    return all;
  };
  return shownByName(a) == shownByName(b);
}

}  // namespace display::wlr
