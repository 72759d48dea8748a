// SPDX-License-Identifier: MIT
#include "display/KdeOutputState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "display/CompositorConfiguration.h"

namespace display::kde {

namespace {

// The low bit of a transform marks a quarter turn: in the Wayland transform values, 90 and 270
// degrees are odd, flipped or not.
bool IsQuarterTurn(int32_t transform) { return (transform & 1) != 0; }

// An output counts as showing something only when it is enabled and Current indexes its mode list;
// a removed current mode leaves Current at -1, which fails here.
bool Shown(const TKdeOutput& output) {
  return output.Enabled && output.Current >= 0 &&
         output.Current < static_cast<int>(output.Modes.size());
}

// The size `mode` takes in the compositor's global space (logical pixels) at `scale`, turned by
// `transform`.
void LayoutSize(const TKdeMode& mode, int32_t scale, int32_t transform, int64_t& width,
                int64_t& height) {
  // Scale is fixed-point, so the factor is cFixedOne divided by scale: a scale of 1.5 times
  // cFixedOne turns a 1920-pixel width into 1280. A scale of zero or below is taken as one.
  const double factor = scale > 0 ? static_cast<double>(cFixedOne) / scale : 1.0;
  // Negative sizes count as zero before rounding.
  width = std::llround(std::max(0, mode.Width) * factor);
  height = std::llround(std::max(0, mode.Height) * factor);
  // A quarter-turned output takes its height as its layout width.
  if (IsQuarterTurn(transform)) std::swap(width, height);
}

// The size and refresh are copied with the key so SameConfig can compare configurations after it
// zeroes the keys.
void SetMode(TKdeOutputConfig& config, const TKdeMode& mode) {
  config.Mode = mode.Key;
  config.Width = mode.Width;
  config.Height = mode.Height;
  config.RefreshMilliHz = mode.RefreshMilliHz;
}

}  // namespace

// --- the events ---

void TKdeStateBuilder::AddOutput(uint64_t output) {
  // A second announcement of the same output is ignored, so it keeps its first place in
  // FAnnounced.
  if (!FPending.emplace(output, TPending{}).second) return;
  FPending[output].Output.Key = output;
  FAnnounced.push_back(output);
}

void TKdeStateBuilder::RemoveOutput(uint64_t output) {
  // An unknown output changes nothing; otherwise its modes go too, and the published state is
  // rebuilt without it.
  if (FPending.erase(output) == 0) return;
  std::erase(FAnnounced, output);
  for (auto it = FModeOwner.begin(); it != FModeOwner.end();) {
    if (it->second == output) {
      FModes.erase(it->first);
      it = FModeOwner.erase(it);
    } else {
      ++it;
    }
  }
  Publish();
}

// Geometry, Scale, Enabled and Name change only the pending copy; the published state sees them
// after that output's next Done.
void TKdeStateBuilder::Geometry(uint64_t output, int32_t x, int32_t y, int32_t transform) {
  if (auto it = FPending.find(output); it != FPending.end()) {
    it->second.Output.X = x;
    it->second.Output.Y = y;
    it->second.Output.Transform = transform;
  }
}

void TKdeStateBuilder::Scale(uint64_t output, int32_t fixedScale) {
  if (auto it = FPending.find(output); it != FPending.end()) it->second.Output.Scale = fixedScale;
}

void TKdeStateBuilder::Enabled(uint64_t output, int32_t enabled) {
  if (auto it = FPending.find(output); it != FPending.end())
    it->second.Output.Enabled = enabled != 0;
}

void TKdeStateBuilder::Name(uint64_t output, const std::string& name) {
  if (auto it = FPending.find(output); it != FPending.end()) it->second.Output.Name = name;
}

void TKdeStateBuilder::Mode(uint64_t output, uint64_t mode) {
  auto it = FPending.find(output);
  // Each mode key belongs to one output: a key already known, or one for an unknown output, is
  // dropped.
  if (it == FPending.end() || FModes.count(mode) != 0) return;
  FModes[mode].Key = mode;
  FModeOwner[mode] = output;
  it->second.ModeKeys.push_back(mode);
}

// Only the key is kept here; Done turns it into an index.
void TKdeStateBuilder::CurrentMode(uint64_t output, uint64_t mode) {
  if (auto it = FPending.find(output); it != FPending.end()) it->second.CurrentKey = mode;
}

// Done takes a snapshot of the pending output. Its Current is the position of CurrentKey among the
// mode keys in announcement order: with keys a, b, c and current b, Current is 1. With no match,
// Current stays -1.
void TKdeStateBuilder::Done(uint64_t output) {
  auto it = FPending.find(output);
  if (it == FPending.end()) return;
  TPending& pending = it->second;
  TKdeOutput& committed = pending.Committed;
  committed = pending.Output;
  committed.Modes.clear();
  committed.Current = -1;
  for (const uint64_t key : pending.ModeKeys) {
    if (key == pending.CurrentKey) committed.Current = static_cast<int>(committed.Modes.size());
    // The mode's size and refresh are copied as they stand now, so later ModeSize or ModeRefresh
    // events reach the published state only at the owner's next Done.
    committed.Modes.push_back(FModes[key]);
  }
  // An output is published only after its first Done.
  pending.Seen = true;
  Publish();
}

void TKdeStateBuilder::ModeSize(uint64_t mode, int32_t width, int32_t height) {
  if (auto it = FModes.find(mode); it != FModes.end()) {
    it->second.Width = width;
    it->second.Height = height;
  }
}

void TKdeStateBuilder::ModeRefresh(uint64_t mode, int32_t milliHz) {
  if (auto it = FModes.find(mode); it != FModes.end()) it->second.RefreshMilliHz = milliHz;
}

void TKdeStateBuilder::ModePreferred(uint64_t mode) {
  if (auto it = FModes.find(mode); it != FModes.end()) it->second.Preferred = true;
}

// A mode without an owner is unknown and ignored.
void TKdeStateBuilder::ModeRemoved(uint64_t mode) {
  const auto owner = FModeOwner.find(mode);
  if (owner == FModeOwner.end()) return;
  TPending& pending = FPending[owner->second];
  FModeOwner.erase(owner);
  FModes.erase(mode);
  std::erase(pending.ModeKeys, mode);
  // The next Done then finds no current mode unless a new one is named.
  if (pending.CurrentKey == mode) pending.CurrentKey = 0;
  // The object is gone at once: the published state must not name it until the next `done`.
  TKdeOutput& committed = pending.Committed;
  for (size_t i = 0; i < committed.Modes.size(); ++i) {
    if (committed.Modes[i].Key != mode) continue;
    committed.Modes.erase(committed.Modes.begin() + static_cast<std::ptrdiff_t>(i));
    // Indices above the removed one shift down. With modes a, b, c and Current 2, removing b gives
    // Current 1, while removing c gives -1.
    const int removed = static_cast<int>(i);
    if (committed.Current == removed) committed.Current = -1;
    if (committed.Current > removed) --committed.Current;
    break;
  }
  Publish();
}

// Names gather until OrderDone, which replaces the whole order at once.
void TKdeStateBuilder::OrderOutput(const std::string& name) { FOrder.push_back(name); }

void TKdeStateBuilder::OrderDone() {
  FState.Order = std::move(FOrder);
  // A moved-from vector has unspecified contents; clearing it starts the next batch empty.
  FOrder.clear();
}

// The published outputs are rebuilt in announcement order from the snapshots of outputs that have
// had a Done, so half-described outputs never appear.
void TKdeStateBuilder::Publish() {
  FState.Outputs.clear();
  for (const uint64_t key : FAnnounced) {
    if (const TPending& pending = FPending[key]; pending.Seen)
      FState.Outputs.push_back(pending.Committed);
  }
}

// --- what the driver makes of the state ---

int PrimaryOutput(const TKdeState& state) {
  // The primary is the first name in the compositor's order that is shown. Failing that, it is the
  // first shown output in announcement order, and -1 when nothing is shown.
  for (const std::string& name : state.Order) {
    for (size_t i = 0; i < state.Outputs.size(); ++i) {
      if (state.Outputs[i].Name == name && Shown(state.Outputs[i])) return static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < state.Outputs.size(); ++i) {
    if (Shown(state.Outputs[i])) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> Mirrors(const TKdeState& state, int primary) {
  std::vector<int> mirrors;
  if (primary < 0 || primary >= static_cast<int>(state.Outputs.size())) return mirrors;
  const TKdeOutput& p = state.Outputs[static_cast<size_t>(primary)];
  for (size_t i = 0; i < state.Outputs.size(); ++i) {
    const TKdeOutput& o = state.Outputs[i];
    // A mirror is any other shown output at exactly the primary's position; disabled outputs never
    // count.
    if (static_cast<int>(i) != primary && Shown(o) && o.X == p.X && o.Y == p.Y)
      mirrors.push_back(static_cast<int>(i));
  }
  return mirrors;
}

// The match is on the untransformed size with the nearest refresh, and ties keep the earlier mode.
// For 60000 mHz, 59940 beats 59000, but 50000 and 70000 tie and the first of them wins.
const TKdeMode* MirrorMode(const TKdeOutput& output, const TKdeMode& mode) {
  const TKdeMode* best = nullptr;
  const auto distance = [&mode](const TKdeMode& m) {
    return std::abs(int64_t{m.RefreshMilliHz} - mode.RefreshMilliHz);
  };
  for (const TKdeMode& candidate : output.Modes) {
    if (candidate.Width != mode.Width || candidate.Height != mode.Height) continue;
    if (!best || distance(candidate) < distance(*best)) best = &candidate;
  }
  return best;
}

std::vector<int> ListedModes(const TKdeState& state, int primary) {
  std::vector<int> listed;
  if (primary < 0 || primary >= static_cast<int>(state.Outputs.size())) return listed;
  const std::vector<int> mirrors = Mirrors(state, primary);
  const TKdeOutput& output = state.Outputs[static_cast<size_t>(primary)];
  for (size_t i = 0; i < output.Modes.size(); ++i) {
    // With no mirrors, all_of is true, so every mode of the primary is listed.
    const bool everywhere = std::all_of(mirrors.begin(), mirrors.end(), [&](int m) {
      return MirrorMode(state.Outputs[static_cast<size_t>(m)], output.Modes[i]) != nullptr;
    });
    if (everywhere) listed.push_back(static_cast<int>(i));
  }
  return listed;
}

DEVMODE ModeRecord(const TKdeMode& mode, int index, int32_t transform) {
  const bool turned = IsQuarterTurn(transform);
  const auto width = static_cast<uint32_t>(std::max(0, mode.Width));
  const auto height = static_cast<uint32_t>(std::max(0, mode.Height));
  // Refresh goes from milliHz to whole Hz, rounded: 59940 becomes 60.
  const auto refresh =
      static_cast<uint32_t>(std::lround(std::max(0, mode.RefreshMilliHz) / 1000.0));
  DEVMODE m = MakeDevMode(turned ? height : width, turned ? width : height, cBitsPerPixel, refresh);
  m.dmFields |= DM_DISPLAYORIENTATION;
  // Only the rotation bits are reported; the flip bit (4) is dropped.
  m.dmDisplayOrientation = static_cast<uint32_t>(transform) & 3;
  // Zero is kept free: the positions start at one.
  m.dmDriverMode = static_cast<uint64_t>(index) + 1;
  return m;
}

// The request is matched as the user sees it, against each mode turned by `transform`. Refresh is
// checked only when the caller set DM_DISPLAYFREQUENCY to a non-zero value.
int FindTargetMode(const TKdeOutput& output, const DEVMODE& devMode, int32_t transform) {
  const auto fits = [&](const TKdeMode& mode) {
    const DEVMODE m = ModeRecord(mode, 0, transform);
    if (m.dmPelsWidth != devMode.dmPelsWidth || m.dmPelsHeight != devMode.dmPelsHeight)
      return false;
    return !(devMode.dmFields & DM_DISPLAYFREQUENCY) || devMode.dmDisplayFrequency == 0 ||
           m.dmDisplayFrequency == devMode.dmDisplayFrequency;
  };
  const uint64_t position = devMode.dmDriverMode;
  // The dmDriverMode hint is tried first; 0 or a position beyond the list skips it, and then the
  // first fitting mode wins.
  if (position >= 1 && position <= output.Modes.size() && fits(output.Modes[position - 1]))
    return static_cast<int>(position - 1);
  for (size_t i = 0; i < output.Modes.size(); ++i) {
    if (fits(output.Modes[i])) return static_cast<int>(i);
  }
  return -1;
}

TKdeConfig ConfigOf(const TKdeState& state) {
  TKdeConfig config;
  for (const TKdeOutput& output : state.Outputs) {
    TKdeOutputConfig c;
    c.Name = output.Name;
    c.Output = output.Key;
    c.Enabled = output.Enabled;
    if (output.Enabled) {
      // One enabled output with no valid current mode makes the whole configuration empty, which
      // callers take as failure. Disabled outputs carry only their name, key and flag.
      if (!Shown(output)) return {};
      SetMode(c, output.Modes[static_cast<size_t>(output.Current)]);
      c.X = output.X;
      c.Y = output.Y;
      c.Transform = output.Transform;
      c.Scale = output.Scale;
    }
    config.push_back(c);
  }
  return config;
}

bool SameConfig(const TKdeConfig& a, const TKdeConfig& b) {
  const auto comparable = [](TKdeConfig config) {
    // Only settings are compared: the keys are zeroed and the lists sorted, so outputs listed in a
    // different order still compare equal.
    for (TKdeOutputConfig& c : config) c.Output = c.Mode = 0;
    const auto fields = [](const TKdeOutputConfig& c) {
      return std::tie(c.Name, c.Enabled, c.Width, c.Height, c.RefreshMilliHz, c.X, c.Y, c.Transform,
                      c.Scale);
    };
    std::sort(config.begin(), config.end(),
              [&](const auto& l, const auto& r) { return fields(l) < fields(r); });
    return config;
  };
  return a.size() == b.size() && comparable(a) == comparable(b);
}

// Every failure returns an empty configuration: no valid state, a bad index, a target out of
// range, a mirror lacking the size, or a neighbour that cannot be moved.
TKdeConfig WithPrimaryMode(const TKdeState& state, int primary, int target, int32_t transform) {
  TKdeConfig config = ConfigOf(state);
  if (config.empty() || primary < 0 || primary >= static_cast<int>(state.Outputs.size())) return {};
  const TKdeOutput& before = state.Outputs[static_cast<size_t>(primary)];
  if (!Shown(before) || target < 0 || target >= static_cast<int>(before.Modes.size())) return {};
  const TKdeMode& mode = before.Modes[static_cast<size_t>(target)];
  int64_t oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
  // The old size uses the current mode and turn, and the new size the target with the requested
  // turn, both at the primary's unchanged scale. For example, 1920x1080 turned a quarter at scale
  // one gives 1080x1920.
  LayoutSize(before.Modes[static_cast<size_t>(before.Current)], before.Scale, before.Transform,
             oldWidth, oldHeight);
  LayoutSize(mode, before.Scale, transform, newWidth, newHeight);
  SetMode(config[static_cast<size_t>(primary)], mode);
  config[static_cast<size_t>(primary)].Transform = transform;
  const std::vector<int> mirrors = Mirrors(state, primary);
  for (const int m : mirrors) {
    const TKdeMode* mirrorMode = MirrorMode(state.Outputs[static_cast<size_t>(m)], mode);
    if (!mirrorMode) return {};
    SetMode(config[static_cast<size_t>(m)], *mirrorMode);
    // Mirrors take the primary's new turn so they keep showing the same picture.
    config[static_cast<size_t>(m)].Transform = transform;
  }
  const TJoinedLayout joined(before.X, before.Y, oldWidth, oldHeight, newWidth, newHeight);
  for (size_t i = 0; i < config.size(); ++i) {
    TKdeOutputConfig& c = config[i];
    if (static_cast<int>(i) == primary || !c.Enabled ||
        std::find(mirrors.begin(), mirrors.end(), static_cast<int>(i)) != mirrors.end())
      continue;
    // Other enabled outputs are moved against the primary's old position and its old and new
    // sizes.
    if (!joined.Move(c.X, c.Y)) return {};
  }
  return config;
}

}  // namespace display::kde
