// SPDX-License-Identifier: MIT
// The sound library through its run-time binding, on SDL's disk driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "brindel/platform/Exception.h"
#include "sound/FmodDyn.h"
#include "support/Files.h"
#include "support/SoundSupport.h"

namespace sound {
namespace {

using namespace bdtest;

TEST(SoundLibraryBinding, MissingLibraryLeavesNothingBound) {
  EXPECT_FALSE(FMOD_Load("/nonexistent/folder/libbdsound.so"));
  EXPECT_FALSE(FMOD_Loaded());
  EXPECT_EQ(FSOUND_Init, nullptr);
}

TEST(SoundLibraryBinding, LibraryWithoutTheEntryPointsIsAnAssertion) {
  try {
    FMOD_Load("libm.so.6");
    FAIL() << "no assertion";
  } catch (const brindel::platform::EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Failed to find FSOUND_GetVersion in libbdsound.so");
  }
  EXPECT_FALSE(FMOD_Loaded());
  EXPECT_EQ(FSOUND_GetVersion, nullptr);
}

TEST(SoundLibraryBinding, BindsEveryEntryPointAndLooksBesideTheExecutableFirst) {
  // A bare name is found beside the executable, where no search path points.
  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const auto beside = std::filesystem::path(exe).parent_path() / cSoundLibName;
  std::filesystem::remove(beside);
  std::filesystem::create_symlink(SoundLibPath(), beside);
  const bool loaded = FMOD_Load(cSoundLibName);
  std::filesystem::remove(beside);
  ASSERT_TRUE(loaded);
  for (const void* entry :
       {(const void*)FSOUND_GetVersion, (const void*)FSOUND_Init, (const void*)FSOUND_Close,
        (const void*)FSOUND_Stream_Open, (const void*)FSOUND_Stream_SetEndCallback,
        (const void*)FSOUND_Stream_SetSyncCallback, (const void*)FSOUND_Stream_AddSyncPoint,
        (const void*)FSOUND_Stream_DeleteSyncPoint, (const void*)FSOUND_Stream_SetTime,
        (const void*)FSOUND_Stream_GetTime, (const void*)FSOUND_Stream_GetFrequency,
        (const void*)FSOUND_Stream_Play, (const void*)FSOUND_Stream_GetOpenState,
        (const void*)FSOUND_Stream_Stop, (const void*)FSOUND_Stream_Close})
    EXPECT_NE(entry, nullptr);
  EXPECT_GE(FSOUND_GetVersion(), FMOD_VERSION);
  FMOD_Unload();
  EXPECT_EQ(FSOUND_Stream_Play, nullptr);
}

TEST(SoundLibraryBinding, VersionCheck) {
  ASSERT_TRUE(FMOD_Load(SoundLibPath()));
  EXPECT_NO_THROW(FMOD_CheckVersion());
  ASSERT_TRUE(FMOD_Load(BD_OLD_SOUND_LIB));
  try {
    FMOD_CheckVersion();
    ADD_FAILURE() << "no assertion";
  } catch (const brindel::platform::EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "FMOD-Soundkomponente: API Version ist neuer als DLL Version!");
  }
  FMOD_Unload();
}

// The library on the disk driver, a little faster than real time.
class SoundLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FMOD_Load(SoundLibPath()));
    ASSERT_NE(FSOUND_Init(44100, 128, 0), 0);
  }
  void TearDown() override {
    if (FSOUND_Close) FSOUND_Close();
    FMOD_Unload();
  }
  FSOUND_STREAM* Open(const std::string& data, unsigned int extraMode = 0) {
    return FSOUND_Stream_Open(data.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY | extraMode, 0,
                              static_cast<int>(data.size()));
  }

  TDiskOutput FOut{4};
};

struct TCallbackLog {
  std::mutex Lock;
  std::vector<std::pair<intptr_t, std::string>> Calls;  // user value, buffer text
  std::vector<std::thread::id> Threads;
  void Add(void* user, void* buff) {
    std::lock_guard g(Lock);
    Calls.emplace_back(reinterpret_cast<intptr_t>(user),
                       buff ? static_cast<const char*>(buff) : "");
    Threads.push_back(std::this_thread::get_id());
  }
  size_t Count() {
    std::lock_guard g(Lock);
    return Calls.size();
  }
  std::vector<intptr_t> Users() {
    std::lock_guard g(Lock);
    std::vector<intptr_t> users;
    for (const auto& call : Calls) users.push_back(call.first);
    return users;
  }
  bool Called(intptr_t user) {
    const std::vector<intptr_t> users = Users();
    return std::find(users.begin(), users.end(), user) != users.end();
  }
};
TCallbackLog* gLog = nullptr;

signed char LogCallback(FSOUND_STREAM*, void* buff, int, void* user) {
  gLog->Add(user, buff);
  return -1;
}
signed char CloseSelf(FSOUND_STREAM* stream, void* buff, int, void* user) {
  FSOUND_Stream_Close(stream);
  gLog->Add(user, buff);
  return -1;
}
signed char StopSelf(FSOUND_STREAM* stream, void* buff, int, void* user) {
  FSOUND_Stream_Stop(stream);
  gLog->Add(user, buff);
  return -1;
}

TEST(SoundLibraryInit, FailsWithoutAnOutputDevice) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ASSERT_TRUE(FMOD_Load(SoundLibPath()));
  EXPECT_EQ(FSOUND_Init(44100, 128, 0), 0);
  const auto data = ReadFile(MediaPath("tone660.ogg"));
  EXPECT_EQ(FSOUND_Stream_Open(data.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY, 0,
                               static_cast<int>(data.size())),
            nullptr);
  FSOUND_Close();
  FMOD_Unload();
}

TEST_F(SoundLibrary, LeavesTheProgramsSignalsAlone) {
  // Started, the library must not take over interrupting and terminating the program.
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_TRUE(!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) << sig;
  }
}

TEST_F(SoundLibrary, EndCallbackRunsOnTheAudioThreadWithTheUserValueAtTheEnd) {
  TCallbackLog log;
  gLog = &log;
  const auto data = ReadFile(MediaPath("tone660.ogg")), later = ReadFile(MediaPath("tone440.wav"));
  FSOUND_STREAM* s = Open(data);
  FSOUND_STREAM* next = Open(later);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(FSOUND_Stream_GetOpenState(s), 0);
  FSOUND_Stream_SetEndCallback(s, LogCallback, reinterpret_cast<void*>(intptr_t{4711}));
  FSOUND_Stream_SetEndCallback(next, LogCallback, reinterpret_cast<void*>(intptr_t{1}));
  const int channel = FSOUND_Stream_Play(FSOUND_FREE, s);
  EXPECT_GE(channel, 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  EXPECT_EQ(log.Calls[0].first, 4711);
  EXPECT_NE(log.Threads[0], std::this_thread::get_id());
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 500, 5);
  // It has stopped: its channel is free again, and it does not end twice. The stream played on
  // that channel next ends many mixing rounds later, after any second end of the first.
  EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, next), channel);
  ASSERT_TRUE(WaitUntil([&] { return log.Called(1); }));
  EXPECT_EQ(log.Users(), (std::vector<intptr_t>{4711, 1}));
  // Playing an ended stream starts it from the beginning.
  EXPECT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 3; }));
  EXPECT_EQ(FSOUND_Stream_Close(s), 1);
  EXPECT_EQ(FSOUND_Stream_Close(next), 1);
  gLog = nullptr;
}

TEST_F(SoundLibrary, CallbacksMayStopAndCloseTheirOwnStreams) {
  TCallbackLog log;
  gLog = &log;
  constexpr int cStreams = 16;
  std::vector<std::unique_ptr<std::string>> blocks;
  std::vector<FSOUND_STREAM*> streams;
  for (int i = 0; i < cStreams; ++i) {
    blocks.push_back(
        std::make_unique<std::string>(ReadFile(MediaPath(i % 2 ? "tone880.mp3" : "tone440.wav"))));
    FSOUND_STREAM* s = Open(*blocks.back());
    ASSERT_NE(s, nullptr);
    FSOUND_Stream_SetEndCallback(s, CloseSelf, reinterpret_cast<void*>(intptr_t{i}));
    // A sync point whose callback stops the stream once.
    if (i % 4 == 0) {
      FSOUND_Stream_AddSyncPoint(s, 2000, "early");
      FSOUND_Stream_SetSyncCallback(s, StopSelf, reinterpret_cast<void*>(intptr_t{100 + i}));
    }
    streams.push_back(s);
    ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  }
  // The stopped ones finish once started again.
  ASSERT_TRUE(WaitUntil([&] { return log.Count() >= cStreams / 4 * 1 + cStreams * 3 / 4; }));
  for (int i = 0; i < cStreams; i += 4)
    FSOUND_Stream_Play(FSOUND_FREE, streams[static_cast<size_t>(i)]);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == cStreams + cStreams / 4; }));
  // Every stream closed itself; the blocks can go at once. Nothing of them is called again: a
  // stream played after them ends many mixing rounds later, after anything they would still do.
  for (FSOUND_STREAM* s : streams) EXPECT_EQ(FSOUND_Stream_GetOpenState(s), -1);
  blocks.clear();
  const auto later = ReadFile(MediaPath("tone440.wav"));
  FSOUND_STREAM* next = Open(later);
  ASSERT_NE(next, nullptr);
  FSOUND_Stream_SetEndCallback(next, LogCallback, reinterpret_cast<void*>(intptr_t{-1}));
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, next), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Called(-1); }));
  EXPECT_EQ(log.Count(), static_cast<size_t>(cStreams + cStreams / 4 + 1));
  EXPECT_EQ(log.Users().back(), -1);
  EXPECT_EQ(FSOUND_Stream_Close(next), 1);
  gLog = nullptr;
}

TEST_F(SoundLibrary, SyncPointsFireWithTheirNameUntilDeleted) {
  TCallbackLog log;
  gLog = &log;
  const auto data = ReadFile(MediaPath("steps.ogg"));
  FSOUND_STREAM* s = Open(data);
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_AddSyncPoint(s, 13230, "SyncThis0");
  FSOUND_SYNCPOINT* gone = FSOUND_Stream_AddSyncPoint(s, 26460, "SyncThis1");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(FSOUND_Stream_DeleteSyncPoint(gone), 1);
  EXPECT_EQ(FSOUND_Stream_DeleteSyncPoint(gone), 0);
  FSOUND_Stream_SetSyncCallback(s, LogCallback, reinterpret_cast<void*>(intptr_t{7}));
  FSOUND_Stream_SetEndCallback(s, LogCallback, reinterpret_cast<void*>(intptr_t{8}));
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 2; }));
  EXPECT_EQ(log.Calls[0], (std::pair<intptr_t, std::string>{7, "SyncThis0"}));
  EXPECT_EQ(log.Calls[1].first, 8);
  FSOUND_Stream_Close(s);
  gLog = nullptr;
}

// A sync point is called when its sample is played, not when the chunk holding it is decoded:
// at 11,025 Hz one decoded chunk lasts 93 ms. Stopped from its callback, the tone lasts up to the
// point, give or take one device buffer (23 ms).
TEST_F(SoundLibrary, SyncPointFiresWhenPlaybackReachesIt) {
  TCallbackLog log;
  gLog = &log;
  const auto data = ReadFile(MediaPath("tone440.wav"));
  FSOUND_STREAM* s = Open(data);
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_AddSyncPoint(s, 11025 * 3 / 10, "at 300 ms");
  FSOUND_Stream_SetSyncCallback(s, StopSelf, nullptr);
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  FSOUND_Close();
  const auto spans = Spans(FOut.Left());
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].Ms(), 300 + 12, 15);
  gLog = nullptr;
}

// A float WAV file: mono at `rate` Hz, `samples` as they are.
std::string FloatWav(const std::vector<float>& samples, uint32_t rate = 44100) {
  const auto put = [](std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 4);
  std::string file;
  file.insert(file.end(), {'R', 'I', 'F', 'F'});
  put(file, 4 + 8 + 16 + 8 + dataBytes, 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(file, 16, 4);
  put(file, 3, 2);  // IEEE float
  put(file, 1, 2);
  put(file, rate, 4);
  put(file, rate * 4, 4);
  put(file, 4, 2);
  put(file, 32, 2);
  file.insert(file.end(), {'d', 'a', 't', 'a'});
  put(file, dataBytes, 4);
  for (const float f : samples) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put(file, bits, 4);
  }
  return file;
}

// A damaged float file, half a second of samples that are not numbers with a few infinite and
// far beyond full scale at its start, plays as silence after a click; it must not silence or
// spoil the stream played beside it.
TEST_F(SoundLibrary, SamplesThatAreNoNumbersDoNotSpoilTheMix) {
  std::vector<float> samples(22050, std::numeric_limits<float>::quiet_NaN());
  samples[1] = std::numeric_limits<float>::infinity();
  samples[2] = -3e38f;
  const auto damaged = FloatWav(samples);
  const auto tone = ReadFile(MediaPath("tone660.ogg"));
  FSOUND_STREAM* a = Open(damaged);
  FSOUND_STREAM* b = Open(tone);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, a), 0);
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, b), 0);
  ASSERT_TRUE(FOut.WaitForSeconds(1.0));
  FSOUND_Close();
  const auto left = FOut.Left();
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return std::isfinite(v); }));
  const auto spans = Spans(left);
  ASSERT_FALSE(spans.empty());
  EXPECT_NEAR(Frequency(left, spans[0].First + 4410, spans[0].First + 44100 * 4 / 10), 660, 5);
}

TEST_F(SoundLibrary, SetTimeStartsPlaybackThere) {
  TCallbackLog log;
  gLog = &log;
  const auto data = ReadFile(MediaPath("steps.ogg"));
  FSOUND_STREAM* s = Open(data);
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_SetEndCallback(s, LogCallback, nullptr);
  EXPECT_EQ(FSOUND_Stream_SetTime(s, 600), 1);
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 600, 1);
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  ASSERT_TRUE(WaitUntil([&] { return log.Count() == 1; }));
  EXPECT_NEAR(FSOUND_Stream_GetTime(s), 900, 5);
  FSOUND_Close();
  const auto left = FOut.Left();
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].Ms(), 300, 15);
  EXPECT_NEAR(SpanFrequency(left, spans[0], 20, 280), 1320, 15);
  gLog = nullptr;
}

TEST_F(SoundLibrary, LoopingStreamRepeatsWithoutEnding) {
  TCallbackLog log;
  gLog = &log;
  const auto data = ReadFile(MediaPath("tone660.ogg"));
  FSOUND_STREAM* s = Open(data, FSOUND_LOOP_NORMAL);
  ASSERT_NE(s, nullptr);
  FSOUND_Stream_SetEndCallback(s, LogCallback, nullptr);
  ASSERT_GE(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  // Waits for three passes of the 500 ms tone in the output, however long the machine takes to
  // write them (the device may have written silence for a while before the stream started).
  const auto firstSpanMs = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto spans = Spans(FOut.Left());
    return spans.empty() ? 0.0 : spans[0].Ms();
  };
  ASSERT_TRUE(WaitUntil([&] { return firstSpanMs() > 1500; }, 60000));
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_GE(FSOUND_Stream_GetTime(s), 0);
  EXPECT_LT(FSOUND_Stream_GetTime(s), 500);
  FSOUND_Stream_Stop(s);
  FSOUND_Close();
  const auto left = FOut.Left();
  const auto spans = Spans(left);
  ASSERT_EQ(spans.size(), 1u);  // no gap where it wraps
  EXPECT_GT(spans[0].Ms(), 1500);
  EXPECT_NEAR(SpanFrequency(left, spans[0], 400, 1400), 660, 5);
  gLog = nullptr;
}

TEST_F(SoundLibrary, NoFreeChannelIsNegative) {
  FSOUND_Close();
  ASSERT_NE(FSOUND_Init(44100, 2, 0), 0);
  const auto data = ReadFile(MediaPath("tone660.ogg"));
  FSOUND_STREAM* a = Open(data, FSOUND_LOOP_NORMAL);
  FSOUND_STREAM* b = Open(data, FSOUND_LOOP_NORMAL);
  FSOUND_STREAM* c = Open(data, FSOUND_LOOP_NORMAL);
  EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, a), 0);
  EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, b), 1);
  EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, a), 0);  // already playing: its channel
  EXPECT_LT(FSOUND_Stream_Play(FSOUND_FREE, c), 0);
  FSOUND_Stream_Stop(a);
  EXPECT_EQ(FSOUND_Stream_Play(FSOUND_FREE, c), 0);
}

TEST_F(SoundLibrary, RefusesUndecodableDataAndStaleHandles) {
  const std::string junk(4000, 'x');
  EXPECT_EQ(Open(junk), nullptr);
  const auto data = ReadFile(MediaPath("tone440.wav"));
  EXPECT_EQ(FSOUND_Stream_Open(data.data(), FSOUND_NORMAL | FSOUND_LOADMEMORY, 0, 0), nullptr);
  FSOUND_STREAM* s = Open(data);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(FSOUND_Stream_Close(s), 1);
  EXPECT_EQ(FSOUND_Stream_GetOpenState(s), -1);
  EXPECT_LT(FSOUND_Stream_Play(FSOUND_FREE, s), 0);
  EXPECT_EQ(FSOUND_Stream_Close(s), 0);
  // Rates no sound has (a damaged header) are refused; the ends of the range play.
  const std::vector<float> quiet(2000, 0.0f);
  for (const uint32_t rate : {1u, 999u, 1000u, 384000u, 384001u, 14745662u}) {
    const auto wav = FloatWav(quiet, rate);
    FSOUND_STREAM* opened = Open(wav);
    EXPECT_EQ(opened != nullptr, rate >= 1000 && rate <= 384000) << rate;
    FSOUND_Stream_Close(opened);
  }
  // Streams do not survive the library's close.
  FSOUND_STREAM* t = Open(data);
  FSOUND_Close();
  EXPECT_EQ(FSOUND_Stream_GetOpenState(t), -1);
}

// An Ogg Vorbis file cut short within its headers (the identification header's page is 58 bytes,
// the comment and setup headers end at 3561) is refused, and refusing it keeps no memory: the
// leak check at the end of the test program reports what a refused stream left behind.
TEST_F(SoundLibrary, RefusesOggVorbisCutWithinItsHeadersWithoutKeepingMemory) {
  const auto whole = ReadFile(MediaPath("tone660.ogg"));
  for (const size_t cut : {58u, 140u, 1000u, 3560u}) {
    EXPECT_EQ(Open(whole.substr(0, cut)), nullptr) << cut;
  }
  FSOUND_STREAM* s = Open(whole.substr(0, 3561 + 200));
  EXPECT_NE(s, nullptr);
  FSOUND_Stream_Close(s);
}

}  // namespace
}  // namespace sound
