// SPDX-License-Identifier: MIT
// The tool's start-up: locates the installation, reads its configuration and the stored answers
// into the process-wide state and decides whether the configuration window is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/uGlobal.h"

namespace app {

class TDialogService;

struct TScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

// What the start-up needs from outside; every member must be set.
struct TStartupServices {
  std::function<TScreenSize()> ScreenSize;  // the screen as it is now
  // Display verdict (-2..2) for the requirements in the state.
  std::function<int32_t(const TConfigState&)> CheckResolution;
  TDialogService* Dialogs = nullptr;
};

enum class TStartupResult { End, OpenWindow };

// The start-up steps up to the decision whether the window opens. Ends with the fixed messages
// or the text dialogs of a display that cannot show the program; on OpenWindow the state is
// complete and the caller creates the window. `args` are the arguments after the program name.
TStartupResult StartUp(TConfigState& state, const std::string& exePath,
                       const std::vector<std::string>& args, const TStartupServices& services);

}  // namespace app
