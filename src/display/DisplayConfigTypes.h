// SPDX-License-Identifier: MIT
// The records of GNOME's display configuration service (org.gnome.Mutter.DisplayConfig on the
// session bus) as QtDBus types, for the calls the GNOME display driver makes: GetCurrentState
// (serial, monitors with their modes, logical monitors, properties) and ApplyMonitorsConfig
// (serial, method, logical monitor configurations, properties).
//
// RegisterDisplayConfigTypes() must run before a record is sent or received; it may run any
// number of times from any thread.
#pragma once

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <cstdint>

namespace display {

// ApplyMonitorsConfig methods.
inline constexpr uint32_t cDcMethodVerify = 0;
inline constexpr uint32_t cDcMethodTemporary = 1;

// Layout modes (the "layout-mode" property): logical monitors measured in logical pixels (the
// mode size divided by the scale) or in physical pixels.
inline constexpr uint32_t cDcLayoutLogical = 1;
inline constexpr uint32_t cDcLayoutPhysical = 2;

// One mode of a monitor: (siiddada{sv}). Properties: "is-current", "is-preferred",
// "is-interlaced".
struct TDcMode {
  QString Id;
  int32_t Width = 0;
  int32_t Height = 0;
  double Refresh = 0;
  double PreferredScale = 1;
  QList<double> Scales;
  QVariantMap Properties;
};

// A monitor names itself by connector, vendor, product and serial: (ssss).
struct TDcMonitorKey {
  QString Connector;
  QString Vendor;
  QString Product;
  QString Serial;
};

// One monitor with its modes: ((ssss)a(siiddada{sv})a{sv}).
struct TDcMonitor {
  TDcMonitorKey Key;
  QList<TDcMode> Modes;
  QVariantMap Properties;
};

// A logical monitor as it is: (iiduba(ssss)a{sv}). Transform: 0 to 3 quarter turns, 4 to 7 the
// same flipped.
struct TDcLogicalMonitor {
  int32_t X = 0;
  int32_t Y = 0;
  double Scale = 1;
  uint32_t Transform = 0;
  bool Primary = false;
  QList<TDcMonitorKey> Monitors;
  QVariantMap Properties;
};

// The reply of GetCurrentState.
struct TDcState {
  uint32_t Serial = 0;
  QList<TDcMonitor> Monitors;
  QList<TDcLogicalMonitor> LogicalMonitors;
  QVariantMap Properties;
};

// A monitor of a logical monitor to apply, with the mode it is to show: (ssa{sv}).
struct TDcMonitorAssignment {
  QString Connector;
  QString ModeId;
  QVariantMap Properties;
};

// A logical monitor to apply: (iiduba(ssa{sv})).
struct TDcLogicalMonitorConfig {
  int32_t X = 0;
  int32_t Y = 0;
  double Scale = 1;
  uint32_t Transform = 0;
  bool Primary = false;
  QList<TDcMonitorAssignment> Monitors;
};

void RegisterDisplayConfigTypes();

QDBusArgument& operator<<(QDBusArgument& out, const TDcMode& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcMode& v);
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitorKey& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitorKey& v);
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitor& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitor& v);
QDBusArgument& operator<<(QDBusArgument& out, const TDcLogicalMonitor& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcLogicalMonitor& v);
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitorAssignment& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitorAssignment& v);
QDBusArgument& operator<<(QDBusArgument& out, const TDcLogicalMonitorConfig& v);
const QDBusArgument& operator>>(const QDBusArgument& in, TDcLogicalMonitorConfig& v);

}  // namespace display

Q_DECLARE_METATYPE(display::TDcMode)
Q_DECLARE_METATYPE(display::TDcMonitorKey)
Q_DECLARE_METATYPE(display::TDcMonitor)
Q_DECLARE_METATYPE(display::TDcLogicalMonitor)
Q_DECLARE_METATYPE(display::TDcMonitorAssignment)
Q_DECLARE_METATYPE(display::TDcLogicalMonitorConfig)
