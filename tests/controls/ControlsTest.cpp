// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QTest>
#include <memory>

#include "brindel/platform/Exception.h"
#include "controls/BDControls.h"
#include "support/Exceptions.h"

namespace {

using bdtest::MessageOf;
using brindel::platform::EAssertionFailed;
using namespace controls;

// The mouse entering `widget`, as the window system reports it.
void Enter(QWidget* widget) {
  // All three positions are the point (1,1) inside the widget, with the global one mapped from it
  // so they agree. sendEvent delivers synchronously, so whatever the control does on entering has
  // finished when Enter returns.
  QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
  QApplication::sendEvent(widget, &event);
}

// Every control a test creates with `new` and the window, or a child of it, as parent is owned by
// that window and deleted when FWindow's unique_ptr destroys it at teardown, so the tests never
// delete controls themselves.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    FWindow = std::make_unique<QWidget>();
    FWindow->setObjectName("Form1");
    FWindow->resize(400, 300);
    // The shared hint memo is a child of the window; FMemo stays valid for the whole test and is
    // never deleted by hand.
    FMemo = new TBDMemo(FWindow.get());
    FMemo->setObjectName("HintMemo");
  }
  std::unique_ptr<QWidget> FWindow;
  TBDMemo* FMemo;
  // Two lines, so the memo's plain text shows how the lines are joined; tests hand its address to
  // SetBDHintText, and one later appends to it to show the memo kept a copy.
  TStrings FHint{"Erste Zeile", "Zweite Zeile"};
};

// --- construction ---

TEST_F(Controls, InitialStates) {
  // Each control is checked straight after construction: both check box classes start checked,
  // both radio button classes unchecked, the touch panel pressed and drawn sunken, the plain panel
  // raised.
  EXPECT_TRUE((new TBDCheckBox(FWindow.get()))->Checked());
  EXPECT_TRUE((new TBDCheckBoxCharset(FWindow.get()))->Checked());
  EXPECT_FALSE((new TBDRadioButton(FWindow.get()))->Checked());
  EXPECT_FALSE((new TBDRadioButtonCharset(FWindow.get()))->Checked());
  auto* panel = new TBDTouchPanel(FWindow.get());
  EXPECT_TRUE(panel->BolPressed());
  EXPECT_EQ(panel->frameShadow(), QFrame::Sunken);
  EXPECT_FALSE(panel->BolUpdatingChilds());
  EXPECT_EQ((new TBDPanel(FWindow.get()))->frameShadow(), QFrame::Raised);
  // A dynamic font height of 0 means fitting is off; the font tests below show the font left alone
  // at 0.
  EXPECT_EQ((new TBDCheckBox(FWindow.get()))->BDDynamicFontHeight(), 0);
}

// --- hints ---

TEST_F(Controls, EnteringShowsTheHintAndItStays) {
  // Both controls point at one memo but carry different hint lists, so the memo's lines tell which
  // control was entered last.
  auto* box = new TBDCheckBox(FWindow.get());
  box->setObjectName("AllProgramsCheckBox");
  auto* panel = new TBDPanel(FWindow.get());
  panel->setObjectName("Panel3");
  const TStrings panelHint{"Panel"};
  box->SetBDMemoHintField(FMemo);
  box->SetBDHintText(&FHint);
  panel->SetBDMemoHintField(FMemo);
  panel->SetBDHintText(&panelHint);
  // Unrelated text first, so the test can see entering replace it.
  FMemo->SetLines({"alt"});

  Enter(box);
  EXPECT_EQ(FMemo->Lines(), FHint);
  // The memo joins its lines with a newline in its visible text.
  EXPECT_EQ(FMemo->toPlainText(), "Erste Zeile\nZweite Zeile");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(box, &leave);
  EXPECT_EQ(FMemo->Lines(), FHint);  // stays after leaving
  Enter(panel);
  EXPECT_EQ(FMemo->Lines(), panelHint);  // the next control replaces it
  // The memo shows a copy: changing the list later does not change the memo.
  FHint.push_back("neu");
  // The memo holds the panel's single line, while FHint now has three entries.
  EXPECT_EQ(FMemo->Lines().size(), 1u);
}

// The no-memo flag wins over an assigned memo and hint text: entering leaves the memo as it was.
TEST_F(Controls, NoMemoHintFieldNeverTouchesTheMemo) {
  auto* radio = new TBDRadioButton(FWindow.get());
  radio->setObjectName("Radio");
  radio->SetBDMemoHintField(FMemo);
  radio->SetBDHintText(&FHint);
  radio->SetBDNoMemoHintField(true);
  FMemo->SetLines({"unberuehrt"});
  Enter(radio);
  EXPECT_EQ(FMemo->Lines(), TStrings{"unberuehrt"});
  auto* other = new TBDCheckBoxCharset(FWindow.get());  // and needs no memo
  other->setObjectName("Other");
  other->SetBDNoMemoHintField(true);
  // The control is named, so the only assertion that could fire here is the missing-memo one, and
  // the flag prevents it.
  EXPECT_NO_THROW(other->CMMouseEnter());
}

TEST_F(Controls, BaseClassesAssertAMemoAtRunTimeCharsetClassesDoNot) {
  std::vector<std::pair<QWidget*, std::function<void()>>> bases;
  auto* box = new TBDCheckBox(FWindow.get());
  auto* radio = new TBDRadioButton(FWindow.get());
  auto* panel = new TBDPanel(FWindow.get());
  auto* touch = new TBDTouchPanel(FWindow.get());
  box->setObjectName("Box1");
  radio->setObjectName("Radio1");
  panel->setObjectName("Panel1");
  touch->setObjectName("Touch1");
  // With no memo and no flag, all four base classes fail the same way; the message begins with the
  // control's object name followed by " :".
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { box->CMMouseEnter(); }),
            "Box1 :Zur Laufzeit muss dass Property BDMemoHintField gesetzt sein");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { radio->CMMouseEnter(); }),
            "Radio1 :Zur Laufzeit muss dass Property BDMemoHintField gesetzt sein");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { panel->CMMouseEnter(); }),
            "Panel1 :Zur Laufzeit muss dass Property BDMemoHintField gesetzt sein");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { touch->CMMouseEnter(); }),
            "Touch1 :Zur Laufzeit muss dass Property BDMemoHintField gesetzt sein");
  // A memo without hint text: no assertion, the memo keeps what it shows.
  box->SetBDMemoHintField(FMemo);
  FMemo->SetLines({"x"});
  EXPECT_NO_THROW(box->CMMouseEnter());
  EXPECT_EQ(FMemo->Lines(), TStrings{"x"});
  // A memo that is gone reads as unset.
  auto* memo2 = new TBDMemo(FWindow.get());
  // After the memo is deleted, the field's getter returns nullptr rather than the stale address.
  radio->SetBDMemoHintField(memo2);
  delete memo2;
  EXPECT_EQ(radio->BDMemoHintField(), nullptr);

  // The charset classes never assert on a missing memo: charsetBox has hint text but no memo,
  // charsetRadio has neither.
  auto* charsetBox = new TBDCheckBoxCharset(FWindow.get());
  auto* charsetRadio = new TBDRadioButtonCharset(FWindow.get());
  charsetBox->setObjectName("CB");
  charsetRadio->setObjectName("CR");
  charsetBox->SetBDHintText(&FHint);
  EXPECT_NO_THROW(charsetBox->CMMouseEnter());
  EXPECT_NO_THROW(charsetRadio->CMMouseEnter());
}

// The name check fires on its own: the box has the no-memo flag set, so only the name is missing,
// and the charset radio fails on it too although it skips the memo check. Here the message begins
// with the class name, not the object name.
TEST_F(Controls, ANamelessControlIsAnAssertion) {
  auto* box = new TBDCheckBox(FWindow.get());
  box->SetBDNoMemoHintField(true);
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { box->CMMouseEnter(); }),
            "TBDCheckBox: Name ist nicht gesetzt!");
  auto* charset = new TBDRadioButtonCharset(FWindow.get());
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { charset->CMMouseEnter(); }),
            "TBDRadioButtonCharset: Name ist nicht gesetzt!");
}

// --- captions, character sets and the label ---

TEST_F(Controls, CaptionsAreDecodedWithTheFontsCharset) {
  // Caption keeps the raw bytes; the text the widget shows is those bytes decoded by the font's
  // Charset, and SetFont decodes them again.
  auto* box = new TBDCheckBox(FWindow.get());
  TFont font = box->Font();
  font.Charset = 204;
  box->SetFont(font);
  box->SetCaption("\xC4\xE0");  // "Да" in 1251
  EXPECT_EQ(box->Caption(), "\xC4\xE0");
  EXPECT_EQ(box->text(), QString::fromUtf8("Да"));
  font.Charset = 0;  // a new character set decodes the same bytes anew
  box->SetFont(font);
  EXPECT_EQ(box->text(), QString::fromUtf8("Äà"));

  // A default TFont with only Charset changed; the memo decodes its lines by its own font's
  // Charset, as the captions do.
  TFont greek;
  greek.Charset = 161;
  FMemo->SetFont(greek);
  FMemo->SetLines({"\xC1"});
  EXPECT_EQ(FMemo->toPlainText(), QString::fromUtf8("Α"));
}

// In the charset classes the native text stays empty and a child QLabel named "TextLabel" shows
// the decoded caption.
TEST_F(Controls, CharsetControlsDrawTheCaptionWithTheirLabel) {
  auto* radio = new TBDRadioButtonCharset(FWindow.get());
  radio->setObjectName("FullScreenRadio");
  TFont font = radio->Font();
  font.Charset = 204;
  radio->SetFont(font);
  radio->SetBounds(30, 40, 200, 24);
  radio->SetCaption("\xC4\xE0");
  EXPECT_EQ(radio->Caption(), "\xC4\xE0");
  EXPECT_EQ(radio->text(), "");  // the native control shows nothing
  QLabel* label = radio->findChild<QLabel*>("TextLabel");
  ASSERT_EQ(label, radio->TextLabel());
  EXPECT_EQ(label->text(), QString::fromUtf8("Да"));
  // The label starts at x 17 and is 200 - 17 + 1 = 184 wide, so its right edge is 201; its height
  // is the control's.
  EXPECT_EQ(label->geometry(), QRect(17, 0, 184, 24));  // one pixel past the right edge
  EXPECT_EQ(radio->geometry(), QRect(30, 40, 200, 24));
  EXPECT_EQ(radio->Left(), 30);
  EXPECT_EQ(radio->Top(), 40);
  radio->SetWidth(150);
  // The same rule after SetWidth: 150 - 17 + 1 = 134.
  EXPECT_EQ(label->width(), 134);
  radio->SetHeight(30);
  EXPECT_EQ(label->height(), 30);
  radio->SetTop(5);
  // The label's position is relative to the control, so moving the control leaves it at (17, 0).
  EXPECT_EQ(label->pos(), QPoint(17, 0));
  radio->resize(100, 20);  // sized the Qt way: the label follows as well
  FWindow->show();
  QApplication::processEvents();
  // Checked only after the window is shown and pending events are processed, so the resize has
  // been delivered: 100 - 17 + 1 = 84 wide, 20 high.
  EXPECT_EQ(label->geometry(), QRect(17, 0, 84, 20));
  // The label follows the control's font.
  font.Bold = true;
  radio->SetFont(font);
  EXPECT_TRUE(label->font().bold());
  // Pixel sizes are compared: the label takes the control's font, not only its bold style.
  EXPECT_EQ(label->font().pixelSize(), radio->font().pixelSize());
}

// The box starts checked, so the first press unchecks it; OnClick runs once for each state change
// and once for each left release on the label.
TEST_F(Controls, CharsetCheckBoxTogglesOnEveryMouseDownOnItsLabel) {
  auto* box = new TBDCheckBoxCharset(FWindow.get());
  box->setObjectName("AllProgramsCheckBox");
  box->SetBounds(10, 10, 200, 20);
  box->SetCaption("Fuer alle Programme");
  FWindow->show();
  int clicks = 0;
  // Each record stores Checked as seen inside OnMouseDown; the false in the first record shows the
  // toggle happens before the handler runs, with the label-local position passed through.
  std::vector<std::tuple<QObject*, Qt::MouseButton, bool, int, int>> downs;
  box->OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, box);
    ++clicks;
  };
  box->OnMouseDown = [&](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers, int x,
                         int y) { downs.emplace_back(sender, button, box->Checked(), x, y); };
  QLabel* label = box->TextLabel();
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 6));
  EXPECT_FALSE(box->Checked());
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], std::make_tuple(static_cast<QObject*>(box), Qt::LeftButton, false, 5, 6));
  EXPECT_EQ(clicks, 1);  // the state change clicks, as the framework's check box does
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 6));
  EXPECT_FALSE(box->Checked());  // the click on the label itself does not toggle
  EXPECT_EQ(clicks, 2);          // ... but runs the control's click handler
  // The right press changes the state and so clicks a third time; the check after the release
  // shows the release added nothing.
  QTest::mousePress(label, Qt::RightButton, {}, QPoint(7, 3));
  EXPECT_TRUE(box->Checked());  // every mouse-down toggles
  QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(7, 3));
  EXPECT_EQ(clicks, 3);  // a right release is no click
}

// The radio starts unchecked; a press on its label checks it before OnMouseDown runs, and move and
// release events on the label reach the radio's handlers with the radio as sender.
TEST_F(Controls, CharsetRadioButtonIsCheckedBeforeItsMouseDownHandler) {
  auto* radio = new TBDRadioButtonCharset(FWindow.get());
  radio->setObjectName("CurrentResRadio");
  radio->SetBounds(10, 10, 200, 20);
  FWindow->show();
  bool checkedInHandler = false;
  int moves = 0;
  int ups = 0;
  radio->OnMouseDown = [&](QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    checkedInHandler = radio->Checked();
  };
  radio->OnMouseMove = [&](QObject* sender, Qt::MouseButtons, Qt::KeyboardModifiers, int, int) {
    EXPECT_EQ(sender, radio);
    ++moves;
  };
  radio->OnMouseUp = [&](QObject* sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    EXPECT_EQ(sender, radio);
    ++ups;
  };
  QTest::mouseClick(radio->TextLabel(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(checkedInHandler);
  EXPECT_TRUE(radio->Checked());
  EXPECT_EQ(ups, 1);
  // No button held: a plain hover move over the label still reaches OnMouseMove.
  QMouseEvent move(QEvent::MouseMove, QPointF(6, 6), radio->TextLabel()->mapToGlobal(QPointF(6, 6)),
                   Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(radio->TextLabel(), &move);
  EXPECT_EQ(moves, 1);
  QTest::mouseClick(radio->TextLabel(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_TRUE(radio->Checked());  // pressing again keeps it checked
}

// --- the radio button's guard ---

TEST_F(Controls, SettingARadioButtonFromItsOwnReactionHasNoEffect) {
  // Checking an unchecked radio clicks once; inside OnClick BolUpdatingChecked is set and
  // SetChecked calls are dropped, so the radio stays checked and the flag is cleared afterwards.
  auto* radio = new TBDRadioButton(FWindow.get());
  int clicks = 0;
  radio->OnClick = [&](QObject*) {
    ++clicks;
    EXPECT_TRUE(radio->BolUpdatingChecked());
    radio->SetChecked(false);  // ignored
  };
  radio->SetChecked(true);
  EXPECT_TRUE(radio->Checked());
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(radio->BolUpdatingChecked());
  radio->SetChecked(true);  // no change: no click
  EXPECT_EQ(clicks, 1);
  radio->OnClick = nullptr;
  radio->SetChecked(false);  // the checked one of its parent can be unchecked
  EXPECT_FALSE(radio->Checked());
  EXPECT_EQ(clicks, 1);  // unchecking does not click
}

// a and b share the window as parent, so they form one group across the base and charset classes:
// checking b unchecks a, and a user's click on a unchecks b.
TEST_F(Controls, CheckingARadioButtonUnchecksTheOnesBesideIt) {
  auto* a = new TBDRadioButton(FWindow.get());
  auto* b = new TBDRadioButtonCharset(FWindow.get());
  a->SetChecked(true);
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked());
  EXPECT_TRUE(b->Checked());
  FWindow->show();
  a->resize(100, 20);
  QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(6, 10));  // the user's click
  EXPECT_TRUE(a->Checked());
  EXPECT_FALSE(b->Checked());
}

// --- the touch panel ---

class ControlsTouchPanel : public Controls {
 protected:
  void SetUp() override {
    Controls::SetUp();
    // The panel covers 300x100, so ClickPanel's point (290, 90) falls on the panel itself, clear
    // of the children the tests place near its top-left.
    FPanel = new TBDTouchPanel(FWindow.get());
    FPanel->setObjectName("TouchPanel1");
    FPanel->setGeometry(0, 0, 300, 100);
  }
  void ClickPanel() { QTest::mouseClick(FPanel, Qt::LeftButton, {}, QPoint(290, 90)); }
  TBDTouchPanel* FPanel;
};

// The panel starts pressed and its boxes checked; each panel click toggles BolPressed, the frame
// shadow and every check box child of either class to the new state, and OnClick sees the state
// after the toggle.
TEST_F(ControlsTouchPanel, PanelClicksToggleThePanelAndItsCheckBoxes) {
  auto* box = new TBDCheckBox(FPanel);
  box->setObjectName("Box");
  auto* charsetBox = new TBDCheckBoxCharset(FPanel);
  charsetBox->setObjectName("CharsetBox");
  FWindow->show();
  std::vector<bool> seenByHandler;
  FPanel->OnClick = [&](QObject* sender) {
    EXPECT_EQ(sender, FPanel);
    seenByHandler.push_back(FPanel->BolPressed());
  };
  ClickPanel();
  EXPECT_FALSE(FPanel->BolPressed());
  EXPECT_EQ(FPanel->frameShadow(), QFrame::Raised);
  EXPECT_FALSE(box->Checked());
  EXPECT_FALSE(charsetBox->Checked());
  ClickPanel();
  EXPECT_TRUE(FPanel->BolPressed());
  EXPECT_EQ(FPanel->frameShadow(), QFrame::Sunken);
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(charsetBox->Checked());
  EXPECT_EQ(seenByHandler, (std::vector<bool>{false, true}));  // the click handler runs after
}

// A click checks the radio child and presses the released panel; later clicks, and a double click,
// leave both pressed and checked.
TEST_F(ControlsTouchPanel, AReleasedPanelWithARadioButtonIsPressedByAClickAndStaysPressed) {
  auto* radio = new TBDRadioButtonCharset(FPanel);
  radio->setObjectName("FullScreenRadio");
  FPanel->SetBolPressed(false);
  EXPECT_FALSE(radio->Checked());
  FWindow->show();
  ClickPanel();
  EXPECT_TRUE(FPanel->BolPressed());
  EXPECT_TRUE(radio->Checked());
  ClickPanel();
  EXPECT_TRUE(FPanel->BolPressed());
  EXPECT_TRUE(radio->Checked());
  QTest::mouseDClick(FPanel, Qt::LeftButton, {}, QPoint(290, 90));
  EXPECT_TRUE(FPanel->BolPressed());
}

// Clicking a child box toggles it from checked to unchecked and the panel follows to released and
// raised; the other box keeps its state, since only the panel's own click updates all children.
TEST_F(ControlsTouchPanel, ACheckBoxChildsClickTogglesItAndThePanelTogether) {
  auto* box = new TBDCheckBox(FPanel);
  box->setObjectName("Box");
  box->setGeometry(5, 5, 150, 20);
  auto* other = new TBDCheckBox(FPanel);  // not updated by a child's click
  other->setObjectName("Other");
  other->setGeometry(5, 50, 150, 20);
  FWindow->show();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 10));
  EXPECT_FALSE(box->Checked());
  EXPECT_FALSE(FPanel->BolPressed());
  EXPECT_EQ(FPanel->frameShadow(), QFrame::Raised);
  EXPECT_TRUE(other->Checked());
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, 10));
  EXPECT_TRUE(box->Checked());
  EXPECT_TRUE(FPanel->BolPressed());
  // A double click is two clicks; the two stay equal.
  QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(6, 10));
  EXPECT_EQ(box->Checked(), FPanel->BolPressed());
}

// The label press toggles the box and the panel once, and the release does not toggle again, so
// both end unchecked and released; the panel's OnClick is never called.
TEST_F(ControlsTouchPanel, ACharsetLabelPressTogglesTheBoxAndThePanelButNotThePanelsClick) {
  auto* box = new TBDCheckBoxCharset(FPanel);
  box->setObjectName("AllProgramsCheckBox");
  box->SetBounds(5, 5, 200, 20);
  int panelClicks = 0;
  FPanel->OnClick = [&](QObject*) { ++panelClicks; };
  FWindow->show();
  QTest::mouseClick(box->TextLabel(), Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_FALSE(box->Checked());
  EXPECT_FALSE(FPanel->BolPressed());
  EXPECT_EQ(panelClicks, 0);
}

// Clicking the radio checks it and presses the released panel.
TEST_F(ControlsTouchPanel, ARadioButtonChildsClickPressesThePanel) {
  auto* radio = new TBDRadioButton(FPanel);
  radio->setObjectName("Radio");
  radio->setGeometry(5, 5, 150, 20);
  FPanel->SetBolPressed(false);
  FWindow->show();
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, 10));
  EXPECT_TRUE(radio->Checked());
  EXPECT_TRUE(FPanel->BolPressed());
}

TEST_F(ControlsTouchPanel, AChildDisagreeingWithThePanelAfterAClickIsAnAssertion) {
  auto* box = new TBDCheckBox(FPanel);
  box->setObjectName("Box");
  // Calling the QCheckBox setter directly leaves the panel pressed with the box unchecked.
  // SetChecked(true) then checks the box and toggles the panel to released, and the mismatch
  // raises the assertion, whose message begins with the object name.
  box->QCheckBox::setChecked(false);  // behind the panel's back: pressed panel, box unchecked
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { box->SetChecked(true); }),
            "Box: Checked und BolPressed des TBDTouchPanel stimmen nicht ueberein!");
  EXPECT_FALSE(FPanel->BolPressed());  // the panel toggled, the box did the other way
}

// SetBolPressed(false) unchecks the box while BolUpdatingChilds is set; the box's OnClick then
// calls ChildClicked, which the panel ignores, so it does not toggle back to pressed.
TEST_F(ControlsTouchPanel, ChildClickedWhileUpdatingIsIgnored) {
  // A handler that notifies the panel while it updates its children changes nothing.
  auto* box = new TBDCheckBox(FPanel);
  box->setObjectName("Box");
  bool sawUpdating = false;
  box->OnClick = [&](QObject*) {
    sawUpdating = FPanel->BolUpdatingChilds();
    FPanel->ChildClicked(box);
  };
  FPanel->SetBolPressed(false);
  EXPECT_TRUE(sawUpdating);
  EXPECT_FALSE(FPanel->BolPressed());
  EXPECT_FALSE(box->Checked());
}

// --- dynamic font height ---

TEST_F(Controls, DynamicFontHeightFitsTheCaptionIntoTheControl) {
  auto* box = new TBDCheckBox(FWindow.get());
  box->resize(120, 22);
  TFont font = box->Font();
  font.Name = "Arial";
  box->SetFont(font);
  box->SetCaption("Fuer alle Programme speichern");
  // -11 is the font's Height before any fitting; with fitting off, SetCaption leaves it alone.
  EXPECT_EQ(box->Font().Height, -11);  // off: the font stays
  // The value caps the height: fitting picks a height no larger than it whose text fits the width
  // and whose line fits the control's height, here 120x22.
  box->SetBDDynamicFontHeight(40);
  const TFont fitted = box->Font();
  EXPECT_GT(fitted.Height, 0);
  EXPECT_LE(fitted.Height, 22);
  const QFontMetrics metrics(fitted.ToQFont());
  EXPECT_LE(metrics.horizontalAdvance(box->text()), 120);
  EXPECT_LE(metrics.height(), 22);
  // The widget's QFont follows the fitted TFont.
  EXPECT_EQ(box->font().pixelSize(), fitted.ToQFont().pixelSize());
  // Fitting runs again on a caption change; the short caption no longer limits by width, so the
  // font grows until the height limit.
  box->SetCaption("Ja");  // a short caption: as large as the height allows
  EXPECT_GT(box->Font().Height, fitted.Height);
  EXPECT_LE(CellHeight(box->Font()), 22);
  const TFont before = box->Font();
  box->SetBDDynamicFontHeight(0);  // switching off leaves the font
  EXPECT_EQ(box->Font(), before);
}

TEST_F(Controls, DynamicFontHeightKeepsTheStyleOfTheControlsFont) {
  auto* radio = new TBDRadioButton(FWindow.get());
  radio->resize(400, 30);
  TFont font = radio->Font();
  font.Name = "Arial";
  font.Bold = true;
  radio->SetFont(font);
  radio->SetCaption("Ja");
  // The height cap of 20 binds first: "Ja" in a 400x30 control fits at 20.
  radio->SetBDDynamicFontHeight(20);
  EXPECT_EQ(radio->Font().Height, 20);
  EXPECT_TRUE(radio->Font().Bold);  // only the height is taken from the fitted font
}

TEST_F(Controls, CharsetControlsFitTheFontOnTheirEmptyNativeText) {
  auto* radio = new TBDRadioButtonCharset(FWindow.get());
  radio->SetBounds(0, 0, 60, 18);
  TFont font = radio->Font();
  font.Name = "Arial";
  radio->SetFont(font);
  radio->SetCaption("Ein sehr langer Text, der nicht passt");
  radio->SetBDDynamicFontHeight(30);
  // The native text is empty, so width never limits; the 18-pixel height caps the requested 30,
  // and the label takes the fitted font.
  EXPECT_EQ(radio->Font().Height, 18);  // limited by the height only
  EXPECT_EQ(radio->TextLabel()->font().pixelSize(), radio->font().pixelSize());
}

TEST_F(Controls, TouchPanelFitsItsCaption) {
  auto* panel = new TBDTouchPanel(FWindow.get());
  panel->setGeometry(0, 0, 200, 60);
  TFont font = panel->Font();
  font.Name = "Tahoma";
  panel->SetFont(font);
  panel->SetCaption("Vollbild");
  // With a cap of 100 the 60-pixel height and the 200-pixel width limit the fit; the Height above
  // 30 shows the fit is not a small default.
  panel->SetBDDynamicFontHeight(100);
  EXPECT_EQ(panel->Caption(), "Vollbild");
  EXPECT_LE(CellHeight(panel->Font()), 60);
  EXPECT_LE(QFontMetrics(panel->Font().ToQFont()).horizontalAdvance("Vollbild"), 200);
  EXPECT_GT(panel->Font().Height, 30);
  FWindow->show();
  // grab renders the panel into a pixmap, which runs its painting with the fitted font.
  EXPECT_FALSE(panel->grab().isNull());  // paints
}

}  // namespace
