// SPDX-License-Identifier: MIT
#include "display/GnomeDisplayDriver.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QThread>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "display/CompositorConfiguration.h"
#include "display/DisplayConfigTypes.h"
#include "display/GnomeDisplayState.h"
#include "platform/Environment.h"

namespace display {

using namespace gnome;

namespace {

const char* const cService = "org.gnome.Mutter.DisplayConfig";
const char* const cPath = "/org/gnome/Mutter/DisplayConfig";
const char* const cInterface = "org.gnome.Mutter.DisplayConfig";
// ReadState rejects any reply whose signature is not exactly this one, so a reply shaped
// differently counts as unreadable rather than being parsed.
const char* const cStateSignature = "ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}";
// Each blocking call to the service gives up after this many milliseconds.
constexpr int cCallTimeoutMs = 5000;

}  // namespace

// Raises a flag on every MonitorsChanged of the service, so that the driver reads the
// configuration again only when something may have changed it.
class TMonitorsWatch : public QObject {
  Q_OBJECT

 public:
  // Keeps a reference to Impl's flag, so the watch must be gone before that flag. Impl's
  // destructor resets it first.
  explicit TMonitorsWatch(std::atomic<bool>& changed) : FChanged(changed) {}

 public Q_SLOTS:
  void MonitorsChanged() { FChanged = true; }

 private:
  std::atomic<bool>& FChanged;
};

struct TGnomeDisplayDriver::Impl {
  QString address;
  QString connectionName;
  // Starts as an unconnected connection; Open replaces it with a private connection under
  // connectionName.
  QDBusConnection bus{QString()};
  mutable std::mutex lock;
  // Every lookup of monitor, logical monitor and modes goes through this connector, so a change
  // always targets the monitor that was primary at open.
  QString primary;  // connector of the primary monitor found at open
  using TBook = TTrialBook<QList<TDcLogicalMonitorConfig>, QString>;  // modes by their ids
  // Holds the configuration found at open and the one the driver's last change left, compared with
  // SameConfig.
  TBook book{SameConfig};
  // Raised by the service's MonitorsChanged, which arrives only where the thread that opened the
  // driver runs the application's event loop; without `watch` every question reads the
  // configuration.
  std::atomic<bool> maybeChanged{true};
  std::unique_ptr<TMonitorsWatch> watch;

  // Disconnects the signal before the watch object dies, and drops this copy of the connection
  // before disconnectFromBus releases the named connection.
  ~Impl() {
    if (watch)
      bus.disconnect(cService, cPath, cInterface, "MonitorsChanged", watch.get(),
                     SLOT(MonitorsChanged()));
    watch.reset();
    bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(connectionName);
  }

  void Watch() {
    const QCoreApplication* application = QCoreApplication::instance();
    // The watch is only set up on the application's thread. Elsewhere `watch` stays null and
    // ChangedByAnotherProgram reads the state on every call.
    if (!application || QThread::currentThread() != application->thread()) return;
    watch = std::make_unique<TMonitorsWatch>(maybeChanged);
    // A failed subscription also leaves `watch` null, with the same fallback.
    if (!bus.connect(cService, cPath, cInterface, "MonitorsChanged", watch.get(),
                     SLOT(MonitorsChanged())))
      watch.reset();
  }

  bool ReadState(TDcState& state) const {
    const QDBusMessage reply =
        bus.call(QDBusMessage::createMethodCall(cService, cPath, cInterface, "GetCurrentState"),
                 QDBus::Block, cCallTimeoutMs);
    // An error reply, a timeout or another signature returns false and leaves `state` unwritten.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != cStateSignature)
      return false;
    const QList<QVariant> args = reply.arguments();
    // The four arguments are the four top-level parts of cStateSignature, in order.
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
    // The layout mode is sent back, with its current value, only when the service says it supports
    // changing it.
    if (state.Properties.value("supports-changing-layout-mode").toBool() &&
        state.Properties.contains("layout-mode"))
      properties["layout-mode"] = QVariant::fromValue(state.Properties["layout-mode"].toUInt());
    QDBusMessage call =
        QDBusMessage::createMethodCall(cService, cPath, cInterface, "ApplyMonitorsConfig");
    // The serial of the state that was read goes with the request. Change treats a refusal
    // followed by a different serial as a stale read.
    call << QVariant::fromValue(state.Serial) << QVariant::fromValue(method)
         << QVariant::fromValue(config) << properties;
    const QDBusMessage reply = bus.call(call, QDBus::Block, cCallTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    // A failed call without an error name is reported as "no reply".
    return reply.errorName().isEmpty() ? QString("no reply")
                                       : reply.errorName() + ": " + reply.errorMessage();
  }

  // The configuration for a change to `target` (turned by `transform`) on `state`; empty with
  // `result` set when no configuration is to be applied.
  QList<TDcLogicalMonitorConfig> ConfigFor(const TDcState& state, const TDcMode& current,
                                           const TDcMode& target, uint32_t transform, bool test,
                                           int32_t& result) {
    // Change has already checked that the primary's logical monitor exists before calling this.
    const uint32_t transformNow = state.LogicalMonitors[LogicalOf(state, primary)].Transform;
    result = DISP_CHANGE_SUCCESSFUL;
    // The book picks one of four steps from the current configuration, the current and target mode
    // ids and transforms, and whether this is only a test.
    switch (book.Decide(ConfigOf(state), current.Id, transformNow, target.Id, transform, test)) {
      case TBook::TStep::Nothing:
        // Empty with success: Change returns DISP_CHANGE_SUCCESSFUL without calling the service.
        return {};
      case TBook::TStep::LeaveAlone:
        // The book keeps another program's configuration in place, so the change fails.
        result = DISP_CHANGE_FAILED;
        return {};
      case TBook::TStep::Restore:
        // The way back applies the whole configuration recorded at open, not just the primary's
        // mode.
        return book.Start();
      case TBook::TStep::Change:
        break;
    }
    const QList<TDcLogicalMonitorConfig> config =
        WithPrimaryMode(state, primary, current, target, transform);
    if (config.isEmpty()) result = DISP_CHANGE_FAILED;
    return config;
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
    // The requested orientation replaces the low two bits, while the bit of value 4 in the current
    // transform is kept. For example, transformNow 6 with DMDO_90 gives 4 | 1 = 5.
    const uint32_t transform = (devMode.dmFields & DM_DISPLAYORIENTATION)
                                   ? (transformNow & 4) | devMode.dmDisplayOrientation
                                   : transformNow;
    const TDcMode* target = FindTargetMode(*monitor, devMode, transform);
    // No mode of the primary monitor matches the request under that transform.
    if (!target) return DISP_CHANGE_BADMODE;
    // The mode found at open may be one the list leaves out (a variable-rate twin): it is always
    // the way back.
    const bool back = book.IsStart(target->Id, transform);
    // The target is looked up by its index in the monitor's full mode list. Outside the listed
    // modes it is refused, unless it is the mode found at open.
    if (!back &&
        !ListedModes(state, primary).contains(static_cast<int>(target - monitor->Modes.data())))
      return DISP_CHANGE_BADMODE;

    int32_t result = DISP_CHANGE_SUCCESSFUL;
    const QList<TDcLogicalMonitorConfig> config =
        ConfigFor(state, current, *target, transform, test, result);
    // An empty configuration ends here, with the result ConfigFor set.
    if (config.isEmpty()) return result;

    // A test only verifies; a real change is applied as temporary.
    const QString error = Apply(state, test ? cDcMethodVerify : cDcMethodTemporary, config);
    if (!error.isEmpty()) {
      TDcState fresh;
      // After a refusal, a new serial means the configuration moved meanwhile, so the caller may
      // retry on a fresh read. Otherwise the error is noted, and a test reports BADMODE while a
      // real change reports FAILED.
      if (ReadState(fresh) && fresh.Serial != state.Serial) {
        stale = true;
        return DISP_CHANGE_FAILED;
      }
      book.Tell("the display configuration service refused the change: " + error.toStdString());
      return test ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
    }
    // A verified test stops here: nothing is read back or recorded in the book.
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
    // Success needs both the primary's current mode id and its transform to equal the request; an
    // accepted apply that shows otherwise still fails.
    if (currentIndex < 0 || logical < 0 || monitor->Modes[currentIndex].Id != target.Id ||
        after.LogicalMonitors[logical].Transform != transform)
      return DISP_CHANGE_FAILED;
    // Records the resulting configuration as the driver's own last change; `back` tells the book
    // it was the return to the mode found at open.
    book.Shown(back, ConfigOf(after), target.Id, transform);
    return DISP_CHANGE_SUCCESSFUL;
  }

  // Takes `state` as the configuration our last change left.
  void TakeAsOurs(const TDcState& state) {
    const TDcMonitor* monitor = FindMonitor(state, primary);
    const int index = monitor ? CurrentModeIndex(*monitor) : -1;
    const int logical = LogicalOf(state, primary);
    // A missing monitor or logical monitor records an empty mode id or transform 0 instead of
    // failing.
    book.TakeAsOurs(ConfigOf(state), index >= 0 ? monitor->Modes[index].Id : QString(),
                    logical >= 0 ? state.LogicalMonitors[logical].Transform : 0);
  }

  // The primary monitor's current mode as a record, turned as its logical monitor is.
  bool Current(DEVMODE& record) const {
    TDcState state;
    if (!ReadState(state)) return false;
    const TDcMonitor* monitor = FindMonitor(state, primary);
    const int index = monitor ? CurrentModeIndex(*monitor) : -1;
    const int logical = LogicalOf(state, primary);
    if (index < 0 || logical < 0) return false;
    record = ModeRecord(monitor->Modes[index], index, state.LogicalMonitors[logical].Transform);
    return true;
  }
};

// Uses the explicit address, then $DBUS_SESSION_BUS_ADDRESS, then a `bus` socket in
// $XDG_RUNTIME_DIR; empty makes Open return nullptr.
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
  // Together with the pid, the counter makes every connection name unique within the process, so
  // destroying one driver's connection by name leaves the others open.
  static std::atomic<int> counter{0};
  auto impl = std::make_unique<Impl>();
  impl->connectionName =
      QString("bd-display-%1-%2").arg(static_cast<qint64>(getpid())).arg(counter++);
  impl->address = QString::fromStdString(address);
  impl->bus = QDBusConnection::connectToBus(impl->address, impl->connectionName);
  // No connection, or no bus interface to ask about services, means no driver.
  if (!impl->bus.isConnected() || !impl->bus.interface()) return nullptr;
  // Only a running service counts: asking it would start one where the bus can activate it.
  const QDBusReply<bool> running = impl->bus.interface()->isServiceRegistered(cService);
  if (!running.isValid() || !running.value()) return nullptr;

  TDcState state;
  if (!impl->ReadState(state)) return nullptr;
  // Without a primary connector there is nothing to change, so no driver.
  impl->primary = PrimaryConnector(state);
  if (impl->primary.isEmpty()) return nullptr;
  const TDcMonitor* monitor = FindMonitor(state, impl->primary);
  const int current = monitor ? CurrentModeIndex(*monitor) : -1;
  QList<TDcLogicalMonitorConfig> start = ConfigOf(state);
  if (current < 0 || start.isEmpty()) return nullptr;
  // Records the configuration, mode id and transform found at open as the way back.
  impl->book.Found(std::move(start), monitor->Modes[current].Id,
                   state.LogicalMonitors[LogicalOf(state, impl->primary)].Transform);
  // Subscribes only once the driver has opened.
  impl->Watch();
  return std::unique_ptr<TGnomeDisplayDriver>(new TGnomeDisplayDriver(std::move(impl)));
}

bool TGnomeDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  // The current mode is read fresh on each call.
  if (iModeNum == ENUM_CURRENT_SETTINGS) return g.Current(devMode);
  TDcState state;
  if (!g.ReadState(state)) return false;
  // Mode numbers index the listed modes, which may leave some out. For example, with listed {0, 2,
  // 3}, mode 1 is the monitor's mode 2 and mode 3 returns false.
  const QList<int> listed = ListedModes(state, g.primary);
  if (iModeNum >= static_cast<uint32_t>(listed.size())) return false;
  const int index = listed[static_cast<int>(iModeNum)];
  // As the user sees them: turned as the monitor is now (a change keeps the turn).
  const uint32_t transform = state.LogicalMonitors[LogicalOf(state, g.primary)].Transform;
  devMode = ModeRecord(FindMonitor(state, g.primary)->Modes[index], index, transform);
  return true;
}

int32_t TGnomeDisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  // Request checks run before the lock is taken or any bus call is made.
  if (const int32_t error = RequestError(devMode, dwFlags, cBitsPerPixel); error != 0) return error;
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  // Each attempt reads the state anew, so an attempt marked stale can be repeated on fresh data;
  // notes go to the book.
  return ChangeOnFreshState(
      [&](bool& stale) {
        TDcState state;
        if (!g.ReadState(state)) return DISP_CHANGE_FAILED;
        return g.Change(state, devMode, dwFlags, stale);
      },
      [&](const std::string& text) { g.book.Tell(text); });
}

int32_t TGnomeDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  Impl& g = *FImpl;
  // The lock is taken only around the read inside the callback.
  return DeviceCapsOf(nIndex, cBitsPerPixel, [&g](DEVMODE& m) {
    std::lock_guard guard(g.lock);
    return g.Current(m);
  });
}

bool TGnomeDisplayDriver::ChangedByAnotherProgram() {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  // When the book is not watching, its stored answer is returned without a bus call.
  if (!g.book.Watching()) return g.book.ChangedElsewhere();
  // Nothing announced since the last look: nothing changed.
  if (g.watch && !g.maybeChanged.exchange(false)) return false;
  TDcState state;
  if (!g.ReadState(state)) {
    g.maybeChanged = true;  // look again next time
    return false;
  }
  // The book compares the configuration with what the driver's last change left.
  return g.book.Look(ConfigOf(state));
}

pid_t TGnomeDisplayDriver::ServiceProcess() const {
  // The bus's answer for the service owner's process; 0 on failure, which ShownBy treats as not
  // shown.
  const QDBusReply<uint> pid = FImpl->bus.interface()->servicePid(cService);
  return pid.isValid() ? static_cast<pid_t>(pid.value()) : 0;
}

// Carries the resolved address, so OpenDisplayDriver in another process connects to this same bus.
std::string TGnomeDisplayDriver::Locator() const { return "gnome " + FImpl->address.toStdString(); }

void TGnomeDisplayDriver::AdoptCurrentConfiguration() {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  TDcState state;
  // If the read fails, the book is left unchanged.
  if (g.ReadState(state)) g.TakeAsOurs(state);
}

std::string TGnomeDisplayDriver::LastNote() const {
  std::lock_guard guard(FImpl->lock);
  return FImpl->book.LastNote();
}

}  // namespace display

#include "GnomeDisplayDriver.moc"
