// SPDX-License-Identifier: MIT
#include "display/WlrootsDisplayDriver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "display/CompositorConfiguration.h"
#include "display/WlrOutputState.h"
#include "wlr-output-management-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace display {

using namespace wlr;

namespace {

// The manager is bound at the compositor's own version when that is lower than this, so
// HeadFinished and ModeFinished check each object's version before using the release request.
constexpr uint32_t cManagerVersion = 4;
// A wl_output announced below this version is never bound, so its head has no wl_output to fall
// back on and shows only what the head itself reports.
constexpr uint32_t cOutputVersion = 4;  // the first that names the output
constexpr uint32_t cXdgOutputVersion = 1;
// DispatchUntil takes this once as a deadline for the whole wait, not for each poll, so a
// compositor that answers slowly with many events still ends within five seconds.
constexpr int cReplyTimeoutMs = 5000;

// Every event handler reduces its proxy to this client-side object id, the key TWlrStateBuilder
// files heads, modes and outputs under.
uint32_t IdOf(void* proxy) { return wl_proxy_get_id(static_cast<wl_proxy*>(proxy)); }

// What the compositor answered to a configuration.
enum class TOutcome { Waiting, Succeeded, Failed, Cancelled };

// A mode of the tool's output as a trial compares them: a custom mode has no object of its own.
struct TModeKey {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Refresh = 0;
  friend bool operator==(const TModeKey&, const TModeKey&) = default;
};

// The key drops Id and Preferred, so a mode object and a custom mode of the same size and rate
// count as the same mode for the book.
TModeKey KeyOf(const TWlrMode& mode) { return {mode.Width, mode.Height, mode.Refresh}; }

// A connected socket to the compositor at `socket`, or -1.
int ConnectTo(const std::filesystem::path& socket) {
  // The address is zeroed first, so the copied path stays terminated by the bytes left after it.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  // The path must leave at least one byte of sun_path for the terminating NUL; an empty path is
  // refused as well.
  if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  // SOCK_CLOEXEC keeps the socket out of programs this process starts.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // On a failed connect the descriptor is closed here, so no caller ever has to close a -1 result.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// `scale` as the protocol carries it; 0 for one it cannot carry (0 itself is forbidden).
wl_fixed_t FixedScale(double scale) {
  // wl_fixed_t is a signed 24.8 number in 32 bits, so its largest whole part is 2^23 - 1 =
  // 8388607.
  constexpr double cLargest = 8388607.0;  // 24 bits of whole numbers, one of them the sign
  // NaN fails `scale > 0` as well, so zero, negative, NaN and too large scales all give 0, which
  // Apply takes as "leave the compositor's scale".
  return scale > 0 && scale <= cLargest ? wl_fixed_from_double(scale) : 0;
}

}  // namespace

// Its address is the listener data of the registry, the manager, every head, mode and wl_output,
// so it must stay where it is; the driver holds it through a unique_ptr.
struct TWlrootsDisplayDriver::Impl {
  std::filesystem::path socket;
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_output_manager_v1* manager = nullptr;
  // Keyed by global name because GlobalRemove names the global, not the object.
  std::map<uint32_t, wl_output*> outputs;  // by global name
  zxdg_output_manager_v1* xdgManager = nullptr;
  // Keyed like `outputs` so that GlobalRemove can drop an output's xdg_output together with it.
  std::map<uint32_t, zxdg_output_v1*> xdgOutputs;  // by the global name of their wl_output
  // Keyed by the same object id the builder gives TWlrHead::Id, so Apply finds the proxy of each
  // head of a state; entries leave when the head is finished.
  std::map<uint32_t, zwlr_output_head_v1*> heads;  // by object id
  std::map<uint32_t, zwlr_output_mode_v1*> modes;  // by object id
  TWlrStateBuilder builder;
  // The compositor's process id from the socket's peer credentials; 0 when they could not be read.
  pid_t compositor = 0;
  // Mutable so that the const LastNote can take it too.
  mutable std::mutex lock;

  // Kept as a name, not an id, so ToolHeadIn finds the output again in every later state.
  std::string output;  // the tool's output, found at open
  // How the tool's output was shown at open; its size is always the first of CustomSizes.
  TWlrShown startShown;
  // Sizes given to AskForMode, each once, in the order asked.
  std::vector<std::pair<uint32_t, uint32_t>> asked;
  using TBook = TTrialBook<TWlrState, TModeKey>;
  // The book counts two states as equal when SameShown finds every head, by name, shown alike.
  TBook book{SameShown};
  // Raised when the compositor announces a new state; cleared when the driver looked at it.
  bool maybeChanged = true;

  // Modes and heads go before their manager and xdg_outputs before their wl_outputs and manager;
  // the display is disconnected last because every proxy belongs to it.
  ~Impl() {
    for (auto& [id, mode] : modes) zwlr_output_mode_v1_destroy(mode);
    for (auto& [id, head] : heads) zwlr_output_head_v1_destroy(head);
    for (auto& [name, x] : xdgOutputs) zxdg_output_v1_destroy(x);
    for (auto& [name, o] : outputs) wl_output_destroy(o);
    if (xdgManager) zxdg_output_manager_v1_destroy(xdgManager);
    if (manager) zwlr_output_manager_v1_destroy(manager);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // --- events --------------------------------------------------------------------------------

  static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    Impl& d = *static_cast<Impl*>(data);
    // Only the first output manager is bound; a second announcement is ignored.
    if (std::strcmp(interface, zwlr_output_manager_v1_interface.name) == 0 && !d.manager) {
      d.manager = static_cast<zwlr_output_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_output_manager_v1_interface, std::min(version, cManagerVersion)));
      zwlr_output_manager_v1_add_listener(d.manager, &cManagerListener, &d);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= cOutputVersion) {
      auto* o = static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, cOutputVersion));
      wl_output_add_listener(o, &cOutputListener, &d);
      d.outputs[name] = o;
      // The registry may announce the xdg_output manager before or after the outputs, so Locate is
      // tried here and again when the manager arrives.
      d.Locate(name);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 &&
               !d.xdgManager) {
      d.xdgManager = static_cast<zxdg_output_manager_v1*>(
          wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, cXdgOutputVersion));
      // Every output bound before the manager arrived is located now; Locate skips those that
      // already have an xdg_output.
      for (const auto& [outputName, o] : d.outputs) d.Locate(outputName);
    }
  }

  // Asks where the output of global `name` is in the layout, once it and the manager are bound.
  void Locate(uint32_t name) {
    const auto o = outputs.find(name);
    // Returning when the manager is not yet bound, the output is unknown or it is already located
    // makes Locate safe to call from both paths in Global.
    if (!xdgManager || o == outputs.end() || xdgOutputs.count(name)) return;
    zxdg_output_v1* x = zxdg_output_manager_v1_get_xdg_output(xdgManager, o->second);
    // The wl_output, not the Impl, is the listener data, so XdgPosition can name the output by id
    // and reach the Impl through the output's own user data.
    zxdg_output_v1_add_listener(x, &cXdgOutputListener, o->second);
    xdgOutputs[name] = x;
  }

  static void GlobalRemove(void* data, wl_registry*, uint32_t name) {
    Impl& d = *static_cast<Impl*>(data);
    const auto it = d.outputs.find(name);
    // Only wl_output globals are tracked; removal of any other global, the output manager
    // included, changes nothing here.
    if (it == d.outputs.end()) return;
    // The builder is told while the proxy still exists, because its id is the key.
    d.builder.OutputGone(IdOf(it->second));
    if (const auto x = d.xdgOutputs.find(name); x != d.xdgOutputs.end()) {
      zxdg_output_v1_destroy(x->second);
      d.xdgOutputs.erase(x);
    }
    // Release rather than destroy, which the bound version allows, so the compositor frees its
    // side too.
    wl_output_release(it->second);
    d.outputs.erase(it);
    d.maybeChanged = true;
  }

  static constexpr wl_registry_listener cRegistryListener{Global, GlobalRemove};

  static void ManagerHead(void* data, zwlr_output_manager_v1*, zwlr_output_head_v1* head) {
    Impl& d = *static_cast<Impl*>(data);
    // The proxy is stored before any of its events arrive, so Apply can name the head in a
    // configuration.
    d.heads[IdOf(head)] = head;
    d.builder.Head(IdOf(head));
    zwlr_output_head_v1_add_listener(head, &cHeadListener, &d);
  }
  static void ManagerDone(void* data, zwlr_output_manager_v1*, uint32_t serial) {
    Impl& d = *static_cast<Impl*>(data);
    // The serial is kept for State(); Apply makes each configuration against it, and a compositor
    // that has moved on since cancels it.
    d.builder.Done(serial);
    d.maybeChanged = true;
  }
  // A finished manager is left as it is.
  static void ManagerFinished(void*, zwlr_output_manager_v1*) {}

  static constexpr zwlr_output_manager_v1_listener cManagerListener{ManagerHead, ManagerDone,
                                                                    ManagerFinished};

  static void HeadName(void* data, zwlr_output_head_v1* head, const char* name) {
    static_cast<Impl*>(data)->builder.HeadName(IdOf(head), name);
  }
  // Serves as the description, make, model and serial number handlers in cHeadListener; none of
  // them is kept.
  static void HeadText(void*, zwlr_output_head_v1*, const char*) {}
  static void HeadPhysicalSize(void*, zwlr_output_head_v1*, int32_t, int32_t) {}
  static void HeadMode(void* data, zwlr_output_head_v1* head, zwlr_output_mode_v1* mode) {
    Impl& d = *static_cast<Impl*>(data);
    // Registered before the builder hears of it, and its listener added here, before its size and
    // refresh events come.
    d.modes[IdOf(mode)] = mode;
    d.builder.HeadMode(IdOf(head), IdOf(mode));
    zwlr_output_mode_v1_add_listener(mode, &cModeListener, &d);
  }
  static void HeadEnabled(void* data, zwlr_output_head_v1* head, int32_t enabled) {
    static_cast<Impl*>(data)->builder.HeadEnabled(IdOf(head), enabled != 0);
  }
  static void HeadCurrentMode(void* data, zwlr_output_head_v1* head, zwlr_output_mode_v1* mode) {
    // A null mode becomes 0, the same id TWlrMode gives a custom mode.
    static_cast<Impl*>(data)->builder.HeadCurrentMode(IdOf(head), mode ? IdOf(mode) : 0);
  }
  static void HeadPosition(void* data, zwlr_output_head_v1* head, int32_t x, int32_t y) {
    static_cast<Impl*>(data)->builder.HeadPosition(IdOf(head), x, y);
  }
  static void HeadTransform(void* data, zwlr_output_head_v1* head, int32_t transform) {
    static_cast<Impl*>(data)->builder.HeadTransform(IdOf(head), transform);
  }
  static void HeadScale(void* data, zwlr_output_head_v1* head, wl_fixed_t scale) {
    // The fixed-point scale arrives in steps of 1/256.
    static_cast<Impl*>(data)->builder.HeadScale(IdOf(head), wl_fixed_to_double(scale));
  }
  static void HeadFinished(void* data, zwlr_output_head_v1* head) {
    Impl& d = *static_cast<Impl*>(data);
    // The builder forgets the head first, then the proxy leaves the map, so no later configuration
    // names it.
    d.builder.HeadFinished(IdOf(head));
    d.heads.erase(IdOf(head));
    // The release request exists only from a later protocol version; older heads are destroyed
    // client-side instead.
    if (zwlr_output_head_v1_get_version(head) >= ZWLR_OUTPUT_HEAD_V1_RELEASE_SINCE_VERSION)
      zwlr_output_head_v1_release(head);
    else
      zwlr_output_head_v1_destroy(head);
  }
  static void HeadAdaptiveSync(void*, zwlr_output_head_v1*, uint32_t) {}

  static constexpr zwlr_output_head_v1_listener cHeadListener{
      HeadName,        HeadText,     HeadPhysicalSize, HeadMode,        HeadEnabled,
      HeadCurrentMode, HeadPosition, HeadTransform,    HeadScale,       HeadFinished,
      HeadText,        HeadText,     HeadText,         HeadAdaptiveSync};

  static void ModeSize(void* data, zwlr_output_mode_v1* mode, int32_t width, int32_t height) {
    static_cast<Impl*>(data)->builder.ModeSize(IdOf(mode), width, height);
  }
  static void ModeRefresh(void* data, zwlr_output_mode_v1* mode, int32_t refresh) {
    static_cast<Impl*>(data)->builder.ModeRefresh(IdOf(mode), refresh);
  }
  static void ModePreferred(void* data, zwlr_output_mode_v1* mode) {
    static_cast<Impl*>(data)->builder.ModePreferred(IdOf(mode));
  }
  static void ModeFinished(void* data, zwlr_output_mode_v1* mode) {
    Impl& d = *static_cast<Impl*>(data);
    // Same order as HeadFinished: builder, map, then release or destroy by the mode's version.
    d.builder.ModeFinished(IdOf(mode));
    d.modes.erase(IdOf(mode));
    if (zwlr_output_mode_v1_get_version(mode) >= ZWLR_OUTPUT_MODE_V1_RELEASE_SINCE_VERSION)
      zwlr_output_mode_v1_release(mode);
    else
      zwlr_output_mode_v1_destroy(mode);
  }

  static constexpr zwlr_output_mode_v1_listener cModeListener{ModeSize, ModeRefresh, ModePreferred,
                                                              ModeFinished};

  static void OutputGeometry(void* data, wl_output* o, int32_t, int32_t, int32_t, int32_t, int32_t,
                             const char*, const char*, int32_t transform) {
    // Only the transform is taken; wl_output's own place and physical details are ignored, the
    // place coming from the xdg_output instead.
    static_cast<Impl*>(data)->builder.OutputTransform(IdOf(o), transform);
  }
  static void OutputMode(void* data, wl_output* o, uint32_t flags, int32_t width, int32_t height,
                         int32_t refresh) {
    // Modes not flagged current are dropped, so the builder only ever hears the shown one.
    if (flags & WL_OUTPUT_MODE_CURRENT)
      static_cast<Impl*>(data)->builder.OutputCurrentMode(IdOf(o), width, height, refresh);
  }
  // Only marks that something may have changed; the state itself is read through the builder.
  static void OutputDone(void* data, wl_output*) { static_cast<Impl*>(data)->maybeChanged = true; }
  // The integer scale is ignored and the output's scale stays unknown.
  static void OutputScale(void*, wl_output*, int32_t) {}
  static void OutputName(void* data, wl_output* o, const char* name) {
    static_cast<Impl*>(data)->builder.OutputName(IdOf(o), name);
  }
  static void OutputDescription(void*, wl_output*, const char*) {}

  static constexpr wl_output_listener cOutputListener{
      OutputGeometry, OutputMode, OutputDone, OutputScale, OutputName, OutputDescription};

  // An xdg_output's events come with its wl_output, whose data is the driver's.
  static void XdgPosition(void* output, zxdg_output_v1*, int32_t x, int32_t y) {
    auto* o = static_cast<wl_output*>(output);
    static_cast<Impl*>(wl_output_get_user_data(o))->builder.OutputPosition(IdOf(o), x, y);
  }
  // The logical size is not kept; TrialLayout derives sizes in the layout from mode, transform and
  // scale.
  static void XdgSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
  static void XdgDone(void*, zxdg_output_v1*) {}
  static void XdgText(void*, zxdg_output_v1*, const char*) {}

  static constexpr zxdg_output_v1_listener cXdgOutputListener{XdgPosition, XdgSize, XdgDone,
                                                              XdgText, XdgText};

  // `data` is the TOutcome local of the Apply that made the configuration; Apply destroys the
  // configuration before returning, so no answer can reach it later.
  static void Succeeded(void* data, zwlr_output_configuration_v1*) {
    *static_cast<TOutcome*>(data) = TOutcome::Succeeded;
  }
  static void Failed(void* data, zwlr_output_configuration_v1*) {
    *static_cast<TOutcome*>(data) = TOutcome::Failed;
  }
  static void Cancelled(void* data, zwlr_output_configuration_v1*) {
    *static_cast<TOutcome*>(data) = TOutcome::Cancelled;
  }
  static constexpr zwlr_output_configuration_v1_listener cConfigurationListener{Succeeded, Failed,
                                                                                Cancelled};

  // --- the connection ------------------------------------------------------------------------

  // Reads and handles events until `finished` says so; false when the connection broke or the
  // compositor did not answer in time.
  template <typename Finished>
  bool DispatchUntil(Finished finished) {
    // One deadline for the whole loop; each poll waits only for what is left of it.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(cReplyTimeoutMs);
    while (!finished()) {
      // Nonzero means events are already queued; they are handled first and `finished` is checked
      // again before reading.
      if (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) return false;
        continue;
      }
      // Sends the requests made so far, such as a sync or an apply, before waiting for their
      // answer.
      wl_display_flush(display);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      pollfd pfd{wl_display_get_fd(display), POLLIN, 0};
      // On timeout or a failed poll the prepared read must be cancelled, or the display would stay
      // with a reader that never reads.
      if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) {
        wl_display_cancel_read(display);
        return false;
      }
      if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
        return false;
    }
    // Even once finished, a protocol error on the display counts as a failure.
    return wl_display_get_error(display) == 0;
  }

  // Every event the compositor sent before now has been handled.
  bool Roundtrip() {
    bool done = false;
    static constexpr wl_callback_listener listener{
        [](void* flag, wl_callback*, uint32_t) { *static_cast<bool*>(flag) = true; }};
    // The compositor answers requests in order, so the callback's done comes after every event it
    // sent earlier.
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    const bool answered = DispatchUntil([&] { return done; });
    // Destroyed whether or not it was answered, before `done` goes out of scope.
    wl_callback_destroy(callback);
    return answered;
  }

  bool ReadState(TWlrState& state) {
    // The state is only taken after the roundtrip, so it includes every event sent before the
    // call.
    if (!Roundtrip()) return false;
    state = builder.State();
    return true;
  }

  const TWlrHead* ToolHeadIn(const TWlrState& state) const {
    for (const TWlrHead& head : state.Heads) {
      // The first head of that name; nullptr when no head has it any more.
      if (head.Name == output) return &head;
    }
    return nullptr;
  }

  // The sizes listed as custom modes: the one found at open (the way back) and those asked for.
  std::vector<std::pair<uint32_t, uint32_t>> CustomSizes() const {
    // The size at open comes first, so the way back stays listed even when never asked for; it may
    // repeat a size in `asked`.
    std::vector<std::pair<uint32_t, uint32_t>> sizes{
        {static_cast<uint32_t>(startShown.Mode.Width),
         static_cast<uint32_t>(startShown.Mode.Height)}};
    sizes.insert(sizes.end(), asked.begin(), asked.end());
    return sizes;
  }

  // Applies (or, with `test`, only tests) the configuration of `state` in which the outputs
  // named in `wanted` are shown as given there and every other one as now.
  TOutcome Apply(const TWlrState& state, const std::map<std::string, TWlrShown>& wanted,
                 bool test) {
    TOutcome outcome = TOutcome::Waiting;
    // Made against the serial of `state`; if the compositor has announced a newer one since, it
    // answers cancelled.
    zwlr_output_configuration_v1* configuration =
        zwlr_output_manager_v1_create_configuration(manager, state.Serial);
    zwlr_output_configuration_v1_add_listener(configuration, &cConfigurationListener, &outcome);
    std::vector<zwlr_output_configuration_head_v1*> settings;
    for (const TWlrHead& head : state.Heads) {
      const auto proxy = heads.find(head.Id);
      // A head finished since `state` was read has no proxy and is left out of the configuration.
      if (proxy == heads.end()) continue;
      const auto given = wanted.find(head.Name);
      // Heads not in `wanted` are set as `state` shows them, so the configuration names every head
      // still known.
      const TWlrShown shown = given != wanted.end() ? given->second : ShownOf(state, head);
      if (!shown.On) {
        zwlr_output_configuration_v1_disable_head(configuration, proxy->second);
        continue;
      }
      auto* setting = zwlr_output_configuration_v1_enable_head(configuration, proxy->second);
      settings.push_back(setting);
      // A mode object is used only when the head lists it with a nonzero id and its proxy still
      // exists; otherwise the size and rate go as a custom mode, with a negative rate sent as 0.
      const bool ownMode =
          std::any_of(head.Modes.begin(), head.Modes.end(),
                      [&](const TWlrMode& m) { return m.Id != 0 && m.Id == shown.Mode.Id; });
      if (ownMode && modes.count(shown.Mode.Id))
        zwlr_output_configuration_head_v1_set_mode(setting, modes[shown.Mode.Id]);
      else
        zwlr_output_configuration_head_v1_set_custom_mode(
            setting, shown.Mode.Width, shown.Mode.Height, std::max(shown.Mode.Refresh, 0));
      // Without a known place the position is not set and the compositor keeps its own.
      if (shown.Placed) zwlr_output_configuration_head_v1_set_position(setting, shown.X, shown.Y);
      // Values the protocol forbids would end the connection; the compositor keeps its own.
      if (shown.Transform >= 0 && shown.Transform <= 7)
        zwlr_output_configuration_head_v1_set_transform(setting, shown.Transform);
      if (const wl_fixed_t scale = FixedScale(shown.Scale); scale > 0)
        zwlr_output_configuration_head_v1_set_scale(setting, scale);
    }
    if (test)
      zwlr_output_configuration_v1_test(configuration);
    else
      zwlr_output_configuration_v1_apply(configuration);
    // Its result is not checked: on timeout or a broken connection `outcome` stays Waiting, which
    // Change reports as no answer.
    DispatchUntil([&] { return outcome != TOutcome::Waiting; });
    // The head settings and the configuration are destroyed only after the answer, so the
    // listener's pointer to `outcome` stays valid until then.
    for (auto* setting : settings) zwlr_output_configuration_head_v1_destroy(setting);
    zwlr_output_configuration_v1_destroy(configuration);
    return outcome;
  }

  // Takes `state` as the one our last change left.
  void TakeAsOurs(const TWlrState& state) {
    // Cleared so that the change just made is not taken for another program's.
    maybeChanged = false;
    const TWlrHead* head = ToolHeadIn(state);
    // Without the tool's head the book records an off output of size 0 by 0.
    const TWlrShown shown = head ? ShownOf(state, *head) : TWlrShown{};
    book.TakeAsOurs(state, KeyOf(shown.Mode), static_cast<uint32_t>(shown.Transform));
  }

  // One attempt at a change on `state`; `stale` tells that the compositor cancelled it, so that
  // the caller may try again on a fresh read.
  int32_t Change(const TWlrState& state, const DEVMODE& devMode, uint32_t dwFlags, bool& stale) {
    stale = false;
    const bool test = (dwFlags & CDS_TEST) != 0;
    const TWlrHead* head = ToolHeadIn(state);
    const TWlrShown now = head ? ShownOf(state, *head) : TWlrShown{};
    if (!now.On) return DISP_CHANGE_FAILED;
    // Only the rotation bits are replaced and the flip bit of the current transform is kept: now 5
    // (flipped, 90) with orientation 2 gives 4 | 2 = 6.
    const int32_t transform =
        (devMode.dmFields & DM_DISPLAYORIENTATION)
            ? (now.Transform & 4) | static_cast<int32_t>(devMode.dmDisplayOrientation)
            : now.Transform;
    // The modes of every mirror are taken into account, so the target is one they can all follow.
    const std::vector<TWlrMode> listed = ModesWithMirrors(state, *head, CustomSizes());
    const TWlrMode* target = FindTargetMode(listed, devMode, transform);
    if (!target) return DISP_CHANGE_BADMODE;
    // Whether the target is the mode and transform found at open, which ReadBack reports to the
    // book differently.
    const bool back = book.IsStart(KeyOf(*target), static_cast<uint32_t>(transform));
    TWlrShown trial = now;
    trial.Mode = *target;
    trial.Transform = transform;
    std::map<std::string, TWlrShown> wanted;
    switch (book.Decide(state, KeyOf(now.Mode), static_cast<uint32_t>(now.Transform),
                        KeyOf(*target), static_cast<uint32_t>(transform), test)) {
      case TBook::TStep::Nothing:
        return DISP_CHANGE_SUCCESSFUL;
      case TBook::TStep::LeaveAlone:
        return DISP_CHANGE_FAILED;
      case TBook::TStep::Restore:
        // Every head of the state found at open is asked back as it was shown then.
        for (const TWlrHead& h : book.Start().Heads) wanted[h.Name] = ShownOf(book.Start(), h);
        break;
      case TBook::TStep::Change:
        // Empty when a mirror cannot take the size or the layout would leave its coordinates,
        // which the caller sees as a bad mode.
        wanted = TrialLayout(state, *head, trial, CustomSizes());
        if (wanted.empty()) return DISP_CHANGE_BADMODE;
        break;
    }

    switch (Apply(state, wanted, test)) {
      case TOutcome::Succeeded:
        break;
      // A cancel means the serial was old; `stale` lets ChangeOnFreshState try again on a new
      // read.
      case TOutcome::Cancelled:
        stale = true;
        return DISP_CHANGE_FAILED;
      case TOutcome::Failed:
        book.Tell("the compositor refused the change of output " + output);
        // A refused test means the mode cannot be had, hence BADMODE; a refused apply is a plain
        // failure.
        return test ? DISP_CHANGE_BADMODE : DISP_CHANGE_FAILED;
      case TOutcome::Waiting:
        book.Tell("the compositor did not answer the change of output " + output);
        return DISP_CHANGE_FAILED;
    }
    // A test changes nothing, so there is nothing to read back.
    if (test) return DISP_CHANGE_SUCCESSFUL;
    return ReadBack(trial, back);
  }

  // Whether the compositor shows the change: the tool's output on `trial`'s mode and transform.
  int32_t ReadBack(const TWlrShown& trial, bool back) {
    TWlrState after;
    // A fresh roundtrip, so the state includes the compositor's announcements after the apply.
    if (!ReadState(after)) return DISP_CHANGE_FAILED;
    const TWlrHead* head = ToolHeadIn(after);
    const TWlrShown shown = head ? ShownOf(after, *head) : TWlrShown{};
    // The rate is compared only when the trial has one, so a custom mode sent with rate 0 matches
    // whatever rate the compositor chose.
    if (!shown.On || shown.Mode.Width != trial.Mode.Width ||
        shown.Mode.Height != trial.Mode.Height || shown.Transform != trial.Transform ||
        (trial.Mode.Refresh > 0 && shown.Mode.Refresh != trial.Mode.Refresh))
      return DISP_CHANGE_FAILED;
    // Going back to the start is reported to the book as such; any other change makes the new
    // state ours.
    if (back)
      book.Shown(true, after, KeyOf(shown.Mode), static_cast<uint32_t>(shown.Transform));
    else
      TakeAsOurs(after);
    return DISP_CHANGE_SUCCESSFUL;
  }

  // The record of the mode the tool's output shows now.
  bool Current(DEVMODE& record) {
    TWlrState state;
    if (!ReadState(state)) return false;
    const TWlrHead* head = ToolHeadIn(state);
    const TWlrShown shown = head ? ShownOf(state, *head) : TWlrShown{};
    if (!shown.On) return false;
    const std::vector<TWlrMode> listed = ModesWithMirrors(state, *head, CustomSizes());
    // Stays -1 when the shown mode is not among the listed ones, for instance when a mirror cannot
    // show it.
    int index = -1;
    for (size_t i = 0; i < listed.size() && index < 0; ++i) {
      if (listed[i].Width == shown.Mode.Width && listed[i].Height == shown.Mode.Height &&
          listed[i].Refresh == shown.Mode.Refresh)
        index = static_cast<int>(i);
    }
    record = ModeRecord(shown.Mode, index, shown.Transform);
    return true;
  }
};

TWlrootsDisplayDriver::TWlrootsDisplayDriver(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
TWlrootsDisplayDriver::~TWlrootsDisplayDriver() = default;

std::unique_ptr<TWlrootsDisplayDriver> TWlrootsDisplayDriver::Open(
    const std::filesystem::path& socket) {
  // The socket is connected here so its peer credentials can be read before libwayland takes it.
  const int fd = ConnectTo(socket);
  if (fd < 0) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->socket = socket;
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The pid stays 0 when the credentials cannot be read.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
    impl->compositor = credentials.pid;
  impl->display = wl_display_connect_to_fd(fd);  // owns the socket from here, failing or not
  // The partly built Impl is destroyed on return; with a null display its destructor releases
  // nothing.
  if (!impl->display) return nullptr;
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &Impl::cRegistryListener, impl.get());
  // The globals first, then what the manager and the outputs announce.
  TWlrState state;
  // The first roundtrip delivers the globals and binds them; the one in ReadState delivers what
  // the manager, heads, modes and outputs then announce. No output manager means no driver.
  if (!impl->Roundtrip() || !impl->manager || !impl->ReadState(state)) return nullptr;
  // -1 when no head is on, and then there is no output to drive.
  const int tool = ToolHead(state);
  if (tool < 0) return nullptr;
  impl->output = state.Heads[static_cast<size_t>(tool)].Name;
  impl->startShown = ShownOf(state, state.Heads[static_cast<size_t>(tool)]);
  // The book starts from this state and the tool's output as shown in it.
  impl->book.Found(state, KeyOf(impl->startShown.Mode),
                   static_cast<uint32_t>(impl->startShown.Transform));
  return std::unique_ptr<TWlrootsDisplayDriver>(new TWlrootsDisplayDriver(std::move(impl)));
}

bool TWlrootsDisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  // The current settings are read fresh and indexed among the listed modes.
  if (iModeNum == ENUM_CURRENT_SETTINGS) return d.Current(devMode);
  TWlrState state;
  if (!d.ReadState(state)) return false;
  const TWlrHead* head = d.ToolHeadIn(state);
  if (!head) return false;
  const std::vector<TWlrMode> listed = ModesWithMirrors(state, *head, d.CustomSizes());
  // Indices past the list end the enumeration, as callers expect.
  if (iModeNum >= listed.size()) return false;
  // As the user sees them: turned as the output is now (a change keeps the turn).
  devMode =
      ModeRecord(listed[iModeNum], static_cast<int>(iModeNum), ShownOf(state, *head).Transform);
  return true;
}

int32_t TWlrootsDisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  // Requests checked without the connection are answered before the lock is taken.
  if (const int32_t error = RequestError(devMode, dwFlags, cBitsPerPixel); error != 0) return error;
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  return ChangeOnFreshState(
      [&](bool& stale) {
        TWlrState state;
        // Each attempt reads the state anew, so a retry after a cancel uses the compositor's new
        // serial.
        if (!d.ReadState(state)) return DISP_CHANGE_FAILED;
        return d.Change(state, devMode, dwFlags, stale);
      },
      [&](const std::string& text) { d.book.Tell(text); });
}

int32_t TWlrootsDisplayDriver::GetDeviceCaps(int32_t nIndex) {
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  return DeviceCapsOf(nIndex, cBitsPerPixel, [&](DEVMODE& m) { return d.Current(m); });
}

bool TWlrootsDisplayDriver::ChangedByAnotherProgram() {
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  // While the book is not watching, its own answer stands and the connection is not read.
  if (!d.book.Watching()) return d.book.ChangedElsewhere();
  TWlrState state;
  // The state is read first so pending announcements are handled and maybeChanged is up to date; a
  // failed read counts as no change.
  if (!d.ReadState(state)) return false;
  // Nothing announced since the last look: nothing changed.
  if (!d.maybeChanged) return false;
  // Cleared before the book looks, so each announcement is judged once.
  d.maybeChanged = false;
  return d.book.Look(state);
}

std::string TWlrootsDisplayDriver::Locator() const { return "wlroots " + FImpl->socket.string(); }

void TWlrootsDisplayDriver::AdoptCurrentConfiguration() {
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  TWlrState state;
  // When the read fails the book keeps what it had.
  if (d.ReadState(state)) d.TakeAsOurs(state);
}

void TWlrootsDisplayDriver::AskForMode(uint32_t width, uint32_t height) {
  Impl& d = *FImpl;
  std::lock_guard guard(d.lock);
  const std::pair<uint32_t, uint32_t> size{width, height};
  // Each size is kept once; it joins CustomSizes at the next listing.
  if (std::find(d.asked.begin(), d.asked.end(), size) == d.asked.end()) d.asked.push_back(size);
}

pid_t TWlrootsDisplayDriver::CompositorProcess() const { return FImpl->compositor; }

std::string TWlrootsDisplayDriver::OutputName() const { return FImpl->output; }

std::string TWlrootsDisplayDriver::LastNote() const {
  // The book's note is read under the lock, as every other access to the book is.
  std::lock_guard guard(FImpl->lock);
  return FImpl->book.LastNote();
}

}  // namespace display
