// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <thread>

#include "app/FormLayout.h"
#include "app/PostedTimer.h"
#include "sound/Synchronizer.h"
#include "support/WindowSupport.h"

namespace {

using bdtest::Mode;
using bdtest::TWindowRun;

// A step that opens a nested loop keeps receiving ticks inside it, and replacing the step from
// inside the running one leaves the running code intact (ASan checks the latter).
TEST(FormPartsPostedTimer, TicksReenterFromNestedLoopsAndStepsReplaceThemselves) {
  bdtest::EnsureApplication();
  QObject context;
  app::TPostedTimer timer(&context, 2);
  int outer = 0, inner = 0, second = 0;
  bool insideOuter = false;
  std::function<void()> secondStep = [&] {
    ++second;
    timer.SetEnabled(false);
  };
  timer.SetOnTimer([&, big = std::string(4096, 'x')] {
    if (insideOuter) {
      ++inner;
      if (inner == 5) {
        timer.SetOnTimer(secondStep);  // destroys this lambda's stored copy while it runs
        EXPECT_EQ(big.size(), 4096u);  // the running copy is still alive
      }
      return;
    }
    ++outer;
    insideOuter = true;
    QEventLoop nested;
    QTimer::singleShot(3000, &nested, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (second > 0 || !timer.Enabled()) nested.quit();
    });
    poll.start(1);
    nested.exec();
    insideOuter = false;
  });
  timer.SetEnabled(true);
  QTRY_VERIFY_WITH_TIMEOUT(!timer.Enabled(), 5000);
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 5);
  EXPECT_EQ(second, 1);
}

TEST(FormParts, CloseIsRefusedUntilOk) {
  TWindowRun run;
  run.SetModes({Mode(800, 600, 32, 60)}, 0);
  run.Install("MP3=0\nWAV=0\n");
  bool refused = false;
  run.beforeOk = [&](TWindowRun& r) {
    r.form->close();
    refused = r.form->isVisible();
  };
  ASSERT_TRUE(run.Run());
  EXPECT_TRUE(refused);
  EXPECT_FALSE(run.form->isVisible());
}

TEST(FormParts, HelpLinesShowTheirTexts) {
  TWindowRun run;
  run.SetModes({Mode(1024, 768, 32, 60), Mode(800, 600, 32, 60)}, 0);
  run.Install("MP3=0\nWAV=0\nBits=24\n");
  run.trialAnswer = [](int) { return app::mrNo; };
  run.beforeOk = [](TWindowRun& r) {
    QTest::mouseClick(r.form->ColResHelp, Qt::LeftButton);
    r.form->AudioHelpClick();
    r.form->DirectXHelpClick();
  };
  ASSERT_TRUE(run.Run());
  EXPECT_TRUE(
      run.DialogShown("TextDialog: ChangeColRes1\nChangeColRes2\nChangeColRes3 800x600 "
                      "ChangeColRes4 24 ChangeColRes5"));
  EXPECT_TRUE(run.DialogShown("TextDialog: AudioHelp"));
  EXPECT_TRUE(run.DialogShown("PlainMessage: DirectXHelp1\nDirectXHelp2"));
}

TEST(FormParts, UserChoosesTheCurrentResolutionAfterConfirming) {
  TWindowRun run;
  run.Install("MP3=0\nWAV=0\n");
  run.trialAnswer = [](int) { return app::mrYes; };
  run.beforeOk = [](TWindowRun& r) {
    QTest::mouseClick(r.form->AufloesungRadioButton, Qt::LeftButton, {}, QPoint(6, 8));
  };
  ASSERT_TRUE(run.Run());
  EXPECT_TRUE(run.form->AufloesungRadioButton->isChecked());
  EXPECT_FALSE(run.form->VollbildRadioButton->isChecked());
  EXPECT_EQ(run.Reg("_AllPrograms1024768800600Switch"), 0);
  EXPECT_EQ(run.Reg("_AllPrograms1024768800600TargetIndex"), 1);
}

TEST(FormParts, ControlsSitAtTheirPlaces) {
  TWindowRun run;
  run.Install("MP3=0\nWAV=0\nRes=0\n");
  ASSERT_TRUE(run.Run());
  // Every control of a fixed size is where the layout puts it, however the run went.
  for (const app::TControlLayout& layout : app::cFormLayout) {
    if (layout.rect.isEmpty()) continue;
    auto* w = run.form->findChild<QWidget*>(layout.name);
    ASSERT_NE(w, nullptr) << layout.name;
    EXPECT_EQ(w->geometry(), layout.rect == app::cFillsWindow ? run.form->rect() : layout.rect)
        << layout.name;
  }
  // The frame, title bar and borders included, is 800x600 and centred on the screen; the controls
  // keep their places inside it.
  EXPECT_EQ(run.form->frameGeometry(), QRect((1024 - 800) / 2, (768 - 600) / 2, 800, 600));
  EXPECT_EQ(run.form->windowTitle(), "Config");
  EXPECT_TRUE(run.form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(run.question->size(), QSize(384, 92));
  EXPECT_EQ(run.question->windowTitle(), "Config");
}

// The window as FormCreate leaves it, before it is shown: labels at their places in their fonts,
// help lines red and underlined, everything but the background, the program name, the empty
// result symbols and the disabled OK button hidden.
TEST(FormParts, ControlsStartWithTheirFontsColoursAndVisibility) {
  TWindowRun run;
  run.Install("");
  ASSERT_EQ(app::StartUp(run.state, run.inst.exe, {}, app::DefaultStartupServices()),
            app::TStartupResult::OpenWindow);
  app::TFormServices services;
  services.CreateSoundPlayer = [] { return std::make_unique<bdtest::TFakeSound>(false); };
  app::TForm1 form(run.state, services);

  for (const app::TControlLayout& l : app::cFormLayout) {
    const bool help = l.kind == app::TControlKind::HelpLine;
    if ((l.kind != app::TControlKind::Label && !help) || l.fontFamily == nullptr) continue;
    SCOPED_TRACE(l.name);
    auto* label = form.findChild<QLabel*>(l.name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->pos(), l.rect.topLeft());
    EXPECT_EQ(label->font().family(), l.fontFamily);
    EXPECT_EQ(label->font().pixelSize(), l.fontPixels);
    EXPECT_EQ(label->font().underline(), help);
    EXPECT_EQ(label->palette().color(QPalette::WindowText) == QColor(Qt::red), help);
    if (help) {
      EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(label->isHidden(), std::string(l.name) != "PrgName");
  }
  for (const char* name : {"Image1", "Image2", "Panel1", "Panel3", "Panel4", "CountDown",
                           "VollbildRadioButton", "AllProgramsCheckBox"})
    EXPECT_TRUE(form.findChild<QWidget*>(name)->isHidden()) << name;
  for (const char* name :
       {"bgImage", "AudioImg", "VideoImg", "DirectXImg", "ColResImg", "OKButton"})
    EXPECT_FALSE(form.findChild<QWidget*>(name)->isHidden()) << name;
  EXPECT_FALSE(form.OKButton->isEnabled());
  EXPECT_TRUE(form.AllProgramsCheckBox->isChecked());
  EXPECT_EQ(form.AllProgramsCheckBox->font().pixelSize(), 12);
  for (const auto* radio : {form.AufloesungRadioButton, form.VollbildRadioButton}) {
    EXPECT_EQ(radio->Font().Name, "Arial");
    EXPECT_EQ(radio->Font().Height, -12);
    EXPECT_FALSE(radio->isChecked());
  }
  EXPECT_EQ(form.CountDown->minimum(), 0);
  EXPECT_EQ(form.CountDown->maximum(), 150);
  EXPECT_FALSE(form.ms100.Enabled());
  EXPECT_FALSE(form.LoopTimer->isActive());
  EXPECT_EQ(form.LoopTimer->interval(), 5000);
  EXPECT_EQ(form.NoneBefruchtungsTimer->interval(), 250);
  EXPECT_EQ(form.ms100.Interval(), 100);
}

// With no candidate confirmed the program fixes the choice to the current resolution and raises
// the guard, which its timer lowers. While it is raised a full-screen click is undone; after that
// a full-screen click unchecks the other button. (Both buttons are disabled by then, so the
// clicks arrive as notifications, not as clicks of the user.)
TEST(FormParts, GuardOfTheFixedChoiceAndItsTimer) {
  TWindowRun run;
  run.Install("MP3=0\nWAV=0\n");
  run.trialAnswer = [](int) { return app::mrNo; };
  run.guardInterval = 600000;  // the test runs the guard timer's handler itself
  run.beforeOk = [](TWindowRun& r) {
    app::TForm1& f = *r.form;
    EXPECT_TRUE(f.RadioButtonSet);
    EXPECT_TRUE(f.NoneBefruchtungsTimer->isActive());
    EXPECT_FALSE(f.AufloesungRadioButton->isEnabled());
    EXPECT_FALSE(f.VollbildRadioButton->isEnabled());
    f.VollbildRadioButton->QRadioButton::setChecked(true);
    f.VollbildRadioButtonClick();
    EXPECT_FALSE(f.VollbildRadioButton->isChecked());
    EXPECT_TRUE(f.AufloesungRadioButton->isChecked());

    f.NoneBefruchtungsTimerTimer();
    EXPECT_FALSE(f.RadioButtonSet);
    EXPECT_FALSE(f.NoneBefruchtungsTimer->isActive());
    f.VollbildRadioButton->QRadioButton::setChecked(true);
    f.VollbildRadioButtonClick();
    EXPECT_TRUE(f.VollbildRadioButton->isChecked());
    EXPECT_FALSE(f.AufloesungRadioButton->isChecked());
    f.AufloesungRadioButton->SetChecked(true);  // runs its click handler: full screen off
    EXPECT_FALSE(f.VollbildRadioButton->isChecked());
  };
  ASSERT_TRUE(run.Run());
  EXPECT_TRUE(run.beforeOkDone);
  EXPECT_EQ(run.Reg("_AllPrograms1024768800600Switch"), 0);
}

// The file access facade asks on the thread that reads (the sound player's); the question runs
// on the user-interface thread while the reader waits.
TEST(FormParts, RetryQuestionFromAnotherThreadRunsOnTheUserInterfaceThread) {
  bdtest::EnsureApplication();
  app::SetApplicationTitle("Config");
  std::atomic<int> answer{-1};
  std::thread reader(
      [&] { answer = app::AskRetryCancel("Read operation failed!\r/x/test.wav") ? 1 : 0; });
  QThread* uiThread = QThread::currentThread();
  bool askedOnUi = false;
  std::string text;
  // The box runs its own loop inside the one below; a timer answers it from there.
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      askedOnUi = QThread::currentThread() == uiThread && box->thread() == uiThread;
      text = box->text().toStdString();
      box->button(QMessageBox::Retry)->click();
    }
  });
  answerer.start(2);
  QTRY_VERIFY_WITH_TIMEOUT(answer != -1, 5000);
  reader.join();
  EXPECT_TRUE(askedOnUi);
  EXPECT_EQ(text, "Read operation failed!\n/x/test.wav");
  EXPECT_EQ(answer, 1);
}

// A user-interface thread that waits for the reader without running its event loop, serving only
// the synchronizer (as the sound player does while it ends), still gets the question asked.
TEST(FormParts, RetryQuestionIsServedWhileTheUserInterfaceThreadWaitsForTheReader) {
  bdtest::EnsureApplication();
  std::atomic<int> answer{-1};
  std::thread reader([&] { answer = app::AskRetryCancel("Read operation failed!") ? 1 : 0; });
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      box->button(QMessageBox::Cancel)->click();
  });
  answerer.start(2);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answer == -1 && std::chrono::steady_clock::now() < end) {
    app::UiSynchronizer().CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(answer, 0);
  QTRY_VERIFY_WITH_TIMEOUT(answer != -1, 5000);  // lets a reader that still waits finish
  reader.join();
}

}  // namespace
