// SPDX-License-Identifier: MIT
#include "controls/BDTouchPanel.h"

#include <QPointer>
#include <vector>

#include "controls/BDCheckBox.h"
#include "controls/BDRadioButton.h"
#include "controls/BrindelsHelper.h"
#include "controls/ControlUtil.h"

namespace controls {

// Sets both state fields and then applies them, so a new panel shows the lowered bevel and any
// children it already has get SetChecked(true).
TBDTouchPanel::TBDTouchPanel(QWidget* parent) : TBDPanel(parent) {
  FBolUpdatingChilds = false;
  FBolPressed = true;
  VisualizePressedState();
  UpdateChildControls();
}

// Unlike ProcessClick, this does not check for radio buttons, so SetBolPressed(false) also
// releases a radio group; setting the current value again still reapplies the bevel and the
// children.
void TBDTouchPanel::SetBolPressed(bool value) {
  FBolPressed = value;
  VisualizePressedState();
  UpdateChildControls();
}

void TBDTouchPanel::VisualizePressedState() {
  // Outer bevel only (the inner one is none): lowered when pressed, raised when not.
  setFrameShape(QFrame::Panel);
  setFrameShadow(FBolPressed ? QFrame::Sunken : QFrame::Raised);
}

// While the flag scope lives, ChildClicked ignores the ClickNotifyParent calls these SetChecked
// calls can cause, so the panel does not toggle itself while pushing its own state down. The scope
// clears the flag even if a SetChecked throws.
void TBDTouchPanel::UpdateChildControls() {
  const detail::TFlagScope updating(FBolUpdatingChilds);
  // A child's reaction may change the children; work on guarded pointers to the ones there now.
  std::vector<QPointer<QObject>> children;
  for (QObject* child : this->children()) children.emplace_back(child);
  for (const QPointer<QObject>& child : children) {
    if (auto* box = qobject_cast<TBDCheckBox*>(child.data()))
      box->SetChecked(FBolPressed);
    else if (auto* radio = qobject_cast<TBDRadioButton*>(child.data()))
      radio->SetChecked(FBolPressed);
  }
}

// Example: a pressed panel with one TBDRadioButton child returns at once and changes nothing. The
// same panel when released becomes pressed, lowers its bevel and checks the radio button.
void TBDTouchPanel::ProcessClick() {
  if (FBolPressed) {
    for (QObject* child : children())
      if (qobject_cast<TBDRadioButton*>(child) != nullptr) return;  // a radio group stays pressed
  }
  FBolPressed = !FBolPressed;
  VisualizePressedState();
  UpdateChildControls();
}

// ProcessClick runs first, so the base class's click handling already sees the updated BolPressed.
void TBDTouchPanel::Click() {
  ProcessClick();
  TBDPanel::Click();
}

void TBDTouchPanel::DblClick() {
  ProcessClick();
  TBDPanel::DblClick();
}

// A check box click flips the state and a radio button click always means pressed. Any other
// sender leaves BolPressed unchanged but still redraws the bevel.
void TBDTouchPanel::ChildClicked(QObject* sender) {
  if (FBolUpdatingChilds) return;
  if (qobject_cast<TBDCheckBox*>(sender) != nullptr)
    FBolPressed = !FBolPressed;
  else if (qobject_cast<TBDRadioButton*>(sender) != nullptr)
    FBolPressed = true;
  VisualizePressedState();
}

// Example: with BDDynamicFontHeight 20, fitting starts from a copy at Height 20. Only the
// resulting height is copied into the control's font, so styles stripped while fitting stay on the
// control.
void TBDTouchPanel::SetCaption(std::string_view value) {
  SetPanelText(value);
  if (FBDDynamicFontHeight > 0) {
    TFont temporary = Font();
    temporary.Height = FBDDynamicFontHeight;
    TFont fitted = Font();
    fitted.Height = LimitFontHeight(Font().Decode(value), temporary, width(), height());
    SetFont(fitted);
  }
}

// Zero or a negative value turns fitting off but keeps whatever font the last fitting set.
void TBDTouchPanel::SetBDDynamicFontHeight(int32_t value) {
  FBDDynamicFontHeight = value;
  if (value > 0) SetCaption(Caption());
}

}  // namespace controls
