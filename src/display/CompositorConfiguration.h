// SPDX-License-Identifier: MIT
// What the drivers of compositors that apply whole configurations (GNOME's display configuration
// service, KWin's output management, a wlroots compositor's output management) share, so that they
// answer alike:
//  - a change request they refuse at once, and the device capabilities of the mode on the screen
//    (one pixel depth, modes turned by a quarter at most);
//  - one retry of a change that the compositor turned down because its state moved on between the
//    driver's read and its apply;
//  - the layout kept joined when the tool's output changes size (TJoinedLayout);
//  - the bookkeeping of the trial (TTrialBook): the way back restores the configuration found at
//    open, unless another program changed the configuration during the trial, which the driver
//    tells by the configuration itself; then only the tool's output goes back, and only while it
//    still shows the trial mode.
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
int32_t RequestError(const DEVMODE& devMode, uint32_t dwFlags, uint32_t bitsPerPel);

// GetDeviceCaps of a desktop drawing at `bitsPerPel`, whose mode on the screen `current` reads
// (false when it cannot).
int32_t DeviceCapsOf(int32_t nIndex, uint32_t bitsPerPel,
                     const std::function<bool(DEVMODE&)>& current);

// Tries a change at most twice: `attempt` reads the compositor's state and tries the change on it
// once, setting its argument when the compositor turned the change down because its state moved
// on meanwhile; `note` is told so before the second try.
int32_t ChangeOnFreshState(const std::function<int32_t(bool& stale)>& attempt,
                           const std::function<void(const std::string&)>& note);

// How the other outputs of a layout follow the tool's output when it changes size, so that the
// layout stays joined: an output right of its right edge moves by its change of width, one below
// its bottom edge by its change of height (both in the layout's units). Outputs that mirror it
// share its place and do not move. Going back to the old size moves them back the same way.
class TJoinedLayout {
 public:
  // The tool's output at (x, y), `oldWidth` x `oldHeight` before the change and `newWidth` x
  // `newHeight` after it.
  TJoinedLayout(int32_t x, int32_t y, int64_t oldWidth, int64_t oldHeight, int64_t newWidth,
                int64_t newHeight);
  // Moves the place (x, y) of another output with the tool's output; false, with nothing moved,
  // when it would leave the range of the layout's coordinates (refused, not wrapped round).
  bool Move(int32_t& x, int32_t& y) const;

 private:
  int64_t FRight, FBottom, FGrowX, FGrowY;
};

// What a driver remembers of its own trial, and what it decides from that on every change. TConfig
// is the back end's configuration, compared with the `same` function given at construction; TMode
// names a mode of the tool's output (GNOME's and KDE's primary monitor), compared with ==. Not
// thread-safe: the driver's mutex guards it.
template <typename TConfig, typename TMode>
class TTrialBook {
 public:
  using TSame = bool (*)(const TConfig&, const TConfig&);
  explicit TTrialBook(TSame same) : FSame(same) {}

  // The configuration found at open, with the tool's output's mode and turn in it.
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
    Change,      // apply the configuration in force with the tool's output on the target
    LeaveAlone,  // another program changed the configuration: the change fails
  };
  // What a change (a check only, with `test`) to `target` turned by `transform` asks for, where
  // the configuration in force is `now` with the tool's output on `current` turned by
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
          "the display configuration was changed by another program; only the mode of the tool's "
          "output is changed, the rest is kept as found now");
      return TStep::Change;
    }
    if (!test && FOutstanding && back) return TStep::Restore;
    if (current == target && transform == currentTransform) return TStep::Nothing;
    return TStep::Change;
  }

  // A change is on the screen, read back as `after` with the tool's output on `mode` turned by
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
