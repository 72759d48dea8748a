// SPDX-License-Identifier: MIT
// The state that GNOME's display configuration service reports (GetCurrentState), as the GNOME
// display driver reads it. The driver takes a reply only when its signature is the state's, so
// any state of that shape may come: the target builds one from the bytes and checks what the
// driver makes of it. When the driver would open on it (a primary monitor with a current mode,
// every shown monitor with one):
//  - the configuration in force names every logical monitor and the current mode of each monitor,
//    with the monitor properties the service would otherwise reset as the state reports them;
//  - the listed modes are modes of the primary monitor, in its order, none listed twice at a fixed
//    and a variable refresh rate, and all with the present scale where one scale is required;
//  - every mode of the primary monitor, listed as a record, is found again by its record (the
//    very mode) and by its fields alone (the first mode of that size and refresh rate, any rate
//    when the record's is 0), turned or not;
//  - the configuration that puts the primary monitor on any of its modes changes that monitor's
//    mode, scale and turn, puts every monitor mirroring it on its mode of that size, and moves
//    the other logical monitors right of or below it all by the same amount, or else is refused
//    (empty); nothing else in it changes.
//
// Input (little-endian, see support/FuzzBytes.h): serial u32; monitor count u8 (% 4), each:
// connector u8 (% 4 of "DP-1", "HDMI-1", "eDP-1", ""), mode count u8 (% 8), each mode: id u8
// (% 6 of "m0".."m5"), width i32, height i32, refresh f64, preferred scale f64, scale count u8
// (% 4) and the scales f64, flags u8 (1 current, 2 interlaced, 4 "is-current" given as text
// instead of a Boolean, 8 at a variable refresh rate, 16 at a fixed one); logical monitor count
// u8 (% 4), each: x i32, y i32, scale f64, transform u32, primary u8 (& 1), monitor count u8
// (% 3) and the connectors u8 as above; layout-mode u8 (% 3: none, the number u32 that follows,
// the text "logical"); global-scale-required u8 (& 1); for each monitor its properties u8 (1
// "is-underscanning" given, 2 its value, 4 "color-mode" given, then u32).
#include <QList>
#include <QString>
#include <QVariant>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "display/GnomeDisplayState.h"
#include "support/FuzzBytes.h"

namespace {

using namespace display;
using namespace display::gnome;

constexpr size_t cMonitors = 4;
constexpr size_t cModes = 8;
constexpr size_t cScales = 4;
constexpr size_t cLogicalMonitors = 4;
constexpr size_t cShown = 3;
constexpr uint8_t cCurrent = 1, cInterlaced = 2, cCurrentAsText = 4, cVariable = 8, cFixed = 16;
constexpr uint8_t cUnderscanGiven = 1, cUnderscanOn = 2, cColorModeGiven = 4;

void Check(bool condition) {
  if (!condition) std::abort();
}

QString Connector(bdtest::TFuzzBytes& in) {
  static const char* const names[] = {"DP-1", "HDMI-1", "eDP-1", ""};
  return names[in.Pick(4)];
}

TDcMode Mode(bdtest::TFuzzBytes& in) {
  TDcMode mode;
  mode.Id = QString("m%1").arg(in.Pick(6));
  mode.Width = in.I32();
  mode.Height = in.I32();
  mode.Refresh = in.F64();
  mode.PreferredScale = in.F64();
  for (size_t n = in.Pick(cScales); n > 0; --n) mode.Scales.append(in.F64());
  const uint8_t flags = in.U8();
  if (flags & cCurrentAsText)
    mode.Properties["is-current"] = QString((flags & cCurrent) ? "true" : "false");
  else if (flags & cCurrent)
    mode.Properties["is-current"] = true;
  if (flags & cInterlaced) mode.Properties["is-interlaced"] = true;
  if (flags & (cVariable | cFixed))
    mode.Properties["refresh-rate-mode"] = QString((flags & cVariable) ? "variable" : "fixed");
  return mode;
}

TDcState State(bdtest::TFuzzBytes& in) {
  TDcState state;
  state.Serial = in.U32();
  for (size_t n = in.Pick(cMonitors); n > 0; --n) {
    TDcMonitor monitor;
    monitor.Key.Connector = Connector(in);
    for (size_t m = in.Pick(cModes); m > 0; --m) monitor.Modes.append(Mode(in));
    state.Monitors.append(monitor);
  }
  for (size_t n = in.Pick(cLogicalMonitors); n > 0; --n) {
    TDcLogicalMonitor lm;
    lm.X = in.I32();
    lm.Y = in.I32();
    lm.Scale = in.F64();
    lm.Transform = in.U32();
    lm.Primary = in.Flag();
    for (size_t m = in.Pick(cShown); m > 0; --m) lm.Monitors.append({Connector(in), {}, {}, {}});
    state.LogicalMonitors.append(lm);
  }
  switch (in.Pick(3)) {
    case 1:
      state.Properties["layout-mode"] = in.U32();
      break;
    case 2:
      state.Properties["layout-mode"] = QString("logical");
      break;
  }
  if (in.Flag()) state.Properties["global-scale-required"] = true;
  for (TDcMonitor& monitor : state.Monitors) {
    const uint8_t given = in.U8();
    if (given & cUnderscanGiven)
      monitor.Properties["is-underscanning"] = (given & cUnderscanOn) != 0;
    if (given & cColorModeGiven) monitor.Properties["color-mode"] = in.U32();
  }
  return state;
}

void CheckConfigInForce(const TDcState& state, const QList<TDcLogicalMonitorConfig>& config) {
  Check(config.size() == state.LogicalMonitors.size());
  for (int i = 0; i < config.size(); ++i) {
    const TDcLogicalMonitor& lm = state.LogicalMonitors[i];
    Check(config[i].X == lm.X && config[i].Y == lm.Y && config[i].Transform == lm.Transform);
    Check(config[i].Monitors.size() == lm.Monitors.size());
    for (int m = 0; m < lm.Monitors.size(); ++m) {
      const TDcMonitor* monitor = FindMonitor(state, lm.Monitors[m].Connector);
      Check(monitor != nullptr && config[i].Monitors[m].Connector == lm.Monitors[m].Connector);
      Check(config[i].Monitors[m].ModeId == monitor->Modes[CurrentModeIndex(*monitor)].Id);
      const QVariantMap& kept = config[i].Monitors[m].Properties;
      Check(kept.value("enable_underscanning") == monitor->Properties.value("is-underscanning"));
      Check(kept.value("color-mode") == monitor->Properties.value("color-mode"));
    }
  }
}

bool SameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Whether `mode` answers `request` by its fields: the same size, and the same refresh rate unless
// the request leaves it open (0).
bool Fits(const DEVMODE& mode, const DEVMODE& request) {
  return mode.dmPelsWidth == request.dmPelsWidth && mode.dmPelsHeight == request.dmPelsHeight &&
         (request.dmDisplayFrequency == 0 || mode.dmDisplayFrequency == request.dmDisplayFrequency);
}

// Mode `index` found again by its record and by its fields, seen with `transform`.
void CheckFoundAgain(const TDcMonitor& monitor, int index, uint32_t transform) {
  const DEVMODE record = ModeRecord(monitor.Modes[index], index, transform);
  Check(record.dmBitsPerPel == cBitsPerPixel && record.dmDisplayOrientation == (transform & 3));
  Check(FindTargetMode(monitor, record, transform) == &monitor.Modes[index]);
  DEVMODE byFields = record;
  byFields.dmDriverMode = 0;
  const TDcMode* found = FindTargetMode(monitor, byFields, transform);
  Check(found != nullptr && found <= &monitor.Modes[index]);
  Check(Fits(ModeRecord(*found, 0, transform), record));
}

bool AtVariableRate(const TDcMode& mode) {
  return mode.Properties.value("refresh-rate-mode").toString() == "variable";
}

// The listed modes: see the top of this file.
void CheckListed(const TDcState& state, const QString& primary, const TDcMonitor& monitor) {
  const QList<int> listed = ListedModes(state, primary);
  const double scale = state.LogicalMonitors[LogicalOf(state, primary)].Scale;
  const bool oneScale = state.Properties.contains("global-scale-required");
  for (int n = 0; n < listed.size(); ++n) {
    Check(listed[n] >= 0 && listed[n] < monitor.Modes.size());
    Check(n == 0 || listed[n - 1] < listed[n]);
    const TDcMode& mode = monitor.Modes[listed[n]];
    bool hasScale = false;
    for (const double s : mode.Scales) hasScale = hasScale || std::fabs(s - scale) < 1e-4;
    Check(!oneScale || hasScale);
    for (int other = 0; other < n; ++other) {
      const TDcMode& earlier = monitor.Modes[listed[other]];
      Check(!(AtVariableRate(mode) != AtVariableRate(earlier) && mode.Width == earlier.Width &&
              mode.Height == earlier.Height && std::fabs(mode.Refresh - earlier.Refresh) < 1e-3));
    }
  }
}

// The configuration with the primary monitor on `target`: see the top of this file.
void CheckChange(const TDcState& state, const QString& primary, const TDcMode& current,
                 const TDcMode& target, uint32_t transform,
                 const QList<TDcLogicalMonitorConfig>& before) {
  const QList<TDcLogicalMonitorConfig> after =
      WithPrimaryMode(state, primary, current, target, transform);
  if (after.isEmpty()) return;
  Check(after.size() == before.size());
  const int changed = LogicalOf(state, primary);
  std::optional<int64_t> dx, dy;
  auto sameShift = [](std::optional<int64_t>& shift, int64_t moved) {
    if (moved == 0) return;
    Check(!shift || *shift == moved);
    shift = moved;
  };
  for (int i = 0; i < after.size(); ++i) {
    Check(after[i].Primary == before[i].Primary);
    Check(after[i].Monitors.size() == before[i].Monitors.size());
    for (int m = 0; m < after[i].Monitors.size(); ++m) {
      const QString& connector = after[i].Monitors[m].Connector;
      Check(connector == before[i].Monitors[m].Connector);
      if (i != changed) {
        Check(after[i].Monitors[m].ModeId == before[i].Monitors[m].ModeId);
      } else if (connector == primary) {
        Check(after[i].Monitors[m].ModeId == target.Id);
      } else {
        // A mirroring monitor: on its mode of the target's size.
        const TDcMonitor* mirror = FindMonitor(state, connector);
        Check(mirror != nullptr && MirrorMode(*mirror, target) != nullptr &&
              after[i].Monitors[m].ModeId == MirrorMode(*mirror, target)->Id);
      }
    }
    if (i == changed) {
      Check(after[i].X == before[i].X && after[i].Y == before[i].Y);
      Check(after[i].Transform == transform);
      Check(SameNumber(after[i].Scale, before[i].Scale) ||
            SameNumber(after[i].Scale, target.PreferredScale));
      continue;
    }
    Check(SameNumber(after[i].Scale, before[i].Scale) && after[i].Transform == before[i].Transform);
    sameShift(dx, int64_t{after[i].X} - before[i].X);
    sameShift(dy, int64_t{after[i].Y} - before[i].Y);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  const TDcState state = State(in);

  // What the driver reads when it opens; it does not open without all of it.
  const QString primary = PrimaryConnector(state);
  const QList<TDcLogicalMonitorConfig> inForce = ConfigOf(state);
  if (!inForce.isEmpty()) CheckConfigInForce(state, inForce);
  const TDcMonitor* monitor = primary.isEmpty() ? nullptr : FindMonitor(state, primary);
  if (!primary.isEmpty()) Check(LogicalOf(state, primary) >= 0);
  if (monitor == nullptr || CurrentModeIndex(*monitor) < 0 || inForce.isEmpty()) return 0;

  const TDcMode& current = monitor->Modes[CurrentModeIndex(*monitor)];
  const uint32_t turn = state.LogicalMonitors[LogicalOf(state, primary)].Transform;
  CheckListed(state, primary, *monitor);
  for (int i = 0; i < monitor->Modes.size(); ++i) {
    const TDcMode& target = monitor->Modes[i];
    CheckFoundAgain(*monitor, i, 0);
    CheckFoundAgain(*monitor, i, turn);
    for (const uint32_t transform : {turn, turn ^ 1u, 0u})
      CheckChange(state, primary, current, target, transform, inForce);
  }
  return 0;
}
