// SPDX-License-Identifier: MIT
// What the drivers of compositors that change modes through a configuration of their own (GNOME's
// display configuration service, a wlroots compositor's output management) share: one pixel
// depth, modes turned by a quarter at most, and a configuration made against a state of the
// compositor's that may move on before it is applied.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "display/DisplayDriver.h"

namespace display {

// DISP_CHANGE_SUCCESSFUL when a change to `devMode` with `dwFlags` is worth asking the compositor
// for (the flags known, the depth `bitsPerPixel` or none, a known turn), else the result to give.
int32_t CheckCompositorChange(const DEVMODE& devMode, uint32_t dwFlags, uint32_t bitsPerPixel);

// Tries a change at most twice: `attempt` reads the compositor's state and tries the change on it
// once, setting its argument when the compositor turned the change down because its state moved
// on meanwhile; `note` is told so before the second try.
int32_t ChangeOnFreshState(const std::function<int32_t(bool& stale)>& attempt,
                           const std::function<void(const std::string&)>& note);

// GetDeviceCaps of a compositor of depth `bitsPerPixel` whose present mode `current` reads (false
// when it cannot).
int32_t CompositorDeviceCaps(int32_t nIndex, uint32_t bitsPerPixel,
                             const std::function<bool(DEVMODE&)>& current);

}  // namespace display
