// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "support/Files.h"
#include "support/SoundSupport.h"
#include "support/WindowSupport.h"

namespace {

using bdtest::Mode;
using bdtest::SoundLibPath;
using bdtest::TDiskOutput;
using bdtest::TWindowRun;
using bdtest::WriteFile;

// Reports the symbol TForm1::SymbolOf finds on a result image as a std::string, so tests can
// compare it with plain literals such as "OK.bmp".
std::string Sym(const QLabel* image) { return app::TForm1::SymbolOf(image).toStdString(); }

// Waits on the user-interface thread (inside the start dialog) until the player has initialised
// its library or `ms` passed.
bool WaitForSound(TWindowRun& r, int ms) {
  // Polls every 5 ms. The return value reads the flag again, so a library that becomes ready just
  // as the deadline passes still counts as ready.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (r.form->SoundPlayer->Deactivated() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return !r.form->SoundPlayer->Deactivated();
}

TEST(Media, WavTestPlaysItsFileThroughTheSoundLibrary) {
  TDiskOutput disk;
  TWindowRun run;
  run.SetModes({Mode(800, 600, 32, 60)}, 0);
  run.Install("MP3=0\nWAV=1\n");
  run.CopyMedia({"test.wav"});
  run.realSound = true;
  run.soundLib = SoundLibPath();
  bool ready = false;
  run.onDialog = [&](TWindowRun& r, const std::string& text) {
    if (text == "StartUp") ready = WaitForSound(r, 10000);
  };
  // Returning nullopt leaves the question open while sound keeps being written. The file lasts 1.2
  // s, so holding back until 1.5 s is on disk makes playback wrap past its end before the yes
  // arrives.
  run.mediaAnswer = [&](TWindowRun&, const std::string&) -> std::optional<bool> {
    if (disk.SecondsWritten() < 1.5)
      return std::nullopt;  // let it loop past the end of the file once
    return true;
  };
  ASSERT_TRUE(run.Run({}, 30000));
  ASSERT_TRUE(ready);
  EXPECT_EQ(run.mediaQuestions, std::vector<std::string>{"Question4"});
  EXPECT_EQ(Sym(run.form->AudioImg), "OK.bmp");

  // The file is 0.6 s at 523 Hz, then 0.6 s at 784 Hz. Count the zero crossings of the first
  // 0.3 s of sound.
  const std::vector<float> left = disk.Left();
  // Skips the leading samples quieter than 0.01 so that the count starts where the tone begins.
  size_t start = 0;
  while (start < left.size() && std::fabs(left[start]) < 0.01f) ++start;
  ASSERT_LT(start + 44100, left.size()) << "no sound was written";
  float peak = 0;
  int crossings = 0;
  // 13230 samples is 0.3 s at 44100 samples per second. A sine crosses zero twice per period, so
  // 523 Hz gives about 2 * 523 * 0.3 ≈ 314 crossings; the tolerance is 30.
  for (size_t i = start + 1; i < start + 13230; ++i) {
    peak = std::max(peak, std::fabs(left[i]));
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  }
  EXPECT_GT(peak, 0.03f);  // the library mixes with headroom
  EXPECT_NEAR(crossings, 2 * 523 * 0.3, 30);
}

TEST(Media, MissingSoundLibraryFailsAudioWithoutAQuestion) {
  TWindowRun run;
  run.SetModes({Mode(800, 600, 32, 60)}, 0);
  run.Install("");
  run.CopyMedia({"test.wav", "test.mp3"});
  run.realSound = true;
  run.soundLib = "/nonexistent/libbdsound.so";
  // Starts true, so the EXPECT_FALSE below proves that WaitForSound ran and gave up after 1.5 s.
  bool ready = true;
  run.onDialog = [&](TWindowRun& r, const std::string& text) {
    if (text == "StartUp") ready = WaitForSound(r, 1500);
  };
  ASSERT_TRUE(run.Run());
  EXPECT_FALSE(ready);
  EXPECT_TRUE(run.mediaQuestions.empty());
  EXPECT_EQ(Sym(run.form->AudioImg), "Fail.bmp");
  EXPECT_FALSE(run.form->AudioHelp->isHidden());
}

TEST(Media, MissingAndCorruptVideosFailWithoutAQuestion) {
  TWindowRun run;
  run.SetModes({Mode(800, 600, 32, 60)}, 0);
  run.Install("MP3=0\nWAV=0\nAVI=1\nMPEG=1\n");
  // Only the MPEG file exists, as 4096 repeats of one byte; no AVI file is copied. Each kind of
  // failure is covered without any question being asked.
  WriteFile(run.inst.root / "deutsch" / "test.mpg", std::string(4096, '\x5a'));
  ASSERT_TRUE(run.Run());
  EXPECT_TRUE(run.mediaQuestions.empty());
  EXPECT_FALSE(run.form->Video->isHidden());
  EXPECT_TRUE(run.form->Panel1->isHidden());
  EXPECT_EQ(Sym(run.form->VideoImg), "Fail.bmp");
  EXPECT_FALSE(run.form->VideoHelp->isHidden());
}

TEST(Media, UnansweredVideoRestartsUntilAnswered) {
  TWindowRun run;
  run.SetModes({Mode(800, 600, 32, 60)}, 0);
  run.Install("MP3=0\nWAV=0\nAVI=1\n");
  run.CopyMedia({"test.avi"});
  run.loopInterval = 150;
  int framesSeen = 0;
  run.mediaAnswer = [&](TWindowRun& r, const std::string& q) -> std::optional<bool> {
    EXPECT_EQ(q, "Question5");
    EXPECT_FALSE(r.form->Panel1->isHidden());
    // Holds the answer back until the player has started four times, which proves the restarts. It
    // then records how many frames the panel has shown.
    if (r.form->MediaPlayer1->PlayCount() < 4) return std::nullopt;
    framesSeen = r.form->Panel2->FrameCount();
    return true;
  };
  ASSERT_TRUE(run.Run({}, 30000));
  EXPECT_EQ(run.mediaQuestions, std::vector<std::string>{"Question5"});
  EXPECT_GT(framesSeen, 0);
  EXPECT_EQ(Sym(run.form->VideoImg), "OK.bmp");
  EXPECT_TRUE(run.form->Panel1->isHidden());
  EXPECT_FALSE(run.form->LoopTimer->isActive());
}

}  // namespace
