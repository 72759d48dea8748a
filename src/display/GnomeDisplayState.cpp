// SPDX-License-Identifier: MIT
#include "display/GnomeDisplayState.h"

#include <algorithm>
#include <cmath>

#include "display/CompositorConfiguration.h"

namespace display::gnome {

namespace {

// The flag ModeRecord puts in dmDisplayFlags for a mode whose "is-interlaced" property is true;
// every other mode gets 0 there.
constexpr uint32_t DM_INTERLACED = 0x00000002;

// An odd transform swaps width and height: transforms 1 and 3 (and 5 and 7) turn the picture a
// quarter, while 0, 2, 4 and 6 keep its shape.
bool IsQuarterTurn(uint32_t transform) { return (transform & 1) != 0; }

// Width and height of a logical monitor showing `mode`, in the units of the state's layout.
void LayoutSize(const TDcState& state, const TDcMode& mode, double scale, uint32_t transform,
                int32_t& width, int32_t& height) {
  // A quarter turn swaps the sides first; in the logical layout mode, which is also assumed when
  // the state does not name one, the sides are then divided by the scale and rounded. For example,
  // 3840x2160 at scale 2 with transform 1 gives 1080x1920. A scale of 0 or less leaves the pixel
  // size.
  width = IsQuarterTurn(transform) ? mode.Height : mode.Width;
  height = IsQuarterTurn(transform) ? mode.Width : mode.Height;
  if (state.Properties.value("layout-mode", cDcLayoutLogical).toUInt() == cDcLayoutLogical &&
      scale > 0) {
    width = static_cast<int32_t>(std::lround(width / scale));
    height = static_cast<int32_t>(std::lround(height / scale));
  }
}

// The 1e-4 tolerance lets a scale the service sends as a slightly different double still match the
// logical monitor's scale.
bool SupportsScale(const TDcMode& mode, double scale) {
  for (const double s : mode.Scales) {
    if (std::fabs(s - scale) < 1e-4) return true;
  }
  return false;
}

// A mode without the property reads as an empty string, so it counts as a fixed-rate mode.
bool AtVariableRate(const TDcMode& mode) {
  return mode.Properties.value("refresh-rate-mode").toString() == QLatin1String("variable");
}

// Whether `mode` is the variable-rate twin of another mode of `monitor` (the same size and rate
// at a fixed refresh rate), which stands for both in the list.
bool HasFixedTwin(const TDcMonitor& monitor, const TDcMode& mode) {
  // Only a variable-rate mode is ever dropped. Rates within 1e-3 Hz count as equal, so a
  // variable-rate mode with no fixed twin stays listed.
  if (!AtVariableRate(mode)) return false;
  for (const TDcMode& other : monitor.Modes) {
    if (!AtVariableRate(other) && other.Width == mode.Width && other.Height == mode.Height &&
        std::fabs(other.Refresh - mode.Refresh) < 1e-3)
      return true;
  }
  return false;
}

// The monitor properties an applied configuration names again, each as the state reports it and
// as ApplyMonitorsConfig takes it: the service sets a property left out to its default.
struct TKeptProperty {
  const char* reported;
  const char* applied;
};
// Only properties that the monitor actually reports are passed on; a property absent from the
// state stays absent from the applied configuration.
constexpr TKeptProperty cKeptProperties[] = {
    {"is-underscanning", "enable_underscanning"},
    {"color-mode", "color-mode"},
    {"rgb-range", "rgb-range"},
};

// The map is keyed by the applied name. For example, a reported "is-underscanning" of true becomes
// "enable_underscanning" true.
QVariantMap KeptProperties(const TDcMonitor& monitor) {
  QVariantMap kept;
  for (const TKeptProperty& p : cKeptProperties) {
    if (monitor.Properties.contains(p.reported)) kept[p.applied] = monitor.Properties[p.reported];
  }
  return kept;
}

// Whether every item of `a` pairs off with its own equal item of `b` (and none is left over).
template <typename T, typename Equal>
bool SameItems(const QList<T>& a, const QList<T>& b, Equal equal) {
  // Lists of different lengths can never pair off.
  if (a.size() != b.size()) return false;
  // `used` marks items of `b` that are already taken, so duplicates must match duplicates: with a
  // = [x, x] and b = [x, y], the second x finds only y and the lists differ.
  QList<bool> used(b.size(), false);
  for (const T& x : a) {
    int match = 0;
    while (match < b.size() && (used[match] || !equal(x, b[match]))) ++match;
    if (match == b.size()) return false;
    used[match] = true;
  }
  return true;
}

// Positions and transforms must match exactly and scales within 1e-4. The monitors of the two
// logical monitors may be listed in any order.
bool SameLogicalMonitor(const TDcLogicalMonitorConfig& a, const TDcLogicalMonitorConfig& b) {
  return a.X == b.X && a.Y == b.Y && std::fabs(a.Scale - b.Scale) < 1e-4 &&
         a.Transform == b.Transform && a.Primary == b.Primary &&
         SameItems(a.Monitors, b.Monitors, [](const auto& x, const auto& y) {
           return x.Connector == y.Connector && x.ModeId == y.ModeId;
         });
}

}  // namespace

QString PrimaryConnector(const TDcState& state) {
  if (state.LogicalMonitors.isEmpty()) return {};
  // When no logical monitor is marked primary, the first one is used; when several are marked, the
  // loop leaves the last of them.
  int primary = 0;
  for (int i = 0; i < state.LogicalMonitors.size(); ++i) {
    if (state.LogicalMonitors[i].Primary) primary = i;
  }
  const TDcLogicalMonitor& lm = state.LogicalMonitors[primary];
  return lm.Monitors.isEmpty() ? QString() : lm.Monitors[0].Connector;
}

// The returned pointer points into state.Monitors, so it is valid only as long as that state is
// alive and unchanged.
const TDcMonitor* FindMonitor(const TDcState& state, const QString& connector) {
  for (const TDcMonitor& m : state.Monitors) {
    if (m.Key.Connector == connector) return &m;
  }
  return nullptr;
}

int CurrentModeIndex(const TDcMonitor& monitor) {
  for (int i = 0; i < monitor.Modes.size(); ++i) {
    if (monitor.Modes[i].Properties.value("is-current").toBool()) return i;
  }
  return -1;
}

// A connector listed in two logical monitors resolves to the first of them.
int LogicalOf(const TDcState& state, const QString& connector) {
  for (int i = 0; i < state.LogicalMonitors.size(); ++i) {
    for (const TDcMonitorKey& key : state.LogicalMonitors[i].Monitors) {
      if (key.Connector == connector) return i;
    }
  }
  return -1;
}

// The strict < keeps the first of equally close modes. For example, with a target of 60 Hz and
// candidates of 50 Hz and 70 Hz in that order, both are 10 Hz off and 50 Hz wins.
const TDcMode* MirrorMode(const TDcMonitor& monitor, const TDcMode& mode) {
  const TDcMode* best = nullptr;
  for (const TDcMode& candidate : monitor.Modes) {
    if (candidate.Width != mode.Width || candidate.Height != mode.Height) continue;
    if (!best ||
        std::fabs(candidate.Refresh - mode.Refresh) < std::fabs(best->Refresh - mode.Refresh))
      best = &candidate;
  }
  return best;
}

QList<int> ListedModes(const TDcState& state, const QString& primary) {
  const TDcMonitor* monitor = FindMonitor(state, primary);
  const int logical = LogicalOf(state, primary);
  // Empty when the primary is missing from either the monitors or the logical monitors.
  if (!monitor || logical < 0) return {};
  // Where every logical monitor must have the same scale, a mode without it cannot be applied.
  const bool oneScale = state.Properties.value("global-scale-required").toBool();
  const double scale = state.LogicalMonitors[logical].Scale;
  // Every other connector of the primary's logical monitor needs a mode of exactly the target's
  // size. A connector listed there but missing from state.Monitors rejects every mode.
  auto mirrorsShow = [&](const TDcMode& mode) {
    for (const TDcMonitorKey& key : state.LogicalMonitors[logical].Monitors) {
      if (key.Connector == primary) continue;
      const TDcMonitor* mirror = FindMonitor(state, key.Connector);
      if (!mirror || !MirrorMode(*mirror, mode)) return false;
    }
    return true;
  };
  // These are positions in the monitor's full mode list, not in the filtered list, so that index +
  // 1 in dmDriverMode leads FindTargetMode back to the same mode.
  QList<int> listed;
  for (int i = 0; i < monitor->Modes.size(); ++i) {
    const TDcMode& mode = monitor->Modes[i];
    if (HasFixedTwin(*monitor, mode) || (oneScale && !SupportsScale(mode, scale))) continue;
    if (mirrorsShow(mode)) listed.append(i);
  }
  return listed;
}

DEVMODE ModeRecord(const TDcMode& mode, int index, uint32_t transform) {
  const bool turned = IsQuarterTurn(transform);
  // Negative sizes and rates are clamped to 0 before the unsigned casts. The refresh rate is
  // rounded, so 59.94 becomes 60, and a quarter turn swaps the sides: 1920x1080 with transform 1
  // gives 1080 wide by 1920 high.
  const auto width = static_cast<uint32_t>(std::max(0, mode.Width));
  const auto height = static_cast<uint32_t>(std::max(0, mode.Height));
  DEVMODE m = MakeDevMode(turned ? height : width, turned ? width : height, cBitsPerPixel,
                          static_cast<uint32_t>(std::lround(std::max(0.0, mode.Refresh))));
  m.dmFields |= DM_DISPLAYORIENTATION | DM_DISPLAYFLAGS;
  // Only the low two bits become the orientation, so transform 5 is reported as orientation 1.
  m.dmDisplayOrientation = transform & 3;
  m.dmDisplayFlags = mode.Properties.value("is-interlaced").toBool() ? DM_INTERLACED : 0;
  // The position is stored as index + 1, which leaves 0 for a record that names no position.
  m.dmDriverMode = static_cast<uint64_t>(index) + 1;
  return m;
}

// One monitor without a current mode, or one connector missing from state.Monitors, empties the
// whole result instead of leaving that logical monitor out. A state with no logical monitors also
// gives an empty list.
QList<TDcLogicalMonitorConfig> ConfigOf(const TDcState& state) {
  QList<TDcLogicalMonitorConfig> config;
  for (const TDcLogicalMonitor& lm : state.LogicalMonitors) {
    TDcLogicalMonitorConfig c{lm.X, lm.Y, lm.Scale, lm.Transform, lm.Primary, {}};
    for (const TDcMonitorKey& key : lm.Monitors) {
      const TDcMonitor* monitor = FindMonitor(state, key.Connector);
      const int current = monitor ? CurrentModeIndex(*monitor) : -1;
      if (current < 0) return {};
      c.Monitors.append(TDcMonitorAssignment{key.Connector, monitor->Modes[current].Id,
                                             KeptProperties(*monitor)});
    }
    config.append(c);
  }
  return config;
}

bool SameConfig(const QList<TDcLogicalMonitorConfig>& a, const QList<TDcLogicalMonitorConfig>& b) {
  return SameItems(a, b, SameLogicalMonitor);
}

const TDcMode* FindTargetMode(const TDcMonitor& monitor, const DEVMODE& devMode,
                              uint32_t transform) {
  // The record is compared in the frame turned by `transform`: a request for 1080x1920 matches a
  // 1920x1080 mode under a quarter turn. Because the rate is compared after rounding, a 59.94 Hz
  // mode matches a request for 60.
  auto fits = [&](const TDcMode& mode) {
    const DEVMODE m = ModeRecord(mode, 0, transform);
    if (m.dmPelsWidth != devMode.dmPelsWidth || m.dmPelsHeight != devMode.dmPelsHeight)
      return false;
    return !(devMode.dmFields & DM_DISPLAYFREQUENCY) || devMode.dmDisplayFrequency == 0 ||
           m.dmDisplayFrequency == devMode.dmDisplayFrequency;
  };
  // The position is tried first because several modes can share a size and rounded rate (an
  // interlaced one, a variable-rate twin). When the position is out of range or no longer fits,
  // the first mode that fits is taken.
  const uint64_t position = devMode.dmDriverMode;
  if (position >= 1 && position <= static_cast<uint64_t>(monitor.Modes.size()) &&
      fits(monitor.Modes[static_cast<int>(position - 1)]))
    return &monitor.Modes[static_cast<int>(position - 1)];
  for (const TDcMode& mode : monitor.Modes) {
    if (fits(mode)) return &mode;
  }
  return nullptr;
}

QList<TDcLogicalMonitorConfig> WithPrimaryMode(const TDcState& state, const QString& primary,
                                               const TDcMode& current, const TDcMode& target,
                                               uint32_t transform) {
  // Building on the configuration in force keeps every other monitor's mode, scale and kept
  // properties. An empty ConfigOf ends the call.
  QList<TDcLogicalMonitorConfig> config = ConfigOf(state);
  const int index = LogicalOf(state, primary);
  if (config.isEmpty() || index < 0) return {};
  const TDcLogicalMonitor& before = state.LogicalMonitors[index];
  // The current scale is kept when the target mode supports it; otherwise the target's preferred
  // scale is used.
  const double scale = SupportsScale(target, before.Scale) ? before.Scale : target.PreferredScale;
  int32_t oldWidth = 0, oldHeight = 0, newWidth = 0, newHeight = 0;
  // The old size uses the old scale and transform, the new size the chosen ones. For example, in
  // logical layout, going from 1920x1080 to 2560x1440 at scale 1 widens the primary by 640, and a
  // monitor to its right moves by that.
  LayoutSize(state, current, before.Scale, before.Transform, oldWidth, oldHeight);
  LayoutSize(state, target, scale, transform, newWidth, newHeight);
  TDcLogicalMonitorConfig& changed = config[index];
  changed.Scale = scale;
  changed.Transform = transform;
  for (TDcMonitorAssignment& a : changed.Monitors) {
    if (a.Connector == primary) {
      a.ModeId = target.Id;
      continue;
    }
    const TDcMonitor* mirror = FindMonitor(state, a.Connector);
    const TDcMode* mode = mirror ? MirrorMode(*mirror, target) : nullptr;
    // A mirror with no mode of the target's size fails the whole change, so no half-updated
    // configuration is returned.
    if (!mode) return {};
    a.ModeId = mode->Id;
  }
  const TJoinedLayout joined(before.X, before.Y, oldWidth, oldHeight, newWidth, newHeight);
  for (int i = 0; i < config.size(); ++i) {
    // When Move refuses a position, the whole result is emptied.
    if (i != index && !joined.Move(config[i].X, config[i].Y)) return {};
  }
  return config;
}

}  // namespace display::gnome
