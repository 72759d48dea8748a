// SPDX-License-Identifier: MIT
// A small stand-in for GNOME's display configuration service, for the tests of the GNOME display
// driver where the real compositor cannot serve: it has two monitors with several modes. Its serial
// behaves as GNOME 43's does: it moves when the monitors themselves change (a monitor plugged in),
// not on an apply, whoever applies; every change is announced with MonitorsChanged. It answers
// only the calls the driver makes (GetCurrentState, ApplyMonitorsConfig) and checks an applied
// configuration the way the real service does where the driver relies on it (stale serial, unknown
// mode, unsupported scale) and more strictly where a driver fault would hide (every monitor listed
// once, logical monitors joined without overlap).
//
// With --newer it shows what GNOME 44 to 47 add: every DP-1 mode listed twice, at a fixed and at
// a variable refresh rate ("refresh-rate-mode"; the variable one, with "+vrr" after its id, is on
// the screen at start), monitor properties that an applied configuration must name again or lose
// ("is-underscanning", on for DP-1, applied as "enable_underscanning"; "color-mode", 1 for DP-1),
// and "global-scale-required": every logical monitor must take the same scale, as GNOME on X11
// demands. The layout lines then show "+underscan" and "+color<n>" after a monitor that has them,
// and the command "global-scale <scale>" puts every monitor on that scale.
//
// Run it on a private session bus (dbus-run-session -- fake_display_config). It prints
// "ready <bus address>" once it owns the name, then
//   applied <serial> DP-1=<mode>@<x>,<y>x<scale>/<transform> HDMI-1=...
// after every applied configuration, and the same line starting with "now" in answer to each
// command. Commands on standard input, one a line: "state"; "other-mode <mode id>" and
// "other-move <x> <y>" (another program changes the primary monitor's mode or moves the second
// monitor); "stale-next" (the next ApplyMonitorsConfig finds the serial moved, as if a monitor
// was plugged in just before it). It ends at the end of its input.
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QRect>
#include <QSocketNotifier>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "display/DisplayConfigTypes.h"

using namespace display;

namespace {

TDcMode Mode(int32_t w, int32_t h, double hz, QList<double> scales = {1.0}) {
  TDcMode m;
  m.Id = QString("%1x%2@%3").arg(w).arg(h).arg(hz, 0, 'f', 3);
  m.Width = w;
  m.Height = h;
  m.Refresh = hz;
  m.PreferredScale = 1.0;
  m.Scales = scales;
  return m;
}

struct Output {
  TDcMonitorKey key;
  QList<TDcMode> modes;
  QString mode;  // current mode id
  int32_t x = 0, y = 0;
  double scale = 1;
  uint32_t transform = 0;
  bool primary = false;
  bool underscanning = false;
  uint32_t colorMode = 0;

  const TDcMode* Find(const QString& id) const {
    for (const TDcMode& m : modes)
      if (m.Id == id) return &m;
    return nullptr;
  }
  QRect Rect() const {
    const TDcMode* m = Find(mode);
    const bool turned = transform & 1;
    return QRect(x, y, turned ? m->Height : m->Width, turned ? m->Width : m->Height);
  }
};

// Each mode twice, at a fixed and at a variable refresh rate, as a monitor that can vary it lists
// them.
QList<TDcMode> WithVariableTwins(const QList<TDcMode>& modes) {
  QList<TDcMode> both;
  for (TDcMode mode : modes) {
    mode.Properties["refresh-rate-mode"] = "fixed";
    both.append(mode);
    mode.Id += "+vrr";
    mode.Properties["refresh-rate-mode"] = "variable";
    both.append(mode);
  }
  return both;
}

class TFakeService : public QDBusVirtualObject {
 public:
  explicit TFakeService(bool newer) : FNewer(newer) {
    Output dp;
    dp.key = {"DP-1", "BDV", "Panel 24", "0001"};
    dp.modes = {Mode(1920, 1080, 60.0, {1.0, 2.0}), Mode(1280, 1024, 75.025),
                Mode(800, 600, 60.317), Mode(800, 600, 75.0), Mode(1024, 768, 60.004)};
    dp.modes[0].Properties["is-preferred"] = true;
    dp.mode = dp.modes[0].Id;
    dp.primary = true;
    Output hdmi;
    hdmi.key = {"HDMI-1", "BDV", "Side 19", "0002"};
    hdmi.modes = {Mode(1280, 1024, 60.02), Mode(1024, 768, 60.004)};
    hdmi.mode = hdmi.modes[0].Id;
    hdmi.x = 1920;
    if (newer) {
      dp.modes = WithVariableTwins(dp.modes);
      dp.mode = dp.modes[1].Id;
      dp.underscanning = true;
      dp.colorMode = 1;
      hdmi.modes[0].Scales = {1.0, 2.0};
    }
    FOutputs = {dp, hdmi};
  }

  QString introspect(const QString&) const override {
    return R"xml(<interface name="org.gnome.Mutter.DisplayConfig">
  <method name="GetCurrentState">
    <arg name="serial" direction="out" type="u"/>
    <arg name="monitors" direction="out" type="a((ssss)a(siiddada{sv})a{sv})"/>
    <arg name="logical_monitors" direction="out" type="a(iiduba(ssss)a{sv})"/>
    <arg name="properties" direction="out" type="a{sv}"/>
  </method>
  <method name="ApplyMonitorsConfig">
    <arg name="serial" direction="in" type="u"/>
    <arg name="method" direction="in" type="u"/>
    <arg name="logical_monitors" direction="in" type="a(iiduba(ssa{sv}))"/>
    <arg name="properties" direction="in" type="a{sv}"/>
  </method>
  <signal name="MonitorsChanged"/>
</interface>
)xml";
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.gnome.Mutter.DisplayConfig") return false;
    QDBusMessage reply;
    if (message.member() == "GetCurrentState") {
      reply = message.createReply(State());
    } else if (message.member() == "ApplyMonitorsConfig" &&
               message.signature() == "uua(iiduba(ssa{sv}))a{sv}") {
      if (FStaleNext) {
        FStaleNext = false;
        ++FSerial;
      }
      const QList<QVariant> args = message.arguments();
      const auto config = qdbus_cast<QList<TDcLogicalMonitorConfig>>(args[2]);
      const QString error = Apply(args[0].toUInt(), args[1].toUInt(), config);
      reply = error.isEmpty() ? message.createReply()
              : error.startsWith("stale")
                  ? message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied", error)
                  : message.createErrorReply("org.freedesktop.DBus.Error.InvalidArgs", error);
    } else {
      reply = message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod",
                                       "not part of the fake: " + message.member());
    }
    connection.send(reply);
    return true;
  }

  void Command(const std::string& line) {
    const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    if (words[0] == "other-mode" && words.size() == 2 && FOutputs[0].Find(words[1])) {
      FOutputs[0].mode = words[1];
      // The second monitor stays joined on the right.
      FOutputs[1].x = FOutputs[0].Rect().right() + 1;
      AnnounceChange();
    } else if (words[0] == "other-move" && words.size() == 3) {
      FOutputs[1].x = words[1].toInt();
      FOutputs[1].y = words[2].toInt();
      AnnounceChange();
    } else if (words[0] == "stale-next") {
      FStaleNext = true;
    } else if (words[0] == "global-scale" && words.size() == 2 && FNewer) {
      for (Output& o : FOutputs) o.scale = words[1].toDouble();
      AnnounceChange();
    }
    Print("now");
  }

 private:
  QList<QVariant> State() const {
    QList<TDcMonitor> monitors;
    QList<TDcLogicalMonitor> logical;
    for (const Output& o : FOutputs) {
      TDcMonitor m{o.key, o.modes, {}};
      for (TDcMode& mode : m.Modes) mode.Properties["is-current"] = mode.Id == o.mode;
      m.Properties["display-name"] = o.key.Product;
      if (FNewer) {
        m.Properties["is-underscanning"] = o.underscanning;
        m.Properties["color-mode"] = QVariant::fromValue(o.colorMode);
      }
      monitors.append(m);
      logical.append(TDcLogicalMonitor{o.x, o.y, o.scale, o.transform, o.primary, {o.key}, {}});
    }
    QVariantMap properties;
    properties["layout-mode"] = QVariant::fromValue(cDcLayoutPhysical);
    properties["supports-changing-layout-mode"] = false;
    if (FNewer) properties["global-scale-required"] = true;
    return {QVariant::fromValue(FSerial), QVariant::fromValue(monitors),
            QVariant::fromValue(logical), properties};
  }

  QString Apply(uint32_t serial, uint32_t method, const QList<TDcLogicalMonitorConfig>& config) {
    if (serial != FSerial) return "stale: the configuration is based on stale information";
    if (method > cDcMethodTemporary) return "the fake knows only verify and temporary";
    QList<Output> next = FOutputs;
    QList<bool> seen(next.size(), false);
    for (const TDcLogicalMonitorConfig& lm : config) {
      if (lm.Monitors.size() != 1) return "one monitor per logical monitor in the fake";
      const TDcMonitorAssignment& a = lm.Monitors[0];
      int i = 0;
      while (i < next.size() && next[i].key.Connector != a.Connector) ++i;
      if (i == next.size() || seen[i]) return "unknown or repeated monitor " + a.Connector;
      seen[i] = true;
      const TDcMode* mode = next[i].Find(a.ModeId);
      if (!mode) return "Invalid mode '" + a.ModeId + "' specified";
      bool scaleOk = false;
      for (double s : mode->Scales) scaleOk = scaleOk || std::fabs(s - lm.Scale) < 1e-4;
      if (!scaleOk) return QString("Scale %1 not valid for %2").arg(lm.Scale).arg(a.ModeId);
      next[i].mode = a.ModeId;
      next[i].x = lm.X;
      next[i].y = lm.Y;
      next[i].scale = lm.Scale;
      next[i].transform = lm.Transform;
      next[i].primary = lm.Primary;
      // What an applied configuration leaves out goes back to the default.
      next[i].underscanning = a.Properties.value("enable_underscanning", false).toBool();
      next[i].colorMode = a.Properties.value("color-mode", 0u).toUInt();
    }
    if (FNewer) {
      for (const TDcLogicalMonitorConfig& lm : config) {
        if (std::fabs(lm.Scale - config[0].Scale) > 1e-4)
          return "A global scale is required, but the logical monitors' scales differ";
      }
    }
    if (seen.contains(false)) return "the fake expects every monitor in a configuration";
    const QRect a = next[0].Rect(), b = next[1].Rect();
    if (a.intersects(b)) return "logical monitors overlap";
    if (!a.adjusted(-1, -1, 1, 1).intersects(b)) return "logical monitors not adjacent";
    if (method == cDcMethodVerify) return {};
    bool changed = false;
    for (int i = 0; i < next.size(); ++i) {
      changed = changed || next[i].mode != FOutputs[i].mode || next[i].x != FOutputs[i].x ||
                next[i].y != FOutputs[i].y || next[i].scale != FOutputs[i].scale ||
                next[i].transform != FOutputs[i].transform ||
                next[i].underscanning != FOutputs[i].underscanning ||
                next[i].colorMode != FOutputs[i].colorMode;
    }
    FOutputs = next;
    if (changed) AnnounceChange();
    Print("applied");
    return {};
  }

  void AnnounceChange() const {
    QDBusConnection::sessionBus().send(QDBusMessage::createSignal(
        "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "MonitorsChanged"));
  }

  void Print(const std::string& what) const {
    std::string line = what + " " + std::to_string(FSerial);
    for (const Output& o : FOutputs) {
      line += " " + o.key.Connector.toStdString() + "=" + o.mode.toStdString() + "@" +
              std::to_string(o.x) + "," + std::to_string(o.y) + "x" +
              QString::number(o.scale).toStdString() + "/" + std::to_string(o.transform) +
              (o.underscanning ? "+underscan" : "") +
              (o.colorMode != 0 ? "+color" + std::to_string(o.colorMode) : "");
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  bool FNewer;
  QList<Output> FOutputs;
  uint32_t FSerial = 1;
  bool FStaleNext = false;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  RegisterDisplayConfigTypes();
  QDBusConnection bus = QDBusConnection::sessionBus();
  TFakeService service(argc > 1 && std::string(argv[1]) == "--newer");
  if (!bus.isConnected() ||
      !bus.registerVirtualObject("/org/gnome/Mutter/DisplayConfig", &service) ||
      !bus.registerService("org.gnome.Mutter.DisplayConfig")) {
    std::fprintf(stderr, "fake_display_config: cannot serve on the session bus\n");
    return 1;
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::printf("ready %s\n", address ? address : "");
  std::fflush(stdout);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  std::string pending;
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      QCoreApplication::quit();
      return;
    }
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      service.Command(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  });
  return QCoreApplication::exec();
}
