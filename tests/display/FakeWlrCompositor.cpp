// SPDX-License-Identifier: MIT
// A small stand-in for a wlroots compositor's output management, for the wlroots driver's tests of
// what sway run headless cannot show: an output with a list of modes, turned outputs, and the
// answers failed and cancelled. It offers zwlr_output_manager_v1 (and nothing else) on the Wayland
// socket XDG_RUNTIME_DIR/<name>, with one head "FAKE-1" on 1024x768 at 60 Hz and the modes
//   1024x768@60 (preferred), 800x600@60, 800x600@75, 640x480@60
// turned by <transform> (a wl_output transform). It refuses (failed) every configuration that puts
// the head on 640x480 or on a custom mode, and applies or tests the others; a configuration made
// against an old serial is cancelled.
//
//   fake_wlr_compositor <name> <transform>
//
// It prints "ready" once it listens, then reads commands, a line at a time, from its standard
// input, and answers each with "ok":
//   change <index>   another program puts the head on mode <index> (the state moves on);
//   cancel <n>       the next n configurations are cancelled, each after the state moved on;
// and ends at the end of its input.
#include <unistd.h>
#include <wayland-server.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wlr-output-management-unstable-v1-server-protocol.h"

namespace {

struct TMode {
  int32_t Width, Height, Refresh;
};
const TMode cModes[] = {
    {1024, 768, 60000}, {800, 600, 60000}, {800, 600, 75000}, {640, 480, 60000}};
constexpr int cModeCount = 4;
constexpr int cRefusedMode = 3;

struct TClient {
  wl_resource* Manager = nullptr;
  wl_resource* Head = nullptr;
  wl_resource* Modes[cModeCount] = {};
};

// A configuration being built: the head's new mode (-1: none, -2: custom) and transform.
struct TConfiguration {
  uint32_t Serial = 0;
  bool Configured = false;
  bool Enabled = false;
  int Mode = -1;
  int32_t Transform = -1;
};

struct TFake {
  wl_display* Display = nullptr;
  std::vector<TClient*> Clients;
  uint32_t Serial = 1;
  int Current = 0;
  int32_t Transform = 0;
  int CancelCount = 0;
  std::string Input;
};
TFake gFake;

void SendState(TClient& c) {
  zwlr_output_head_v1_send_enabled(c.Head, 1);
  zwlr_output_head_v1_send_current_mode(c.Head, c.Modes[gFake.Current]);
  zwlr_output_head_v1_send_position(c.Head, 0, 0);
  zwlr_output_head_v1_send_transform(c.Head, gFake.Transform);
  zwlr_output_head_v1_send_scale(c.Head, wl_fixed_from_int(1));
  zwlr_output_manager_v1_send_done(c.Manager, gFake.Serial);
}

void StateMoved() {
  ++gFake.Serial;
  for (TClient* c : gFake.Clients) SendState(*c);
}

void DestroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }
const struct zwlr_output_head_v1_interface cHeadImpl { DestroyResource };
const struct zwlr_output_mode_v1_interface cModeImpl { DestroyResource };

TConfiguration* ConfigurationOf(wl_resource* resource) {
  return static_cast<TConfiguration*>(wl_resource_get_user_data(resource));
}

void SetMode(wl_client*, wl_resource* setting, wl_resource* mode) {
  auto* config = ConfigurationOf(setting);
  for (TClient* c : gFake.Clients) {
    for (int i = 0; i < cModeCount; ++i) {
      if (c->Modes[i] == mode) config->Mode = i;
    }
  }
}
void SetCustomMode(wl_client*, wl_resource* setting, int32_t, int32_t, int32_t) {
  ConfigurationOf(setting)->Mode = -2;
}
void SetPosition(wl_client*, wl_resource*, int32_t, int32_t) {}
void SetTransform(wl_client*, wl_resource* setting, int32_t transform) {
  ConfigurationOf(setting)->Transform = transform;
}
void SetScale(wl_client*, wl_resource*, wl_fixed_t) {}
void SetAdaptiveSync(wl_client*, wl_resource*, uint32_t) {}
const struct zwlr_output_configuration_head_v1_interface cSettingImpl {
  SetMode, SetCustomMode, SetPosition, SetTransform, SetScale, SetAdaptiveSync
};

void EnableHead(wl_client* client, wl_resource* resource, uint32_t id, wl_resource*) {
  auto* config = ConfigurationOf(resource);
  config->Configured = config->Enabled = true;
  wl_resource* setting = wl_resource_create(client, &zwlr_output_configuration_head_v1_interface,
                                            wl_resource_get_version(resource), id);
  wl_resource_set_implementation(setting, &cSettingImpl, config, nullptr);
}
void DisableHead(wl_client*, wl_resource* resource, wl_resource*) {
  ConfigurationOf(resource)->Configured = true;
}

void Answer(wl_resource* resource, bool apply) {
  auto* config = ConfigurationOf(resource);
  if (gFake.CancelCount > 0 || config->Serial != gFake.Serial) {
    if (gFake.CancelCount > 0) {
      --gFake.CancelCount;
      StateMoved();
    }
    zwlr_output_configuration_v1_send_cancelled(resource);
    return;
  }
  const int mode = config->Mode < 0 ? gFake.Current : config->Mode;
  if (!config->Configured || !config->Enabled || config->Mode == -2 || mode == cRefusedMode) {
    zwlr_output_configuration_v1_send_failed(resource);
    return;
  }
  if (apply) {
    gFake.Current = mode;
    if (config->Transform >= 0) gFake.Transform = config->Transform;
    StateMoved();
  }
  zwlr_output_configuration_v1_send_succeeded(resource);
}
void Apply(wl_client*, wl_resource* resource) { Answer(resource, true); }
void Test(wl_client*, wl_resource* resource) { Answer(resource, false); }
const struct zwlr_output_configuration_v1_interface cConfigurationImpl {
  EnableHead, DisableHead, Apply, Test, DestroyResource
};

void FreeConfiguration(wl_resource* resource) { delete ConfigurationOf(resource); }

void CreateConfiguration(wl_client* client, wl_resource* manager, uint32_t id, uint32_t serial) {
  wl_resource* resource = wl_resource_create(client, &zwlr_output_configuration_v1_interface,
                                             wl_resource_get_version(manager), id);
  auto* config = new TConfiguration;
  config->Serial = serial;
  wl_resource_set_implementation(resource, &cConfigurationImpl, config, FreeConfiguration);
}
void Stop(wl_client*, wl_resource* resource) { zwlr_output_manager_v1_send_finished(resource); }
const struct zwlr_output_manager_v1_interface cManagerImpl { CreateConfiguration, Stop };

void ClientGone(wl_resource* manager) {
  auto* c = static_cast<TClient*>(wl_resource_get_user_data(manager));
  std::erase(gFake.Clients, c);
  delete c;
}

void BindManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  auto* c = new TClient;
  c->Manager =
      wl_resource_create(client, &zwlr_output_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(c->Manager, &cManagerImpl, c, ClientGone);
  c->Head =
      wl_resource_create(client, &zwlr_output_head_v1_interface, static_cast<int>(version), 0);
  wl_resource_set_implementation(c->Head, &cHeadImpl, nullptr, nullptr);
  zwlr_output_manager_v1_send_head(c->Manager, c->Head);
  zwlr_output_head_v1_send_name(c->Head, "FAKE-1");
  zwlr_output_head_v1_send_description(c->Head, "a fake output");
  for (int i = 0; i < cModeCount; ++i) {
    c->Modes[i] =
        wl_resource_create(client, &zwlr_output_mode_v1_interface, static_cast<int>(version), 0);
    wl_resource_set_implementation(c->Modes[i], &cModeImpl, nullptr, nullptr);
    zwlr_output_head_v1_send_mode(c->Head, c->Modes[i]);
    zwlr_output_mode_v1_send_size(c->Modes[i], cModes[i].Width, cModes[i].Height);
    zwlr_output_mode_v1_send_refresh(c->Modes[i], cModes[i].Refresh);
    if (i == 0) zwlr_output_mode_v1_send_preferred(c->Modes[i]);
  }
  gFake.Clients.push_back(c);
  SendState(*c);
}

int ReadCommands(int fd, uint32_t, void*) {
  char buffer[256];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    wl_display_terminate(gFake.Display);
    return 0;
  }
  gFake.Input.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = gFake.Input.find('\n')) != std::string::npos;) {
    const std::string line = gFake.Input.substr(0, end);
    gFake.Input.erase(0, end + 1);
    if (line.rfind("change ", 0) == 0) {
      gFake.Current = std::atoi(line.c_str() + 7) % cModeCount;
      StateMoved();
    } else if (line.rfind("cancel ", 0) == 0) {
      gFake.CancelCount = std::atoi(line.c_str() + 7);
    }
    wl_display_flush_clients(gFake.Display);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  gFake.Transform = std::atoi(argv[2]);
  gFake.Display = wl_display_create();
  if (!gFake.Display || wl_display_add_socket(gFake.Display, argv[1]) != 0) return 1;
  wl_global_create(gFake.Display, &zwlr_output_manager_v1_interface, 4, nullptr, BindManager);
  wl_event_loop_add_fd(wl_display_get_event_loop(gFake.Display), 0, WL_EVENT_READABLE, ReadCommands,
                       nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(gFake.Display);
  wl_display_destroy_clients(gFake.Display);
  wl_display_destroy(gFake.Display);
  return 0;
}
