// SPDX-License-Identifier: MIT
#include "app/ConfigProgram.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>

#include "app/Dialogs.h"
#include "app/DisplayProbe.h"
#include "app/Unit1.h"
#include "app/uQuestion.h"
#include "controls/Font.h"
#include "display/DisplayServer.h"
#include "display/ScreenChecker.h"
#include "platform/Registry.h"

namespace app {

namespace {

TScreenSize DriverScreen() {
  auto driver = display::CurrentDisplayDriver();
  return {driver->GetDeviceCaps(display::HORZRES), driver->GetDeviceCaps(display::VERTRES)};
}

}  // namespace

TStartupServices DefaultStartupServices() {
  TStartupServices services;
  services.ScreenSize = DriverScreen;
  services.CheckResolution = [](const TConfigState& s) {
    return display::TScreenChecker::ConfigCheckScreen(s.reqHorzRes, s.reqVertRes, s.reqColorBits);
  };
  services.Dialogs = &Dialogs();
  return services;
}

int RunConfigWindow(TConfigState& state, TFormServices services) {
  SetApplicationTitle("Config");
  auto form = std::make_unique<TForm1>(state, std::move(services));
  auto question = std::make_unique<TQuestionForm>(state, form->Charset, [] {
    const TScreenSize s = DriverScreen();
    return QSize(s.width, s.height);
  });
  form->SetQuestionForm(question.get());
  // The closed window ends the program: exit, not quit, which first asks the other open windows
  // whether they may close and gives up when one refuses.
  QObject::connect(
      form.get(), &TForm1::Closed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
  form->show();
  const int rc = QApplication::exec();
  form.reset();  // FormDestroy: frees the sound player and the file access facade
  question.reset();
  return rc;
}

int RunConfigProgram(int argc, char** argv) {
  // The FFmpeg engine needs no further plugins and reports an unreadable video at once.
  qputenv("QT_MEDIA_BACKEND", "ffmpeg");
  // On a Wayland desktop the program runs on its XWayland where there is one, so that its windows
  // stand where it puts them. Without a display the platform plugin would abort the program. A
  // silent run shows no window and needs none; a normal run says why it cannot show one. Both run
  // on the offscreen platform, with every message written to standard error.
  const std::string platform = ChooseWindowPlatform();
  const bool displayed = platform != cNoDisplayPlatform;
  if (!platform.empty()) qputenv("QT_QPA_PLATFORM", platform.c_str());
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  InstallProjectFonts();

  const std::string exe = QCoreApplication::applicationFilePath().toStdString();
  SetApplicationTitle(TitleFromExe(exe));

  display::DEVMODE fallback;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    fallback = display::MakeDevMode(static_cast<uint32_t>(screen->geometry().width()),
                                    static_cast<uint32_t>(screen->geometry().height()),
                                    static_cast<uint32_t>(screen->depth()),
                                    static_cast<uint32_t>(screen->refreshRate() + 0.5));
  }
  // The back end for the display the window is on, which the toolkit chose.
  const display::TToolDisplay shown =
      display::ToolDisplayOf(QGuiApplication::platformName().toStdString());
  display::SetCurrentDisplayDriver(display::CreateDisplayDriver(&fallback, &shown));

  TConsoleDialogs console;
  if (!displayed) SetDialogService(&console);
  struct TRestore {
    ~TRestore() { SetDialogService(nullptr); }
  } restore;

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The run reads the registry store once and writes what it saved once, when the window has
  // closed, however many values it reads and writes (start-up only reads).
  platform::TRegistrySession registry;
  TConfigState& state = TheConfig();
  const TStartupResult result = StartUp(state, exe, args, DefaultStartupServices());
  if (!displayed &&
      (console.Shown() || (result == TStartupResult::OpenWindow && !state.silentMode))) {
    std::fprintf(stderr,
                 "%s: no display is available (DISPLAY and WAYLAND_DISPLAY name none that "
                 "answers); only a silent run (SILENT) works without one\n",
                 ApplicationTitle().c_str());
    return 1;
  }
  if (result != TStartupResult::OpenWindow) return 0;
  const int rc = RunConfigWindow(state, TFormServices{});
  try {
    registry.Commit();
  } catch (const platform::ERegistryException& e) {
    std::fprintf(stderr, "%s: the settings were not saved: %s\n", ApplicationTitle().c_str(),
                 e.what());
  }
  return rc;
}

void InstallProjectFonts() { controls::RegisterProjectFonts(); }

}  // namespace app
