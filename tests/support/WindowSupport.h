// SPDX-License-Identifier: MIT
// Whole runs of the configuration window under the offscreen platform: a simulated display, a
// fake or real sound player, dialogs answered by the test from inside their own modal loops.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

#include "app/ConfigProgram.h"
#include "app/Dialogs.h"
#include "app/Unit1.h"
#include "app/uQuestion.h"
#include "display/DisplayDriver.h"
#include "display/ScreenChecker.h"
#include "support/AppSupport.h"
#include "support/QtApplication.h"
#include "support/TestDisplayDriver.h"

namespace bdtest {

// Records what the window asked the sound player to do.
class TFakeSound : public app::TSoundOutput {
 public:
  // `deactivated` is reported back unchanged through Deactivated().
  explicit TFakeSound(bool deactivated) : FDeactivated(deactivated) {}
  bool Deactivated() const override { return FDeactivated; }
  // File names are kept in call order. A call with playForever false fails the test but is still
  // recorded.
  void Play(const std::string& fileName, bool playForever) override {
    plays.push_back(fileName);
    EXPECT_TRUE(playForever);
  }
  // Every stop is counted, whatever its argument.
  void StopAll(bool) override { ++stops; }
  std::vector<std::string> plays;
  int stops = 0;

 private:
  bool FDeactivated;
};

inline display::DEVMODE Mode(uint32_t w, uint32_t h, uint32_t bits, uint32_t hz) {
  return display::MakeDevMode(w, h, bits, hz);
}

// Caption file whose every text is its own key name (paragraphs: name1=name), so a test can see
// which texts were used.
inline std::string KeyNameCaptions(int charset = 1) {
  // Charset is written as given. The one ScreenSwitcher key and every key under [Texte] get their
  // own name as text, e.g. "Prg1=Prg1".
  std::string text = "[Charset]\nCharset=" + std::to_string(charset) +
                     "\n[ScreenSwitcher]\nTargetVideoModeNotFound=NoMode\n[Texte]\n";
  for (const char* line : {"MinReqFail1",
                           "MinReqFail2",
                           "MinReqFail3",
                           "Prg1",
                           "Prg2",
                           "Prg3",
                           "ChangeColRes1",
                           "ChangeColRes2",
                           "ChangeColRes3",
                           "ChangeColRes4",
                           "ChangeColRes5",
                           "Audio",
                           "Video",
                           "ColRes",
                           "ActualRes",
                           "Fullscreen",
                           "AudioHelp_Caption",
                           "VideoHelp_Caption",
                           "ColREsHelp_Caption",
                           "DirectXHelp_Caption",
                           "JaButton",
                           "NeinButton",
                           "Question2",
                           "Question3",
                           "Question4",
                           "Question5",
                           "Question6",
                           "Question7",
                           "DirectX1",
                           "Act1",
                           "Act2",
                           "Act3",
                           "Optimal1",
                           "Optimal2",
                           "DirectXHelp1",
                           "DirectXHelp2"})
    text += std::string(line) + "=" + line + "\n";
  // Paragraph texts are keyed by name plus "1", e.g. "StartUp1=StartUp", so a shown paragraph
  // reveals its name.
  for (const char* para : {"LessColRes", "StartUp", "IDK", "Rec", "RecLess", "Change2Full",
                           "FullScreenInfo", "NoFullScreenInfo", "AudioHelp", "VideoHelp"})
    text += std::string(para) + "1=" + para + "\n";
  return text;
}

class TWindowRun {
 public:
  // The application must exist before any widget is made. The five bitmaps are copied into the
  // install's language folder. The default display has four modes, with index 0 (1024x768 at 32
  // bits, 60 Hz) current.
  TWindowRun() {
    EnsureApplication();
    const fs::path demo = fs::path(BD_TEST_SOURCE_DIR) / "demo" / "deutsch";
    fs::create_directories(inst.root / "deutsch");
    for (const char* f :
         {"Hintergrund.bmp", "Bildlinks.bmp", "Bildrechts.bmp", "OK.bmp", "Fail.bmp"})
      fs::copy_file(demo / f, inst.root / "deutsch" / f, fs::copy_options::overwrite_existing);
    SetModes({Mode(1024, 768, 32, 60), Mode(800, 600, 32, 60), Mode(800, 600, 32, 72),
              Mode(640, 480, 32, 60)},
             0);
  }
  // The windows are destroyed first, then the global dialog service and display driver are reset
  // to null.
  ~TWindowRun() {
    form.reset();
    question.reset();
    app::SetDialogService(nullptr);
    display::SetCurrentDisplayDriver(nullptr);
  }

  // The new driver replaces any earlier one, both here and as the global driver, so tests call
  // this before Run.
  void SetModes(std::vector<display::DEVMODE> modes, int32_t current) {
    driver = std::make_shared<TTestDisplayDriver>(std::move(modes), current);
    display::SetCurrentDisplayDriver(driver);
  }
  // settings.ini options (one "key=value" a line) below PrgName=Lesen; captions as given.
  void Install(const std::string& options, const std::string& captions = KeyNameCaptions()) {
    inst.MakeStandard(options, captions);
    // program.ini points the language folder at "deutsch\" and names the program lesen.
    WriteFile(inst.root / "bin" / "program.ini",
              "[Language]\nConfigIniPath=deutsch\\\n[Program]\nExeName=lesen\n");
  }
  void CopyMedia(const std::vector<std::string>& files) {
    const fs::path demo = fs::path(BD_TEST_SOURCE_DIR) / "demo" / "deutsch";
    for (const auto& f : files)
      fs::copy_file(demo / f, inst.root / "deutsch" / f, fs::copy_options::overwrite_existing);
  }

  // Runs start-up and, when it opens the window, the window until it closes or `timeoutMs`
  // passed. Returns true when the window opened and closed.
  bool Run(const std::vector<std::string>& args = {}, int timeoutMs = 20000) {
    app::TStartupServices services = app::DefaultStartupServices();
    services.Dialogs = &app::Dialogs();
    // The timer is started before StartUp. Qt timers also fire inside the nested loops of modal
    // dialogs, so Answer runs every 2 ms even while start-up or the window waits on a dialog.
    QTimer answerer;
    answerer.setInterval(2);
    QObject::connect(&answerer, &QTimer::timeout, [this] { Answer(); });
    answerer.start();
    // When start-up does not open the window, `opened` stays false and nothing else runs.
    if (app::StartUp(state, inst.exe, args, services) != app::TStartupResult::OpenWindow)
      return false;
    opened = true;
    app::SetApplicationTitle("Config");
    app::TFormServices fs;
    fs.ms100Interval = 5;
    fs.loopInterval = loopInterval;
    fs.guardInterval = guardInterval;
    if (realSound) {
      // The real player loads `soundLib`. The fake one is owned by the form, and `sound` only
      // points at it.
      fs.CreateSoundPlayer = [this] { return app::CreateGlobalPlayerOutput(soundLib); };
    } else {
      fs.CreateSoundPlayer = [this] {
        auto s = std::make_unique<TFakeSound>(soundDeactivated);
        sound = s.get();
        return s;
      };
    }
    fs.FlashVersion = flashVersion;
    // The counter is static, so it is shared by every run in the process and keeps rising across
    // TWindowRun objects: 1000, 2000, and so on.
    fs.SwitcherClock = [] {
      static int64_t now = 0;
      return now += 1000;
    };
    form = std::make_unique<app::TForm1>(state, fs);
    // The screen size is read from the driver current at each call, not when the form is made, so
    // a later SetModes is seen.
    question = std::make_unique<app::TQuestionForm>(state, form->Charset, [] {
      const auto current = display::CurrentDisplayDriver();
      return QSize(current->GetDeviceCaps(display::HORZRES),
                   current->GetDeviceCaps(display::VERTRES));
    });
    form->SetQuestionForm(question.get());
    if (onCountDown)
      QObject::connect(form->CountDown, &QProgressBar::valueChanged,
                       [this](int v) { onCountDown(*this, v); });
    QEventLoop loop;
    bool closed = false;
    // The slot is connected before show(), so a close during show() is caught. The `if (!closed)`
    // check then skips exec(), which would otherwise wait for the timeout.
    QObject::connect(form.get(), &app::TForm1::Closed, &loop, [&] {
      closed = true;
      loop.quit();
    });
    // When the timeout quits the loop first, `closed` stays false and Run returns false.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    form->show();
    if (!closed) loop.exec();
    answerer.stop();
    return closed;
  }

  // Called from every nested loop: answers the dialog in front, the media question and finally
  // the OK button.
  void Answer() {
    // The checks go in order: a message box, then the question form, then the media question, and
    // last the OK button. Each branch returns, so one call does at most one thing.
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      dialogs.push_back(box->objectName().toStdString() + ": " + box->text().toStdString());
      // onDialog sees the text before Ok is clicked, while the box is still in front.
      if (onDialog) onDialog(*this, box->text().toStdString());
      box->button(QMessageBox::Ok)->click();
      return;
    }
    if (question && modal == question.get()) {
      // questionSeen keeps the 2 ms timer from answering one showing twice. It is cleared once the
      // question is no longer modal. trialAnswer gets the 1-based trial number; without it the
      // answer is mrNo. Any other answer leaves the question open.
      if (!questionSeen) {
        questionSeen = true;
        questionTexts.push_back(question->questionLabel->text().toStdString());
        ++trials;
        const int answer = trialAnswer ? trialAnswer(trials) : app::mrNo;
        if (answer == app::mrYes) question->yesButton->click();
        if (answer == app::mrNo) question->noButton->click();
      }
      return;
    }
    questionSeen = false;
    if (!form) return;
    // The media question is answered only while playing with Panel3 shown. mediaAnswer returning
    // nullopt means "not yet": nothing is recorded and the next tick asks again. True clicks
    // Button2, false clicks Button3, and with no callback Button2 is clicked.
    if (form->playing && !form->Panel3->isHidden()) {
      const std::string q = form->Label1->text().toStdString();
      if (mediaAnswer) {
        const std::optional<bool> a = mediaAnswer(*this, q);
        if (!a) return;
        mediaQuestions.push_back(q);
        (*a ? form->Button2 : form->Button3)->click();
      } else {
        mediaQuestions.push_back(q);
        form->Button2->click();
      }
      return;
    }
    // OK is clicked at most once. With beforeOk set, it is queued exactly once and OK waits until
    // it has run.
    if (form->SequenceDone() && form->OKButton->isEnabled() && !okClicked) {
      if (beforeOk && !beforeOkDone) {
        // Runs from the event loop, not from this timer, so that dialogs it opens get answered.
        if (!beforeOkQueued) {
          beforeOkQueued = true;
          QMetaObject::invokeMethod(
              form.get(),
              [this] {
                beforeOk(*this);
                beforeOkDone = true;
              },
              Qt::QueuedConnection);
        }
        return;
      }
      okClicked = true;
      form->OKButton->click();
    }
  }

  // Returns nullopt when the config key or the value is missing, so a test can tell "not written"
  // from zero.
  std::optional<int32_t> Reg(const std::string& name) const {
    brindel::platform::TRegistry reg(brindel::platform::KEY_READ);
    if (!reg.OpenKey(app::cConfigKey, false) || !reg.ValueExists(name)) return std::nullopt;
    return reg.ReadInteger(name);
  }
  std::optional<std::string> Compat(const std::string& name) const {
    brindel::platform::TRegistry reg(brindel::platform::KEY_READ);
    if (!reg.OpenKey(app::cLayersKey, false) || !reg.ValueExists(name)) return std::nullopt;
    return reg.ReadString(name);
  }
  // Matches a substring of any recorded "objectName: text" entry.
  bool DialogShown(const std::string& text) const {
    for (const auto& d : dialogs)
      if (d.find(text) != std::string::npos) return true;
    return false;
  }

  TTestInstall inst;
  std::shared_ptr<TTestDisplayDriver> driver;
  app::TConfigState state;
  std::unique_ptr<app::TForm1> form;
  std::unique_ptr<app::TQuestionForm> question;
  // Set only by the fake player factory; not owned here.
  TFakeSound* sound = nullptr;
  bool soundDeactivated = false;
  bool realSound = false;
  std::string soundLib;  // real sound: the library to load
  // Milliseconds, passed to the form's services on each Run.
  int loopInterval = 5000;
  int guardInterval = 10;
  std::function<int64_t()> flashVersion;
  std::function<int(int trial)> trialAnswer;
  std::function<std::optional<bool>(TWindowRun&, const std::string& question)> mediaAnswer;
  std::function<void(TWindowRun&, const std::string& text)> onDialog;
  std::function<void(TWindowRun&)> beforeOk;
  std::function<void(TWindowRun&, int value)> onCountDown;
  std::vector<std::string> dialogs;
  std::vector<std::string> questionTexts;
  std::vector<std::string> mediaQuestions;
  // Counts the question's showings; this count is the argument given to trialAnswer.
  int trials = 0;
  bool questionSeen = false;
  bool okClicked = false;
  bool beforeOkQueued = false;
  bool beforeOkDone = false;
  bool opened = false;
};

}  // namespace bdtest
