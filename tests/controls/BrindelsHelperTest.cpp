// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include "brindel/platform/Exception.h"
#include "controls/BrindelsHelper.h"
#include "support/Exceptions.h"

namespace {

using bdtest::MessageOf;
using brindel::platform::EAssertionFailed;
using controls::CellHeight;
using controls::LimitFontHeight;
using controls::TFont;

// A positive Height means the cell height in pixels, as APositiveHeightIsTheCellHeight checks.
TFont Arial(int height) {
  TFont font;
  font.Name = "Arial";
  font.Height = height;
  return font;
}

// The width checks below hold only while LimitFontHeight measures text the way this QFontMetrics
// call does.
int WidthOf(const QString& text, const TFont& font) {
  return QFontMetrics(font.ToQFont()).horizontalAdvance(text);
}

TEST(BrindelsHelperFonts, ProjectFontsAreThere) {
  const QStringList families = controls::RegisterProjectFonts();
  EXPECT_TRUE(families.contains("Tahoma")) << families.join(",").toStdString();
  EXPECT_TRUE(families.contains("MS Sans Serif")) << families.join(",").toStdString();
  EXPECT_EQ(QFontInfo(QFont("Tahoma")).family(), "Tahoma");
  EXPECT_EQ(QFontInfo(QFont("MS Sans Serif")).family(), "MS Sans Serif");
  // "Arial" is not registered and resolves to Liberation Sans, so the Arial cases here measure
  // that font.
  EXPECT_EQ(QFontInfo(QFont("Arial")).family(), "Liberation Sans");
}

TEST(BrindelsHelperFonts, APositiveHeightIsTheCellHeight) {
  for (const char* name : {"Arial", "Tahoma"}) {
    for (int height = 6; height <= 60; ++height) {
      TFont font = Arial(height);
      font.Name = name;
      const int cell = CellHeight(font);
      EXPECT_LE(cell, height) << name << " " << height;
      // Heights become whole pixel sizes, so the cell may come out up to two pixels below the
      // requested height, but never above it, bold or not.
      EXPECT_GE(cell, height - 2) << name << " " << height;  // whole pixel sizes only
      font.Bold = true;
      EXPECT_LE(CellHeight(font), height) << name << " bold " << height;
    }
  }
  // "MS Sans Serif" of fonts-wine is a bitmap font of one size, cell height 13, as the
  // framework's default font (8 points) draws.
  TFont sansSerif;
  EXPECT_EQ(CellHeight(sansSerif), 13);
  sansSerif.Height = 20;
  EXPECT_EQ(CellHeight(sansSerif), 13);
  // A negative height is the character (em) height.
  EXPECT_EQ(Arial(-20).ToQFont().pixelSize(), 20);
  EXPECT_GT(CellHeight(Arial(-20)), 20);
}

TEST(BrindelsHelperFonts, SizeFollowsTheFrameworkRule) {
  TFont font;
  EXPECT_EQ(font.Height, -11);
  EXPECT_EQ(font.Size(), 8);
  // The numbers fit 96 pixels per inch: 12 points × 96/72 = 16 pixels, stored as -16. The default
  // -11 gives 11 × 72/96 = 8.25, which becomes 8.
  font.SetSize(12);
  EXPECT_EQ(font.Height, -16);
  font.Height = 20;
  EXPECT_EQ(font.Size(), -15);  // a positive height has a negative size
}

TEST(BrindelsHelperLimitFontHeight, PreconditionsInOrderWithTheirTexts) {
  TFont font = Arial(20);
  // Checked in order: the height limit first, then the width limit, then the font height.
  // MessageOf returns "(nothing thrown)" when the call succeeds.
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { LimitFontHeight(QString("x"), font, 0, 0); }),
            "UHelper: IntMaxHeight ist nicht gesetzt!");
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { LimitFontHeight(QString("x"), font, 0, 10); }),
            "UHelper: LimitFontHeight: IntMaxWidth ist nicht gesetzt!");
  TFont zero = Arial(0);
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { LimitFontHeight(QString("x"), zero, 10, 10); }),
            "FontHeight oder FontSize sollten > 0 sein!");
  TFont negative = Arial(-12);  // size > 0: allowed
  EXPECT_EQ(MessageOf<EAssertionFailed>([&] { LimitFontHeight(QString("x"), negative, 100, 100); }),
            "(nothing thrown)");
}

TEST(BrindelsHelperLimitFontHeight, AFittingTextLeavesTheFontUnchanged) {
  TFont font = Arial(20);
  font.Bold = true;
  font.Underline = true;
  const TFont before = font;
  // Fits at once, so the height and every style flag stay as they were.
  EXPECT_EQ(LimitFontHeight(QString("Ja"), font, 500, 100), 20);
  EXPECT_EQ(font, before);
}

TEST(BrindelsHelperLimitFontHeight, ATextExactlyAsWideAsTheBoxFits) {
  const QString text = "Vollbild";
  TFont font = Arial(24);
  const int width = WidthOf(text, font);
  EXPECT_EQ(LimitFontHeight(text, font, width, CellHeight(font)), 24);
  // The text fits when its width equals the limit exactly. One pixel less forces a shrink, and the
  // shrunk height is written back into the font.
  const int shrunk = LimitFontHeight(text, font, width - 1, 100);  // one pixel less does not
  EXPECT_LT(shrunk, 24);
  EXPECT_EQ(font.Height, shrunk);
}

TEST(BrindelsHelperLimitFontHeight, ABoldCaptionFittingWithoutBoldKeepsItsHeight) {
  const QString text = "Aktuelle Aufloesung beibehalten";
  TFont bold = Arial(18);
  bold.Bold = true;
  TFont plain = Arial(18);
  const int plainWidth = WidthOf(text, plain);
  ASSERT_LT(plainWidth, WidthOf(text, bold));
  // Dropping the bold style alone makes the caption fit, so all styles are cleared and the height
  // stays at 18.
  EXPECT_EQ(LimitFontHeight(text, bold, plainWidth, 100), 18);
  EXPECT_FALSE(bold.HasStyle());
  EXPECT_EQ(bold.Height, 18);
}

TEST(BrindelsHelperLimitFontHeight, ShrinksOnePixelAtATimeToTheLargestThatFits) {
  const QString text = "Bildschirmaufloesung umschalten";
  for (const int maxWidth : {60, 120, 180, 240}) {
    TFont font = Arial(40);
    font.Italic = true;
    // The result is the largest height that fits: the text at result fits, and at result + 1 it is
    // wider than maxWidth. Italic is dropped along the way.
    const int result = LimitFontHeight(text, font, maxWidth, 100);
    EXPECT_FALSE(font.Italic);
    EXPECT_EQ(font.Height, result);
    EXPECT_LE(WidthOf(text, Arial(result)), maxWidth) << maxWidth;
    EXPECT_GT(WidthOf(text, Arial(result + 1)), maxWidth) << maxWidth;  // one more does not fit
  }
}

TEST(BrindelsHelperLimitFontHeight, TheBoxHeightLimitsTheCellHeight) {
  TFont font = Arial(40);
  const int result = LimitFontHeight(QString("Ja"), font, 1000, 17);
  EXPECT_LE(CellHeight(font), 17);
  // With ample width, only the box height of 17 limits the cell height.
  EXPECT_GT(CellHeight(Arial(result + 1)), 17);
}

TEST(BrindelsHelperLimitFontHeight, StopsAtHeightOne) {
  TFont font = Arial(12);
  // No height fits in a one-pixel-wide box, so shrinking stops at 1 rather than reaching 0.
  EXPECT_EQ(LimitFontHeight(QString("a text far too long for one pixel"), font, 1, 100), 1);
  EXPECT_EQ(font.Height, 1);
}

TEST(BrindelsHelperLimitFontHeight, ANegativeHeightShrinksFromItsCellHeight) {
  TFont font = Arial(-30);
  const int cell = CellHeight(font);
  // A negative (em) height is first taken as its cell height and then shrunk until the cell fits
  // cell - 5.
  const int result = LimitFontHeight(QString("Ja"), font, 1000, cell - 5);
  EXPECT_GT(result, 0);
  EXPECT_LE(CellHeight(font), cell - 5);
}

TEST(BrindelsHelperLimitFontHeight, EightBitTextIsDecodedWithTheFontsCharset) {
  TFont cyrillic = Arial(30);
  cyrillic.Charset = 204;
  TFont reference = Arial(30);
  const std::string bytes = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in 1251
  const int wanted = WidthOf(QString::fromUtf8("Привет"), reference);
  // The byte-string overload decodes with Charset 204 before measuring. It fits at exactly the
  // width of the same word in UTF-8 and shrinks at one pixel less.
  EXPECT_EQ(LimitFontHeight(std::string_view(bytes), cyrillic, wanted, 100), 30);
  EXPECT_LT(LimitFontHeight(std::string_view(bytes), cyrillic, wanted - 1, 100), 30);
}

}  // namespace
