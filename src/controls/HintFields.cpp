// SPDX-License-Identifier: MIT
#include "controls/HintFields.h"

#include <QWidget>

#include "brindel/platform/Exception.h"

namespace controls {

void TBDHintFields::ShowHint(const QWidget& control, const char* className,
                             bool memoRequired) const {
  brindel::platform::BDAssert(!control.objectName().isEmpty(),
                              std::string(className) + ": Name ist nicht gesetzt!");
  // This assertion fires only when a memo is required, none is set (a deleted memo reads as null
  // through QPointer), and the control is not marked as needing none.
  if (memoRequired && FBDMemoHintField.isNull() && !FBDNoMemoHintField)
    brindel::platform::BDAssert(
        false, control.objectName().toStdString() +
                   " :Zur Laufzeit muss dass Property BDMemoHintField gesetzt sein");
  // Clearing first drops the previous hint lines. With no hint text set, whatever the memo showed
  // before stays.
  if (!FBDNoMemoHintField && !FBDMemoHintField.isNull() && FBDHintText != nullptr) {
    FBDMemoHintField->Clear();
    FBDMemoHintField->SetLines(*FBDHintText);
  }
}

}  // namespace controls
