// SPDX-License-Identifier: MIT
// The environment that `config` reads: where the registry store lives (XDG_CONFIG_HOME, HOME),
// which display back ends are tried (BD_DISPLAY_MODES, BD_DISPLAY_DRIVER), which session bus the
// GNOME back end asks (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR) and which Wayland socket the
// start-up probe looks for (WAYLAND_DISPLAY, XDG_RUNTIME_DIR). DISPLAY and QT_QPA_PLATFORM are read
// by the X library and the toolkit, which connect: the probe's choice between them is left out.
// Checks:
//  - every folder, file and socket taken from the environment is an absolute path, whatever the
//    current folder is: the store in $XDG_CONFIG_HOME/Brindel, else in ~/.config/Brindel;
//  - the back ends are the simulated one alone when a mode file is named, else those that
//    BD_DISPLAY_DRIVER leaves (all when it is unset or empty);
//  - the bus address is the one given, else the variable's, else a socket path in the runtime
//    folder, else none;
//  - a Wayland socket is looked for only when WAYLAND_DISPLAY names one.
//
// Input (see support/FuzzBytes.h): a byte whose bits say which of the variables above (in the
// order of cVariables) are set, then each set one's value as a text with a length byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

#include "display/DisplayDriver.h"
#include "display/DisplayServer.h"
#include "display/GnomeDisplayDriver.h"
#include "platform/Registry.h"
#include "support/FuzzBytes.h"

namespace {

namespace fs = std::filesystem;

const char* const cVariables[] = {"XDG_CONFIG_HOME",          "HOME",
                                  "BD_DISPLAY_MODES",         "BD_DISPLAY_DRIVER",
                                  "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                                  "WAYLAND_DISPLAY"};

void Check(bool condition) {
  if (!condition) std::abort();
}

// The variables as set for this input; a missing one is unset.
using TEnvironment = std::map<std::string, std::string>;

TEnvironment SetVariables(bdtest::TFuzzBytes& in) {
  TEnvironment set;
  const uint8_t which = in.U8();
  for (size_t i = 0; i < std::size(cVariables); ++i) {
    if (!(which & (1u << i))) {
      ::unsetenv(cVariables[i]);
      continue;
    }
    std::string value = in.Text();
    value = value.substr(0, value.find('\0'));  // a variable ends at its first NUL
    ::setenv(cVariables[i], value.c_str(), 1);
    set[cVariables[i]] = value;
  }
  return set;
}

std::string Value(const TEnvironment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

void CheckRegistryStore(const TEnvironment& env) {
  const fs::path folder = brindel::platform::RegistryStoreFolder();
  Check(folder.is_absolute() && folder.filename() == "Brindel");
  Check(brindel::platform::RegistryStoreFile(brindel::platform::HKEY_CURRENT_USER).parent_path() ==
        folder);
  const fs::path xdg = Value(env, "XDG_CONFIG_HOME"), home = Value(env, "HOME");
  if (xdg.is_absolute())
    Check(folder == xdg / "Brindel");
  else if (home.is_absolute())
    Check(folder == home / ".config" / "Brindel");
}

void CheckBackEnds(const TEnvironment& env) {
  const display::TBackEndChoice choice = display::ChooseBackEnds();
  const std::string modes = Value(env, "BD_DISPLAY_MODES");
  const std::string forced = Value(env, "BD_DISPLAY_DRIVER");
  Check(choice.ModesFile == modes);
  if (!modes.empty())
    return Check(!choice.Gnome && !choice.Kde && !choice.Wlroots && !choice.X11 &&
                 !choice.X11UnderXWayland);
  Check(choice.Gnome == (forced.empty() || forced == "gnome"));
  Check(choice.Kde == (forced.empty() || forced == "kde"));
  Check(choice.Wlroots == (forced.empty() || forced == "wlroots"));
  Check(choice.X11 == (forced.empty() || forced == "x11"));
  Check(choice.X11UnderXWayland == (forced == "x11"));
}

void CheckSessionBus(const TEnvironment& env) {
  Check(display::SessionBusAddress("unix:path=/given") == "unix:path=/given");
  const std::string address = display::SessionBusAddress();
  const std::string variable = Value(env, "DBUS_SESSION_BUS_ADDRESS");
  if (!variable.empty()) return Check(address == variable);
  const std::string prefix = "unix:path=";
  Check(address.empty() ||
        (address.starts_with(prefix) && fs::path(address.substr(prefix.size())).is_absolute() &&
         address.ends_with("/bus")));
}

void CheckWaylandSocket(const TEnvironment& env) {
  const fs::path socket = display::WaylandSocketPath();
  const std::string name = Value(env, "WAYLAND_DISPLAY");
  if (name.empty()) return Check(socket.empty());
  Check(socket.empty() || (socket.is_absolute() && socket.filename() == fs::path(name).filename()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bdtest::TFuzzBytes in(data, size);
  const TEnvironment env = SetVariables(in);
  CheckRegistryStore(env);
  CheckBackEnds(env);
  CheckSessionBus(env);
  CheckWaylandSocket(env);
  return 0;
}
