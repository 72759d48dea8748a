// SPDX-License-Identifier: MIT
#include "app/uQuestion.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

#include "app/Dialogs.h"
#include "app/uGlobal.h"

namespace app {

// Builds the label and both buttons at fixed positions, wires each button to store its answer as
// the modal result, then lets FormCreate size the dialog and fill in its texts.
TQuestionForm::TQuestionForm(const TConfigState& config, int charset,
                             std::function<QSize()> screenSize, QWidget* parent)
    : QDialog(parent), FCharset(charset), FScreenSize(std::move(screenSize)) {
  setObjectName("QuestionForm");
  // The title bar gets no system buttons, so only an answer can end the dialog; the stays-on-top
  // hint keeps it above other windows while a mode is on trial.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint);
  QFont base("MS Sans Serif");
  base.setPixelSize(11);
  setFont(base);

  questionLabel = new QLabel(this);
  questionLabel->setObjectName("questionLabel");
  questionLabel->setGeometry(0, 16, 393, 33);
  questionLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  yesButton = new QPushButton(this);
  yesButton->setObjectName("yesButton");
  yesButton->setGeometry(112, 56, 73, 25);
  noButton = new QPushButton(this);
  noButton->setObjectName("noButton");
  noButton->setGeometry(208, 56, 73, 25);
  connect(yesButton, &QPushButton::clicked, this, [this] { yesButtonClick(); });
  connect(noButton, &QPushButton::clicked, this, [this] { noButtonClick(); });
  FormCreate(config);
}

void TQuestionForm::FormCreate(const TConfigState& config) {
  setFixedSize(384, 92);
  Centre();
  setWindowTitle("Config");
  // In silent mode the label and buttons keep no text and the base font; otherwise each text is
  // read from the captions file and decoded with the window's character set.
  if (!config.silentMode) {
    const platform::TCustomIniFile* c = config.captionsIni.get();
    questionLabel->setText(DecodeText(Caption(c, "Question2"), FCharset));
    yesButton->setText(DecodeText(Caption(c, "JaButton"), FCharset));
    noButton->setText(DecodeText(Caption(c, "NeinButton"), FCharset));
    for (QWidget* w : std::initializer_list<QWidget*>{questionLabel, yesButton, noButton}) {
      QFont f("Tahoma");
      f.setPixelSize(11);
      w->setFont(f);
    }
  }
}

void TQuestionForm::Centre() {
  // The screen is asked for each time, so a mode switched since creation is used; for example, an
  // 800x600 screen and the 384x92 dialog give (208, 254), while a missing callback gives 0x0 and
  // moves the dialog to (-192, -46).
  const QSize screen = FScreenSize ? FScreenSize() : QSize(0, 0);
  move((screen.width() - width()) / 2, (screen.height() - height()) / 2);
}

void TQuestionForm::SetQuestion(const std::string& text) {
  questionLabel->setText(DecodeText(text, FCharset));
}

void TQuestionForm::SetModalResult(int result) {
  FModalResult = result;
  // A result is only stored while the dialog is hidden; mrNone never ends the loop.
  if (result != mrNone && isVisible()) done(result);
}

int TQuestionForm::ShowModal() {
  // Reset so an answer from the previous trial neither lets closeEvent pass nor is returned for
  // this one.
  FModalResult = mrNone;
  FInModalLoop = true;
  // A child of the window only while it is shown: the window does not own it.
  if (QWidget* parent = DialogParent(); parent != nullptr && parent != this)
    setParent(parent, windowFlags());
  exec();
  // Detached again after the loop, so the dialog can outlive the window it was shown over.
  if (parentWidget() != nullptr) setParent(nullptr, windowFlags());
  FInModalLoop = false;
  return FModalResult;
}

void TQuestionForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// Centred again on every show because the screen may have been switched; focus starts on No.
void TQuestionForm::FormShow() {
  Centre();
  noButton->setFocus();
}

// Window-system close requests are ignored until an answer exists.
void TQuestionForm::closeEvent(QCloseEvent* event) {
  // No title-bar buttons: only an answer ends the dialog.
  if (FModalResult == mrNone)
    event->ignore();
  else
    QDialog::closeEvent(event);
}

}  // namespace app
