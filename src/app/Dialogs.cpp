// SPDX-License-Identifier: MIT
#include "app/Dialogs.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QThread>
#include <cstdio>

#include "app/uGlobal.h"
#include "sound/Synchronizer.h"

namespace app {

namespace {

// Implements the dialog seam in two forms: modal Qt message boxes, and a console form that writes
// each text to standard error and answers Cancel. Dialogs() returns the service set through a
// function-static pointer, or else a function-static Qt service. The two text styles share RunBox,
// which gives the box the parent that DialogParent picks. AskRetryCancel asks at once on the
// user-interface thread. From any other thread it queues the question through UiSync and waits for
// the answer; UiSync's wake-up callback posts CheckSynchronize to the event loop.
TDialogService*& Current() {
  static TDialogService* service = nullptr;
  return service;
}

// The window a new dialog belongs to: the active one (a dialog opened from a dialog belongs to
// that), else a visible one, the program's window (a dialog not yet shown is not visible).
QWidget* ProgramWindow() {
  // The active window comes first, so a dialog opened from a dialog stacks on it. Otherwise the
  // first visible top-level widget is used. With none visible the result is nullptr and the box
  // has no parent.
  if (QWidget* active = QApplication::activeWindow()) return active;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

void RunBox(const QString& text, bool textDialog) {
  QMessageBox box(DialogParent());
  // The object name tells the two box styles apart, so code that looks up widgets by name can find
  // each one.
  box.setObjectName(textDialog ? "TextDialog" : "PlainMessage");
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.setWindowTitle(LocalText(ApplicationTitle()));
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (textDialog) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.setFont(QFont("Tahoma"));
  }
  box.exec();
}

}  // namespace

QWidget* DialogParent() {
  return QGuiApplication::platformName() == QLatin1String("wayland") ? ProgramWindow() : nullptr;
}

void TDialogService::ShowTextDialog(const std::string& text, int charset) {
  RunBox(DecodeText(text, charset), true);
}

void TDialogService::ShowPlainMessage(const QString& text) { RunBox(text, false); }

bool TDialogService::ShowRetryQuestion(const QString& text) {
  QMessageBox box(DialogParent());
  box.setObjectName("RetryQuestion");
  box.setIcon(QMessageBox::NoIcon);
  box.setWindowTitle(LocalText(ApplicationTitle()));
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
  return box.exec() == QMessageBox::Retry;
}

void TConsoleDialogs::ShowTextDialog(const std::string& text, int charset) {
  Write(DecodeText(text, charset));
}

void TConsoleDialogs::ShowPlainMessage(const QString& text) { Write(text); }

bool TConsoleDialogs::ShowRetryQuestion(const QString& text) {
  Write(text);
  return false;
}

void TConsoleDialogs::Write(const QString& text) {
  FShown = true;
  QString line = LocalText(ApplicationTitle()) + ": " + text;
  // Both Windows line breaks and lone carriage returns become "\n", so "a\r\nb" and "a\rb" each
  // print as two lines on the terminal.
  line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

TDialogService& Dialogs() {
  static TDialogService qtDialogs;
  // A replacement set through SetDialogService wins; clearing it with nullptr falls back to the Qt
  // service.
  return Current() != nullptr ? *Current() : qtDialogs;
}

void SetDialogService(TDialogService* service) { Current() = service; }

namespace {
sound::TQueuedSynchronizer& UiSync() {
  // Queued calls wake the event loop; the application object outlives every waiting thread.
  static sound::TQueuedSynchronizer sync([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [] { UiSync().CheckSynchronize(); }, Qt::QueuedConnection);
  });
  return sync;
}
}  // namespace

sound::TSynchronizer& UiSynchronizer() { return UiSync(); }

bool AskRetryCancel(const std::string& text) {
  auto ask = [&text] { return Dialogs().ShowRetryQuestion(LocalText(text)); };
  QCoreApplication* app = QCoreApplication::instance();
  // With no application object there is no user-interface thread, so the answer is false (Cancel)
  // and no question is asked.
  if (app == nullptr) return false;
  if (QThread::currentThread() == app->thread()) return ask();
  bool retry = false;
  // The calling thread blocks until the lambda has run on the user-interface thread, so capturing
  // retry by reference stays valid.
  UiSync().Synchronize([&] { retry = ask(); });
  return retry;
}

}  // namespace app
