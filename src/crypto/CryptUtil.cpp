// SPDX-License-Identifier: MIT
#include "brindel/crypto/CryptUtil.h"

#include <array>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

namespace brindel::crypto {

namespace {

// Builds a lookup table for a right-shifting (least-significant-bit-first) CRC. Entry i is the
// byte i run through eight shift-and-xor steps, so the update loop can then handle a whole byte
// with one lookup.
constexpr std::array<uint16_t, 256> MakeCRC16Table() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// Built the same way as the 16-bit table, with 32-bit entries. Both tables are constexpr and are
// filled at compile time.
constexpr std::array<uint32_t, 256> MakeCRC32Table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

constexpr auto cCRC16Table = MakeCRC16Table();
constexpr auto cCRC32Table = MakeCRC32Table();

// Holds the single progress callback that SetProgress writes and DoProgress reads. As a
// function-local static it is built on first use, whichever file calls first.
TProgressEvent& ProgressEvent() {
  static TProgressEvent event;
  return event;
}

}  // namespace

void XORBuffers(const void* I1, const void* I2, int32_t Size, void* Dest) {
  const auto* a = static_cast<const uint8_t*>(I1);
  const auto* b = static_cast<const uint8_t*>(I2);
  auto* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Size; ++i) d[i] = static_cast<uint8_t>(a[i] ^ b[i]);
}

// Returns the signed difference of the first unequal bytes, read as unsigned: 0x10 against 0x20
// gives -16. Returns 0 when all bytes match or Size <= 0.
int32_t MemCompare(const void* P1, const void* P2, int32_t Size) {
  const auto* a = static_cast<const uint8_t*>(P1);
  const auto* b = static_cast<const uint8_t*>(P2);
  for (int32_t i = 0; i < Size; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return 0;
}

// Handles 4-byte words through memcpy, so neither buffer needs alignment. Each word is read before
// it is written, so Source may equal Dest.
void SwapIntegerBuffer(const void* Source, void* Dest, int32_t Count) {
  const auto* s = static_cast<const uint8_t*>(Source);
  auto* d = static_cast<uint8_t*>(Dest);
  for (int32_t i = 0; i < Count; ++i) {
    uint32_t w;
    std::memcpy(&w, s + 4 * i, 4);
    w = SwapInteger(w);
    std::memcpy(d + 4 * i, &w, 4);
  }
}

// The caller chooses the start value and any final inversion; Random.cpp starts at 0xFFFF and
// complements the result. A null Data returns CRC unchanged.
uint16_t CRC16(uint16_t CRC, const void* Data, int32_t Size) {
  if (Data == nullptr) return CRC;
  const auto* p = static_cast<const uint8_t*>(Data);
  for (int32_t i = 0; i < Size; ++i)
    CRC = static_cast<uint16_t>((CRC >> 8) ^ cCRC16Table[(CRC ^ p[i]) & 0xFF]);
  return CRC;
}

uint32_t CRC32(uint32_t CRC, const void* Data, int32_t Size) {
  if (Data == nullptr) return CRC;
  const auto* p = static_cast<const uint8_t*>(Data);
  for (int32_t i = 0; i < Size; ++i) CRC = (CRC >> 8) ^ cCRC32Table[(CRC ^ p[i]) & 0xFF];
  return CRC;
}

// XORs the milliseconds since UTC midnight (0..86399999) with both 32-bit halves of the
// steady-clock tick count.
uint32_t RndTimeSeed() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto sinceMidnight = now.time_since_epoch() % days(1);
  const auto ms = static_cast<uint32_t>(duration_cast<milliseconds>(sinceMidnight).count());
  const auto counter = static_cast<uint64_t>(steady_clock::now().time_since_epoch().count());
  return ms ^ static_cast<uint32_t>(counter) ^ static_cast<uint32_t>(counter >> 32);
}

// Each byte is folded into Seed's low byte. A linear congruential step (Seed * 134775813 + 1, mod
// 2^32) then advances Seed, and its top byte replaces the buffer byte. A zero-filled buffer
// therefore yields the plain generator stream. The returned Seed lets calls be chained.
uint32_t RndXORBuffer(uint32_t Seed, void* Buffer, int32_t Size) {
  auto* p = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i < Size; ++i) {
    Seed = (Seed & 0xFFFFFF00u) | ((Seed ^ p[i]) & 0xFFu);
    Seed = Seed * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(Seed >> 24);
  }
  return Seed;
}

// Stores go through a volatile pointer, so they are kept even when the buffer is released right
// afterwards.
void SecureFill(void* Buffer, size_t Size, uint8_t Value) {
  volatile auto* p = static_cast<volatile uint8_t*>(Buffer);
  for (size_t i = 0; i < Size; ++i) p[i] = Value;
}

// Writes two alternating bit patterns, then Final. A null or empty buffer is skipped.
void ProtectBuffer(void* Buffer, size_t Size, uint8_t Final) {
  if (Buffer == nullptr || Size == 0) return;
  SecureFill(Buffer, Size, 0xAA);
  SecureFill(Buffer, Size, 0x55);
  SecureFill(Buffer, Size, Final);
}

void SetProgress(TProgressEvent Event) { ProgressEvent() = std::move(Event); }

// Does nothing while no callback has been set.
void DoProgress(TProtection* Sender, int64_t Current, int64_t Maximal) {
  auto& event = ProgressEvent();
  if (event) event(Sender, Current, Maximal);
}

}  // namespace brindel::crypto
