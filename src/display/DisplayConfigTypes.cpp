// SPDX-License-Identifier: MIT
#include "display/DisplayConfigTypes.h"

#include <QDBusMetaType>
#include <mutex>

namespace display {

// call_once registers each record once however many threads call this; each list is registered
// beside its element, so arrays of the records marshal as D-Bus arrays too.
void RegisterDisplayConfigTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<TDcMode>();
    qDBusRegisterMetaType<QList<TDcMode>>();
    qDBusRegisterMetaType<TDcMonitorKey>();
    qDBusRegisterMetaType<QList<TDcMonitorKey>>();
    qDBusRegisterMetaType<TDcMonitor>();
    qDBusRegisterMetaType<QList<TDcMonitor>>();
    qDBusRegisterMetaType<TDcLogicalMonitor>();
    qDBusRegisterMetaType<QList<TDcLogicalMonitor>>();
    qDBusRegisterMetaType<TDcMonitorAssignment>();
    qDBusRegisterMetaType<QList<TDcMonitorAssignment>>();
    qDBusRegisterMetaType<TDcLogicalMonitorConfig>();
    qDBusRegisterMetaType<QList<TDcLogicalMonitorConfig>>();
  });
}

// The order of the writes fixes the wire signature (siiddada{sv}); operator>> must read in the
// same order, or fields land in the wrong slots.
QDBusArgument& operator<<(QDBusArgument& out, const TDcMode& v) {
  out.beginStructure();
  out << v.Id << v.Width << v.Height << v.Refresh << v.PreferredScale << v.Scales << v.Properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TDcMode& v) {
  in.beginStructure();
  in >> v.Id >> v.Width >> v.Height >> v.Refresh >> v.PreferredScale >> v.Scales >> v.Properties;
  in.endStructure();
  return in;
}

// Four strings in one structure, the (ssss) key that TDcMonitor and TDcLogicalMonitor nest.
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitorKey& v) {
  out.beginStructure();
  out << v.Connector << v.Vendor << v.Product << v.Serial;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitorKey& v) {
  in.beginStructure();
  in >> v.Connector >> v.Vendor >> v.Product >> v.Serial;
  in.endStructure();
  return in;
}

// Key and Modes go through the operators above, so they nest as a structure and an array of
// structures.
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitor& v) {
  out.beginStructure();
  out << v.Key << v.Modes << v.Properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitor& v) {
  in.beginStructure();
  in >> v.Key >> v.Modes >> v.Properties;
  in.endStructure();
  return in;
}

// Transform is written as uint32 and Primary as boolean, giving (iiduba(ssss)a{sv}).
QDBusArgument& operator<<(QDBusArgument& out, const TDcLogicalMonitor& v) {
  out.beginStructure();
  out << v.X << v.Y << v.Scale << v.Transform << v.Primary << v.Monitors << v.Properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TDcLogicalMonitor& v) {
  in.beginStructure();
  in >> v.X >> v.Y >> v.Scale >> v.Transform >> v.Primary >> v.Monitors >> v.Properties;
  in.endStructure();
  return in;
}

// The assignment names its monitor only by connector, not by the full key.
QDBusArgument& operator<<(QDBusArgument& out, const TDcMonitorAssignment& v) {
  out.beginStructure();
  out << v.Connector << v.ModeId << v.Properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, TDcMonitorAssignment& v) {
  in.beginStructure();
  in >> v.Connector >> v.ModeId >> v.Properties;
  in.endStructure();
  return in;
}

// No Properties map is written here: the signature ends with the assignments, (iiduba(ssa{sv})).
QDBusArgument& operator<<(QDBusArgument& out, const TDcLogicalMonitorConfig& v) {
  out.beginStructure();
  out << v.X << v.Y << v.Scale << v.Transform << v.Primary << v.Monitors;
  out.endStructure();
  return out;
}

// Reads the six fields in the order operator<< writes them.
const QDBusArgument& operator>>(const QDBusArgument& in, TDcLogicalMonitorConfig& v) {
  in.beginStructure();
  in >> v.X >> v.Y >> v.Scale >> v.Transform >> v.Primary >> v.Monitors;
  in.endStructure();
  return in;
}

}  // namespace display
