// SPDX-License-Identifier: MIT
#include "controls/BDMemo.h"

namespace controls {

TBDMemo::TBDMemo(QWidget* parent) : QPlainTextEdit(parent) { QWidget::setFont(FFont.ToQFont()); }

void TBDMemo::Clear() {
  FLines.clear();
  ShowLines();
}

void TBDMemo::SetLines(const TStrings& lines) {
  FLines = lines;
  ShowLines();
}

void TBDMemo::SetFont(const TFont& font) {
  FFont = font;
  QWidget::setFont(FFont.ToQFont());
  ShowLines();
}

// Each stored 8-bit line is decoded with the current font's character set and the lines are joined
// with "\n", replacing the whole shown text; Clear, SetLines and SetFont all end here.
void TBDMemo::ShowLines() {
  QStringList decoded;
  for (const std::string& line : FLines) decoded << FFont.Decode(line);
  setPlainText(decoded.join(QLatin1Char('\n')));
}

}  // namespace controls
