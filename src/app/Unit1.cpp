// SPDX-License-Identifier: MIT
#include "app/Unit1.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QProgressBar>
#include <QShowEvent>
#include <QTimer>
#include <climits>
#include <type_traits>
#include <utility>

#include "app/Dialogs.h"
#include "app/FormLayout.h"
#include "app/FormLogic.h"
#include "app/uQuestion.h"
#include "brindel/platform/Exception.h"
#include "brindel/sfs/FileAccess.h"
#include "display/ScreenChecker.h"

namespace app {

namespace {

// Symbol bitmaps are looked up in ConfigPath. SetSymbol stores the chosen name in the label's
// "symbol" property, which SymbolOf reads back.
constexpr const char* cOkSymbol = "OK.bmp";
constexpr const char* cFailSymbol = "Fail.bmp";

// A pixel size rather than a point size, so the text fits the fixed layout whatever the screen
// density.
QFont PixelFont(const char* family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font;
}

// A bitmap shown transparently: the colour of its bottom-left pixel becomes see-through.
QPixmap TransparentPixmap(const QString& file) {
  QImage image(file);
  // An unreadable file gives a null pixmap, and the label stays empty.
  if (image.isNull()) return {};
  QPixmap pixmap = QPixmap::fromImage(image);
  // Every pixel with the bottom-left pixel's colour is masked out, including pixels of that colour
  // inside the picture.
  pixmap.setMask(QBitmap::fromImage(
      image.createMaskFromColor(image.pixel(0, image.height() - 1), Qt::MaskInColor)));
  return pixmap;
}

void SetColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  widget->setPalette(palette);
}

// A control of the kind, with what every control of that kind has.
QWidget* CreateControl(TControlKind kind, QWidget* parent) {
  switch (kind) {
    case TControlKind::Label:
      return new QLabel(parent);
    case TControlKind::HelpLine: {
      auto* help = new TClickLabel(parent);
      SetColour(help, Qt::red);
      help->setCursor(Qt::PointingHandCursor);
      return help;
    }
    case TControlKind::Button:
      return new QPushButton(parent);
    case TControlKind::Frame:
      return new QFrame(parent);
    case TControlKind::VideoPanel:
      return new TVideoPanel(parent);
    case TControlKind::RadioButton: {
      auto* radio = new controls::TBDRadioButtonCharset(parent);
      // Exclusivity is left to the form's click handlers, not to Qt's auto-exclusive grouping of
      // siblings.
      radio->setAutoExclusive(false);
      return radio;
    }
    case TControlKind::CheckBox:
      return new QCheckBox(parent);
    case TControlKind::ProgressBar:
      return new QProgressBar(parent);
  }
  // Reached only for a kind value outside the enumeration.
  brindel::platform::BDAssert(false, "CreateControl: unknown control kind");
  return nullptr;
}

// Gives a new control its name, place, font and first visibility from the layout.
void PlaceControl(QWidget* control, const TControlLayout& layout) {
  control->setObjectName(layout.name);
  auto* radio = qobject_cast<controls::TBDRadioButtonCharset*>(control);
  const QRect& r = layout.rect;
  // An empty rect sets only the position and keeps the control's own size; labels get theirs later
  // from adjustSize.
  if (r.isEmpty())
    control->move(r.topLeft());
  else if (radio != nullptr)
    radio->SetBounds(r.x(), r.y(), r.width(), r.height());
  else
    control->setGeometry(r);
  // A null family keeps the font inherited from the window.
  if (layout.fontFamily != nullptr) {
    if (radio != nullptr) {
      controls::TFont font;
      font.Name = layout.fontFamily;
      font.Height = -layout.fontPixels;
      radio->SetFont(font);
    } else {
      QFont font = PixelFont(layout.fontFamily, layout.fontPixels);
      // Help lines are underlined as well as red.
      font.setUnderline(layout.kind == TControlKind::HelpLine);
      control->setFont(font);
    }
  }
  // Controls hidden here are shown by the test sequence as each test runs.
  if (!layout.shown) control->hide();
}

}  // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Emits clicked only when the left button is released inside the label, so pressing and then
  // dragging out does nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
}

// ms100 uses the form as its context, so queued steps are dropped once the form is gone.
TForm1::TForm1(TConfigState& config, TFormServices services, QWidget* parent)
    : QWidget(parent),
      ms100(this, services.ms100Interval),
      FConfig(config),
      FServices(std::move(services)) {
  setObjectName("Form1");
  // The controls must exist before FormCreate places the window and fills them.
  BuildControls();
  FormCreate();
}

TForm1::~TForm1() {
  // FormDestroy
  ms100.SetEnabled(false);
  // Released before the media player closes, so the screen returns to its own mode first.
  screenSwitcher.reset();  // gives the screen back if a candidate is still on it
  if (MediaPlayer1 != nullptr) MediaPlayer1->Close();
  SoundPlayer.reset();
  brindel::sfs::SFSFree();
}

void TForm1::BuildControls() {
  setWindowTitle("Config");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  setFont(PixelFont("MS Sans Serif", 11));
  setFixedSize(cFormWidth, cFormHeight);
  // Entries are created in table order. An entry's parent must come earlier in cFormLayout, or
  // Control asserts on the missing name.
  for (const TControlLayout& layout : cFormLayout) {
    QWidget* parent = layout.parent == nullptr ? this : Control<QWidget>(layout.parent);
    PlaceControl(CreateControl(layout.kind, parent), layout);
  }
  // FindControls needs every layout control to exist, and SetUpControls uses the pointers it
  // fills.
  FindControls();
  SetUpControls();
  MediaPlayer1 = new TMediaPlayer(this);
  MediaPlayer1->setObjectName("MediaPlayer1");
  LoopTimer = new QTimer(this);
  LoopTimer->setObjectName("LoopTimer");
  LoopTimer->setInterval(FServices.loopInterval);
  connect(LoopTimer, &QTimer::timeout, this, [this] { LoopTimerTimer(); });
  NoneBefruchtungsTimer = new QTimer(this);
  NoneBefruchtungsTimer->setObjectName("NoneBefruchtungsTimer");
  NoneBefruchtungsTimer->setInterval(FServices.guardInterval);
  connect(NoneBefruchtungsTimer, &QTimer::timeout, this, [this] { NoneBefruchtungsTimerTimer(); });
}

template <typename T>
T* TForm1::Control(const char* name) const {
  // Searches all descendants by object name and type. A missing name or a wrong type asserts,
  // naming the control.
  T* control = findChild<T*>(name);
  brindel::platform::BDAssert(control != nullptr,
                              std::string("TForm1 has no control ") + name + " of its kind");
  return control;
}

void TForm1::FindControls() {
  bgImage = Control<QLabel>("bgImage");
  PrgName = Control<QLabel>("PrgName");
  Image1 = Control<QLabel>("Image1");
  Image2 = Control<QLabel>("Image2");
  Question = Control<QLabel>("Question");
  Actual = Control<QLabel>("Actual");
  Programm = Control<QLabel>("Programm");
  Recommend = Control<QLabel>("Recommend");
  ColResHelp = Control<TClickLabel>("ColResHelp");
  AudioHelp = Control<TClickLabel>("AudioHelp");
  VideoHelp = Control<TClickLabel>("VideoHelp");
  DirectXHelp = Control<TClickLabel>("DirectXHelp");
  Audio = Control<QLabel>("Audio");
  Video = Control<QLabel>("Video");
  DirectX = Control<QLabel>("DirectX");
  ColRes = Control<QLabel>("ColRes");
  AudioImg = Control<QLabel>("AudioImg");
  VideoImg = Control<QLabel>("VideoImg");
  DirectXImg = Control<QLabel>("DirectXImg");
  ColResImg = Control<QLabel>("ColResImg");
  OKButton = Control<QPushButton>("OKButton");
  Panel4 = Control<QFrame>("Panel4");
  AufloesungRadioButton = Control<controls::TBDRadioButtonCharset>("AufloesungRadioButton");
  AllProgramsCheckBox = Control<QCheckBox>("AllProgramsCheckBox");
  VollbildRadioButton = Control<controls::TBDRadioButtonCharset>("VollbildRadioButton");
  Panel1 = Control<QFrame>("Panel1");
  Panel2 = Control<TVideoPanel>("Panel2");
  Panel3 = Control<QFrame>("Panel3");
  Panel5 = Control<QFrame>("Panel5");
  Label1 = Control<QLabel>("Label1");
  Button2 = Control<QPushButton>("Button2");
  Button3 = Control<QPushButton>("Button3");
  CountDown = Control<QProgressBar>("CountDown");
}

// What the layout does not say: alignments, frames and colours, first states, click handlers.
void TForm1::SetUpControls() {
  bgImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  PrgName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // PrgName lies over the background picture, so clicks pass through to what is below it.
  PrgName->setAttribute(Qt::WA_TransparentForMouseEvents);
  Image1->setScaledContents(true);
  Image2->setScaledContents(true);
  for (const auto& [help, click] : {std::pair{ColResHelp, &TForm1::ColResHelpClick},
                                    std::pair{AudioHelp, &TForm1::AudioHelpClick},
                                    std::pair{VideoHelp, &TForm1::VideoHelpClick},
                                    std::pair{DirectXHelp, &TForm1::DirectXHelpClick}})
    connect(help, &TClickLabel::clicked, this, [this, click = click] { (this->*click)(); });
  OKButton->setText("OK");
  // OK stays disabled until FinishSequence ends the tests.
  OKButton->setEnabled(false);
  connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
  Panel4->setFrameStyle(QFrame::Box | QFrame::Sunken);
  // The radio buttons' click handlers make them exclusive.
  AufloesungRadioButton->OnClick = [this](QObject*) { AufloesungRadioButtonClick(); };
  VollbildRadioButton->OnClick = [this](QObject*) { VollbildRadioButtonClick(); };
  // The first state only: FormShow replaces it with the stored setting unless the run is silent.
  AllProgramsCheckBox->setChecked(true);
  Panel1->setStyleSheet("QFrame#Panel1 { background: black; }");
  Panel2->setStyleSheet("background: black;");
  Panel3->setStyleSheet("QFrame#Panel3 { background: black; }");
  Panel5->setAutoFillBackground(true);
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  // 150 countdown steps, one per tick that reaches the end of CountDownTimerTimer. At a 100 ms
  // interval a trial candidate is refused after about 15 seconds.
  CountDown->setRange(0, 150);
  CountDown->setTextVisible(false);
}

// ---------------------------------------------------------------- set-up

QSize TForm1::ScreenSize() const {
  return QSize(ScreenCaps(display::HORZRES), ScreenCaps(display::VERTRES));
}

int32_t TForm1::ScreenCaps(int32_t index) const {
  // Read from the current display driver, so the values follow the mode the screen is in now.
  return display::CurrentDisplayDriver()->GetDeviceCaps(index);
}

void TForm1::PlaceWindow() {
  // The frame's size is known once the window system has one for the window (a window manager
  // may add it only after the window is shown); moveEvent places the window again then.
  FFrame = FrameMargins();
  // The fixed size is the client area, so window plus frame stays cFormWidth x cFormHeight.
  // Margins of 4, 24, 4, 4 give a client area 8 pixels narrower and 28 pixels lower.
  setFixedSize(QSize(cFormWidth, cFormHeight).shrunkBy(FFrame));
  // Controls whose layout rect is cFillsWindow are stretched to the new client rect.
  for (const TControlLayout& layout : cFormLayout)
    if (layout.rect == cFillsWindow) Control<QWidget>(layout.name)->setGeometry(rect());
  // A silent run puts the whole window just off the screen's top-left corner, so nothing is seen.
  if (FConfig.silentMode)
    move(-cFormWidth, -cFormHeight);  // move places the frame
  else
    CentreWindow();
}

void TForm1::CentreWindow() {
  const QSize screen = ScreenSize();
  // Centres the outer frame: a 1024x768 screen and a 640x480 form give (192, 144).
  move((screen.width() - cFormWidth) / 2, (screen.height() - cFormHeight) / 2);
}

void TForm1::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Once shown, a frame that changed, for example one added by the window manager after mapping,
  // places the window again. Comparing with FFrame stops the repeat when nothing changed.
  if (FShown && FrameMargins() != FFrame) PlaceWindow();
}

QMargins TForm1::FrameMargins() const {
  const QRect frame = frameGeometry();
  const QRect inside = geometry();
  // Each margin is the distance between the client rect and the frame rect on that side.
  return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
          frame.bottom() - inside.bottom()};
}

void TForm1::FormCreate() {
  PlaceWindow();
  // The file layer is created and initialised with the executable's path before anything reads
  // through it, and AskRetryCancel is registered as its retry question.
  brindel::sfs::SFSCreate();
  brindel::sfs::SFSInitMan(FConfig.ExePath);
  brindel::sfs::SFSSetRetryQuestion(AskRetryCancel);
  // A silent run reads no captions, so Charset keeps its default.
  if (!FConfig.silentMode) Charset = ReadCharset(FConfig.captionsIni.get());
  // A test can supply its own sound output; otherwise the sound player thread is used.
  SoundPlayer =
      FServices.CreateSoundPlayer ? FServices.CreateSoundPlayer() : CreateGlobalPlayerOutput();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // FormShow runs once, on the first show the program itself caused. Spontaneous show events from
  // the window system are ignored.
  if (FShown || event->spontaneous()) return;
  FShown = true;
  FormShow();
}

void TForm1::FormShow() {
  // Placed again because the frame is known only once the window is shown.
  PlaceWindow();
  allowClose = false;
  playing = false;
  RadioButtonSet = false;
  // Audio and video start as passed and are cleared only by a No answer to an enabled test.
  audioCheck = true;
  videoCheck = true;
  // The compatibility entry is written before any test, in silent runs too.
  InsertCompatibilityIntoRegistry();

  if (!FConfig.silentMode) {
    SetText(Audio, Text("Audio"));
    SetText(Video, Text("Video"));
    SetText(ColRes, Text("ColRes"));
    SetText(DirectX, Setting("DirectXAnzeige", std::string()));
    // The radio buttons draw with their own font type, so the character set goes into that font as
    // well as into the decoded caption.
    for (controls::TBDRadioButtonCharset* radio : {AufloesungRadioButton, VollbildRadioButton}) {
      controls::TFont font = radio->Font();
      font.Charset = Charset;
      radio->SetFont(font);
    }
    AufloesungRadioButton->SetCaption(Text("ActualRes"));
    VollbildRadioButton->SetCaption(Text("Fullscreen"));
    // The default is the program's own (code page 1252) text, whatever the language file's set.
    const bool hasAllPrograms =
        FConfig.captionsIni && FConfig.captionsIni->ValueExists("Texte", "AllPrograms");
    AllProgramsCheckBox->setText(hasAllPrograms ? DecodeText(Text("AllPrograms"), Charset)
                                                : DecodeText(cDefaultAllProgramsText, 1));
    SetText(AudioHelp, Text("AudioHelp_Caption"));
    SetText(VideoHelp, Text("VideoHelp_Caption"));
    SetText(ColResHelp, Text("ColREsHelp_Caption"));
    SetText(DirectXHelp, Text("DirectXHelp_Caption"));
    Button2->setText(DecodeText(Text("JaButton"), Charset));
    Button2->setFont(PixelFont("Tahoma", 11));
    Button3->setText(DecodeText(Text("NeinButton"), Charset));
    Button3->setFont(PixelFont("Tahoma", 11));
    // The check box shows the answer stored for this screen/requirement pair; StartUp defaults it
    // to true.
    AllProgramsCheckBox->setChecked(FConfig.setSettingsForAllBDPrograms);

    const struct {
      QLabel* image;
      const char* file;
    } pictures[] = {
        {bgImage, "Hintergrund.bmp"}, {Image1, "Bildlinks.bmp"}, {Image2, "Bildrechts.bmp"}};
    bool missing = false;
    for (const auto& p : pictures) {
      const std::string path = FConfig.ConfigPath + p.file;
      if (FileExists(path)) {
        // The background keeps all its colours; only the two side pictures get the transparency
        // mask.
        p.image->setPixmap(p.image == bgImage ? QPixmap(LocalText(path))
                                              : TransparentPixmap(LocalText(path)));
      } else {
        missing = true;
      }
    }
    // A missing picture ends the window without any test. close() is queued because the window is
    // still inside its show event, and allowClose lets closeEvent accept it.
    if (missing) {
      Dialogs().ShowPlainMessage("Bilder-Pfade im ini-File sind falsch gesetzt!");
      allowClose = true;
      FSequenceDone = true;
      QMetaObject::invokeMethod(
          this, [this] { close(); }, Qt::QueuedConnection);
      return;
    }
  }
  // The first tick starts the tests from the event loop, after the window is on screen.
  Install(&TForm1::StartUpTimerTimer);
  ms100.SetEnabled(true);
}

// ---------------------------------------------------------------- helpers

void TForm1::Install(void (TForm1::*step)()) {
  // The step captures `this`; the destructor stops ms100 first, and the timer is a member of the
  // form.
  ms100.SetOnTimer([this, step] { (this->*step)(); });
}

template <typename T>
T TForm1::Setting(const char* key, T defaultValue) const {
  const brindel::platform::TCustomIniFile* settings = FConfig.settingsIni.get();
  // Without settings.ini every setting falls back to its default.
  if (settings == nullptr) return defaultValue;
  // The default's type picks the reader: bool, int32_t, or the string reader for everything else,
  // so string settings are read with a std::string default.
  if constexpr (std::is_same_v<T, bool>)
    return settings->ReadBool("Options", key, defaultValue);
  else if constexpr (std::is_same_v<T, int32_t>)
    return settings->ReadInteger("Options", key, defaultValue);
  else
    return settings->ReadString("Options", key, defaultValue);
}

std::string TForm1::Text(const char* key) const { return Caption(FConfig.captionsIni.get(), key); }
std::string TForm1::Para(const char* key) const {
  return Paragraph(FConfig.captionsIni.get(), key);
}
void TForm1::TextDialog(const std::string& text) const { Dialogs().ShowTextDialog(text, Charset); }

void TForm1::SetText(QLabel* label, const std::string& bytes) {
  label->setText(DecodeText(bytes, Charset));
  // The label grows to fit its text, since many layout rects are empty.
  label->adjustSize();
}

void TForm1::SetRecommendRed(const std::string& bytes) {
  SetText(Recommend, bytes);
  SetColour(Recommend, Qt::red);
}

// The red colour doubles as state: once a warning has made Recommend red, later steps leave its
// text alone.
bool TForm1::RecommendIsRed() const {
  return Recommend->palette().color(QPalette::WindowText) == QColor(Qt::red);
}

void TForm1::SetSymbol(QLabel* image, const char* file) {
  image->setPixmap(TransparentPixmap(LocalText(FConfig.ConfigPath + file)));
  image->setProperty("symbol", QString::fromLatin1(file));
}

QString TForm1::SymbolOf(const QLabel* image) { return image->property("symbol").toString(); }

// ---------------------------------------------------------------- sequence

void TForm1::StartUpTimerTimer() {
  // Stopped first, so no further tick starts the tests again while StartTests shows its modal
  // dialog.
  ms100.SetEnabled(false);
  StartTests();
}

void TForm1::StartTests() {
  FPrgName = Setting("PrgName", std::string());
  PrgName->setText(DecodeText(FPrgName, Charset));
  if (!FConfig.silentMode) TextDialog(Para("StartUp"));
  if (Setting("OGG", false) && !FConfig.silentMode) CheckOgg();
  // CheckOgg, if it runs, installs the same step. When it is skipped, OggTimer passes straight
  // through on the next tick because playing is false.
  Install(&TForm1::OggTimer);
  ms100.SetEnabled(true);
}

void TForm1::ShowQuestion(const char* questionKey) {
  Label1->setFont(PixelFont("Tahoma", 13));
  Label1->setText(DecodeText(Text(questionKey), Charset));
  Label1->adjustSize();
  // Centred horizontally in Panel5 after sizing to its text; the y position stays from the layout.
  Label1->move((Panel5->width() - Label1->width()) / 2, Label1->y());
  Panel3->show();
}

void TForm1::StartAudio(const char* file, const char* questionKey, void (TForm1::*finisher)()) {
  Audio->show();
  try {
    // No player, a deactivated player or a throwing Play skips the question. Nothing is installed
    // here, and the caller then installs the same finisher, which proceeds at once.
    if (SoundPlayer == nullptr || SoundPlayer->Deactivated()) {
      questRes = false;
    } else {
      // Played looped until FinishAudio stops everything.
      SoundPlayer->Play(FConfig.ConfigPath + file, true);
      // playing stays true until Button2 or Button3 answers, and the installed finisher waits for
      // that.
      playing = true;
      Install(finisher);
      ms100.SetEnabled(true);
      ShowQuestion(questionKey);
    }
  } catch (const std::exception&) {
    questRes = false;
  }
  questRes = false;
}

void TForm1::CheckOgg() { StartAudio("test.ogg", "Question7", &TForm1::OggTimer); }
void TForm1::CheckMp3() { StartAudio("test.mp3", "Question3", &TForm1::MP3Timer); }
void TForm1::CheckWav() { StartAudio("test.wav", "Question4", &TForm1::WavTimer); }

void TForm1::StartVideo(const char* file, const char* questionKey, void (TForm1::*finisher)()) {
  try {
    Video->show();
    Panel1->show();
    // Frames go to Panel2 inside Panel1. LoopTimer restarts the clip while the question is open. A
    // failing Open or Play skips the question, and the caller installs the same finisher.
    MediaPlayer1->FileName = LocalText(FConfig.ConfigPath + file);
    MediaPlayer1->Display = Panel2;
    MediaPlayer1->Open();
    MediaPlayer1->Play();
    playing = true;
    LoopTimer->setInterval(FServices.loopInterval);
    LoopTimer->start();
    Install(finisher);
    ms100.SetEnabled(true);
    ShowQuestion(questionKey);
  } catch (const std::exception&) {
    questRes = false;
  }
}

void TForm1::CheckAvi() { StartVideo("test.avi", "Question5", &TForm1::AviTimer); }
void TForm1::CheckMpeg() { StartVideo("test.mpg", "Question6", &TForm1::MpegTimer); }

void TForm1::Button2Click() {
  // The answer buttons only set flags; the installed finisher sees playing false on its next tick.
  playing = false;
  questRes = true;
}

void TForm1::Button3Click() {
  playing = false;
  questRes = false;
}

void TForm1::LoopTimerTimer() {
  // playing false means the question has been answered, so the loop timer stops itself.
  if (!playing) {
    LoopTimer->stop();
    return;
  }
  try {
    MediaPlayer1->Stop();
    MediaPlayer1->Rewind();
    // Each restart counts once more in PlayCount.
    MediaPlayer1->Play();
  } catch (const std::exception&) {
    // The question stays open; the answer decides.
  }
}

void TForm1::FinishAudio(const char* setting, bool settingDefault, bool judge,
                         const char* nextSetting, bool nextDefault, void (TForm1::*next)(),
                         void (TForm1::*nextFinisher)()) {
  // While the question is open every tick returns here at once. The rest runs only after an
  // answer, or when no question was asked.
  if (playing) return;
  LoopTimer->stop();
  ms100.SetEnabled(false);
  if (SoundPlayer != nullptr) SoundPlayer->StopAll(false);
  Panel3->hide();
  // audioCheck is shared by the three audio tests: one No answer to an enabled test fails audio
  // for all of them.
  if (Setting(setting, settingDefault) && !questRes) audioCheck = false;
  // Only the WAV finisher, the last audio step, draws the symbol. A hidden Audio line means no
  // audio test ran.
  if (judge && !Audio->isHidden()) {
    SetSymbol(AudioImg, audioCheck ? cOkSymbol : cFailSymbol);
    if (!audioCheck) AudioHelp->show();
  }
  // The next test starts before its finisher is installed, so that finisher sees the new playing
  // state.
  if (Setting(nextSetting, nextDefault) && !FConfig.silentMode) (this->*next)();
  Install(nextFinisher);
  ms100.SetEnabled(true);
}

// Settings and their defaults: OGG off, MP3 on, WAV on, AVI off, MPEG off.
void TForm1::OggTimer() {
  FinishAudio("OGG", false, false, "MP3", true, &TForm1::CheckMp3, &TForm1::MP3Timer);
}
void TForm1::MP3Timer() {
  FinishAudio("MP3", true, false, "WAV", true, &TForm1::CheckWav, &TForm1::WavTimer);
}
void TForm1::WavTimer() {
  FinishAudio("WAV", true, true, "AVI", false, &TForm1::CheckAvi, &TForm1::AviTimer);
}

bool TForm1::FinishVideo(const char* setting, bool judge) {
  if (playing) return false;
  LoopTimer->stop();
  ms100.SetEnabled(false);
  // Stop runs only in mode mpOpen; Close stops the player in any case.
  if (MediaPlayer1->Mode() == TMPModes::mpOpen) MediaPlayer1->Stop();
  MediaPlayer1->Close();
  Panel1->hide();
  Panel3->hide();
  // videoCheck is shared by the AVI and MPEG tests the same way audioCheck is by the audio tests.
  if (Setting(setting, false) && !questRes) videoCheck = false;
  if (judge && !Video->isHidden()) {
    SetSymbol(VideoImg, videoCheck ? cOkSymbol : cFailSymbol);
    if (!videoCheck) VideoHelp->show();
  }
  // false tells the caller that an answer is still pending.
  return true;
}

void TForm1::AviTimer() {
  // AVI does not judge; MPEG, the last video step, draws the video symbol.
  if (!FinishVideo("AVI", false)) return;
  if (Setting("MPEG", false) && !FConfig.silentMode) CheckMpeg();
  Install(&TForm1::MpegTimer);
  ms100.SetEnabled(true);
}

void TForm1::MpegTimer() {
  if (!FinishVideo("MPEG", true)) return;
  ContinueTests();
}

// After the media tests: DirectX, Flash, then the screen against the program's requirement.
void TForm1::ContinueTests() {
  if (Setting("DirectX", false)) CheckDirectXAndWarn();
  if (Setting("Flash", false)) CheckFlash();
  // A silent run saves at once through OKButtonClick, which writes no registry values when silent
  // and then closes the window.
  if (FConfig.silentMode) {
    FSequenceDone = true;
    OKButtonClick();
    return;
  }
  if (!Setting("Res", true)) {
    ColResHelp->hide();
    FinishSequence();
    return;
  }
  ShowResolutionLines();
  checkStat = display::TScreenChecker::ConfigCheckScreen(FConfig.reqHorzRes, FConfig.reqVertRes,
                                                         FConfig.reqColorBits);
  // Each verdict reaches FinishSequence, either directly or, for the full screen trial, when the
  // trial ends.
  switch (checkStat) {
    case display::VideoModeSupportedAndEqual:
      return ConfirmCurrentResolution();
    case display::VideoModeNotSupportedAndTooHigh:
      return AcceptHigherResolution();
    case display::VideoModeSupportedButTooHigh:
      return StartFullScreenTrial();
    case display::VideoModeNotSupported:
      return RejectUnsupportedResolution();
    case display::VideoModeSupportedButTooLow:
      return RejectTooLowResolution();
    default:
      return FinishSequence();
  }
}

void TForm1::FinishSequence() {
  OKButton->setEnabled(true);
  FSequenceDone = true;
}

void TForm1::CheckDirectXAndWarn() {
  // Warns only when the check fails in a visible run. The red Recommend then keeps the DirectX
  // text through the later screen steps.
  if (CheckDirectX() >= 0 || FConfig.silentMode) return;
  SetRecommendRed(Para("IDK"));
  Recommend->show();
  TextDialog(Setting("DirectXAnzeige", std::string()) + " " + Text("DirectX1"));
}

// The screen as it is, the program's requirement and the recommendation.
void TForm1::ShowResolutionLines() {
  ColRes->show();
  PrgName->show();
  // Built as "Act1 1024x768 Act2 32 Act3", with the caption texts in place of the keys.
  SetText(Actual, Text("Act1") + " " + std::to_string(ScreenCaps(display::HORZRES)) + "x" +
                      std::to_string(ScreenCaps(display::VERTRES)) + " " + Text("Act2") + " " +
                      std::to_string(ScreenCaps(display::BITSPIXEL)) + " " + Text("Act3"));
  Actual->show();
  const std::string requirement = FPrgName + " " + Text("Prg1") + " " +
                                  std::to_string(FConfig.reqHorzRes) + "x" +
                                  std::to_string(FConfig.reqVertRes) + " " + Text("Prg2") + " " +
                                  std::to_string(FConfig.reqColorBits) + " " + Text("Prg3");
  SetText(Programm, requirement);
  Programm->show();
  if (!RecommendIsRed()) {
    SetText(Recommend, Para("Rec"));
    Recommend->show();
  }
}

// The screen shows what the program asks for.
void TForm1::ConfirmCurrentResolution() {
  // The optimal text needs every media test that ran to have passed; a hidden line means its test
  // did not run and does not count.
  if ((Audio->isHidden() || audioCheck) && (Video->isHidden() || videoCheck)) {
    SetText(Programm, Text("Optimal1") + " " + FPrgName + " " + Text("Optimal2"));
    SetColour(Programm, Qt::blue);
  }
  if (!RecommendIsRed()) Recommend->hide();
  ColResHelp->hide();
  // The handler also unchecks the full-screen button.
  AufloesungRadioButton->SetChecked(true);  // runs its click handler
  SetSymbol(ColResImg, cOkSymbol);
  FinishSequence();
}

// The screen is above the requirement and the required mode is not offered: the program runs as
// it is.
void TForm1::AcceptHigherResolution() {
  Recommend->hide();
  SetSymbol(ColResImg, cOkSymbol);
  FinishSequence();
}

// The screen is above the requirement and the required mode is offered: the user tries the
// candidates one by one, CountDownTimerTimer asking about each.
void TForm1::StartFullScreenTrial() {
  // With RadioButtonSet false from FormShow, the handler unchecks the current-resolution button.
  VollbildRadioButton->SetChecked(true);  // runs its click handler
  TextDialog(Para("Change2Full"));
  int32_t switchStatus = 0;
  // The switcher gets the whole requirement, frequency limits included. Each later tick of
  // CountDownTimerTimer moves it through its candidate modes.
  screenSwitcher = display::TScreenSwitcher::ConfigCreateAndWait(
      FConfig.reqHorzRes, FConfig.reqVertRes, FConfig.reqColorBits, FConfig.reqFreqMax,
      FConfig.reqUseLowerFreq, FConfig.ConfigPath + "captions.ini", switchStatus, SwitcherHooks());
  Install(&TForm1::CountDownTimerTimer);
  ms100.SetEnabled(true);
}

display::TScreenSwitcherHooks TForm1::SwitcherHooks() const {
  display::TScreenSwitcherHooks hooks;
  // A text of the language file: decoded in its character set, shown in the plain box.
  hooks.ShowMessage = [this](const std::string& text) {
    Dialogs().ShowPlainMessage(DecodeText(text, Charset));
  };
  // The hourglass sets the wait cursor and any other value restores the previous one, so each set
  // must be paired with a restore.
  hooks.SetScreenCursor = [](int32_t cursor) {
    if (cursor == display::crHourGlass)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  // The switcher's clock comes from the services, so a test can drive its timing.
  hooks.TickCount = FServices.SwitcherClock;
  return hooks;
}

void TForm1::RejectUnsupportedResolution() {
  // Keeps an earlier red warning, such as the DirectX one, in place of the IDK text.
  if (!RecommendIsRed()) SetRecommendRed(Para("IDK"));
  ColResHelp->hide();
  FixFailedResolution(MinReqFailText(FConfig.captionsIni.get(), FConfig.reqHorzRes,
                                     FConfig.reqVertRes, FConfig.reqColorBits));
}

void TForm1::RejectTooLowResolution() {
  SetText(Recommend, Para("RecLess"));
  ColResHelp->show();
  FixFailedResolution(Para("LessColRes"));
}

// The screen cannot show the program: neither choice is offered, the dialog says why.
void TForm1::FixFailedResolution(const std::string& dialogText) {
  // Neither choice stays checked or clickable, so the unsupported mode cannot be chosen.
  AufloesungRadioButton->SetChecked(false);
  AufloesungRadioButton->setEnabled(false);
  VollbildRadioButton->setEnabled(false);
  TextDialog(dialogText);
  SetSymbol(ColResImg, cFailSymbol);
  FinishSequence();
}

// ---------------------------------------------------------------- DirectX and Flash

int32_t TForm1::CheckDirectX() {
  DirectX->show();
  // Without a DirectXVersion setting the requirement is INT32_MAX, which only a build of exactly
  // INT32_MAX meets, so the check fails.
  const int32_t required = Setting("DirectXVersion", INT32_MAX);
  std::string version;
  try {
    brindel::platform::TRegistry reg(brindel::platform::KEY_READ);
    reg.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
    // A missing key leaves the version empty, which ParseDirectXBuild rejects.
    if (reg.OpenKey(cDirectXKey, false)) version = reg.ReadString("Version");
  } catch (const std::exception&) {
    version.clear();
  }
  int32_t installed = 0;
  // "4.09.00.0904" with a requirement of 900 gives installed 904 and result 1.
  const int32_t result = DirectXOutcome(version, required, installed);
  if (result >= 0) {
    if (!FConfig.silentMode) SetSymbol(DirectXImg, cOkSymbol);
  } else {
    // The help line shows even in a silent run; only the symbol is skipped.
    DirectXHelp->show();
    if (!FConfig.silentMode) SetSymbol(DirectXImg, cFailSymbol);
  }
  SaveCheckResult("DirectX", result >= 0, installed);
  return result;
}

int32_t TForm1::CheckFlash() {
  int32_t installed = 0;
  try {
    if (!FServices.FlashVersion)
      throw std::runtime_error("the Flash control cannot be created here");
    // Without a Flash service, or when it throws, installed counts as 0, which fails any positive
    // requirement.
    installed = FlashMajorVersion(FServices.FlashVersion());
  } catch (const std::exception&) {
    installed = 0;
  }
  const int32_t required = Setting("FlashVersion", INT32_MAX);
  const int32_t result = CompareVersion(installed, required);
  SaveCheckResult("Flash", result >= 0, installed);
  return result;
}

void TForm1::SaveCheckResult(const std::string& check, bool passed, int32_t installed) {
  try {
    brindel::platform::TRegistry& t = *FConfig.t;
    // The shared registry object was opened read-only and closed by StartUp, so it is switched to
    // write access and the key is opened again, created if missing.
    t.SetAccess(brindel::platform::KEY_WRITE);
    t.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
    t.OpenKey(cConfigKey, true);
    // With PrgName "Demo" and check "DirectX" the values are DemoDirectX and DemoDirectXInstalled.
    t.WriteBool(FPrgName + check, passed);
    t.WriteInteger(FPrgName + check + "Installed", installed);
    t.CloseKey();
  } catch (const std::exception&) {
    // A failing registry write is ignored.
  }
}

// ---------------------------------------------------------------- help lines

void TForm1::AudioHelpClick() { TextDialog(Para("AudioHelp")); }
void TForm1::VideoHelpClick() { TextDialog(Para("VideoHelp")); }

void TForm1::DirectXHelpClick() {
  // Both help texts go into one plain message, separated by CR.
  Dialogs().ShowPlainMessage(DecodeText(Text("DirectXHelp1") + CR + Text("DirectXHelp2"), Charset));
}

void TForm1::ColResHelpClick() {
  TextDialog(ChangeColResText(FConfig.captionsIni.get(), FConfig.reqHorzRes, FConfig.reqVertRes,
                              FConfig.reqColorBits));
}

// ---------------------------------------------------------------- trial switch

void TForm1::CountDownTimerTimer() {
  display::TScreenSwitcher* sw = screenSwitcher.get();
  // Without a switcher or a question window there is nothing to ask, and the trial ends with the
  // current resolution.
  if (sw == nullptr || QuestionForm == nullptr) {
    EndTrial();
    return;
  }
  // No candidate is on the screen yet, so the next one is tried.
  if (!sw->displayChanged) {
    // CurrentIndex and MaxIndex are handed to the switcher here; OKButtonClick stores whatever
    // they hold.
    if (sw->ConfigSwitchNext(CurrentIndex, MaxIndex)) {
      // The form is disabled and centred in the new mode, and the countdown restarts at 0 for this
      // candidate.
      setEnabled(false);
      CountDown->setValue(0);
      CountDown->show();
      CentreWindow();
      QuestionForm->SetModalResult(mrNone);
      // Candidate numbers are shown 1-based: position 0 of 3 candidates reads "1 / 3".
      QuestionForm->SetQuestion(
          TrialQuestionText(FConfig.reqHorzRes, FConfig.reqVertRes, sw->ConfigCurrentPos + 1,
                            static_cast<int32_t>(sw->ConfigDevmodList.size()), Text("Question2")));
    } else {
      EndTrial();
    }
    // The dialog opens on a later tick, once the switcher reports the display changed.
    return;
  }

  // An answer ends the dialog's loop, which may still deliver a tick before it returns; that
  // tick must neither reopen the dialog nor act on the answer: the tick that opened it goes on.
  if (QuestionForm->ModalLoopEnding()) return;
  if (!QuestionForm->isVisible()) QuestionForm->ShowModal();  // later ticks run inside it
  // Another program changed the display meanwhile: the picture asked about is gone, whatever
  // the answer, and the trial ends with the next tick.
  if (sw->ChangedByAnotherProgram()) QuestionForm->SetModalResult(mrNo);
  // A countdown at its maximum counts as a No answer.
  if (CountDown->value() >= CountDown->maximum()) QuestionForm->SetModalResult(mrNo);
  // Any answer switches the display back first and then brings the form to the front.
  if (QuestionForm->ModalResult() != mrNone) {
    sw->ConfigSwitchBack();
    if (sw->ChangedByAnotherProgram()) QuestionForm->SetModalResult(mrNo);  // noticed on the way
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
  }
  // Yes ends the trial with full screen chosen; the controls of that choice come back and OK is
  // enabled.
  if (QuestionForm->ModalResult() == mrYes) {
    ms100.SetEnabled(false);
    CountDown->hide();
    setEnabled(true);
    ColResHelp->show();
    SetSymbol(ColResImg, cOkSymbol);
    Image1->show();
    Image2->show();
    Panel4->show();
    AllProgramsCheckBox->show();
    VollbildRadioButton->show();
    TextDialog(Para("FullScreenInfo"));
    FinishSequence();
  }
  // Also runs after a No; the next tick then tries the next candidate and resets the countdown.
  CountDown->setValue(CountDown->value() + 1);
}

// No candidate left and none confirmed: the choice is fixed to the current resolution.
void TForm1::EndTrial() {
  ms100.SetEnabled(false);
  CountDown->hide();
  setEnabled(true);
  ColResHelp->show();
  // -1 is stored by OKButtonClick as the target index when no candidate was confirmed.
  CurrentIndex = -1;
  // While RadioButtonSet is true, a click on the full-screen button unchecks that button itself.
  // NoneBefruchtungsTimer clears the flag after guardInterval.
  RadioButtonSet = true;
  AufloesungRadioButton->SetChecked(true);  // runs its click handler
  AufloesungRadioButton->setEnabled(false);
  VollbildRadioButton->SetChecked(false);
  VollbildRadioButton->setEnabled(false);
  NoneBefruchtungsTimer->start();
  SetSymbol(ColResImg, cFailSymbol);
  // Not one mode reached the screen: the desktop, not the user, said no (the switcher wrote why
  // on standard error).
  const bool refused = screenSwitcher && screenSwitcher->EveryCandidateRefused();
  if (!RecommendIsRed()) {
    if (refused)
      Recommend->setText(DecodeText(cDisplayUnchangeableText, 1));
    else
      SetText(Recommend, Para("NoFullScreenInfo"));
  }
  FinishSequence();
  // The dialog comes after FinishSequence, so OK is already enabled when it closes.
  if (refused) Dialogs().ShowPlainMessage(DecodeText(cDisplayUnchangeableText, 1));
}

void TForm1::AufloesungRadioButtonClick() { VollbildRadioButton->SetChecked(false); }

void TForm1::VollbildRadioButtonClick() {
  // Each button's handler unchecks the other, which makes the pair exclusive by hand.
  if (RadioButtonSet)
    VollbildRadioButton->SetChecked(false);
  else
    AufloesungRadioButton->SetChecked(false);
}

void TForm1::NoneBefruchtungsTimerTimer() {
  NoneBefruchtungsTimer->stop();
  RadioButtonSet = false;
}

// ---------------------------------------------------------------- saving

void TForm1::OKButtonClick() {
  // Read in every run, silent ones included, although only a visible run writes it.
  FConfig.setSettingsForAllBDPrograms = AllProgramsCheckBox->isChecked();
  if (!FConfig.silentMode && FConfig.t) {
    try {
      brindel::platform::TRegistry& t = *FConfig.t;
      t.SetAccess(brindel::platform::KEY_ALL_ACCESS);
      t.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
      t.OpenKey(cConfigKey, true);
      // Status 1 with full screen chosen stores 1, the current resolution stores 0, and a negative
      // status stores -1.
      const int32_t sw = SwitchValue(checkStat, AufloesungRadioButton->isChecked());
      const std::string& pair = FConfig.PairString;
      const std::string all = cAllPrograms;
      // The switch, target index and max index are written twice: under cAllPrograms and under the
      // program name, both keyed by the screen/requirement pair.
      t.WriteInteger(all + pair + "Switch", sw);
      t.WriteInteger(FPrgName + pair + "Switch", sw);
      t.WriteInteger(all + pair + "TargetIndex", CurrentIndex);
      t.WriteInteger(all + pair + "MaxIndex", MaxIndex);
      t.WriteBool(all + pair + "SettingsForAllPrograms", FConfig.setSettingsForAllBDPrograms);
      t.WriteInteger(FPrgName + pair + "TargetIndex", CurrentIndex);
      t.WriteInteger(FPrgName + pair + "MaxIndex", MaxIndex);
      t.CloseKey();
    } catch (const std::exception&) {
      // The values written so far stay; the window closes all the same.
    }
  }
  // The registry and ini objects are released in every run, after any writing is done.
  FConfig.t.reset();
  FConfig.progIni.reset();
  FConfig.settingsIni.reset();
  FConfig.captionsIni.reset();
  allowClose = true;
  close();
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing by the title bar or keyboard is refused until OK or a start-up failure sets
  // allowClose.
  if (!allowClose) {
    event->ignore();
    return;
  }
  // No queued step may run once the window has accepted its close.
  ms100.SetEnabled(false);
  event->accept();
  emit Closed();
}

void TForm1::InsertCompatibilityIntoRegistry() {
  // program.ini beside the executable names the exe. When that name is empty, the entry's name is
  // the folder alone.
  const std::string folder = ExtractFilePath(FConfig.ExePath);
  const brindel::platform::TMemIniFile ini(folder + "program.ini");
  const std::string exeName = ini.ReadString(cExeNameSection, "ExeName", "");
  // A silent run shows nothing; the entry is written all the same.
  if (exeName.empty() && !FConfig.silentMode)
    Dialogs().ShowPlainMessage("Exename not found for Compatibility entry");
  try {
    brindel::platform::TRegistry reg(brindel::platform::KEY_WRITE);
    reg.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
    reg.OpenKey(cLayersKey, true);
    // The entry name is the full path of the executable and its value is the compatibility data.
    reg.WriteString(folder + exeName, cCompatibilityData);
    reg.CloseKey();
  } catch (const std::exception&) {
    // Without the entry the educational program still runs; set-up goes on.
  }
}

}  // namespace app
