// SPDX-License-Identifier: MIT
// What a display driver whose desktop applies whole configurations (GNOME's display configuration
// service, KWin's output management) remembers of its own trial, and what it decides from that
// on every change. The rules are the same for both (GnomeDisplayDriver.h and KdeDisplayDriver.h
// describe them): the way back restores the configuration found at open, unless another program
// changed the configuration during the trial, which the driver tells by the configuration itself;
// then only the primary monitor goes back, and only while it still shows the trial mode.
//
// TConfig is the back end's configuration, compared with the `same` function given at
// construction; TMode names a mode of the primary monitor. Not thread-safe: the driver's mutex
// guards it.
//
// Beside it, what both answer alike without asking their desktop: a change request they refuse
// at once, and the device capabilities of the mode on the screen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "display/DisplayDriver.h"

namespace display {

// The DISP_CHANGE_ result for a request that no mode of a desktop drawing at `bitsPerPel` can
// meet (unknown flags, another depth, an unknown turn); DISP_CHANGE_SUCCESSFUL when it may be met.
inline int32_t RequestError(const DEVMODE& devMode, uint32_t dwFlags, uint32_t bitsPerPel) {
  if ((dwFlags & ~CDS_TEST) != 0) return DISP_CHANGE_BADPARAM;
  if ((devMode.dmFields & DM_BITSPERPEL) && devMode.dmBitsPerPel != bitsPerPel)
    return DISP_CHANGE_BADMODE;
  if ((devMode.dmFields & DM_DISPLAYORIENTATION) && devMode.dmDisplayOrientation > DMDO_270)
    return DISP_CHANGE_BADMODE;
  return DISP_CHANGE_SUCCESSFUL;
}

// GetDeviceCaps of a desktop drawing at `bitsPerPel`, whose mode on the screen `current` reads
// (false when it cannot).
inline int32_t DeviceCapsOf(int32_t nIndex, uint32_t bitsPerPel,
                            const std::function<bool(DEVMODE&)>& current) {
  if (nIndex == BITSPIXEL) return static_cast<int32_t>(bitsPerPel);
  if (nIndex == PLANES) return 1;
  if (nIndex != HORZRES && nIndex != VERTRES && nIndex != VREFRESH) return 0;
  DEVMODE m;
  if (!current(m)) return 0;
  if (nIndex == HORZRES) return static_cast<int32_t>(m.dmPelsWidth);
  if (nIndex == VERTRES) return static_cast<int32_t>(m.dmPelsHeight);
  return static_cast<int32_t>(m.dmDisplayFrequency);
}

template <typename TConfig, typename TMode>
class TTrialBook {
 public:
  using TSame = bool (*)(const TConfig&, const TConfig&);
  explicit TTrialBook(TSame same) : FSame(same) {}

  // The configuration found at open, with the primary monitor's mode and turn in it.
  void Found(TConfig config, TMode mode, uint32_t transform) {
    FStart = std::move(config);
    FStartMode = std::move(mode);
    FStartTransform = transform;
  }
  const TConfig& Start() const { return FStart; }
  // Whether `mode` turned by `transform` is the one found at open (always the way back).
  bool IsStart(const TMode& mode, uint32_t transform) const {
    return mode == FStartMode && transform == FStartTransform;
  }

  enum class TStep {
    Nothing,     // already on the screen, or already back: the change succeeds as it is
    Restore,     // apply Start()
    Change,      // apply the configuration in force with the primary monitor on the target
    LeaveAlone,  // another program changed the configuration: the change fails
  };
  // What a change (a check only, with `test`) to `target` turned by `transform` asks for, where
  // the configuration in force is `now` with the primary monitor on `current` turned by
  // `currentTransform`.
  TStep Decide(const TConfig& now, const TMode& current, uint32_t currentTransform,
               const TMode& target, uint32_t transform, bool test) {
    const bool back = IsStart(target, transform);
    if (!test && FOutstanding && back && FSame(now, FStart)) {
      FOutstanding = false;  // already back (the process that made the change put it back)
      return TStep::Nothing;
    }
    if (!test && OthersChangeIn(now)) {
      FOutstanding = false;
      if (current != FTrialMode || currentTransform != FTrialTransform) {
        Tell("the display configuration was changed by another program; it is left as it is");
        return TStep::LeaveAlone;
      }
      Tell(
          "the display configuration was changed by another program; only the primary "
          "monitor's mode is changed, the rest is kept as found now");
      return TStep::Change;
    }
    if (!test && FOutstanding && back) return TStep::Restore;
    if (current == target && transform == currentTransform) return TStep::Nothing;
    return TStep::Change;
  }

  // A change is on the screen, read back as `after` with the primary monitor on `mode` turned by
  // `transform`: the way back ends the trial (a change of another program noticed on the way
  // stays noticed), any other change is the trial's now.
  void Shown(bool back, TConfig after, TMode mode, uint32_t transform) {
    if (back)
      FOutstanding = false;
    else
      TakeAsOurs(std::move(after), std::move(mode), transform);
  }
  // Takes `now` as the configuration our last change left.
  void TakeAsOurs(TConfig now, TMode mode, uint32_t transform) {
    FOutstanding = true;
    FChangedElsewhere = false;
    FOurs = std::move(now);
    FTrialMode = std::move(mode);
    FTrialTransform = transform;
  }

  // Whether there is anything to look at for ChangedByAnotherProgram(): a trial on the screen
  // that nobody is known to have changed.
  bool Watching() const { return FOutstanding && !FChangedElsewhere; }
  bool ChangedElsewhere() const { return FChangedElsewhere; }
  // Looks at `now` during the trial; whether another program changed it (told once).
  bool Look(const TConfig& now) {
    if (OthersChangeIn(now))
      Tell("the display configuration was changed by another program during the trial");
    return FChangedElsewhere;
  }

  // Remembers `text` as the last thing worth telling and writes it on stderr.
  void Tell(const std::string& text) {
    FNote = text;
    std::fprintf(stderr, "display: %s\n", text.c_str());
  }
  const std::string& LastNote() const { return FNote; }

 private:
  // Whether our change is on the screen and someone else changed the configuration since (now
  // or before): `now` is no longer what our change left. Remembered until our next change.
  bool OthersChangeIn(const TConfig& now) {
    if (FOutstanding && !FSame(now, FOurs)) FChangedElsewhere = true;
    return FOutstanding && FChangedElsewhere;
  }

  TSame FSame;
  TConfig FStart;
  TMode FStartMode{};
  uint32_t FStartTransform = 0;
  bool FOutstanding = false;  // a change of ours is on the screen
  bool FChangedElsewhere = false;
  TConfig FOurs;  // what our last change left, as read back
  TMode FTrialMode{};
  uint32_t FTrialTransform = 0;
  std::string FNote;
};

}  // namespace display
