// SPDX-License-Identifier: MIT
#include "controls/BDButton.h"

#include <QAbstractButton>

#include "brindel/platform/Exception.h"
#include "controls/BDTouchPanel.h"

namespace controls::detail {

// Only a button whose direct parent is a TBDTouchPanel is reported; after ChildClicked the panel's
// BolPressed must equal the button's checked state, or BDAssert fails naming the button.
void NotifyTouchPanel(QAbstractButton& button) {
  auto* panel = qobject_cast<TBDTouchPanel*>(button.parentWidget());
  if (panel == nullptr) return;
  panel->ChildClicked(&button);
  brindel::platform::BDAssert(
      button.isChecked() == panel->BolPressed(),
      button.objectName().toStdString() +
          ": Checked und BolPressed des TBDTouchPanel stimmen nicht ueberein!");
}

}  // namespace controls::detail
