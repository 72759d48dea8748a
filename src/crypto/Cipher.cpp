// SPDX-License-Identifier: MIT
#include "brindel/crypto/Cipher.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/Rijndael.h"

namespace brindel::crypto {

namespace {

// Blocks decoded per step of the generic chained decoder.
constexpr size_t cDecodeGroup = 64;

struct TCipherRegistry {
  std::vector<TCipherListEntry> Entries;
};

// The registry is a function-local static, built on first use with Rijndael already in it. Lookups
// therefore work before any RegisterCipher call.
TCipherRegistry& CipherRegistry() {
  static TCipherRegistry registry = [] {
    TCipherRegistry r;
    r.Entries.push_back({"Rijndael", "", TCipher_Rijndael::StaticClass()});
    return r;
  }();
  return registry;
}

// Strips spaces and control bytes (values up to ' ') from both ends. An all-blank name becomes
// empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

[[noreturn]] void RaiseCipherException(int32_t ErrorCode, const std::string& Msg) {
  throw ECipherException(ErrorCode, Msg);
}

}  // namespace

ECipherException::~ECipherException() = default;

// All buffers are sized from the class's block size and user size. The closing Protect leaves a
// new cipher uninitialized, so every encode or decode throws until Init or InitKey. The call is
// qualified, so the constructor and destructor run this class's Protect, not an override.
TCipher::TCipher(TCipherClass AClass, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)),
      FHashClass(DefaultHashClass()),
      FKeySize(AClass->KeySize),
      FBufSize(AClass->BufSize),
      FUserSize(AClass->UserSize),
      FBuffer(static_cast<size_t>(AClass->BufSize)),
      FVector(static_cast<size_t>(AClass->BufSize)),
      FFeedback(static_cast<size_t>(AClass->BufSize)),
      FUser(static_cast<size_t>(AClass->UserSize)) {
  TCipher::Protect();
}

TCipher::~TCipher() { TCipher::Protect(); }

// Clears the hash-key and initialized flags. The vector and feedback blocks get one fill byte, and
// the work buffer and user area another.
void TCipher::Protect() {
  FFlags &= ~((1u << cfHasHashKey) | (1u << cfInitialized));
  ProtectBuffer(FVector.data(), FVector.size(), 0xFF);
  ProtectBuffer(FFeedback.data(), FFeedback.size(), 0xFF);
  ProtectBuffer(FBuffer.data(), FBuffer.size(), 0x00);
  ProtectBuffer(FUser.data(), FUser.size(), 0x00);
}

// FFlags has 32 bits; indexes outside 0..31 are ignored.
void TCipher::SetFlag(int32_t Index, bool Value) {
  if (Index < 0 || Index > 31) return;
  if (Value)
    FFlags |= 1u << Index;
  else
    FFlags &= ~(1u << Index);
}

// Null selects the default class. A different class drops the current hash object, and GetHash
// creates one of the new class on next use.
void TCipher::SetHashClass(THashClass Value) {
  if (Value == nullptr) Value = DefaultHashClass();
  if (Value == FHashClass) return;
  FHash.reset();
  FHashClass = Value;
}

THash& TCipher::GetHash() {
  if (!FHash) FHash = FHashClass->New(nullptr);
  return *FHash;
}

// The key is hashed, and min(DigestKeySize, FKeySize) bytes of the digest become the cipher key.
// The digest is then overwritten by its own encoding, and Done restarts the chain at the vector,
// so that encoding does not affect the caller's first data.
void TCipher::InitKey(const std::string& Key, const void* IVector) {
  THash& h = GetHash();
  h.Init();
  h.Calc(Key.data(), static_cast<int32_t>(Key.size()));
  h.Done();
  const int32_t n = std::min(h.DigestKeySize(), FKeySize);
  Init(h.DigestKey(), n, IVector);
  // The hash object must not keep the raw key.
  EncodeBuffer(h.DigestKey(), h.DigestKey(), h.DigestKeySize());
  Done();
  SetFlag(cfHasHashKey, true);
}

// Example: a 40-byte key with FKeySize 32 uses 32 bytes; a negative size becomes 0.
void TCipher::InitBegin(int32_t& Size) {
  SetFlag(cfInitialized, false);
  Protect();
  Size = std::clamp(Size, 0, FKeySize);
}

// Without an IV, FVector's current content is encoded in place, so the starting vector depends on
// the key. The feedback then starts the chain from that vector.
void TCipher::InitEnd(const void* IVector) {
  if (IVector != nullptr)
    std::memcpy(FVector.data(), IVector, FVector.size());
  else
    Encode(FVector.data());
  FFeedback = FVector;
  SetFlag(cfInitialized, true);
}

// Restarts the chain. If the feedback has moved, its last value is kept in FBuffer and the
// feedback goes back to the vector. An unmoved chain leaves FBuffer as it was.
void TCipher::Done() {
  if (FFeedback != FVector) {
    FBuffer = FFeedback;
    FFeedback = FVector;
  }
}

void TCipher::CheckInitialized() const {
  if (!Initialized())
    RaiseCipherException(
        errNotInitialized,
        std::string(ClassName()) + " is not initialized call Init() or InitKey() before.");
}

// The initialization check comes before the size check, so an uninitialized cipher throws even for
// empty input.
void TCipher::EncodeBuffer(const void* Source, void* Dest, int32_t Size) {
  CheckInitialized();
  if (Size <= 0) return;
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  if (FMode == cmCFB || FMode == cmOFB || FMode == cmCFBMAC)
    CodeByteMode(s, d, Size, true);
  else
    CodeBlockMode(s, d, Size, true, nullptr);
}

// Each buffer is coded as its own chain from the vector. Whole-block CBC or CTS data goes to
// EncodeChains; example: Size 32 with 16-byte blocks is 2 blocks per buffer. Otherwise Done before
// each buffer restarts the chain. The final Done leaves the feedback at the vector.
void TCipher::EncodeBuffers(uint8_t* const* Buffers, int32_t Count, int32_t Size) {
  CheckInitialized();
  if (Count <= 0 || Size <= 0) return;
  if ((FMode == cmCTS || FMode == cmCBC) && Size % FBufSize == 0) {
    Done();
    EncodeChains(Buffers, static_cast<size_t>(Count), static_cast<size_t>(Size / FBufSize),
                 FMode == cmCTS);
  } else {
    for (int32_t i = 0; i < Count; ++i) {
      Done();
      EncodeBuffer(Buffers[i], Buffers[i], Size);
    }
  }
  Done();
}

void TCipher::DecodeBuffer(const void* Source, void* Dest, int32_t Size, const void* Upcoming) {
  CheckInitialized();
  if (Size <= 0) return;
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  if (FMode == cmCFB || FMode == cmOFB || FMode == cmCFBMAC)
    CodeByteMode(s, d, Size, false);
  else
    CodeBlockMode(s, d, Size, false, static_cast<const uint8_t*>(Upcoming));
}

// Example: Size 37 with B = 16 gives 2 whole blocks and a 5-byte tail at offset 32. The byte modes
// reach only the default case and do nothing here.
void TCipher::CodeBlockMode(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool Encoding,
                            const uint8_t* Upcoming) {
  const auto B = static_cast<size_t>(FBufSize);
  const size_t blocks = static_cast<size_t>(Size) / B;
  const auto tail = static_cast<int32_t>(static_cast<size_t>(Size) % B);
  uint8_t* F = FFeedback.data();
  switch (FMode) {
    case cmCTS:
    case cmCBC:
      if (blocks > 0) {
        if (Encoding)
          EncodeChain(Source, Dest, blocks, FMode == cmCTS);
        else
          DecodeChain(Source, Dest, blocks, FMode == cmCTS, Upcoming);
      }
      // The tail uses a key stream XOR, which is its own inverse, so the same call serves both
      // directions.
      if (tail > 0) CodeTail(Source + blocks * B, Dest + blocks * B, tail);
      break;
    case cmECB:
      if (blocks > 0) {
        if (Encoding)
          EncodeBlocks(Source, Dest, blocks);
        else
          DecodeBlocks(Source, Dest, blocks);
      }
      // A block cipher alone cannot undo a partial block: the tail takes the key stream of the
      // chaining modes, which is the same in both directions.
      if (tail > 0) CodeTail(Source + blocks * B, Dest + blocks * B, tail);
      break;
    case cmCTSMAC:
    case cmCBCMAC:
      // The MAC modes write nothing to Dest; only the feedback changes.
      for (size_t i = 0; i < blocks; ++i) MacBlock(Source + i * B);
      if (tail > 0) {
        // The tail enters padded with $80 and zeros, so that its length counts too; the key block
        // folded in after it keeps the result apart from that of the padded bytes as a whole
        // block.
        uint8_t* padded = FBuffer.data();
        std::memcpy(padded, Source + blocks * B, static_cast<size_t>(tail));
        padded[tail] = 0x80;
        std::memset(padded + tail + 1, 0, B - static_cast<size_t>(tail) - 1);
        MacBlock(padded);
        // After the padded block, F ^= E(F): the key block is derived from the chain itself.
        std::memcpy(FBuffer.data(), F, B);
        Encode(FBuffer.data());
        XORBuffers(F, FBuffer.data(), FBufSize, F);
      }
      break;
    default:
      break;
  }
}

// FBuffer = E(Block xor F). CTSMAC folds that result into F by XOR, while CBCMAC replaces F with
// it.
void TCipher::MacBlock(const uint8_t* Block) {
  uint8_t* F = FFeedback.data();
  XORBuffers(Block, F, FBufSize, FBuffer.data());
  Encode(FBuffer.data());
  if (FMode == cmCTSMAC)
    XORBuffers(F, FBuffer.data(), FBufSize, F);
  else
    std::memcpy(F, FBuffer.data(), FFeedback.size());
}

// Writes one block of FBufSize bytes to Dest, which must hold that many. FBuffer is overwritten,
// and FFeedback is left as it is.
void TCipher::GetMAC(void* Dest) {
  CheckInitialized();
  if (FMode != cmCTSMAC && FMode != cmCBCMAC && FMode != cmCFBMAC)
    RaiseCipherException(errInvalidMACMode,
                         std::string(ClassName()) + " has no MAC outside the MAC modes.");
  // MAC := E(F xor E(0)). In cmCBCMAC, E(F) alone would be the chaining value of the input
  // followed by a zero block, so that one input's MAC would start the chain of a longer one; the
  // mask E(0) is known only to the key's holder.
  uint8_t* work = FBuffer.data();
  std::memset(work, 0, FBuffer.size());
  Encode(work);
  XORBuffers(work, FFeedback.data(), FBufSize, work);
  Encode(work);
  std::memcpy(Dest, work, FBuffer.size());
}

// The key stream is E(F), and only Size bytes of it are used. F then absorbs E(F), so a second
// tail with the same feedback gets a different stream.
void TCipher::CodeTail(const uint8_t* Source, uint8_t* Dest, int32_t Size) {
  uint8_t* F = FFeedback.data();
  std::memcpy(FBuffer.data(), F, FFeedback.size());
  Encode(FBuffer.data());
  XORBuffers(Source, FBuffer.data(), Size, Dest);
  XORBuffers(F, FBuffer.data(), FBufSize, F);
}

// Each byte costs one block encoding: K = E(F), the output is in ^ K[0], and F shifts left by one
// byte. CFB appends the cipher byte (out when encoding, in when decoding), OFB appends the key
// byte regardless of the data, and CFBMAC appends out and writes nothing.
void TCipher::CodeByteMode(const uint8_t* Source, uint8_t* Dest, int32_t Size, bool Encoding) {
  const auto B = static_cast<size_t>(FBufSize);
  uint8_t* F = FFeedback.data();
  uint8_t* K = FBuffer.data();
  for (int32_t i = 0; i < Size; ++i) {
    std::memcpy(K, F, B);
    Encode(K);
    const uint8_t in = Source[i];
    const auto out = static_cast<uint8_t>(in ^ K[0]);
    std::memmove(F, F + 1, B - 1);
    switch (FMode) {
      case cmCFB:
        F[B - 1] = Encoding ? out : in;
        Dest[i] = out;
        break;
      case cmOFB:
        F[B - 1] = K[0];
        Dest[i] = out;
        break;
      default:  // cmCFBMAC: no output
        F[B - 1] = out;
        break;
    }
  }
}

// Each block is copied to Dest first and then coded in place there, so Dest may equal Source.
void TCipher::EncodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) {
  const auto B = static_cast<size_t>(FBufSize);
  for (size_t i = 0; i < Count; ++i) {
    if (Dest != Source) std::memcpy(Dest + i * B, Source + i * B, B);
    Encode(Dest + i * B);
  }
}

void TCipher::DecodeBlocks(const uint8_t* Source, uint8_t* Dest, size_t Count) {
  const auto B = static_cast<size_t>(FBufSize);
  for (size_t i = 0; i < Count; ++i) {
    if (Dest != Source) std::memcpy(Dest + i * B, Source + i * B, B);
    Decode(Dest + i * B);
  }
}

// C_i = E(P_i xor F). CBC then sets F = C_i, while CTS folds it in with F ^= C_i.
void TCipher::EncodeChain(const uint8_t* Source, uint8_t* Dest, size_t Count, bool Xor) {
  const auto B = static_cast<size_t>(FBufSize);
  uint8_t* F = FFeedback.data();
  for (size_t i = 0; i < Count; ++i) {
    uint8_t* c = Dest + i * B;
    XORBuffers(Source + i * B, F, FBufSize, c);
    Encode(c);
    if (Xor)
      XORBuffers(F, c, FBufSize, F);
    else
      std::memcpy(F, c, B);
  }
}

// Every buffer restarts from FVector, so each one decodes on its own.
void TCipher::EncodeChains(uint8_t* const* Buffers, size_t Count, size_t Blocks, bool Xor) {
  for (size_t i = 0; i < Count; ++i) {
    FFeedback = FVector;
    EncodeChain(Buffers[i], Buffers[i], Blocks, Xor);
  }
}

// Works in groups of up to 64 blocks: P_i = D(C_i) xor F, with F updated from the saved C_i as in
// EncodeChain. The saved cipher copy is overwritten with zeros at the end.
void TCipher::DecodeChain(const uint8_t* Source, uint8_t* Dest, size_t Count, bool Xor,
                          const uint8_t* Upcoming) {
  const auto B = static_cast<size_t>(FBufSize);
  uint8_t* F = FFeedback.data();
  std::vector<uint8_t> cipher(std::min(Count, cDecodeGroup) * B);
  for (size_t done = 0; done < Count;) {
    const size_t n = std::min(Count - done, cDecodeGroup);
    PrefetchBytes(Upcoming, done * B, n * B);
    // Keep the cipher blocks: Dest may be Source.
    std::memcpy(cipher.data(), Source + done * B, n * B);
    DecodeBlocks(cipher.data(), Dest + done * B, n);
    for (size_t i = 0; i < n; ++i) {
      uint8_t* p = Dest + (done + i) * B;
      const uint8_t* c = cipher.data() + i * B;
      XORBuffers(p, F, FBufSize, p);
      if (Xor)
        XORBuffers(F, c, FBufSize, F);
      else
        std::memcpy(F, c, B);
    }
    done += n;
  }
  SecureFill(cipher.data(), cipher.size(), 0);
}

// paWipe XORs random bytes into the feedback, and paCalc leaves the chain as it is. Any other
// action restarts the chain before the base class's CodeInit; CodeDone does the same after the
// base class's CodeDone.
void TCipher::CodeInit(TPAction Action) {
  CheckInitialized();
  if (Action == paWipe)
    RndXORBuffer(RndTimeSeed(), FFeedback.data(), FBufSize);
  else if (Action != paCalc)
    Done();
  TProtection::CodeInit(Action);
}

void TCipher::CodeDone(TPAction Action) {
  TProtection::CodeDone(Action);
  CheckInitialized();
  if (Action == paWipe)
    RndXORBuffer(RndTimeSeed(), FFeedback.data(), FBufSize);
  else if (Action != paCalc)
    Done();
}

// Decoding removes this cipher's layer before the base protection's CodeBuf, while encoding
// applies it after. The layers therefore come off in the reverse order they went on.
void TCipher::CodeBuf(void* Buffer, int32_t Size, TPAction Action) {
  if (Action == paDecode) {
    if (HasAction(paDecode)) DecodeBuffer(Buffer, Buffer, Size);
    TProtection::CodeBuf(Buffer, Size, Action);
  } else {
    TProtection::CodeBuf(Buffer, Size, Action);
    if (HasAction(Action)) EncodeBuffer(Buffer, Buffer, Size);
  }
}

// A null class returns false, and a blank name falls back to the short class name. Registering a
// class again replaces its entry at the same position. Names are not checked for duplicates, so
// CipherByName finds the first matching one.
bool RegisterCipher(TCipherClass ACipher, const std::string& AName,
                    const std::string& ADescription) {
  if (ACipher == nullptr) return false;
  std::string name = Trim(AName);
  if (name.empty()) name = GetShortClassName(ACipher->ClassName);
  auto& entries = CipherRegistry().Entries;
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const auto& e) { return e.Class == ACipher; });
  if (it != entries.end())
    *it = {name, ADescription, ACipher};
  else
    entries.push_back({name, ADescription, ACipher});
  return true;
}

// Returns a copy; changing it does not change the registry.
std::vector<TCipherListEntry> CipherList() { return CipherRegistry().Entries; }

// Compares names without regard to case and returns the first match, or nullptr when none matches.
TCipherClass CipherByName(const std::string& Name) {
  for (const auto& e : CipherRegistry().Entries)
    if (strcasecmp(e.Name.c_str(), Name.c_str()) == 0) return e.Class;
  return nullptr;
}

}  // namespace brindel::crypto
