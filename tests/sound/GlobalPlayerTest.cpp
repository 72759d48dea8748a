// SPDX-License-Identifier: MIT
// The sound player end to end: requests through the queue, the library on SDL's disk driver
// (about real time), finished events delivered to this thread, which plays the user-interface
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "brindel/sfs/FileAccess.h"
#include "sound/GlobalPlayer.h"
#include "support/Files.h"
#include "support/SoundSupport.h"
#include "support/TempDir.h"

namespace sound {
namespace {

using namespace bdtest;

const std::string cWav = MediaPath("tone440.wav");
const std::string cOgg = MediaPath("tone660.ogg");
const std::string cMp3 = MediaPath("tone880.mp3");
const std::string cSteps = MediaPath("steps.ogg");
const std::string cMissing = MediaPath("missing.wav");

struct TEvent {
  std::string Tag;
  int32_t Position;
  std::string FileName;
  std::thread::id Thread;
};

class GlobalPlayer : public ::testing::Test {
 protected:
  void SetUp() override { brindel::sfs::SFSCreate(); }
  void TearDown() override {
    FPlayer.reset();
    brindel::sfs::SFSFree();
  }

  // Output first, then the player (its library opens the device).
  void Start(int diskDelayMs = -1, const std::string& lib = SoundLibPath()) {
    FOut = std::make_unique<TDiskOutput>(diskDelayMs);
    FPlayer = std::make_unique<TGlobalPlayer>("Test", &FSync, lib);
  }
  void StartActive(int diskDelayMs = -1) {
    Start(diskDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return !FPlayer->Deactivated(); }));
  }
  // Ends the player (closing the device) and returns what was played.
  std::vector<float> Finish() {
    FPlayer.reset();
    return FOut->Left();
  }

  TPlayingFinishedEvent Handler(const std::string& tag, std::function<void()> also = {}) {
    return [this, tag, also](TGlobalPlayer* sender, int32_t position, const std::string& name) {
      EXPECT_EQ(sender, FPlayer.get());
      {
        std::lock_guard g(FLock);
        FEvents.push_back({tag, position, name, std::this_thread::get_id()});
      }
      if (also) also();
    };
  }
  size_t EventCount() {
    std::lock_guard g(FLock);
    return FEvents.size();
  }
  // Serves finished events until `count` have arrived.
  bool PumpEvents(size_t count, int timeoutMs = 15000) {
    return Pump([&] { return EventCount() >= count; }, timeoutMs);
  }
  bool Pump(const std::function<bool()>& done, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      FSync.WaitAndCheckSynchronize(2);
    }
    return true;
  }
  void PumpFor(int ms) {
    Pump([] { return false; }, ms);
  }

  std::atomic<int> FQueuedEvents = 0;  // calls queued for this thread, taken or not
  TQueuedSynchronizer FSync{[this] { ++FQueuedEvents; }};
  std::unique_ptr<TDiskOutput> FOut;
  std::unique_ptr<TGlobalPlayer> FPlayer;
  std::mutex FLock;
  std::vector<TEvent> FEvents;
};

// The frequency at `ms` after the start of the first sound (over +-40 ms).
double ToneAt(const std::vector<float>& s, double ms) {
  const auto spans = Spans(s);
  if (spans.empty()) return 0;
  const auto centre = spans[0].First + static_cast<size_t>(ms * cRate / 1000.0);
  const auto half = static_cast<size_t>(0.040 * cRate);
  if (centre + half > s.size()) return 0;
  return Frequency(s, centre - half, centre + half);
}

struct TFormatCase {
  const char* Name;
  const char* File;
  double Frequency;
  double LengthMs;  // as the decoder reports it
  double LengthTolerance;
};

class GlobalPlayerFormats : public GlobalPlayer,
                            public ::testing::WithParamInterface<TFormatCase> {};

TEST_P(GlobalPlayerFormats, PlaysTheToneAndReportsItsEnd) {
  const TFormatCase& c = GetParam();
  StartActive();
  FPlayer->Play(MediaPath(c.File), false, Handler("end"));
  ASSERT_TRUE(PumpEvents(1));
  const auto left = Finish();
  ASSERT_EQ(FEvents.size(), 1u);
  EXPECT_EQ(FEvents[0].FileName, MediaPath(c.File));
  EXPECT_NEAR(FEvents[0].Position, c.LengthMs, c.LengthTolerance);
  EXPECT_EQ(FEvents[0].Thread, std::this_thread::get_id());

  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].Ms(), 500, 25);
  EXPECT_NEAR(SpanFrequency(left, spans[0], 50, 450), c.Frequency, c.Frequency * 0.01);
  const size_t mid = spans[0].First + static_cast<size_t>(0.1 * cRate);
  EXPECT_NEAR(Rms(left, mid, mid + static_cast<size_t>(0.3 * cRate)), 0.5 / std::sqrt(2.0), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Media, GlobalPlayerFormats,
                         // The decoder counts an MP3's encoder delay and padding too.
                         ::testing::Values(TFormatCase{"Wav", "tone440.wav", 440, 500, 10},
                                           TFormatCase{"Ogg", "tone660.ogg", 660, 500, 10},
                                           TFormatCase{"Mp3", "tone880.mp3", 880, 540, 30}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(GlobalPlayer, LoopingSoundRepeatsUntilStopped) {
  StartActive();
  FPlayer->Play(cOgg, true, Handler("loop"));
  ASSERT_TRUE(FOut->WaitForSeconds(1.8));
  FPlayer->StopAll(false);
  PumpFor(100);
  const auto left = Finish();
  EXPECT_EQ(FEvents.size(), 0u);
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Ms(), 1200);
  EXPECT_NEAR(SpanFrequency(left, spans[0], 100, 1100), 660, 7);
}

TEST_F(GlobalPlayer, ConnectedChainPlaysItsPiecesBackToBack) {
  StartActive();
  FPlayer->PlayConnected({cWav, cMissing, cOgg, cMp3}, false, Handler("chain"));
  ASSERT_TRUE(PumpEvents(1));
  PumpFor(100);
  const auto left = Finish();
  // One event, for the last piece.
  ASSERT_EQ(FEvents.size(), 1u);
  EXPECT_EQ(FEvents[0].FileName, cMp3);
  EXPECT_NEAR(FEvents[0].Position, 540, 30);
  // Pieces follow within a few device buffers (each 23 ms), however busy the machine.
  const auto spans = Spans(left, 100);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Ms(), 1480);
  EXPECT_LT(spans[0].Ms(), 1750);
  EXPECT_NEAR(ToneAt(left, 250), 440, 5);
  EXPECT_NEAR(ToneAt(left, 780), 660, 7);
  EXPECT_NEAR(ToneAt(left, 1310), 880, 9);
}

TEST_F(GlobalPlayer, LoopingChainWrapsToItsFirstPiece) {
  StartActive();
  FPlayer->PlayConnected({cWav, cOgg}, true, Handler("chain"));
  ASSERT_TRUE(FOut->WaitForSeconds(2.6));
  FPlayer->StopAll(true);
  PumpFor(100);
  const auto left = Finish();
  // Every piece of a looping chain hands over to the next: none reports an end.
  EXPECT_EQ(FEvents.size(), 0u);
  const auto spans = Spans(left, 80);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Ms(), 1900);
  EXPECT_NEAR(ToneAt(left, 250), 440, 5);
  EXPECT_NEAR(ToneAt(left, 760), 660, 7);
  EXPECT_NEAR(ToneAt(left, 1270), 440, 5);
  EXPECT_NEAR(ToneAt(left, 1780), 660, 7);
}

TEST_F(GlobalPlayer, SegmentStopsAtItsEndPoint) {
  StartActive();
  FPlayer->PlayFromTo(cSteps, 300, 600, false, Handler("segment"));
  ASSERT_TRUE(PumpEvents(1));
  const auto left = Finish();
  ASSERT_EQ(FEvents.size(), 1u);
  EXPECT_GE(FEvents[0].Position, 590);
  EXPECT_LT(FEvents[0].Position, 750);
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Ms(), 290);
  EXPECT_LT(spans[0].Ms(), 450);  // the end point plus the player's reaction
  EXPECT_NEAR(SpanFrequency(left, spans[0], 10, 280), 880, 9);
}

// The end point counts time, whatever the file's own rate: the tone of 440 Hz is an 11,025 Hz
// file.
TEST_F(GlobalPlayer, SegmentOfAFileAtAnotherRateStopsAtItsEndPoint) {
  StartActive();
  FPlayer->PlayFromTo(cWav, 100, 400, false, Handler("segment"));
  ASSERT_TRUE(PumpEvents(1));
  const auto left = Finish();
  ASSERT_EQ(FEvents.size(), 1u);
  EXPECT_GE(FEvents[0].Position, 390);
  EXPECT_LT(FEvents[0].Position, 500);
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_GT(spans[0].Ms(), 290);
  EXPECT_LT(spans[0].Ms(), 390);  // not the 400 ms left in the file
  EXPECT_NEAR(SpanFrequency(left, spans[0], 10, 280), 440, 5);
}

TEST_F(GlobalPlayer, RepeatedSegmentReturnsToItsStart) {
  StartActive();
  FPlayer->PlayFromTo(cSteps, 0, 300, true, Handler("segment"));
  ASSERT_TRUE(FOut->WaitForSeconds(1.5));
  FPlayer->StopAll(true);
  ASSERT_TRUE(PumpEvents(1));
  const auto left = Finish();
  EXPECT_LT(FEvents[0].Position, 420);
  const auto spans = Spans(left);
  ASSERT_FALSE(spans.empty());
  EXPECT_GT(spans[0].Ms(), 1000);
  // Mostly the first step; the second is heard only for the moment the player takes to react.
  int low = 0;
  int high = 0;
  for (double ms = 25; ms + 25 < spans[0].Ms(); ms += 50) {
    const double f = ToneAt(left, ms);
    if (std::abs(f - 440) < 10) ++low;
    if (std::abs(f - 1320) < 30) ++high;
  }
  EXPECT_GT(low, 16);
  EXPECT_EQ(high, 0);
}

TEST_F(GlobalPlayer, SegmentWhoseEndIsNeverReachedStaysUntilStopped) {
  StartActive();
  FPlayer->PlayFromTo(cWav, 0, 2000, false, Handler("segment"));
  ASSERT_TRUE(FOut->WaitForSeconds(1.0));
  PumpFor(50);
  EXPECT_EQ(EventCount(), 0u);
  FPlayer->StopAll(true);
  ASSERT_TRUE(PumpEvents(1));
  EXPECT_NEAR(FEvents[0].Position, 500, 10);
}

// The player thread waits while a finished event is served, so a handler sees the queue stand
// still: what it queues is ordered exactly as it queues it.
TEST_F(GlobalPlayer, StopAllTakesWhatIsAheadOfItFirstAndNothingBehindIt) {
  StartActive();
  FPlayer->Play(cMissing, false, Handler("gate", [&] {
                  FPlayer->Play(cWav, false, Handler("ahead"));
                  FPlayer->StopAll(true);
                  FPlayer->Play(cOgg, false, Handler("behind"));
                }));
  ASSERT_TRUE(PumpEvents(3));
  const auto left = Finish();
  ASSERT_EQ(FEvents.size(), 3u);
  EXPECT_EQ(FEvents[0].Tag, "gate");
  EXPECT_EQ(FEvents[0].Position, 0);
  EXPECT_EQ(FEvents[1].Tag, "ahead");  // removed before it could start
  EXPECT_EQ(FEvents[1].Position, 0);
  EXPECT_EQ(FEvents[2].Tag, "behind");  // played to its end
  EXPECT_NEAR(FEvents[2].Position, 500, 10);
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(SpanFrequency(left, spans[0], 50, 450), 660, 7);
}

TEST_F(GlobalPlayer, StopByNameAndCount) {
  StartActive();
  FPlayer->Play(cMissing, false, Handler("gate", [&] {
                  FPlayer->Play(cWav, true, Handler("wav1"));
                  FPlayer->Play(cWav, true, Handler("wav2"));
                  FPlayer->Play(cOgg, true, Handler("ogg"));
                  FPlayer->Stop(cWav, true, 1);
                }));
  ASSERT_TRUE(PumpEvents(2));
  EXPECT_EQ(FEvents[1].Tag, "wav1");
  EXPECT_EQ(FEvents[1].Position, 0);
  ASSERT_TRUE(FOut->WaitForSeconds(0.8));
  FPlayer->Stop("", true);  // stops nothing but itself
  PumpFor(150);
  EXPECT_EQ(EventCount(), 2u);
  FPlayer->Stop(cOgg, true);
  ASSERT_TRUE(PumpEvents(3));
  EXPECT_EQ(FEvents[2].Tag, "ogg");
  EXPECT_GE(FEvents[2].Position, 0);
  EXPECT_LT(FEvents[2].Position, 500);
  FPlayer->StopAll(false);  // wav2 goes without an event
  PumpFor(150);
  Finish();
  EXPECT_EQ(FEvents.size(), 3u);
}

TEST_F(GlobalPlayer, StopWithoutEventSuppressesEventsStillOnTheirWay) {
  StartActive();
  // The gate's event is delivered while a StopAll(false) waits behind it.
  FPlayer->Play(cMissing, false,
                Handler("gate", [&] { FPlayer->Play(cWav, true, Handler("wav")); }));
  ASSERT_TRUE(PumpEvents(1));
  ASSERT_TRUE(FOut->WaitForSeconds(0.5));
  FPlayer->SetOnPlayingFinished(Handler("default"));
  FPlayer->Play(cMissing, false);  // reports through the player's handler
  ASSERT_TRUE(PumpEvents(2));
  EXPECT_EQ(FEvents[1].Tag, "default");
  FPlayer->StopAll(false);
  PumpFor(150);
  Finish();
  EXPECT_EQ(FEvents.size(), 2u);
}

TEST_F(GlobalPlayer, DeactivatedPlayerFinishesEveryRequestAtOnce) {
  Start(-1, "/nonexistent/folder/libbdsound.so");
  EXPECT_TRUE(FPlayer->Deactivated());
  FPlayer->Play(cWav, false, Handler("play", [] { throw std::runtime_error("swallowed"); }));
  FPlayer->PlayConnected({cWav, cOgg}, false, Handler("chain"));
  FPlayer->PlayFromTo(cSteps, 0, 300, true, Handler("segment"));
  FPlayer->PlayIfFree(cOgg, true, Handler("iffree"));
  ASSERT_TRUE(PumpEvents(4));
  EXPECT_TRUE(FPlayer->Deactivated());
  std::vector<std::string> tags;
  for (const TEvent& e : FEvents) {
    tags.push_back(e.Tag);
    EXPECT_EQ(e.Position, 0) << e.Tag;
  }
  EXPECT_EQ(tags, (std::vector<std::string>{"play", "chain", "segment", "iffree"}));
  EXPECT_EQ(FEvents[0].FileName, cWav);
  EXPECT_EQ(FEvents[1].FileName, "");  // a chain request has no name of its own
}

TEST_F(GlobalPlayer, LibraryTooOldLeavesThePlayerDeactivated) {
  Start(-1, BD_OLD_SOUND_LIB);
  FPlayer->Play(cWav, false, Handler("play"));
  ASSERT_TRUE(PumpEvents(1));
  EXPECT_TRUE(FPlayer->Deactivated());
  EXPECT_EQ(FEvents[0].Position, 0);
}

TEST_F(GlobalPlayer, EndingThePlayerWhileAnEventWaitsDoesNotHang) {
  Start(-1, "/nonexistent/folder/libbdsound.so");
  FPlayer->Play(cMissing, false, Handler("waiting"));
  // Once the event is queued, the player thread waits for this thread to take it; this thread
  // does not pump.
  ASSERT_TRUE(WaitUntil([&] { return FQueuedEvents > 0; })) << "no event was queued";
  FPlayer.reset();
  // The event ran inside the destructor's wait, or was dropped for the StopAll(false) it
  // queues: either way at most once, and on this thread.
  ASSERT_LE(FEvents.size(), 1u);
  if (!FEvents.empty()) {
    EXPECT_EQ(FEvents[0].Thread, std::this_thread::get_id());
  }
}

TEST_F(GlobalPlayer, WithoutSyncEventsHandlersRunOnThePlayerThread) {
  Start(-1, "/nonexistent/folder/libbdsound.so");
  FPlayer->SetSyncEvents(false);
  FPlayer->Play(cMissing, false, Handler("direct"));
  ASSERT_TRUE(WaitUntil([&] { return EventCount() == 1; }));
  EXPECT_NE(FEvents[0].Thread, std::this_thread::get_id());
}

TEST_F(GlobalPlayer, MissingAndUndecodableFilesFinishAtOnce) {
  const TTempDir dir;
  const std::string junk = dir / "junk";
  WriteFile(junk, std::string(3000, 'j'));
  StartActive();
  FPlayer->Play(cMissing, false, Handler("missing"));
  FPlayer->Play(junk, true, Handler("junk"));
  FPlayer->PlayConnected({cMissing, junk}, false, Handler("chain"));
  ASSERT_TRUE(PumpEvents(3));
  for (const TEvent& e : FEvents) EXPECT_EQ(e.Position, 0) << e.Tag;
  EXPECT_EQ(FEvents[0].Tag, "missing");
  EXPECT_EQ(FEvents[1].Tag, "junk");
  EXPECT_EQ(FEvents[2].Tag, "chain");
  // The player is still working.
  FPlayer->Play(cOgg, false, Handler("ogg"));
  ASSERT_TRUE(PumpEvents(4));
  EXPECT_NEAR(FEvents[3].Position, 500, 10);
}

TEST_F(GlobalPlayer, PlayIfFreeIsDroppedWhileSomethingPlays) {
  StartActive();
  FPlayer->Play(cOgg, true, Handler("loop"));
  FPlayer->PlayIfFree(cWav, false, Handler("other"), true);  // only this one: free
  FPlayer->PlayIfFree(cWav, false, Handler("busy"));         // something plays: dropped
  ASSERT_TRUE(PumpEvents(2));
  PumpFor(100);
  FPlayer->StopAll(false);
  const auto left = Finish();
  ASSERT_EQ(FEvents.size(), 2u);
  EXPECT_EQ(FEvents[0].Tag, "busy");
  EXPECT_EQ(FEvents[0].Position, 0);
  EXPECT_EQ(FEvents[1].Tag, "other");
  EXPECT_NEAR(FEvents[1].Position, 500, 10);
}

TEST_F(GlobalPlayer, RequestsWaitForAFreeChannel) {
  StartActive();
  for (int i = 0; i < cChannels; ++i) FPlayer->Play(cOgg, true);
  FPlayer->Play(cWav, false, Handler("single"));
  FPlayer->PlayConnected({cMp3}, false, Handler("chain"));  // its piece cannot start either
  PumpFor(300);
  EXPECT_EQ(EventCount(), 0u);
  FPlayer->Stop(cOgg, false, 2);
  ASSERT_TRUE(PumpEvents(2));
  EXPECT_EQ(FEvents[0].Tag, "single");
  EXPECT_NEAR(FEvents[0].Position, 500, 10);
  EXPECT_EQ(FEvents[1].Tag, "chain");
  EXPECT_NEAR(FEvents[1].Position, 540, 30);
  FPlayer->StopAll(false);
}

// The hand-over of a chain that finds no free channel (a waiting request took the one its first
// piece gave back) waits for one; the finished piece is not stopped before the next one runs, so
// its stop cannot take the waiting hand-over with it.
TEST_F(GlobalPlayer, ChainHandOverWaitsForAFreeChannel) {
  StartActive();
  for (int i = 0; i + 1 < cChannels; ++i) FPlayer->Play(cOgg, true);
  FPlayer->PlayConnected({cWav, cMp3}, false, Handler("chain"));
  FPlayer->Play(cWav, false, Handler("waiting"));
  ASSERT_TRUE(PumpEvents(2, 10000));
  EXPECT_EQ(FEvents[0].Tag, "waiting");
  EXPECT_EQ(FEvents[1].Tag, "chain");
  EXPECT_NEAR(FEvents[1].Position, 540, 30);  // the last piece played to its end
  FPlayer->StopAll(false);
}

TEST_F(GlobalPlayer, PlayWaitReturnsWhenTheSoundHasEnded) {
  StartActive();
  FPlayer->SetPlayWait(true);
  FPlayer->Play(cWav, false, Handler("never"));  // events are off while callers wait
  // Had Play returned early, ending the player now would cut the tone short.
  const auto left = Finish();
  EXPECT_EQ(FEvents.size(), 0u);
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].Ms(), 500, 25);
}

}  // namespace
}  // namespace sound
