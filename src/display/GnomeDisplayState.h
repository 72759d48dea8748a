// SPDX-License-Identifier: MIT
// What the GNOME display driver makes of the state that GNOME's display configuration service
// reports (GetCurrentState): the primary monitor, its modes as records, the configuration in
// force, and the configuration that puts the primary monitor on another mode. Plain functions of
// a TDcState, without the bus, so that any state the service may send can be tried on them.
//
// The state comes from outside the process: every list may be empty, every connector and mode id
// may repeat or be missing, and every number may take any value its type has. Each function
// answers for any state; pointers it returns point into the state it was given.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

#include "display/DisplayConfigTypes.h"
#include "display/DisplayDriver.h"

namespace display::gnome {

// The pixel depth of every mode: the compositor has no other.
inline constexpr uint32_t cBitsPerPixel = 32;

// The connector of the primary monitor: the first monitor of the logical monitor marked primary
// (the last one so marked, else the first logical monitor); empty when there is none.
QString PrimaryConnector(const TDcState& state);

// The first monitor with `connector`, or nullptr.
const TDcMonitor* FindMonitor(const TDcState& state, const QString& connector);
// Position of the monitor's first mode marked current, or -1.
int CurrentModeIndex(const TDcMonitor& monitor);
// Position of the first logical monitor that shows `connector`, or -1.
int LogicalOf(const TDcState& state, const QString& connector);

// The mode of `monitor`, which mirrors another monitor, that shows `mode`'s picture size: of those
// the one whose refresh rate is closest to `mode`'s (the first of equals); nullptr when it has
// none of that size.
const TDcMode* MirrorMode(const TDcMonitor& monitor, const TDcMode& mode);
// Positions of the modes of the monitor `primary` that every monitor mirroring it (sharing its
// logical monitor) can show too: the modes the driver lists, in the service's order. A mode at a
// variable refresh rate ("refresh-rate-mode") is left out where the same mode at a fixed rate is
// listed; where the service requires one scale for all logical monitors
// ("global-scale-required"), so is a mode without the primary's present scale.
QList<int> ListedModes(const TDcState& state, const QString& primary);

// The record of `mode`, at position `index` of its monitor, seen turned by `transform`.
DEVMODE ModeRecord(const TDcMode& mode, int index, uint32_t transform);

// The configuration in force, as ApplyMonitorsConfig takes it, with the monitor properties the
// service would otherwise reset (underscanning, colour mode, RGB range) as they are; empty when a
// monitor of a logical monitor has no current mode.
QList<TDcLogicalMonitorConfig> ConfigOf(const TDcState& state);

// Whether two configurations are the same: the same logical monitors (place, scale, transform,
// primary mark) with the same monitors on the same modes, in whatever order either lists them.
bool SameConfig(const QList<TDcLogicalMonitorConfig>& a, const QList<TDcLogicalMonitorConfig>& b);

// The monitor's mode that `devMode` names, seen with `transform`: by position when the record came
// from the driver and the mode there still fits it, else by size and refresh rate; nullptr when
// none fits.
const TDcMode* FindTargetMode(const TDcMonitor& monitor, const DEVMODE& devMode,
                              uint32_t transform);

// The configuration in force with the monitor `primary` on `target` turned by `transform`: the
// monitors mirroring it on their MirrorMode of `target`, its logical monitor's scale kept where
// the mode supports it, monitors right of or below it moved by its change of size. Empty when the
// state lacks something, a mirroring monitor cannot show `target`'s size or a monitor would move
// out of the coordinates' range.
QList<TDcLogicalMonitorConfig> WithPrimaryMode(const TDcState& state, const QString& primary,
                                               const TDcMode& current, const TDcMode& target,
                                               uint32_t transform);

}  // namespace display::gnome
