// SPDX-License-Identifier: MIT
// The X11 RandR 1.2 back end of the display driver seam.
#include "display/X11DisplayDriver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "display/X11Modes.h"

namespace display {

using namespace x11;

namespace {

// Xlib reports protocol errors to one process-wide handler whose default ends the process. Every
// use of our connections therefore runs inside an XSession: it holds one process-wide lock (so our
// handler and its state are never shared), routes errors of its own connection into a field and
// passes errors of other connections on to the handler that was installed before.
std::mutex gXLock;
Display* gTrapDisplay = nullptr;
int gTrapError = 0;
XErrorHandler gPreviousHandler = nullptr;

int TrapHandler(Display* display, XErrorEvent* event) {
  if (display == gTrapDisplay) {
    if (gTrapError == 0) gTrapError = event->error_code ? event->error_code : 1;
    return 0;
  }
  return gPreviousHandler ? gPreviousHandler(display, event) : 0;
}

class XSession {
 public:
  explicit XSession(Display* display) : FGuard(gXLock), FDisplay(display) {
    gPreviousHandler = XSetErrorHandler(TrapHandler);
    gTrapDisplay = display;
    XSync(display, False);
    gTrapError = 0;
  }
  ~XSession() {
    XSync(FDisplay, False);
    XSetErrorHandler(gPreviousHandler);
    gTrapDisplay = nullptr;
    gPreviousHandler = nullptr;
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // Waits until the server has handled every request; true when none of them failed since the
  // last call.
  bool Sync() {
    XSync(FDisplay, False);
    const bool ok = gTrapError == 0;
    gTrapError = 0;
    return ok;
  }

 private:
  std::lock_guard<std::mutex> FGuard;
  Display* FDisplay;
};

struct ResourcesDeleter {
  void operator()(XRRScreenResources* p) const { XRRFreeScreenResources(p); }
};
struct OutputDeleter {
  void operator()(XRROutputInfo* p) const { XRRFreeOutputInfo(p); }
};
struct CrtcDeleter {
  void operator()(XRRCrtcInfo* p) const { XRRFreeCrtcInfo(p); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;

int BitsPerPixelOfDepth(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bpp = depth;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
  }
  if (formats) XFree(formats);
  return bpp;
}

// XWayland announces itself by its extension (newer servers) or, before that existed, by the
// names of its outputs (XWAYLAND0, XWAYLAND1, ...).
bool IsXWaylandServer(Display* display, const XRRScreenResources& res) {
  int opcode = 0, event = 0, error = 0;
  if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error)) return true;
  if (res.noutput == 0) return false;
  for (int i = 0; i < res.noutput; ++i) {
    OutputInfo info(
        XRRGetOutputInfo(display, const_cast<XRRScreenResources*>(&res), res.outputs[i]));
    if (!info ||
        std::string_view(info->name, static_cast<size_t>(info->nameLen)).substr(0, 8) != "XWAYLAND")
      return false;
  }
  return true;
}

// The window that the WINDOW property `name` of `window` holds; None without one (or when the
// window is gone: the caller's XSession sees that error).
Window WindowProperty(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window value = None;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW,
                         &type, &format, &count, &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1)
    value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return value;
}

bool HasProperty(Display* display, Window window, const char* name) {
  const Atom property = XInternAtom(display, name, True);
  if (property == None) return false;  // nobody ever named it
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data) == Success &&
                     type != None;
  if (data) XFree(data);
  return found;
}

bool RootSize(Display* display, Window root, unsigned& width, unsigned& height) {
  Window r = 0;
  int x = 0, y = 0;
  unsigned border = 0, depth = 0;
  return XGetGeometry(display, root, &r, &x, &y, &width, &height, &border, &depth) != 0;
}

}  // namespace

struct TX11DisplayDriver::Impl {
  Display* display = nullptr;
  Window root = 0;
  int eventBase = 0;
  int bitsPerPixel = 0;
  bool xwayland = false;
  unsigned origWidth = 0, origHeight = 0;
  int origMmWidth = 0, origMmHeight = 0;
  // The picked output's CRTC as found at open.
  RRMode startMode = None;
  Rotation startRotation = RR_Rotate_0;
  // A change of ours is on the screen: the CRTC as it left it.
  bool outstanding = false;
  TCrtcArea ourArea;
  RRCrtc ourCrtc = None;
  RRMode ourMode = None;
  Rotation ourRotation = RR_Rotate_0;
  bool changedElsewhere = false;

  ~Impl() {
    if (display) XCloseDisplay(display);
  }

  // The primary output when it is connected and lit, else the first such output; 0 if none.
  RROutput PickOutput(const XRRScreenResources& res, OutputInfo& info) const {
    const RROutput primary = XRRGetOutputPrimary(display, root);
    auto usable = [&](RROutput id) {
      OutputInfo oi(XRRGetOutputInfo(display, const_cast<XRRScreenResources*>(&res), id));
      if (!oi || oi->connection != RR_Connected || oi->crtc == None) return false;
      info = std::move(oi);
      return true;
    };
    if (primary != None && usable(primary)) return primary;
    for (int i = 0; i < res.noutput; ++i) {
      if (usable(res.outputs[i])) return res.outputs[i];
    }
    return None;
  }

  // Physical size for a screen of width x height pixels: the original one at the original size,
  // else scaled to keep the original pixel density (96 dpi when the server reports none).
  void PhysicalSize(unsigned width, unsigned height, int& mmWidth, int& mmHeight) const {
    if (width == origWidth && height == origHeight && origMmWidth > 0 && origMmHeight > 0) {
      mmWidth = origMmWidth;
      mmHeight = origMmHeight;
      return;
    }
    auto scale = [](unsigned px, unsigned origPx, int origMm) {
      if (origMm > 0 && origPx > 0) {
        return std::max(1,
                        static_cast<int>(std::lround(static_cast<double>(origMm) * px / origPx)));
      }
      return std::max(1, static_cast<int>(std::lround(px * 25.4 / 96.0)));
    };
    mmWidth = scale(width, origWidth, origMmWidth);
    mmHeight = scale(height, origHeight, origMmHeight);
  }

  DEVMODE Record(const XRRModeInfo& mode, Rotation rotation) const {
    return ModeRecord(mode, rotation, bitsPerPixel);
  }

  // A change of the picked output's CRTC, worked out but not yet made.
  struct CrtcChange {
    Resources res;
    RRCrtc crtcId = None;
    CrtcInfo crtc;
    const XRRModeInfo* target = nullptr;   // points into res
    Rotation rotation = RR_Rotate_0;       // without the reflection, which the change keeps
    unsigned newWidth = 0, newHeight = 0;  // the screen that covers every lit CRTC afterwards
  };

  // Works out the change to `devMode` on the picked output: DISP_CHANGE_SUCCESSFUL when it can be
  // made, else why not.
  int32_t PlanChange(const DEVMODE& devMode, CrtcChange& change) const {
    change.res.reset(XRRGetScreenResourcesCurrent(display, root));
    OutputInfo output;
    if (!change.res || PickOutput(*change.res, output) == None) return DISP_CHANGE_FAILED;
    change.crtcId = output->crtc;
    change.crtc.reset(XRRGetCrtcInfo(display, change.res.get(), change.crtcId));
    if (!change.crtc) return DISP_CHANGE_FAILED;

    change.rotation = change.crtc->rotation & 0x0F;
    if (devMode.dmFields & DM_DISPLAYORIENTATION) {
      if (devMode.dmDisplayOrientation > DMDO_270) return DISP_CHANGE_BADMODE;
      change.rotation = RotationOf(devMode.dmDisplayOrientation);
      if ((change.crtc->rotations & change.rotation) == 0) return DISP_CHANGE_BADMODE;
    }
    const bool turned = IsQuarterTurn(change.rotation);
    change.target = FindTargetMode(*change.res, *output, devMode, turned);
    if (!change.target) return DISP_CHANGE_BADMODE;

    const unsigned crtcWidth = turned ? change.target->height : change.target->width;
    const unsigned crtcHeight = turned ? change.target->width : change.target->height;
    CoveringScreenSize(change, crtcWidth, crtcHeight);
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (XRRGetScreenSizeRange(display, root, &minW, &minH, &maxW, &maxH) &&
        (change.newWidth < static_cast<unsigned>(minW) ||
         change.newHeight < static_cast<unsigned>(minH) ||
         change.newWidth > static_cast<unsigned>(maxW) ||
         change.newHeight > static_cast<unsigned>(maxH)))
      return DISP_CHANGE_BADMODE;
    return DISP_CHANGE_SUCCESSFUL;
  }

  // The new screen covers every lit CRTC, the changed one at crtcWidth x crtcHeight.
  void CoveringScreenSize(CrtcChange& change, unsigned crtcWidth, unsigned crtcHeight) const {
    std::vector<TCrtcArea> areas{{change.crtc->x, change.crtc->y, crtcWidth, crtcHeight}};
    for (int i = 0; i < change.res->ncrtc; ++i) {
      if (change.res->crtcs[i] == change.crtcId) continue;
      CrtcInfo other(XRRGetCrtcInfo(display, change.res.get(), change.res->crtcs[i]));
      if (other && other->mode != None)
        areas.push_back({other->x, other->y, other->width, other->height});
    }
    CoveringSize(areas, change.newWidth, change.newHeight);
  }

  void SetScreenSize(unsigned width, unsigned height) const {
    int mmW = 0, mmH = 0;
    PhysicalSize(width, height, mmW, mmH);
    XRRSetScreenSize(display, root, static_cast<int>(width), static_cast<int>(height), mmW, mmH);
  }

  // Makes the change under a server grab: grows the screen first so that the CRTC fits, changes
  // the CRTC, then sets the final size (which also gives the screen back its physical size). A
  // failed CRTC change takes the growth back. False when a request failed.
  bool ApplyChange(XSession& session, const CrtcChange& change, unsigned curWidth,
                   unsigned curHeight) const {
    const XRRCrtcInfo& crtc = *change.crtc;
    const Rotation reflection = crtc.rotation & (RR_Reflect_X | RR_Reflect_Y);
    XGrabServer(display);
    const unsigned grownWidth = std::max(curWidth, change.newWidth);
    const unsigned grownHeight = std::max(curHeight, change.newHeight);
    const bool grows = grownWidth != curWidth || grownHeight != curHeight;
    if (grows) SetScreenSize(grownWidth, grownHeight);
    const Status status = XRRSetCrtcConfig(
        display, change.res.get(), change.crtcId, CurrentTime, crtc.x, crtc.y, change.target->id,
        change.rotation | reflection, crtc.outputs, crtc.noutput);
    if (status != RRSetConfigSuccess || !session.Sync()) {
      if (grows) SetScreenSize(curWidth, curHeight);
      XUngrabServer(display);
      session.Sync();
      return false;
    }
    SetScreenSize(change.newWidth, change.newHeight);
    XUngrabServer(display);
    return session.Sync();
  }

  // Read-back: whether the server now shows the change, the CRTC in the target mode at the
  // target's size and the screen at its new size. XWayland, for one, accepts a CRTC mode it only
  // pretends to set (its CRTC keeps the old size).
  bool ShowsChange(const CrtcChange& change) const {
    Resources res(XRRGetScreenResourcesCurrent(display, root));
    if (!res) return false;
    CrtcInfo crtc(XRRGetCrtcInfo(display, res.get(), change.crtcId));
    if (!crtc) return false;
    const bool turned = IsQuarterTurn(change.rotation);
    unsigned width = 0, height = 0;
    return crtc->mode == change.target->id && (crtc->rotation & 0x0F) == change.rotation &&
           crtc->width == (turned ? change.target->height : change.target->width) &&
           crtc->height == (turned ? change.target->width : change.target->height) &&
           RootSize(display, root, width, height) && width == change.newWidth &&
           height == change.newHeight;
  }

  // Puts the CRTC and the screen back as they were before a change that failed or did not show.
  void UndoChange(XSession& session, const CrtcChange& change, unsigned oldWidth,
                  unsigned oldHeight) const {
    const XRRCrtcInfo& old = *change.crtc;
    Resources res(XRRGetScreenResourcesCurrent(display, root));
    unsigned width = 0, height = 0;
    if (!res || !RootSize(display, root, width, height)) return;
    XGrabServer(display);
    if (width < oldWidth || height < oldHeight)
      SetScreenSize(std::max(width, oldWidth), std::max(height, oldHeight));
    XRRSetCrtcConfig(display, res.get(), change.crtcId, CurrentTime, old.x, old.y, old.mode,
                     old.rotation, old.outputs, old.noutput);
    SetScreenSize(oldWidth, oldHeight);
    XUngrabServer(display);
    session.Sync();
  }

  // Waits (at most two seconds) until the server has told us about the new CRTC mode and, when
  // the screen size changed, about the new screen size, keeping Xlib's idea of the screen current.
  void WaitForChange(RRCrtc crtc, RRMode mode, unsigned width, unsigned height, bool sizeChanges) {
    bool crtcSeen = false;
    bool screenSeen = !sizeChanges;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!(crtcSeen && screenSeen)) {
      if (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left.count()));
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      XRRUpdateConfiguration(&event);
      if (event.type == eventBase + RRScreenChangeNotify) {
        const auto* sc = reinterpret_cast<const XRRScreenChangeNotifyEvent*>(&event);
        if (static_cast<unsigned>(sc->width) == width &&
            static_cast<unsigned>(sc->height) == height)
          screenSeen = true;
      } else if (event.type == eventBase + RRNotify) {
        const auto* n = reinterpret_cast<const XRRNotifyEvent*>(&event);
        if (n->subtype == RRNotify_CrtcChange) {
          const auto* cc = reinterpret_cast<const XRRCrtcChangeNotifyEvent*>(&event);
          if (cc->crtc == crtc && cc->mode == mode) crtcSeen = true;
        }
      }
    }
  }

  // Remembers `crtc` (with id `id`) as our last change left it.
  void TakeAsOurs(RRCrtc id, const XRRCrtcInfo& crtc) {
    outstanding = true;
    changedElsewhere = false;
    ourCrtc = id;
    ourMode = crtc.mode;
    ourRotation = crtc.rotation;
    ourArea = TCrtcArea{crtc.x, crtc.y, crtc.width, crtc.height};
  }

  // Whether our change is on the screen and someone else changed the CRTC it set since (now or
  // before): `crtc` no longer shows it. Remembered until our next change.
  bool OthersChangeIn(const XRRCrtcInfo& crtc) {
    if (outstanding && !changedElsewhere &&
        (crtc.mode != ourMode || crtc.rotation != ourRotation || crtc.x != ourArea.X ||
         crtc.y != ourArea.Y || crtc.width != ourArea.Width || crtc.height != ourArea.Height)) {
      changedElsewhere = true;
      std::fprintf(stderr, "display: the display mode was changed by another program\n");
    }
    return outstanding && changedElsewhere;
  }

  // After a change that the server shows: whether it went back to the mode found at open.
  void Changed(const CrtcChange& change) {
    if (change.target->id == startMode && change.rotation == (startRotation & 0x0F)) {
      outstanding = false;
      return;
    }
    Resources res(XRRGetScreenResourcesCurrent(display, root));
    CrtcInfo crtc(res ? XRRGetCrtcInfo(display, res.get(), change.crtcId) : nullptr);
    if (crtc) TakeAsOurs(change.crtcId, *crtc);
  }

  // Handles queued notifications so that they do not pile up between changes.
  void DrainEvents() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      XRRUpdateConfiguration(&event);
    }
  }
};

TX11DisplayDriver::TX11DisplayDriver(std::unique_ptr<Impl> impl) : FImpl(std::move(impl)) {}
TX11DisplayDriver::~TX11DisplayDriver() {
  std::lock_guard guard(gXLock);
  FImpl.reset();
}

std::unique_ptr<TX11DisplayDriver> TX11DisplayDriver::Open(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  {
    XSession session(display);
    int errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &impl->eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
      return nullptr;
    }
    const int screen = DefaultScreen(display);
    impl->root = RootWindow(display, screen);
    impl->bitsPerPixel = BitsPerPixelOfDepth(display, DefaultDepth(display, screen));
    Resources res(XRRGetScreenResourcesCurrent(display, impl->root));
    OutputInfo info;
    if (!res || impl->PickOutput(*res, info) == None) return nullptr;
    impl->xwayland = IsXWaylandServer(display, *res);
    if (!RootSize(display, impl->root, impl->origWidth, impl->origHeight)) return nullptr;
    impl->origMmWidth = DisplayWidthMM(display, screen);
    impl->origMmHeight = DisplayHeightMM(display, screen);
    CrtcInfo crtc(XRRGetCrtcInfo(display, res.get(), info->crtc));
    if (crtc) {
      impl->startMode = crtc->mode;
      impl->startRotation = crtc->rotation;
    }
    XRRSelectInput(display, impl->root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    if (!session.Sync()) return nullptr;
  }
  return std::unique_ptr<TX11DisplayDriver>(new TX11DisplayDriver(std::move(impl)));
}

bool TX11DisplayDriver::RootScreenMode(const char* displayName, DEVMODE& mode) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return false;
  {
    XSession session(display);
    const int screen = DefaultScreen(display);
    mode = MakeDevMode(
        static_cast<uint32_t>(DisplayWidth(display, screen)),
        static_cast<uint32_t>(DisplayHeight(display, screen)),
        static_cast<uint32_t>(BitsPerPixelOfDepth(display, DefaultDepth(display, screen))), 0);
  }
  XCloseDisplay(display);
  return true;
}

bool TX11DisplayDriver::ManagedByMutter(const char* displayName) {
  Display* display = XOpenDisplay(displayName);
  if (!display) return false;
  bool mutter = false;
  {
    XSession session(display);
    const Window root = DefaultRootWindow(display);
    const Window check = WindowProperty(display, root, "_NET_SUPPORTING_WM_CHECK");
    // The check window names itself too, so that one left behind by a window manager that ended
    // does not count.
    mutter = check != None && session.Sync() &&
             WindowProperty(display, check, "_NET_SUPPORTING_WM_CHECK") == check &&
             HasProperty(display, check, "_MUTTER_VERSION") && session.Sync();
  }
  XCloseDisplay(display);
  return mutter;
}

bool TX11DisplayDriver::IsXWayland() const { return FImpl->xwayland; }

bool TX11DisplayDriver::EnumDisplaySettings(uint32_t iModeNum, DEVMODE& devMode) {
  Impl& x = *FImpl;
  XSession session(x.display);
  x.DrainEvents();
  Resources res(XRRGetScreenResourcesCurrent(x.display, x.root));
  OutputInfo output;
  if (!res || x.PickOutput(*res, output) == None) return false;
  CrtcInfo crtc(XRRGetCrtcInfo(x.display, res.get(), output->crtc));
  if (!crtc) return false;
  // XWayland lists modes that it only pretends to set (for a client's full-screen window): there
  // the current mode is the only one.
  if (iModeNum == ENUM_CURRENT_SETTINGS || (x.xwayland && iModeNum == 0)) {
    const XRRModeInfo* mode = crtc->mode != None ? FindMode(*res, crtc->mode) : nullptr;
    if (!mode) return false;
    devMode = x.Record(*mode, crtc->rotation);
    return true;
  }
  const XRRModeInfo* mode = x.xwayland ? nullptr : ListedMode(*res, *output, iModeNum);
  if (!mode) return false;
  // As the user sees it: turned as the output is now (a change keeps the turn).
  devMode = x.Record(*mode, crtc->rotation);
  return true;
}

int32_t TX11DisplayDriver::ChangeDisplaySettings(const DEVMODE& devMode, uint32_t dwFlags) {
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  Impl& x = *FImpl;
  // The depth of an X screen is fixed for the server's lifetime.
  if ((devMode.dmFields & DM_BITSPERPEL) &&
      devMode.dmBitsPerPel != static_cast<uint32_t>(x.bitsPerPixel))
    return DISP_CHANGE_BADMODE;

  XSession session(x.display);
  x.DrainEvents();
  Impl::CrtcChange change;
  if (const int32_t planned = x.PlanChange(devMode, change); planned != DISP_CHANGE_SUCCESSFUL)
    return planned;
  if (dwFlags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;

  unsigned curWidth = 0, curHeight = 0;
  if (!RootSize(x.display, x.root, curWidth, curHeight)) return DISP_CHANGE_FAILED;
  if (change.crtc->mode == change.target->id && (change.crtc->rotation & 0x0F) == change.rotation &&
      curWidth == change.newWidth && curHeight == change.newHeight) {
    if (change.target->id == x.startMode) x.outstanding = false;
    return DISP_CHANGE_SUCCESSFUL;  // already on the screen
  }
  if (change.crtcId == x.ourCrtc && x.OthersChangeIn(*change.crtc)) {
    x.outstanding = false;
    std::fprintf(stderr, "display: the other program's display mode is left as it is\n");
    return DISP_CHANGE_FAILED;
  }
  const bool applied = x.ApplyChange(session, change, curWidth, curHeight);
  if (applied) {
    x.WaitForChange(change.crtcId, change.target->id, change.newWidth, change.newHeight,
                    change.newWidth != curWidth || change.newHeight != curHeight);
  }
  if (!applied || !x.ShowsChange(change)) {
    // No switch is reported that did not happen, and none is left half made.
    x.UndoChange(session, change, curWidth, curHeight);
    x.DrainEvents();
    return DISP_CHANGE_FAILED;
  }
  x.Changed(change);
  return DISP_CHANGE_SUCCESSFUL;
}

bool TX11DisplayDriver::ChangedByAnotherProgram() {
  Impl& x = *FImpl;
  XSession session(x.display);
  if (x.changedElsewhere || !x.outstanding) return x.changedElsewhere;
  x.DrainEvents();
  Resources res(XRRGetScreenResourcesCurrent(x.display, x.root));
  CrtcInfo crtc(res ? XRRGetCrtcInfo(x.display, res.get(), x.ourCrtc) : nullptr);
  if (crtc) x.OthersChangeIn(*crtc);
  return x.changedElsewhere;
}

std::string TX11DisplayDriver::Locator() const {
  return std::string("x11 ") + DisplayString(FImpl->display);
}

void TX11DisplayDriver::AdoptCurrentConfiguration() {
  Impl& x = *FImpl;
  XSession session(x.display);
  Resources res(XRRGetScreenResourcesCurrent(x.display, x.root));
  OutputInfo output;
  if (!res || x.PickOutput(*res, output) == None) return;
  CrtcInfo crtc(XRRGetCrtcInfo(x.display, res.get(), output->crtc));
  if (crtc) x.TakeAsOurs(output->crtc, *crtc);
}

int32_t TX11DisplayDriver::GetDeviceCaps(int32_t nIndex) {
  Impl& x = *FImpl;
  if (nIndex == BITSPIXEL) return x.bitsPerPixel;
  if (nIndex == PLANES) return 1;
  if (nIndex != HORZRES && nIndex != VERTRES && nIndex != VREFRESH) return 0;
  XSession session(x.display);
  x.DrainEvents();
  Resources res(XRRGetScreenResourcesCurrent(x.display, x.root));
  OutputInfo output;
  if (res && x.PickOutput(*res, output) != None) {
    CrtcInfo crtc(XRRGetCrtcInfo(x.display, res.get(), output->crtc));
    if (crtc && crtc->mode != None) {
      if (nIndex == HORZRES) return static_cast<int32_t>(crtc->width);
      if (nIndex == VERTRES) return static_cast<int32_t>(crtc->height);
      const XRRModeInfo* mode = FindMode(*res, crtc->mode);
      return mode ? static_cast<int32_t>(RefreshOf(*mode)) : 0;
    }
  }
  unsigned w = 0, h = 0;
  if (nIndex == VREFRESH || !RootSize(x.display, x.root, w, h)) return 0;
  return static_cast<int32_t>(nIndex == HORZRES ? w : h);
}

std::vector<TWindowHandle> TX11DisplayDriver::GetTopLevelWindows() {
  Impl& x = *FImpl;
  XSession session(x.display);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<TWindowHandle> result;
  if (XQueryTree(x.display, x.root, &rootReturn, &parent, &children, &count)) {
    // The server lists children bottom to top.
    for (unsigned i = count; i-- > 0;) result.push_back(static_cast<TWindowHandle>(children[i]));
    if (children) XFree(children);
  }
  return result;
}

bool TX11DisplayDriver::IsWindowVisible(TWindowHandle hWnd) {
  Impl& x = *FImpl;
  XSession session(x.display);
  XWindowAttributes attr;
  if (!XGetWindowAttributes(x.display, hWnd, &attr) || !session.Sync()) return false;
  return attr.map_state == IsViewable && attr.c_class == InputOutput;
}

bool TX11DisplayDriver::GetWindowRect(TWindowHandle hWnd, TRect& rect) {
  Impl& x = *FImpl;
  XSession session(x.display);
  XWindowAttributes attr;
  if (!XGetWindowAttributes(x.display, hWnd, &attr) || !session.Sync()) return false;
  rect = TRect{attr.x, attr.y, attr.x + attr.width + 2 * attr.border_width,
               attr.y + attr.height + 2 * attr.border_width};
  return true;
}

bool TX11DisplayDriver::IsWindowResponding(TWindowHandle hWnd, uint32_t) {
  // X has no way to ask another client whether it is alive; a window that still exists counts.
  Impl& x = *FImpl;
  XSession session(x.display);
  XWindowAttributes attr;
  return XGetWindowAttributes(x.display, hWnd, &attr) && session.Sync();
}

bool TX11DisplayDriver::SetWindowPos(TWindowHandle hWnd, const TRect& rect) {
  Impl& x = *FImpl;
  XSession session(x.display);
  XWindowAttributes attr;
  if (!XGetWindowAttributes(x.display, hWnd, &attr) || !session.Sync()) return false;
  const int width = std::max(1, rect.Right - rect.Left - 2 * attr.border_width);
  const int height = std::max(1, rect.Bottom - rect.Top - 2 * attr.border_width);
  XMoveResizeWindow(x.display, hWnd, rect.Left, rect.Top, static_cast<unsigned>(width),
                    static_cast<unsigned>(height));
  return session.Sync();
}

}  // namespace display
