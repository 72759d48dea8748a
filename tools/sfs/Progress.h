// SPDX-License-Identifier: MIT
// The progress bar of long commands on standard error: bytes done, rate and time left, and for
// commands over many files the files done. It appears only when standard error is a terminal and
// the command has run for about a second; short commands never show it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sfstool {

class TProgressBar {
 public:
  // TotalBytes and TotalFiles may be 0 when unknown (no percentage, no time left).
  explicit TProgressBar(std::string Label, int64_t TotalBytes = 0, int64_t TotalFiles = 0);
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Totals found after the bar was made (counting them is work a bar that draws nothing skips).
  void SetTotals(int64_t TotalBytes, int64_t TotalFiles) {
    FTotal = TotalBytes;
    FFilesTotal = TotalFiles;
  }
  // Sets the bytes done (and a new total when Total > 0).
  void Update(int64_t Done, int64_t Total = 0);
  void AddBytes(int64_t Bytes) { Update(FDone + Bytes); }
  void FileDone();
  void Clear();
  bool Active() const { return FActive; }

 private:
  void Draw();

  std::string FLabel;
  bool FActive = false;
  bool FDrawn = false;
  int64_t FDone = 0;
  int64_t FTotal = 0;
  int64_t FFilesDone = 0;
  int64_t FFilesTotal = 0;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLastDraw;
};

// While alive, the cipher and hash framework's progress events drive a TProgressBar.
class TCryptoProgress {
 public:
  explicit TCryptoProgress(const std::string& Label);
  ~TCryptoProgress();

 private:
  TProgressBar FBar;
};

}  // namespace sfstool
