// SPDX-License-Identifier: MIT
#include "display/GnomeDisplayDriver.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "display/DisplayConfigTypes.h"
#include "display/GnomeDisplayState.h"
#include "platform/Environment.h"

namespace display {

using namespace gnome;

namespace {

const char* const cService = "org.gnome.Mutter.DisplayConfig";
const char* const cPath = "/org/gnome/Mutter/DisplayConfig";
const char* const cInterface = "org.gnome.Mutter.DisplayConfig";
const char* const cStateSignature = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";
constexpr int cCallTimeoutMs = 5000;

}  // namespace

struct TGnomeDisplayDriver::Impl {
  QString connectionName;
  QDBusConnection bus{QString()};
  mutable std::mutex lock;
  QString primary;  // connector of the primary monitor found at open
  QList<TDcLogicalMonitorConfig> startConfig;
  QString startModeId;
  uint32_t startTransform = 0;
  // A change of ours is on the screen: the serial the service gave it and the primary's mode.
  bool outstanding = false;
  uint32_t ourSerial = 0;
  QString trialModeId;
  std::string note;

  ~Impl() {
    bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName);
  }

  bool ReadState(TDcState& state) const {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(cService, cPath, cInterface, "GetCurrentState"),
                 QDBus::Block, cCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != cStateSignature)
      return false;
    const QList<QVariant> args = reply.arguments();
    state.Serial = args[0].toUInt();
    state.Monitors = qdbus_cast<QList<TDcMonitor>>(args[1]);
    state.LogicalMonitors = qdbus_cast<QList<TDcLogicalMonitor>>(args[2]);
    state.Properties = qdbus_cast<QVariantMap>(args[3]);
    return true;
  }

  // Applies (or, with cDcMethodVerify, only checks) `config` on the configuration of `serial`;
  // empty on success, else the service's error.
  QString Apply(const TDcState& state, uint32_t method,
                const QList<TDcLogicalMonitorConfig>& config) const {
    QVariantMap properties;
    if (state.Properties.value("supports-changing-layout-mode").toBool() &&
        state.Properties.contains("layout-mode"))
      properties["layout-mode"] = QVariant::fromValue(state.Properties["layout-mode"].toUInt());
    QDBusMessage call =
        QDBusMessage::createMethodCall(cService, cPath, cInterface, "ApplyMonitorsConfig");
    call << QVariant::fromValue(state.Serial) << QVariant::fromValue(method)
         << QVariant::fromValue(config) << properties;
    const QDBusMessage reply = bus.call(call, QDBus::Block, cCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    return reply.errorName().isEmpty() ? QString("no reply")
                                       : reply.errorName() + ": " + reply.errorMessage();
  }

  void Note(const std::string& text) {
    note = text;
    std::fprintf(stderr, "display: %s\n", text.c_str());
  }

  // One attempt at a change on `state`; `stale` tells that the configuration moved between the
  // read and the apply, so that the caller may try again on a fresh read.
  int32_t Change(const TDcState& state, const DEVMODE& devMode, uint32_t dwFlags, bool& stale) {
    stale = false;
    const bool test = (dwFlags & CDS_TEST) != 0;
    const TDcMonitor* monitor = FindMonitor(state, primary);
    const int logical = LogicalOf(state, primary);
    const int currentIndex = monitor ? CurrentModeIndex(*monitor) : -1;
    if (currentIndex < 0 || logical < 0) return DISP_CHANGE_FAILED;
    const TDcMode& current = monitor->Modes[currentIndex];
    const uint32_t transformNow = state.LogicalMonitors[logical].Transform;
    const uint32_t transform = (devMode.dmFields & DM_DISPLAYORIENTATION)
                                   ? (transformNow & 4) | devMode.dmDisplayOrientation
                                   : transformNow;
    const TDcMode* target = FindTargetMode(*monitor, devMode, transform);
    if (!target) return DISP_CHANGE_BADMODE;
    const bool back = target->Id == startModeId && transform == startTransform;

    QList<TDcLogicalMonitorConfig> config;
    if (!test && outstanding && state.Serial != ourSerial) {
      // Someone else changed the configuration after our last change.
      outstanding = false;
      if (current.Id != trialModeId) {
        Note("the display configuration was changed by another program; it is left as it is");
        return DISP_CHANGE_FAILED;
      }
      Note(
          "the display configuration was changed by another program; only the primary "
          "monitor's mode is changed, the rest is kept as found now");
      config = WithPrimaryMode(state, primary, current, *target, transform);
    } else if (!test && outstanding && back) {
      config = startConfig;
    } else if (current.Id == target->Id && transform == transformNow) {
      return DISP_CHANGE_SUCCESSFUL;  // already on the screen
    } else {
      config = WithPrimaryMode(state, primary, current, *target, transform);
    }
    if (config.isEmpty()) return DISP_CHANGE_FAILED;

    const QString error = Apply(state, test ? cDcMethodVerify : cDcMethodTemporary, config);
    if (!error.isEmpty()) {
      TDcState fresh;
      if (ReadState(fresh) && fresh.Serial != state.Serial) {
        stale = true;
        return DISP_CHANGE_FAILED;
      }
      return test ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
    }
    if (test) return DISP_CHANGE_SUCCESSFUL;
    return ReadBack(*target, transform, back);
  }

  // Whether the service shows the change: the primary monitor on `target`, turned by `transform`.
  int32_t ReadBack(const TDcMode& target, uint32_t transform, bool back) {
    TDcState after;
    if (!ReadState(after)) return DISP_CHANGE_FAILED;
    const TDcMonitor* monitor = FindMonitor(after, primary);
    const int currentIndex = monitor ? CurrentModeIndex(*monitor) : -1;
    const int logical = LogicalOf(after, primary);
    if (currentIndex < 0 || logical < 0 || monitor->Modes[currentIndex].Id != target.Id ||
        after.LogicalMonitors[logical].Transform != transform)
      return DISP_CHANGE_FAILED;
    outstanding = !back;
    ourSerial = after.Serial;
    trialModeId = target.Id;
    return DISP_CHANGE_SUCCESSFUL;
  }

  // The primary monitor's current mode and its logical monitor's transform.
  bool Current(TDcMode& mode, int& index, uint32_t& transform) const {
    TDcState state;
    if (!ReadState(state)) return false;
    const TDcMonitor* monitor = FindMonitor(state, primary);
    index = monitor ? CurrentModeIndex(*monitor) : -1;
    const int logical = LogicalOf(state, primary);
    if (index < 0 || logical < 0) return false;
    mode = monitor->Modes[index];
    transform = state.LogicalMonitors[logical].Transform;
    return true;
  }
};

std::string SessionBusAddress(const std::string& busAddress) {
  if (!busAddress.empty()) return busAddress;
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const auto runtime = brindel::platform::FolderFromEnvironment("XDG_RUNTIME_DIR");
      !runtime.empty()) {
    const std::filesystem::path socket = runtime / "bus";
    std::error_code ec;
    if (std::filesystem::is_socket(socket, ec)) return "unix:path=" + socket.string();
  }
  return {};
}

TGnomeDisplayDriver::TGnomeDisplayDriver(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
TGnomeDisplayDriver::~TGnomeDisplayDriver() = default;

std::unique_ptr<TGnomeDisplayDriver> TGnomeDisplayDriver::Open(const std::string& busAddress) {
  const std::string address = SessionBusAddress(busAddress);
  if (address.empty()) return nullptr;
  RegisterDisplayConfigTypes();
  static std::atomic<int> counter{0};
  auto impl = std::make_unique<Impl>();
  impl->connectionName =
      QString("bd-display-%1-%2").arg(static_cast<qint64>(getpid())).arg(counter++);
  impl->bus = QDBusConnection::connectToBus(QString::fromStdString(address), impl->connectionName);
  if (!impl->bus.isConnected() || !impl->bus.interface()) return nullptr;
  // Only a running service counts: asking it would start one where the bus can activate it.
  const QDBusReply<bool> running = impl->bus.interface()->isServiceRegistered(cService);
  if (!running.isValid() || !running.value()) return nullptr;

  TDcState state;
  if (!impl->ReadState(state)) return nullptr;
  impl->primary = PrimaryConnector(state);
  if (impl->primary.isEmpty()) return nullptr;
  const TDcMonitor* monitor = FindMonitor(state, impl->primary);
  const int current = monitor ? CurrentModeIndex(*monitor) : -1;
  impl->startConfig = ConfigOf(state);
  if (current < 0 || impl->startConfig.isEmpty()) return nullptr;
  impl->startModeId = monitor->Modes[current].Id;
  impl->startTransform = state.LogicalMonitors[LogicalOf(state, impl->primary)].Transform;
  return std::unique_ptr<TGnomeDisplayDriver>(new TGnomeDisplayDriver(std::move(impl)));
}

bool TGnomeDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  if (iModeNum == ENUM_CURRENT_SETTINGS) {
    TDcMode mode;
    int index = 0;
    uint32_t transform = 0;
    if (!g.Current(mode, index, transform)) return false;
    devMode = ModeRecord(mode, index, transform);
    return true;
  }
  TDcState state;
  if (!g.ReadState(state)) return false;
  const TDcMonitor* monitor = FindMonitor(state, g.primary);
  if (!monitor || iModeNum >= static_cast<uint32_t>(monitor->Modes.size())) return false;
  const int index = static_cast<int>(iModeNum);
  devMode = ModeRecord(monitor->Modes[index], index, 0);
  return true;
}

int32_t TGnomeDisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  if ((devMode.dmFields & DM_BITSPERPEL) && devMode.dmBitsPerPel != cBitsPerPixel)
    return DISP_CHANGE_BADMODE;
  if ((devMode.dmFields & DM_DISPLAYORIENTATION) && devMode.dmDisplayOrientation > DMDO_270)
    return DISP_CHANGE_BADMODE;
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TDcState state;
    if (!g.ReadState(state)) return DISP_CHANGE_FAILED;
    bool stale = false;
    const int32_t result = g.Change(state, devMode, dwFlags, stale);
    if (!stale) return result;
    g.Note("the display configuration changed while it was being applied; it is read again");
  }
  return DISP_CHANGE_FAILED;
}

int32_t TGnomeDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  if (nIndex == BITSPIXEL) return static_cast<int32_t>(cBitsPerPixel);
  if (nIndex == PLANES) return 1;
  if (nIndex != HORZRES && nIndex != VERTRES && nIndex != VREFRESH) return 0;
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  TDcMode mode;
  int index = 0;
  uint32_t transform = 0;
  if (!g.Current(mode, index, transform)) return 0;
  const DEVMODE m = ModeRecord(mode, index, transform);
  if (nIndex == HORZRES) return static_cast<int32_t>(m.dmPelsWidth);
  if (nIndex == VERTRES) return static_cast<int32_t>(m.dmPelsHeight);
  return static_cast<int32_t>(m.dmDisplayFrequency);
}

std::string TGnomeDisplayDriver::LastNote() const {
  std::lock_guard guard(FImpl->lock);
  return FImpl->note;
}

}  // namespace display
