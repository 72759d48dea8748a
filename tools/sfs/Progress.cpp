// SPDX-License-Identifier: MIT
#include "Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "brindel/crypto/CryptUtil.h"

namespace sfstool {

namespace {

using TClock = std::chrono::steady_clock;

constexpr auto cQuietStart = std::chrono::seconds(1);          // shorter commands show nothing
constexpr auto cRedrawEvery = std::chrono::milliseconds(200);  // keeps the terminal calm

std::string Bytes(double Value) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Divides by 1024 until the unit is TiB: 1536 gives "1.5 KiB" and 500 gives "500 B".
  while (Value >= 1024 && unit < 4) {
    Value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", Value, units[unit]);
  return text;
}

std::string Duration(double Seconds) {
  // Rounded to whole seconds: 65 gives 1:05, and 3725 gives 1:02:05.
  const auto s = static_cast<long long>(Seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// FActive is decided once: when standard error is not a terminal, nothing is ever drawn or
// cleared.
TProgressBar::TProgressBar(std::string Label, int64_t TotalBytes, int64_t TotalFiles)
    : FLabel(std::move(Label)),
      FActive(::isatty(STDERR_FILENO) == 1),
      FTotal(TotalBytes),
      FFilesTotal(TotalFiles),
      FStart(TClock::now()) {}

// Clears the bar so later output starts on an empty line.
TProgressBar::~TProgressBar() { Clear(); }

void TProgressBar::Update(int64_t Done, int64_t Total) {
  FDone = Done;
  // A Total of 0 keeps the total known so far.
  if (Total > 0) FTotal = Total;
  Draw();
}

void TProgressBar::FileDone() {
  ++FFilesDone;
  Draw();
}

void TProgressBar::Draw() {
  if (!FActive) return;
  const auto now = TClock::now();
  // Nothing is drawn in the first second, then at most one redraw every 200 ms; a bar not on
  // screen draws at once.
  if (now - FStart < cQuietStart || (FDrawn && now - FLastDraw < cRedrawEvery)) return;
  FLastDraw = now;
  const double seconds = std::chrono::duration<double>(now - FStart).count();
  // seconds is at least one here, so the rate never divides by zero.
  const double rate = static_cast<double>(FDone) / seconds;
  std::string line = FLabel;
  if (FTotal > 0) {
    const double part =
        std::clamp(static_cast<double>(FDone) / static_cast<double>(FTotal), 0.0, 1.0);
    constexpr int cWidth = 24;
    // Half done fills 12 of the 24 cells with #.
    const int filled = static_cast<int>(part * cWidth);
    line += " [" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(cWidth - filled), '.') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
    line += percent;
    line += "  " + Bytes(static_cast<double>(FDone)) + " / " + Bytes(static_cast<double>(FTotal));
  } else {
    line += "  " + Bytes(static_cast<double>(FDone));
  }
  line += "  " + Bytes(rate) + "/s";
  if (FFilesTotal > 0)
    line += "  " + std::to_string(FFilesDone) + "/" + std::to_string(FFilesTotal) + " files";
  // Time left is the remaining bytes divided by the mean rate since the start, shown only while
  // the rate is positive and work remains.
  if (FTotal > 0 && rate > 0 && FDone < FTotal)
    line += "  " + Duration(static_cast<double>(FTotal - FDone) / rate) + " left";
  // \r returns to the line's start, and \033[K erases whatever a longer earlier line left behind.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  FDrawn = true;
}

void TProgressBar::Clear() {
  if (!FActive || !FDrawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  // The next Draw is then not held back by the 200 ms wait.
  FDrawn = false;
}

TCryptoProgress::TCryptoProgress(const std::string& Label) : FBar(Label) {
  // The hook is installed only for a terminal; it captures this, so the object must stay where it
  // was made.
  if (FBar.Active())
    brindel::crypto::SetProgress([this](brindel::crypto::TProtection*, int64_t current,
                                        int64_t maximal) { FBar.Update(current, maximal); });
}

TCryptoProgress::~TCryptoProgress() {
  // Removes the hook so that it no longer refers to this object.
  if (FBar.Active()) brindel::crypto::SetProgress(nullptr);
}

}  // namespace sfstool
