// SPDX-License-Identifier: MIT
#include "brindel/crypto/Protection.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/KeyString.h"

namespace brindel::crypto {

namespace {
// Size of the buffer CodeStream reads and codes at a time.
constexpr int32_t cStreamChunk = 4096;

// Also true for an empty string. A name made only of spaces and control characters counts as no
// destination.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

// Whether two names denote one file: the same device and inode, or, when neither exists, the same
// name. Names are compared as the file system does (with regard to case, links followed).
bool SameFile(const std::string& A, const std::string& B) {
  struct stat a {};
  struct stat b {};
  // stat follows symbolic links, so a link and its target compare as the same file.
  const bool hasA = ::stat(A.c_str(), &a) == 0;
  const bool hasB = ::stat(B.c_str(), &b) == 0;
  if (hasA && hasB) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  // When both names are missing, they are compared as text. When only one exists, they are
  // different files.
  return !hasA && !hasB && A == B;
}
}  // namespace

EProtection::~EProtection() = default;

TProtection::TProtection(std::shared_ptr<TProtection> AProtection) {
  SetProtection(std::move(AProtection));
}

TProtection::~TProtection() = default;

// Walks the chain starting at the new value. If this object appears in it, the link would make
// CodeInit and CodeBuf recurse without end, so it throws before anything changes.
void TProtection::SetProtection(std::shared_ptr<TProtection> Value) {
  if (Value == FProtection) return;
  for (const TProtection* p = Value.get(); p != nullptr; p = p->FProtection.get())
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  FProtection = std::move(Value);
}

void TProtection::CodeInit(TPAction Action) {
  if (FProtection) FProtection->CodeInit(Action);
}

void TProtection::CodeDone(TPAction Action) {
  if (FProtection) FProtection->CodeDone(Action);
}

void TProtection::CodeBuf(void* Buffer, int32_t Size, TPAction Action) {
  if (FProtection) FProtection->CodeBuf(Buffer, Size, Action);
}

// CodeDone runs on both the normal and the exception path, so every CodeInit is paired with
// exactly one CodeDone. Returns Size unchanged.
int32_t TProtection::CodeBuffer(void* Buffer, int32_t Size, TPAction Action) {
  CodeInit(Action);
  try {
    CodeBuf(Buffer, Size, Action);
  } catch (...) {
    CodeDone(Action);
    throw;
  }
  CodeDone(Action);
  return Size;
}

// A null Source does nothing, and a null Dest codes Source in place. A negative Size means the
// whole stream from position 0.
void TProtection::CodeStream(platform::TStream* Source, platform::TStream* Dest, int64_t Size,
                             TPAction Action) {
  if (Source == nullptr) return;
  if (Dest == nullptr) Dest = Source;
  if (Size < 0) {
    Size = Source->GetSize();
    Source->SetPosition(0);
  }
  std::vector<uint8_t> chunk(cStreamChunk);
  CodeInit(Action);
  // Whichever way the loop ends, progress is reset to 0, 0 and the chunk buffer is wiped.
  auto cleanUp = [&] {
    DoProgress(this, 0, 0);
    SecureFill(chunk.data(), chunk.size(), 0);
  };
  try {
    DoProgress(this, 0, Size);
    // Read and write positions are kept apart and set again before each access, so coding in place
    // in one stream works. paCalc writes nothing and reads straight through.
    int64_t sourcePos = Source->Position();
    int64_t destPos = Action == paCalc ? 0 : Dest->Position();
    int64_t done = 0;
    while (done < Size) {
      const auto want = static_cast<int32_t>(std::min<int64_t>(cStreamChunk, Size - done));
      if (Action != paCalc) Source->SetPosition(sourcePos);
      const int32_t got = Source->Read(chunk.data(), want);
      // Stops early at the end of the stream; the last progress report is the count actually done.
      if (got <= 0) break;
      CodeBuf(chunk.data(), got, Action);
      if (Action != paCalc) {
        Dest->SetPosition(destPos);
        Dest->WriteBuffer(chunk.data(), got);
        destPos += got;
      }
      sourcePos += got;
      done += got;
      DoProgress(this, done, Size);
    }
  } catch (...) {
    cleanUp();
    CodeDone(Action);
    throw;
  }
  cleanUp();
  CodeDone(Action);
}

void TProtection::CodeFile(const std::string& Source, const std::string& Dest, TPAction Action) {
  // Uses a separate output only for a writing action with a nonblank Dest that is another file.
  // Otherwise Source is coded in place, or only read for paCalc.
  const bool separate = Action != paCalc && !IsBlank(Dest) && !SameFile(Source, Dest);
  if (separate) {
    platform::TFileStream source(Source, platform::fmOpenRead | platform::fmShareDenyWrite);
    platform::TFileStream dest(Dest, platform::fmCreate);
    CodeStream(&source, &dest, -1, Action);
    // Cuts Dest at the last byte written.
    dest.SetSize(dest.Position());
  } else {
    const uint16_t mode = Action == paCalc ? platform::fmOpenRead | platform::fmShareDenyWrite
                                           : platform::fmOpenReadWrite | platform::fmShareExclusive;
    platform::TFileStream source(Source, mode);
    CodeStream(&source, nullptr, -1, Action);
  }
}

// For paDecode, Source is text in Format and the raw result is returned. Other actions take raw
// bytes and return formatted text. An empty Source returns empty without running CodeInit.
std::string TProtection::CodeString(const std::string& Source, TPAction Action, int32_t Format) {
  if (Source.empty()) return {};
  const TKeyString data =
      Action == paDecode ? TKeyString(FormatToStr(Source, Format)) : TKeyString(Source);
  platform::TMemoryStream stream;
  stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(0);
  CodeStream(&stream, &stream, static_cast<int64_t>(data.size()), Action);
  const std::string_view coded(reinterpret_cast<const char*>(stream.Memory()),
                               static_cast<size_t>(stream.GetSize()));
  std::string text =
      Action == paDecode ? std::string(coded) : StrToFormat(std::string(coded), Format);
  // Clears the coded bytes left in the stream's memory.
  SecureFill(stream.Memory(), static_cast<size_t>(stream.GetSize()), 0);
  return text;
}

// Drops a leading T or t and everything up to the first underscore. "THash_MD4" gives "MD4",
// "TRandom_LFSR" gives "LFSR", and "TRandom" gives "Random".
std::string GetShortClassName(const std::string& ClassName) {
  std::string name = ClassName;
  if (!name.empty() && (name[0] == 'T' || name[0] == 't')) name.erase(0, 1);
  const auto underscore = name.find('_');
  if (underscore != std::string::npos) name.erase(0, underscore + 1);
  return name;
}

}  // namespace brindel::crypto
