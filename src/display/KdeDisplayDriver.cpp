// SPDX-License-Identifier: MIT
#include "display/KdeDisplayDriver.h"

#include <poll.h>
#include <sys/socket.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "display/CompositorConfiguration.h"
#include "display/DisplayServer.h"
#include "kde-output-device-v2-client-protocol.h"
#include "kde-output-management-v2-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"

namespace display {

using namespace kde;

namespace {

// This single deadline bounds each DispatchUntil, and so each roundtrip and each wait for an apply
// answer.
constexpr int cCallTimeoutMs = 5000;
// The compositor's answer to a configuration.
constexpr int cWaiting = 0, cApplied = 1, cRefused = 2;

// An object's address is used as a 64-bit key, so the state builder and configurations name
// outputs and modes without protocol types. ObjectOf turns a key back into an object, which is
// only meaningful while that object exists; Apply checks this through Live first.
template <typename T>
uint64_t KeyOf(T* object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

template <typename T>
T* ObjectOf(uint64_t key) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(key));
}

}  // namespace

// Holds the connection, the bound objects, the state that the listeners feed into the builder, and
// the trial book. Every public entry locks `lock` before touching any of it.
struct TKdeDisplayDriver::Impl {
  std::filesystem::path socket;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  kde_output_management_v2* management = nullptr;
  kde_output_order_v1* order = nullptr;
  // Keyed by the registry name because global_remove reports only that name.
  std::map<uint32_t, kde_output_device_v2*> devices;  // by their global's name
  // Mode objects not yet removed by the compositor, kept so that ~Impl can destroy them.
  std::set<kde_output_device_mode_v2*> modes;
  TKdeStateBuilder builder;
  // Mutable so that const methods such as LastNote and ReadOutputs can lock it.
  mutable std::mutex lock;
  // Matched by name, so an output whose object is replaced (unplugged and plugged back under the
  // same name) is found again.
  std::string primary;                             // name of the primary output found at open
  using TBook = TTrialBook<TKdeConfig, uint64_t>;  // modes by their keys
  // The book decides whether a configuration is unchanged by SameConfig.
  TBook book{SameConfig};

  // Child objects are destroyed before the registry, and the registry before the connection is
  // closed.
  ~Impl() {
    for (kde_output_device_mode_v2* mode : modes) kde_output_device_mode_v2_destroy(mode);
    for (const auto& [name, device] : devices) kde_output_device_v2_destroy(device);
    if (order) kde_output_order_v1_destroy(order);
    if (management) kde_output_management_v2_destroy(management);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // The registry's announcements (the listeners of the objects it binds follow Impl).
  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version);
  static void GlobalRemove(void* data, wl_registry*, uint32_t name);

  // --- the connection ---

  // Dispatches the compositor's events until `done()` holds; false when the connection broke or
  // the compositor did not answer in time.
  bool DispatchUntil(const std::function<bool()>& done) const {
    // One deadline covers the whole wait, so repeated wakeups without `done()` still end after
    // cCallTimeoutMs.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(cCallTimeoutMs);
    for (;;) {
      // Events already queued are dispatched first; `done()` may then hold without reading the
      // socket at all.
      if (wl_display_dispatch_pending(display) < 0) return false;
      if (done()) return true;
      // prepare_read fails while events are queued, so those are dispatched and the read is
      // prepared again.
      while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
      }
      // EAGAIN only means the outgoing buffer is full, so waiting for input goes on. Any other
      // failure must cancel the prepared read to balance prepare_read.
      if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
      // With no time left the poll is skipped and the wait is treated as a timeout.
      const int ready = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
      if (ready <= 0) {
        wl_display_cancel_read(display);
        // An interrupted poll is retried; `left` is recomputed against the same deadline, so the
        // retry does not extend the wait.
        if (ready < 0 && errno == EINTR) continue;
        return false;
      }
      // Reading only queues the events; the next pass of the loop dispatches them.
      if (wl_display_read_events(display) < 0) return false;
    }
  }

  // Waits until the compositor has answered everything sent so far.
  bool Roundtrip() const {
    bool answered = false;
    // The compositor answers the sync request only after every request sent before it, so `done`
    // marks that everything earlier has been answered.
    wl_callback* callback = wl_display_sync(display);
    static constexpr wl_callback_listener listener{
        .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &answered);
    const bool ok = DispatchUntil([&answered] { return answered; });
    // The callback is destroyed even on failure, so a late answer can no longer write to
    // `answered` on this stack.
    wl_callback_destroy(callback);
    return ok;
  }

  bool ReadState(TKdeState& state) const {
    // The roundtrip lets every pending event reach the builder before its state is copied.
    if (!Roundtrip()) return false;
    state = builder.State();
    return true;
  }

  // Position of the primary output found at open in `state`, when it shows a mode; else -1.
  int PrimaryIn(const TKdeState& state) const {
    // The first output with the recorded name that is enabled and has a current mode; a disabled
    // primary gives -1.
    for (size_t i = 0; i < state.Outputs.size(); ++i) {
      const TKdeOutput& o = state.Outputs[i];
      if (o.Name == primary && o.Enabled && o.Current >= 0) return static_cast<int>(i);
    }
    return -1;
  }

  // Whether every object `config` names is still on the connection (an output unplugged since
  // `config` was read is gone).
  static bool Live(const TKdeState& state, const TKdeConfig& config) {
    // Every output named must still exist by key. An enabled entry also needs its mode key among
    // that output's modes, while a disabled entry needs only the output.
    return std::all_of(config.begin(), config.end(), [&state](const TKdeOutputConfig& c) {
      return std::any_of(state.Outputs.begin(), state.Outputs.end(), [&c](const TKdeOutput& o) {
        return o.Key == c.Output &&
               (!c.Enabled || std::any_of(o.Modes.begin(), o.Modes.end(),
                                          [&c](const TKdeMode& m) { return m.Key == c.Mode; }));
      });
    });
  }

  // Applies `config`; empty on success, else why not.
  std::string Apply(const TKdeState& state, const TKdeConfig& config) const {
    // The check comes before any request, since ObjectOf on a vanished key would name an object
    // that no longer exists.
    if (!Live(state, config)) return "an output it names is gone";
    kde_output_configuration_v2* request =
        kde_output_management_v2_create_configuration(management);
    static constexpr kde_output_configuration_v2_listener listener{
        .applied = [](void* data,
                      kde_output_configuration_v2*) { *static_cast<int*>(data) = cApplied; },
        .failed = [](void* data,
                     kde_output_configuration_v2*) { *static_cast<int*>(data) = cRefused; },
    };
    int answer = cWaiting;
    kde_output_configuration_v2_add_listener(request, &listener, &answer);
    for (const TKdeOutputConfig& c : config) {
      auto* device = ObjectOf<kde_output_device_v2>(c.Output);
      // A disabled output receives only the enable request; mode, transform, position and scale
      // are sent for enabled outputs only.
      kde_output_configuration_v2_enable(request, device, c.Enabled ? 1 : 0);
      if (!c.Enabled) continue;
      kde_output_configuration_v2_mode(request, device,
                                       ObjectOf<kde_output_device_mode_v2>(c.Mode));
      kde_output_configuration_v2_transform(request, device, c.Transform);
      kde_output_configuration_v2_position(request, device, c.X, c.Y);
      kde_output_configuration_v2_scale(request, device, c.Scale);
    }
    kde_output_configuration_v2_apply(request);
    // On a timeout `answer` stays cWaiting. The request is destroyed in either case, so a late
    // reply cannot write to the stack.
    const bool answered = DispatchUntil([&answer] { return answer != cWaiting; });
    kde_output_configuration_v2_destroy(request);
    if (!answered) return "the compositor did not answer";
    return answer == cApplied ? std::string() : "the compositor refused it";
  }

  // The configuration for a change of the primary output (at `p` in `state`) to its mode
  // `target` turned by `transform`; empty with `result` set when none is to be applied.
  TKdeConfig ConfigFor(const TKdeState& state, int p, int target, int32_t transform, bool test,
                       int32_t& result) {
    // The caller passes a `p` from PrimaryIn, which guarantees a current mode, so output.Current
    // indexes a mode.
    const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
    result = DISP_CHANGE_SUCCESSFUL;
    // The book compares the configuration in force and the current mode and turn with its records.
    // Nothing returns success without applying, LeaveAlone returns failure, Restore returns the
    // configuration found at open, and Change builds a new one.
    switch (book.Decide(ConfigOf(state), output.Modes[static_cast<size_t>(output.Current)].Key,
                        static_cast<uint32_t>(output.Transform),
                        output.Modes[static_cast<size_t>(target)].Key,
                        static_cast<uint32_t>(transform), test)) {
      case TBook::TStep::Nothing:
        return {};
      case TBook::TStep::LeaveAlone:
        result = DISP_CHANGE_FAILED;
        return {};
      case TBook::TStep::Restore:
        return book.Start();
      case TBook::TStep::Change:
        break;
    }
    TKdeConfig config = WithPrimaryMode(state, p, target, transform);
    // WithPrimaryMode comes back empty when a mirror cannot follow or a monitor cannot move, and
    // that is reported as a failure.
    if (config.empty()) result = DISP_CHANGE_FAILED;
    return config;
  }

  int32_t Change(const TKdeState& state, const DEVMODE& devMode, uint32_t dwFlags) {
    const bool test = (dwFlags & CDS_TEST) != 0;
    const int p = PrimaryIn(state);
    if (p < 0) return DISP_CHANGE_FAILED;
    const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
    // The flip bit of the current transform is kept and the requested orientation replaces the
    // turn. For example, current 5 with orientation 2 gives 6; without the orientation field the
    // transform stays as it is.
    const int32_t transform =
        (devMode.dmFields & DM_DISPLAYORIENTATION)
            ? (output.Transform & 4) | static_cast<int32_t>(devMode.dmDisplayOrientation)
            : output.Transform;
    // The mode is searched in the frame of the new transform, so sizes are compared as the user
    // will see them.
    const int target = FindTargetMode(output, devMode, transform);
    if (target < 0) return DISP_CHANGE_BADMODE;
    const uint64_t targetMode = output.Modes[static_cast<size_t>(target)].Key;
    // The mode found at open is always the way back, listed or not.
    const bool back = book.IsStart(targetMode, static_cast<uint32_t>(transform));
    const std::vector<int> listed = ListedModes(state, p);
    // Any other target must be among the listed modes, which are the ones every mirror can show.
    if (!back && std::find(listed.begin(), listed.end(), target) == listed.end())
      return DISP_CHANGE_BADMODE;

    int32_t result = DISP_CHANGE_SUCCESSFUL;
    // With CDS_TEST the configuration is built but never applied, so the result only tells whether
    // one could be built.
    const TKdeConfig config = ConfigFor(state, p, target, transform, test, result);
    // Nothing to apply, or only a check: the protocol cannot check without applying.
    if (config.empty() || test) return result;

    // The reason is stored in the book's note, which LastNote then returns.
    if (const std::string error = Apply(state, config); !error.empty()) {
      book.Tell("the display configuration was not changed: " + error);
      return DISP_CHANGE_FAILED;
    }
    // Success depends on the fresh read, not on the compositor's applied event.
    return ReadBack(targetMode, transform, back);
  }

  // Whether the compositor shows the change: the primary output on `mode`, turned by `transform`.
  int32_t ReadBack(uint64_t mode, int32_t transform, bool back) {
    TKdeState after;
    if (!ReadState(after)) return DISP_CHANGE_FAILED;
    const int p = PrimaryIn(after);
    if (p < 0) return DISP_CHANGE_FAILED;
    const TKdeOutput& output = after.Outputs[static_cast<size_t>(p)];
    // Both the mode key and the full transform must match; a compositor that adjusted either one
    // counts as failing.
    if (output.Modes[static_cast<size_t>(output.Current)].Key != mode ||
        output.Transform != transform)
      return DISP_CHANGE_FAILED;
    // The book records the configuration now in force as the one this driver left; `back` marks a
    // return to the mode found at open.
    book.Shown(back, ConfigOf(after), mode, static_cast<uint32_t>(transform));
    return DISP_CHANGE_SUCCESSFUL;
  }

  // Takes `state` as the configuration our last change left.
  void TakeAsOurs(const TKdeState& state) {
    // Without a primary the book still takes the configuration, with mode key 0 and transform 0.
    const int p = PrimaryIn(state);
    const TKdeOutput* output = p >= 0 ? &state.Outputs[static_cast<size_t>(p)] : nullptr;
    book.TakeAsOurs(ConfigOf(state),
                    output ? output->Modes[static_cast<size_t>(output->Current)].Key : 0,
                    output ? static_cast<uint32_t>(output->Transform) : 0);
  }

  // The primary output's current mode as a record.
  bool Current(DEVMODE& record) const {
    TKdeState state;
    if (!ReadState(state)) return false;
    const int p = PrimaryIn(state);
    if (p < 0) return false;
    const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
    // output.Current is passed as the position, matching the index that EnumDisplaySettings gives
    // the same mode.
    record = ModeRecord(output.Modes[static_cast<size_t>(output.Current)], output.Current,
                        output.Transform);
    return true;
  }
};

namespace {

// Every listener receives the Impl as its data pointer, passed in each add_listener call.
TKdeDisplayDriver::Impl& Driver(void* data) { return *static_cast<TKdeDisplayDriver::Impl*>(data); }

// Each mode event feeds the builder under the mode's key. Removal also drops the object from
// `modes` and destroys it, so ~Impl does not destroy it a second time.
constexpr kde_output_device_mode_v2_listener cModeListener{
    .size = [](void* data, kde_output_device_mode_v2* mode, int32_t width,
               int32_t height) { Driver(data).builder.ModeSize(KeyOf(mode), width, height); },
    .refresh = [](void* data, kde_output_device_mode_v2* mode,
                  int32_t refresh) { Driver(data).builder.ModeRefresh(KeyOf(mode), refresh); },
    .preferred =
        [](void* data, kde_output_device_mode_v2* mode) {
          Driver(data).builder.ModePreferred(KeyOf(mode));
        },
    .removed =
        [](void* data, kde_output_device_mode_v2* mode) {
          TKdeDisplayDriver::Impl& g = Driver(data);
          g.builder.ModeRemoved(KeyOf(mode));
          g.modes.erase(mode);
          kde_output_device_mode_v2_destroy(mode);
        },
};

// Every event has a function, including the ignored ones, because libwayland calls the slot an
// event names without checking it.
constexpr kde_output_device_v2_listener cDeviceListener{
    .geometry =
        [](void* data, kde_output_device_v2* device, int32_t x, int32_t y, int32_t, int32_t,
           int32_t, const char*, const char*,
           int32_t transform) { Driver(data).builder.Geometry(KeyOf(device), x, y, transform); },
    .current_mode =
        [](void* data, kde_output_device_v2* device, kde_output_device_mode_v2* mode) {
          Driver(data).builder.CurrentMode(KeyOf(device), KeyOf(mode));
        },
    .mode =
        [](void* data, kde_output_device_v2* device, kde_output_device_mode_v2* mode) {
          // A new mode object is tracked and given its listener before its own size and refresh
          // events can arrive.
          TKdeDisplayDriver::Impl& g = Driver(data);
          g.modes.insert(mode);
          kde_output_device_mode_v2_add_listener(mode, &cModeListener, &g);
          g.builder.Mode(KeyOf(device), KeyOf(mode));
        },
    .done = [](void* data,
               kde_output_device_v2* device) { Driver(data).builder.Done(KeyOf(device)); },
    .scale = [](void* data, kde_output_device_v2* device,
                wl_fixed_t factor) { Driver(data).builder.Scale(KeyOf(device), factor); },
    .edid = [](void*, kde_output_device_v2*, const char*) {},
    .enabled = [](void* data, kde_output_device_v2* device,
                  int32_t enabled) { Driver(data).builder.Enabled(KeyOf(device), enabled); },
    .uuid = [](void*, kde_output_device_v2*, const char*) {},
    .serial_number = [](void*, kde_output_device_v2*, const char*) {},
    .eisa_id = [](void*, kde_output_device_v2*, const char*) {},
    .capabilities = [](void*, kde_output_device_v2*, uint32_t) {},
    .overscan = [](void*, kde_output_device_v2*, uint32_t) {},
    .vrr_policy = [](void*, kde_output_device_v2*, uint32_t) {},
    .rgb_range = [](void*, kde_output_device_v2*, uint32_t) {},
    .name = [](void* data, kde_output_device_v2* device,
               const char* name) { Driver(data).builder.Name(KeyOf(device), name ? name : ""); },
};

// The builder collects the output names in order until done.
constexpr kde_output_order_v1_listener cOrderListener{
    .output = [](void* data, kde_output_order_v1*,
                 const char* name) { Driver(data).builder.OrderOutput(name ? name : ""); },
    .done = [](void* data, kde_output_order_v1*) { Driver(data).builder.OrderDone(); },
};

constexpr wl_registry_listener cRegistryListener{
    .global = TKdeDisplayDriver::Impl::Global,
    .global_remove = TKdeDisplayDriver::Impl::GlobalRemove};

}  // namespace

void TKdeDisplayDriver::Impl::Global(void* data, wl_registry* registry, uint32_t name,
                                     const char* interface, uint32_t version) {
  Impl& g = Driver(data);
  // Every device is bound, at the announced version capped at 2. Management and order are bound
  // only once, at the first announcement of each.
  if (std::strcmp(interface, kde_output_device_v2_interface.name) == 0) {
    auto* device = static_cast<kde_output_device_v2*>(wl_registry_bind(
        registry, name, &kde_output_device_v2_interface, std::min<uint32_t>(version, 2)));
    g.devices[name] = device;
    g.builder.AddOutput(KeyOf(device));
    kde_output_device_v2_add_listener(device, &cDeviceListener, &g);
  } else if (std::strcmp(interface, kde_output_management_v2_interface.name) == 0 &&
             !g.management) {
    g.management = static_cast<kde_output_management_v2*>(
        wl_registry_bind(registry, name, &kde_output_management_v2_interface, 1));
  } else if (std::strcmp(interface, kde_output_order_v1_interface.name) == 0 && !g.order) {
    g.order = static_cast<kde_output_order_v1*>(
        wl_registry_bind(registry, name, &kde_output_order_v1_interface, 1));
    kde_output_order_v1_add_listener(g.order, &cOrderListener, &g);
  }
}

// Only devices are tracked here. The removed device leaves the builder and is destroyed, while its
// modes stay in `modes` until their own removal or ~Impl.
void TKdeDisplayDriver::Impl::GlobalRemove(void* data, wl_registry*, uint32_t name) {
  Impl& g = Driver(data);
  const auto it = g.devices.find(name);
  if (it == g.devices.end()) return;
  g.builder.RemoveOutput(KeyOf(it->second));
  kde_output_device_v2_destroy(it->second);
  g.devices.erase(it);
}

TKdeDisplayDriver::TKdeDisplayDriver(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
TKdeDisplayDriver::~TKdeDisplayDriver() = default;

// The socket is the one given, else WaylandSocketPath(); an empty or relative path refuses to
// connect. The output order global is optional, but without the management global there is no
// driver.
std::unique_ptr<TKdeDisplayDriver> TKdeDisplayDriver::Open(const std::filesystem::path& socket) {
  auto impl = std::make_unique<Impl>();
  impl->socket = socket.empty() ? WaylandSocketPath() : socket;
  if (impl->socket.empty() || !impl->socket.is_absolute()) return nullptr;
  impl->display = wl_display_connect(impl->socket.c_str());
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &cRegistryListener, impl.get());
  // The first answer announces the globals, the second what the bound ones describe.
  if (!impl->Roundtrip() || !impl->management || !impl->Roundtrip()) return nullptr;

  const TKdeState& state = impl->builder.State();
  // The primary is chosen once, here; later calls find it again by name.
  const int p = PrimaryOutput(state);
  if (p < 0) return nullptr;
  const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
  impl->primary = output.Name;
  TKdeConfig start = ConfigOf(state);
  // A configuration that cannot be read in full (an output without a current mode) gives no
  // driver, since the book needs a configuration to return to.
  if (start.empty()) return nullptr;
  impl->book.Found(std::move(start), output.Modes[static_cast<size_t>(output.Current)].Key,
                   static_cast<uint32_t>(output.Transform));
  return std::unique_ptr<TKdeDisplayDriver>(new TKdeDisplayDriver(std::move(impl)));
}

// iModeNum counts listed modes, not positions in the output's mode list; ENUM_CURRENT_SETTINGS
// gives the current mode instead.
bool TKdeDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  if (iModeNum == ENUM_CURRENT_SETTINGS) return g.Current(devMode);
  TKdeState state;
  if (!g.ReadState(state)) return false;
  const int p = g.PrimaryIn(state);
  const std::vector<int> listed = ListedModes(state, p);
  // With 3 listed modes, iModeNum 3 or more returns false, which ends the enumeration.
  if (iModeNum >= listed.size()) return false;
  const int index = listed[iModeNum];
  const TKdeOutput& output = state.Outputs[static_cast<size_t>(p)];
  // As the user sees them: turned as the output is now (a change keeps the turn).
  devMode = ModeRecord(output.Modes[static_cast<size_t>(index)], index, output.Transform);
  return true;
}

int32_t TKdeDisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  // Malformed requests are refused before the lock is taken or the compositor is asked.
  if (const int32_t error = RequestError(devMode, dwFlags, cBitsPerPixel); error != 0) return error;
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  TKdeState state;
  // Each change works on a fresh state, so changes made by others since the last call are seen.
  if (!g.ReadState(state)) return DISP_CHANGE_FAILED;
  return g.Change(state, devMode, dwFlags);
}

int32_t TKdeDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  Impl& g = *FImpl;
  // The lock is taken only inside the callback, around the read.
  return DeviceCapsOf(nIndex, cBitsPerPixel, [&g](DEVMODE& m) {
    std::lock_guard guard(g.lock);
    return g.Current(m);
  });
}

bool TKdeDisplayDriver::ChangedByAnotherProgram() {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  // When the book is not watching, it answers from what it has already recorded; otherwise the
  // configuration is read and compared with the last one the driver left.
  if (!g.book.Watching()) return g.book.ChangedElsewhere();
  TKdeState state;
  return g.ReadState(state) && g.book.Look(ConfigOf(state));
}

std::string TKdeDisplayDriver::Locator() const { return "kde " + FImpl->socket.string(); }

void TKdeDisplayDriver::AdoptCurrentConfiguration() {
  Impl& g = *FImpl;
  std::lock_guard guard(g.lock);
  TKdeState state;
  if (g.ReadState(state)) g.TakeAsOurs(state);
}

// SO_PEERCRED gives the process at the other end of the Wayland socket; 0 when that cannot be
// read.
pid_t TKdeDisplayDriver::CompositorProcess() const {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(wl_display_get_fd(FImpl->display), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
      0)
    return 0;
  return credentials.pid;
}

bool TKdeDisplayDriver::ReadOutputs(TKdeState& state) const {
  std::lock_guard guard(FImpl->lock);
  return FImpl->ReadState(state);
}

std::string TKdeDisplayDriver::LastNote() const {
  std::lock_guard guard(FImpl->lock);
  return FImpl->book.LastNote();
}

}  // namespace display
