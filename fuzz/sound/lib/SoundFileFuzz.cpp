// SPDX-License-Identifier: MIT
// A sound file from outside, opened from memory and played by the sound library's mixer (without
// an output device): a sync point near the start, up to a second and a half of mixing, a jump to
// the middle and a little more mixing, then the stream is closed. Files the library cannot decode
// are refused with a null stream. The mixed samples stay finite and within full scale; the end
// callback comes at most once, and sync callbacks name their point; anything else, a crash, an
// out-of-bounds access or memory that a refused or closed stream keeps is a finding.
//
// The input is the file itself, so the seeds are plain sound files (one of them an Ogg Vorbis file
// cut within its headers, which the library must refuse without keeping memory).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sound/lib/MixerInternal.h"
#include "sound/lib/bdsound.h"

namespace {

constexpr int cRate = 44100;
constexpr int cFrames = 1024;
constexpr int cCallbacks = 64;  // about 1.5 s of sound

void Check(bool condition) {
  if (!condition) std::abort();
}

struct TCounts {
  int Ends = 0;
  int Syncs = 0;
};

signed char OnEnd(FSOUND_STREAM*, void* buff, int len, void* user) {
  Check(buff == nullptr && len == 0);
  ++static_cast<TCounts*>(user)->Ends;
  return 1;
}

signed char OnSync(FSOUND_STREAM*, void* buff, int len, void* user) {
  Check(buff != nullptr && len == 100);
  ++static_cast<TCounts*>(user)->Syncs;
  return 1;
}

// Mixes `callbacks` audio callbacks, or fewer when the stream has ended.
void Mix(std::vector<float>& out, const TCounts& counts, int callbacks) {
  for (int i = 0; i < callbacks && counts.Ends == 0; ++i) {
    bdsound_internal::MixCallback(reinterpret_cast<uint8_t*>(out.data()),
                                  static_cast<int>(out.size() * sizeof(float)));
    for (const float sample : out) Check(std::isfinite(sample) && std::fabs(sample) <= 1.0f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    bdsound_internal::OpenWithoutDevice(cRate, 4);
    return true;
  }();
  (void)ready;
  if (size == 0 || size > (1u << 24)) return 0;
  FSOUND_STREAM* stream =
      FSOUND_Stream_Open(reinterpret_cast<const char*>(data), FSOUND_NORMAL | FSOUND_LOADMEMORY, 0,
                         static_cast<int>(size));
  if (stream == nullptr) return 0;
  TCounts counts;
  Check(FSOUND_Stream_SetEndCallback(stream, OnEnd, &counts) == 1);
  Check(FSOUND_Stream_SetSyncCallback(stream, OnSync, &counts) == 1);
  Check(FSOUND_Stream_AddSyncPoint(stream, 100, "near the start") != nullptr);
  Check(FSOUND_Stream_Play(FSOUND_FREE, stream) >= 0);

  std::vector<float> out(cFrames * 2);
  Mix(out, counts, cCallbacks);
  Check(FSOUND_Stream_GetTime(stream) >= 0);
  Check(counts.Ends <= 1 && counts.Syncs <= 1);

  const int ms = FSOUND_Stream_GetTime(stream);
  Check(FSOUND_Stream_SetTime(stream, ms / 2) == 1);
  Check(FSOUND_Stream_Play(FSOUND_FREE, stream) >= 0);
  counts.Ends = 0;
  Mix(out, counts, cCallbacks / 4);
  Check(counts.Ends <= 1);
  Check(FSOUND_Stream_Close(stream) == 1);
  Check(FSOUND_Stream_GetOpenState(stream) < 0);
  return 0;
}
