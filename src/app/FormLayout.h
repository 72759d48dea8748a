// SPDX-License-Identifier: MIT
// Where the configuration window's controls sit, in which font, and which start hidden: one
// table that TForm1::BuildControls walks to create them and that the tests check the window
// against. Positions are in pixels inside the window (or inside the parent named).
#pragma once

#include <QRect>

namespace app {

// The window's outer size, title bar and borders included.
inline constexpr int cFormWidth = 800;
inline constexpr int cFormHeight = 600;
// Laid out so, a control fills the window's inside, whatever the frame leaves of the outer size
// (TForm1::PlaceWindow sizes it).
inline constexpr QRect cFillsWindow{0, 0, cFormWidth, cFormHeight};

// What a control is; each kind is created as one widget class.
enum class TControlKind {
  Label,        // QLabel: texts, pictures and result symbols
  HelpLine,     // TClickLabel, red and underlined, with a pointing cursor
  Button,       // QPushButton
  Frame,        // QFrame
  VideoPanel,   // TVideoPanel, the video's picture
  RadioButton,  // controls::TBDRadioButtonCharset
  CheckBox,     // QCheckBox
  ProgressBar,  // QProgressBar
};

struct TControlLayout {
  const char* name;    // the object name
  const char* parent;  // the parent's object name; nullptr: the window
  TControlKind kind;
  // An empty size places a control that takes the size of its text when it gets one.
  QRect rect;
  const char* fontFamily;  // nullptr: the parent's font
  int fontPixels;
  bool shown;  // visible (as far as its parent is) when the window is created
};

// In creation order: a control lies above the ones created before it.
inline constexpr TControlLayout cFormLayout[] = {
    {"bgImage", nullptr, TControlKind::Label, cFillsWindow, nullptr, 0, true},
    {"PrgName", nullptr, TControlKind::Label, cFillsWindow, "Arial", 19, true},
    {"Image1", nullptr, TControlKind::Label, {16, 305, 204, 153}, nullptr, 0, false},
    {"Image2", nullptr, TControlKind::Label, {232, 305, 204, 153}, nullptr, 0, false},
    {"Question", nullptr, TControlKind::Label, {32, 190, 0, 0}, "Arial", 15, false},
    {"Actual", nullptr, TControlKind::Label, {32, 40, 0, 0}, "Arial", 13, false},
    {"Programm", nullptr, TControlKind::Label, {32, 72, 0, 0}, "Arial", 13, false},
    {"Recommend", nullptr, TControlKind::Label, {32, 96, 0, 0}, "Arial", 13, false},
    {"ColResHelp", nullptr, TControlKind::HelpLine, {8, 248, 0, 0}, "Arial", 13, false},
    {"AudioHelp", nullptr, TControlKind::HelpLine, {8, 152, 0, 0}, "Arial", 13, false},
    {"VideoHelp", nullptr, TControlKind::HelpLine, {8, 184, 0, 0}, "Arial", 13, false},
    {"DirectXHelp", nullptr, TControlKind::HelpLine, {8, 216, 0, 0}, "Arial", 13, false},
    {"Audio", nullptr, TControlKind::Label, {456, 360, 0, 0}, "Arial", 13, false},
    {"Video", nullptr, TControlKind::Label, {456, 392, 0, 0}, "Arial", 13, false},
    {"DirectX", nullptr, TControlKind::Label, {456, 424, 0, 0}, "Arial", 13, false},
    {"ColRes", nullptr, TControlKind::Label, {456, 456, 0, 0}, "Arial", 13, false},
    {"AudioImg", nullptr, TControlKind::Label, {704, 360, 20, 20}, nullptr, 0, true},
    {"VideoImg", nullptr, TControlKind::Label, {704, 393, 20, 20}, nullptr, 0, true},
    {"DirectXImg", nullptr, TControlKind::Label, {704, 425, 20, 20}, nullptr, 0, true},
    {"ColResImg", nullptr, TControlKind::Label, {704, 457, 20, 20}, nullptr, 0, true},
    {"OKButton", nullptr, TControlKind::Button, {700, 495, 57, 41}, nullptr, 0, true},
    // The display choice; its two radio buttons have different parents.
    {"Panel4", nullptr, TControlKind::Frame, {16, 481, 417, 64}, nullptr, 0, false},
    {"AufloesungRadioButton",
     "Panel4",
     TControlKind::RadioButton,
     {11, 8, 174, 17},
     "Arial",
     12,
     true},
    {"AllProgramsCheckBox",
     "Panel4",
     TControlKind::CheckBox,
     {12, 35, 401, 25},
     "Arial",
     12,
     false},
    {"VollbildRadioButton",
     nullptr,
     TControlKind::RadioButton,
     {252, 491, 117, 17},
     "Arial",
     12,
     false},
    // The video frame.
    {"Panel1", nullptr, TControlKind::Frame, {223, 32, 325, 241}, nullptr, 0, false},
    {"Panel2", "Panel1", TControlKind::VideoPanel, {2, 2, 321, 237}, nullptr, 0, true},
    // The question panel of the media tests.
    {"Panel3", nullptr, TControlKind::Frame, {140, 354, 485, 89}, nullptr, 0, false},
    {"Panel5", "Panel3", TControlKind::Frame, {2, 2, 481, 85}, nullptr, 0, true},
    {"Label1", "Panel5", TControlKind::Label, {48, 8, 0, 0}, nullptr, 0, true},
    {"Button2", "Panel5", TControlKind::Button, {156, 48, 73, 25}, nullptr, 0, true},
    {"Button3", "Panel5", TControlKind::Button, {252, 48, 73, 25}, nullptr, 0, true},
    // The trial switch's countdown.
    {"CountDown", nullptr, TControlKind::ProgressBar, {96, 400, 321, 33}, nullptr, 0, false},
};

}  // namespace app
