// SPDX-License-Identifier: MIT
// The random sources: register sizes, reproducibility, state texts and their errors, streams.
#include <gtest/gtest.h>

#include <string>

#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/Random.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"
#include "support/Exceptions.h"

namespace brindel::crypto {
namespace {

using bdtest::MessageOf;

// Sizes the string first so that Buffer writes the n drawn bytes straight into it.
std::string Draw(TRandom& r, size_t n) {
  std::string s(n, '\0');
  r.Buffer(s.data(), static_cast<int32_t>(n));
  return s;
}

// A state record with chosen flags and a correct check, as the state text carries it.
std::string StateText(std::string record, uint16_t flags) {
  // The check is the complement of CRC16 started at 0xFFFF over the record. The check and then the
  // flags are appended as two bytes each, in the machine's byte order, and the whole record is
  // turned into MIME64 text.
  const uint16_t check =
      static_cast<uint16_t>(~CRC16(0xFFFF, record.data(), static_cast<int32_t>(record.size())));
  record.append(reinterpret_cast<const char*>(&check), 2);
  record.append(reinterpret_cast<const char*>(&flags), 2);
  return StrToFormat(record, fmtMIME64);
}

TEST(RandomLFSR, SizeSelection) {
  struct TCase {
    int32_t Asked;
    int32_t Selected;
  };
  // The table shows how an asked size is mapped. An ask above 2032 is capped at 2032. Uneven asks
  // come down to a supported size, for example 100 to 96 and 1231 to 1128. Anything below 32,
  // including 0 and negatives, falls back to 128.
  for (const TCase& t :
       {TCase{2032, 2032}, TCase{5000, 2032}, TCase{100, 96}, TCase{0, 128}, TCase{-5, 128},
        TCase{31, 128}, TCase{32, 32}, TCase{1231, 1128}, TCase{128, 128}}) {
    TRandom_LFSR r("", t.Asked, false);
    EXPECT_EQ(r.Size(), t.Selected) << t.Asked;
  }
  // The base class reports 32 here even though 77 is asked.
  TRandom plain("", 77, false);
  EXPECT_EQ(plain.Size(), 32);
}

TEST(RandomLFSR, SeededSourcesAreReproducible) {
  for (const int32_t bits : {32, 128, 2032}) {
    TRandom_LFSR a("seed text", bits, false), b("seed text", bits, false),
        c("seed texu", bits, false);
    const std::string x = Draw(a, 600);
    EXPECT_EQ(x, Draw(b, 600)) << bits;
    EXPECT_NE(x, Draw(c, 600)) << bits;
    // Count counts the bytes drawn so far, so it is 600 after one draw of 600.
    EXPECT_EQ(a.Count(), 600u);
    // The same seed with the third argument true must not repeat the seeded output.
    TRandom_LFSR timed("seed text", bits, true);
    EXPECT_NE(Draw(timed, 64), x.substr(0, 64)) << bits;
  }
  TRandom p("pw", 32, false), q("pw", 32, false);
  EXPECT_EQ(Draw(p, 40), Draw(q, 40));
}

// The 128-bit register has its own step routine; it must equal the general one. A 128-bit state
// loaded into a generator that then steps through the general routine (a 136-bit size does not
// exist, so compare against a hand-stepped register instead).
TEST(RandomLFSR, StepFollowsTheFeedbackTable) {
  TRandom_LFSR r("x", 128, false);
  const std::string state = FormatToStr(r.GetState(), fmtMIME64);
  // Takes the 16 register bytes from offset 6 of the decoded state, so the steps below start from
  // the generator's own register.
  std::string reg = state.substr(6, 16);
  // Feedback word of a byte: carry-less product with the bit-reversed tap code 225.
  auto table = [](uint8_t a) {
    const uint16_t rev = 0x87;  // 225 = 11100001b reversed
    uint16_t w = 0;
    // This is a carry-less multiply. For each set bit of the byte, from the top down, the running
    // word is shifted and the reversed tap code is XORed in.
    for (int bit = 7; bit >= 0; --bit) {
      w = static_cast<uint16_t>(w << 1);
      if (a & (1u << bit)) w ^= rev;
    }
    return w;
  };
  std::string expected(40, '\0');
  size_t ptr = 0;
  // Each step's output byte is stored from the end backwards. The test therefore expects the first
  // stepped byte to be the last of the 40 that Buffer returns.
  for (int i = 39; i >= 0; --i) {
    const auto a = static_cast<uint8_t>(reg[ptr]);
    expected[static_cast<size_t>(i)] = static_cast<char>(a);
    const uint16_t w = table(a);
    // The low byte of the feedback word replaces the byte just taken. The high byte is XORed into
    // the byte before it, where (ptr + 15) % 16 wraps position 0 round to 15.
    reg[ptr] = static_cast<char>(w & 0xFF);
    reg[(ptr + 15) % 16] = static_cast<char>(reg[(ptr + 15) % 16] ^ (w >> 8));
    ptr = (ptr + 1) % 16;
  }
  EXPECT_EQ(Draw(r, 40), expected);
}

TEST(RandomLFSR, IntStaysInRange) {
  TRandom_LFSR r("ints", 2032, false);
  for (int i = 0; i < 500; ++i) {
    // A positive limit gives values from 0 to the limit inclusive. A negative limit gives values
    // from the limit to its absolute value, here -3 to 3.
    const int32_t v = r.Int(6);
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 6);
    const int32_t w = r.Int(-3);
    EXPECT_GE(w, -3);
    EXPECT_LE(w, 3);
  }
  // Even the largest limit must not give a negative value.
  EXPECT_EQ(r.Int(INT32_MAX) >= 0, true);
}

TEST(RandomState, RoundTripContinuesTheSequence) {
  TRandom_LFSR a("state", 2032, false);
  Draw(a, 77);
  const std::string state = a.GetState();
  const std::string next = Draw(a, 300);
  // The target differs in seed, size and timing. SetState must still bring over the register size
  // (2032) and the byte count (77), not just the register bytes.
  TRandom_LFSR b("other", 64, true);
  b.SetState(state);
  EXPECT_EQ(b.Size(), 2032);
  EXPECT_EQ(b.Count(), 77u);
  EXPECT_EQ(Draw(b, 300), next);

  TRandom p("state", 32, false);
  Draw(p, 5);
  const std::string ps = p.GetState();
  const std::string pnext = Draw(p, 20);
  TRandom q("", 32, true);
  q.SetState(ps);
  EXPECT_EQ(Draw(q, 20), pnext);
}

// A state saved with a cipher loads only into a source with an equal cipher. A source without one
// reports that the data are protected, and one with another key reports invalid data.
TEST(RandomState, ProtectedStateNeedsTheSameProtection) {
  auto cipher = std::make_shared<TCipher_Rijndael>("state key");
  TRandom_LFSR a("s", 128, false, cipher);
  const std::string state = a.GetState();
  const std::string next = Draw(a, 50);
  TRandom_LFSR b("s", 128, false, std::make_shared<TCipher_Rijndael>("state key"));
  b.SetState(state);
  EXPECT_EQ(Draw(b, 50), next);
  TRandom_LFSR bare("s", 128, false);
  EXPECT_EQ(MessageOf<ERandom>([&] { bare.SetState(state); }), "Random Data are protected.");
  TRandom_LFSR wrong("s", 128, false, std::make_shared<TCipher_Rijndael>("other key"));
  EXPECT_EQ(MessageOf<ERandom>([&] { wrong.SetState(state); }), "Invalid Random Data detected.");
}

TEST(RandomState, MalformedStatesAreRejected) {
  TRandom r("", 32, false);
  TRandom_LFSR l("", 2032, false);
  std::string plainRecord(18, '\x01');
  // An 18-byte plain record with flags 256 is accepted. The cases below vary one thing each: flags
  // 255 and 512 are invalid, 257 reports protection, and so does a flipped bit, a cut-off text, an
  // empty or non-MIME64 text, and a state of the wrong length.
  const std::string good = StateText(plainRecord, 256);
  EXPECT_NO_THROW(r.SetState(good));
  struct TCase {
    std::string Text;
    std::string Message;
  };
  const std::string invalid = "Invalid Random Data detected.";
  // Decodes the good text and flips one bit of byte 7, so the stored check no longer matches the
  // record.
  std::string corrupt = FormatToStr(good, fmtMIME64);
  corrupt[7] = static_cast<char>(corrupt[7] ^ 1);
  const std::vector<TCase> cases = {
      {StateText(plainRecord, 255), invalid},
      {StateText(plainRecord, 512), invalid},
      {StateText(plainRecord, 257), "Random Data are protected."},
      {StrToFormat(corrupt, fmtMIME64), invalid},
      {good.substr(0, 20), invalid},
      {"", invalid},
      {"@@@@", invalid},
      {l.GetState(), invalid},  // a state of the other class has another length
  };
  for (const auto& c : cases)
    EXPECT_EQ(MessageOf<ERandom>([&] { r.SetState(c.Text); }), c.Message) << c.Text;

  // LFSR records with a correct check but sizes or positions that do not fit the register.
  auto lfsrRecord = [](uint32_t bits, uint32_t ptr, uint32_t last) {
    // The record is laid out as 2 zero bytes, a 4-byte size in bits, 256 register bytes, 8 zero
    // bytes, then the pointer and the last position.
    std::string rec(2, '\0');
    rec.append(reinterpret_cast<const char*>(&bits), 4);
    rec.append(256, '\x05');
    rec.append(8, '\0');
    rec.append(reinterpret_cast<const char*>(&ptr), 4);
    rec.append(reinterpret_cast<const char*>(&last), 4);
    return StateText(rec, 256);
  };
  // 2032 bits are 254 bytes. A pointer of 253 is accepted, while 254, a pointer far out, an
  // unsupported size of 100, and an all-ones size are all rejected.
  EXPECT_NO_THROW(l.SetState(lfsrRecord(2032, 253, 253)));
  EXPECT_EQ(MessageOf<ERandom>([&] { l.SetState(lfsrRecord(2032, 254, 253)); }), invalid);
  EXPECT_EQ(MessageOf<ERandom>([&] { l.SetState(lfsrRecord(2032, 100000, 100000)); }), invalid);
  EXPECT_EQ(MessageOf<ERandom>([&] { l.SetState(lfsrRecord(100, 0, 11)); }), invalid);
  EXPECT_EQ(MessageOf<ERandom>([&] { l.SetState(lfsrRecord(0xFFFFFFFFu, 0, 0)); }), invalid);
}

TEST(RandomState, StreamsSaveAndLoad) {
  TRandom_LFSR a("stream", 2032, false);
  Draw(a, 3);
  brindel::platform::TMemoryStream s;
  a.SaveToStream(s);
  // Copies the stream's bytes so the layout of the header can be checked directly.
  const std::string saved(reinterpret_cast<const char*>(s.Memory()),
                          static_cast<size_t>(s.GetSize()));
  ASSERT_EQ(saved.substr(0, 4), "LFSR");
  EXPECT_EQ(saved.substr(8, 2), "\r\n");
  // The header is "LFSR", four hex digits, then CRLF, 10 bytes in all. The hex digits give the
  // length of everything after the header.
  EXPECT_EQ(std::stoul(saved.substr(4, 4), nullptr, 16), saved.size() - 10);
  // The text after the header is broken with CRLF after every 64 characters.
  EXPECT_EQ(saved.substr(10 + 64, 2), "\r\n");
  const std::string next = Draw(a, 30);

  TRandom_LFSR b("", 32, true);
  s.SetPosition(0);
  b.LoadFromStream(s);
  EXPECT_EQ(Draw(b, 30), next);

  // Another class's record is passed over silently.
  TRandom plain("", 32, false);
  const std::string before = plain.GetState();
  s.SetPosition(0);
  // Loading a record written by the LFSR class leaves the plain source as it was, so it draws the
  // same bytes as a fresh source.
  EXPECT_NO_THROW(plain.LoadFromStream(s));
  TRandom fresh("", 32, false);
  EXPECT_EQ(Draw(plain, 8), Draw(fresh, 8));

  // Bad length digits and a cut-off text.
  for (const std::string& bad : {std::string("LFSRZZZZ\r\nabc"), std::string("LFSR0100\r\nabc"),
                                 std::string("LFSR0004\nabc")}) {
    brindel::platform::TMemoryStream m;
    m.WriteBuffer(bad.data(), static_cast<int64_t>(bad.size()));
    m.SetPosition(0);
    EXPECT_EQ(MessageOf<ERandom>([&] { b.LoadFromStream(m); }), "Invalid Random Data detected.")
        << bad;
  }
}

TEST(RandomChain, KeyStreamRoundTripsAndCalcLeavesData) {
  TRandom_LFSR r("stream key", 2032, false);
  std::string data(10000, 'q');
  const std::string plain = data;
  // Decoding the encoded 10000 bytes on the same source gives them back. Coding with paCalc leaves
  // the buffer unchanged.
  r.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paEncode);
  EXPECT_NE(data, plain);
  r.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paDecode);
  EXPECT_EQ(data, plain);
  r.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paCalc);
  EXPECT_EQ(data, plain);
}

}  // namespace
}  // namespace brindel::crypto
