// SPDX-License-Identifier: MIT
// TCipher's modes, key set-up and state, run on both Rijndael implementations.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Rijndael.h"
#include "support/Bytes.h"

namespace brindel::crypto {
namespace {

using bdtest::RandomString;

std::string Encoded(TCipher& c, std::string data) {
  c.EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}
std::string Decoded(TCipher& c, std::string data) {
  c.DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

std::string Xor(std::string a, const std::string& b) {
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>(a[i] ^ b[i]);
  return a;
}

class Cipher : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions";
    TCipher_Rijndael::SetPreferHardware(GetParam());
  }
  void TearDown() override { TCipher_Rijndael::SetPreferHardware(true); }

  // A cipher with a fixed raw key, on the path under test.
  static std::unique_ptr<TCipher_Rijndael> Keyed(TCipherMode mode,
                                                 const std::string& key = std::string(32, '\x11')) {
    auto c = std::make_unique<TCipher_Rijndael>();
    c->SetMode(mode);
    c->Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    return c;
  }
};

TEST_P(Cipher, PassPhraseRoundTripsAndAnotherPhraseDoesNot) {
  const std::string plain = RandomString(32, 1);
  TCipher_Rijndael a("pass phrase");
  EXPECT_EQ(a.UsesHardware(), GetParam());
  const std::string coded = Encoded(a, plain);
  EXPECT_NE(coded, plain);
  TCipher_Rijndael b("pass phrase");
  EXPECT_EQ(Decoded(b, coded), plain);
  TCipher_Rijndael other("pass phrasf");
  EXPECT_NE(Decoded(other, coded), plain);
}

// The pass phrase key is AES-256 under RIPEMD-256 of the phrase (all its bytes, zeros too) and the
// default vector is the encryption of the all-$FF block.
TEST_P(Cipher, PassPhraseKeyIsRipeMD256OfThePhrase) {
  const std::string phrase("with\0zero", 9);
  TCipher_Rijndael fromPhrase;
  fromPhrase.InitKey(phrase, nullptr);
  EXPECT_TRUE(fromPhrase.HasHashKey());
  EXPECT_EQ(fromPhrase.Rounds(), 14);

  THash_RipeMD256 h;
  h.Init();
  h.Calc(phrase.data(), static_cast<int32_t>(phrase.size()));
  h.Done();
  const std::string key(reinterpret_cast<const char*>(h.DigestKey()), 32);
  TCipher_Rijndael raw;
  raw.Init(key.data(), 32, nullptr);
  EXPECT_FALSE(raw.HasHashKey());

  std::string ff(16, '\xFF');
  raw.Encode(ff.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fromPhrase.Vector()), 16), ff);
  const std::string plain = RandomString(100, 2);
  EXPECT_EQ(Encoded(fromPhrase, plain), Encoded(raw, plain));
  // The hash object no longer holds the raw key.
  EXPECT_NE(std::memcmp(fromPhrase.GetHash().DigestKey(), key.data(), 32), 0);
}

// A partial block in cmECB, which the block cipher alone cannot undo, is coded with the key stream
// of the chaining modes, the same in both directions, and each tail moves the chaining value on.
// (Every mode's bytes are checked against known answers in KnownAnswerTest.cpp.)
TEST_P(Cipher, EcbTailTakesTheKeyStreamOfTheChain) {
  auto ref = Keyed(cmECB);  // single blocks
  auto E = [&](std::string block) {
    ref->Encode(block.data());
    return block;
  };
  const std::string iv(reinterpret_cast<const char*>(ref->Vector()), 16);
  const std::string tail = RandomString(5, 3);
  const std::string k1 = E(iv), k2 = E(Xor(iv, k1));
  auto t = Keyed(cmECB);
  EXPECT_EQ(Encoded(*t, tail), Xor(tail, k1));
  EXPECT_EQ(Encoded(*t, tail), Xor(tail, k2));
  EXPECT_EQ(Decoded(*Keyed(cmECB), tail), Xor(tail, k1));
}

// Lengths around the block size and the parallel group of eight blocks round-trip in every mode
// that can, keep their length, and code in place or into a separate buffer alike.
TEST_P(Cipher, AnyLengthRoundTrips) {
  for (const TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
    for (const size_t n : {0u, 1u, 15u, 16u, 17u, 20u, 127u, 128u, 129u, 16u * 8 * 3 + 7, 5000u}) {
      const std::string plain = RandomString(n, static_cast<uint32_t>(n));
      auto c = Keyed(mode);
      std::string coded(n, '\0');
      c->EncodeBuffer(plain.data(), coded.data(), static_cast<int32_t>(n));
      c->Done();
      EXPECT_EQ(Encoded(*c, plain), coded) << "mode " << int(mode) << " size " << n;
      auto d = Keyed(mode);
      EXPECT_EQ(Decoded(*d, coded), plain) << "mode " << int(mode) << " size " << n;
    }
  }
}

// Every input byte enters a MAC: inputs that differ in a byte of a partial last block, in their
// length alone, or by the padding of a tail, all give different values.
TEST_P(Cipher, MacDependsOnEveryByte) {
  const std::string base = RandomString(37, 5), fifteen = RandomString(15, 6);
  auto flipped = [&base](size_t i) {
    std::string s = base;
    s[i] = static_cast<char>(s[i] ^ 1);
    return s;
  };
  const std::string inputs[] = {
      "",          "x",         std::string("x\0", 2), "hello world", "HELLO WORLD",
      base,        flipped(36), flipped(32),           flipped(0),    base.substr(0, 36),
      base + '\0', fifteen,     fifteen + '\x80'};
  for (const TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
    std::vector<std::string> macs;
    for (const std::string& input : inputs) {
      auto c = Keyed(mode);
      std::string dest(input.size(), 'z');
      c->EncodeBuffer(input.data(), dest.data(), static_cast<int32_t>(input.size()));
      std::string mac(16, '\0');
      c->GetMAC(mac.data());
      for (size_t i = 0; i < macs.size(); ++i)
        EXPECT_NE(mac, macs[i]) << "mode " << int(mode) << ": input " << macs.size()
                                << " gives the value of input " << i;
      macs.push_back(mac);
    }
  }
}

// Flipping any bit of any input byte changes the MAC beyond prediction: the difference of the two
// MACs is never the flipped bit alone at some position (a chain whose last bytes are input bytes
// under a key stream would give just that), and it spreads over many bits, as a difference that
// passed through the cipher does.
TEST_P(Cipher, FlippingAnyInputBitChangesTheMacUnpredictably) {
  auto popcount = [](const std::string& s) {
    int bits = 0;
    for (const char c : s) bits += std::popcount(static_cast<uint8_t>(c));
    return bits;
  };
  for (const TCipherMode mode : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
    auto macOf = [this, mode](const std::string& input) {
      auto c = Keyed(mode);
      std::string scratch(input.size(), '\0'), mac(16, '\0');
      c->EncodeBuffer(input.data(), scratch.data(), static_cast<int32_t>(input.size()));
      c->GetMAC(mac.data());
      return mac;
    };
    int flips = 0, predictable = 0;
    std::string first;
    for (const size_t n : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 40u}) {
      std::string input = RandomString(n, static_cast<uint32_t>(100 + n));
      const std::string mac = macOf(input);
      for (size_t i = 0; i < n; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
          const auto flip = static_cast<char>(1 << bit);
          input[i] ^= flip;
          const std::string difference = Xor(mac, macOf(input));
          input[i] ^= flip;
          bool isTheFlip = false;
          for (size_t at = 0; at < 16; ++at) {
            std::string pattern(16, '\0');
            pattern[at] = flip;
            isTheFlip = isTheFlip || difference == pattern;
          }
          ++flips;
          if (isTheFlip || popcount(difference) < 24) {
            if (predictable++ == 0)
              first = "length " + std::to_string(n) + ", byte " + std::to_string(i) + ", bit " +
                      std::to_string(bit) + ": " + std::to_string(popcount(difference)) +
                      " bits differ";
          }
        }
      }
    }
    EXPECT_EQ(predictable, 0) << "mode " << int(mode) << ": " << predictable << " of " << flips
                              << " flips change the MAC predictably, first at " << first;
  }
}

// Only the MAC modes have a MAC, and only with a key.
TEST_P(Cipher, MacOutsideAMacModeOrWithoutAKeyIsRefused) {
  uint8_t mac[16];
  for (const TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmOFB, cmECB}) {
    try {
      Keyed(mode)->GetMAC(mac);
      ADD_FAILURE() << "mode " << int(mode) << " gave a MAC";
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.ErrorCode(), errInvalidMACMode) << "mode " << int(mode);
    }
  }
  TCipher_Rijndael unkeyed;
  unkeyed.SetMode(cmCBCMAC);
  try {
    unkeyed.GetMAC(mac);
    ADD_FAILURE() << "a cipher without a key gave a MAC";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), errNotInitialized);
  }
}

// Decoding into a separate buffer gives what decoding in place gives, and leaves the source as it
// was; so does decoding with a hint of the bytes that come next, which is never read: here it
// names memory that cannot be read at all.
TEST_P(Cipher, DecodingOutOfPlaceOrWithAHintMatchesInPlace) {
  constexpr size_t cHinted = 3 * 4096;
  void* unreadable = ::mmap(nullptr, cHinted, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unreadable, MAP_FAILED);
  for (const TCipherMode mode : {cmCTS, cmCBC, cmCFB, cmECB}) {
    for (const size_t n : {16u, 100u, 16u * 8 * 3 + 7, 4064u, 5000u}) {
      const std::string coded = Encoded(*Keyed(mode), RandomString(n, static_cast<uint32_t>(n)));
      const std::string inPlace = Decoded(*Keyed(mode), coded);
      std::string apart(n, 'z'), hinted(n, 'z');
      Keyed(mode)->DecodeBuffer(coded.data(), apart.data(), static_cast<int32_t>(n));
      Keyed(mode)->DecodeBuffer(coded.data(), hinted.data(), static_cast<int32_t>(n), unreadable);
      EXPECT_EQ(apart, inPlace) << "mode " << int(mode) << " size " << n;
      EXPECT_EQ(hinted, inPlace) << "mode " << int(mode) << " size " << n;
      EXPECT_EQ(coded, Encoded(*Keyed(mode), RandomString(n, static_cast<uint32_t>(n))))
          << "the source is unchanged";
    }
  }
  ::munmap(unreadable, cHinted);
}

TEST_P(Cipher, ChainCarriesOverUntilDone) {
  const std::string plain = RandomString(32, 4);
  auto one = Keyed(cmCTS);
  const std::string whole = Encoded(*one, plain);
  auto two = Keyed(cmCTS);
  const std::string firstHalf = Encoded(*two, plain.substr(0, 16));
  EXPECT_EQ(firstHalf + Encoded(*two, plain.substr(16)), whole);
  auto restarted = Keyed(cmCTS);
  Encoded(*restarted, plain.substr(0, 16));
  restarted->Done();
  const std::string second = Encoded(*restarted, plain.substr(16));
  EXPECT_EQ(second, Encoded(*Keyed(cmCTS), plain.substr(16)));
  EXPECT_NE(second, whole.substr(16));
}

TEST_P(Cipher, KeyLengthSelectsRoundsAndShortKeysArePadded) {
  struct TCase {
    size_t Size;
    int Rounds;
  };
  for (const TCase& t : {TCase{1, 10}, TCase{16, 10}, TCase{17, 12}, TCase{20, 12}, TCase{24, 12},
                         TCase{25, 14}, TCase{32, 14}, TCase{40, 14}}) {
    const std::string key = RandomString(t.Size, 7);
    TCipher_Rijndael c;
    c.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
    EXPECT_EQ(c.Rounds(), t.Rounds) << t.Size;
    // The same key zero-padded to the key length of its round count codes alike; longer keys are
    // cut.
    std::string padded = key.substr(0, 32);
    padded.resize(t.Rounds == 10 ? 16 : t.Rounds == 12 ? 24 : 32, '\0');
    TCipher_Rijndael p;
    p.Init(padded.data(), static_cast<int32_t>(padded.size()), nullptr);
    std::string a(16, 'x'), b(16, 'x');
    c.Encode(a.data());
    p.Encode(b.data());
    EXPECT_EQ(a, b) << t.Size;
  }
}

TEST_P(Cipher, UninitialisedCipherRefusesToCode) {
  TCipher_Rijndael c;
  char block[16] = {};
  try {
    c.EncodeBuffer(block, block, 16);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorCode(), errNotInitialized);
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c.DecodeBuffer(block, block, 16), ECipherException);
  EXPECT_THROW(c.CodeBuffer(block, 16, paEncode), ECipherException);

  // Protect wipes the key: the cipher is uninitialised again, vector and feedback are $FF.
  TCipher_Rijndael keyed("x");
  keyed.Protect();
  EXPECT_FALSE(keyed.Initialized());
  EXPECT_FALSE(keyed.HasHashKey());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(keyed.Vector()), 16),
            std::string(16, '\xFF'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(keyed.Feedback()), 16),
            std::string(16, '\xFF'));
  EXPECT_THROW(keyed.EncodeBuffer(block, block, 16), ECipherException);
}

TEST_P(Cipher, ExplicitVectorIsUsed) {
  const std::string key(16, '\x22'), iv = RandomString(16, 9);
  TCipher_Rijndael c;
  c.Init(key.data(), 16, iv.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.Vector()), 16), iv);
  c.SetMode(cmCBC);
  std::string block = RandomString(16, 10);
  const std::string expected = [&] {
    TCipher_Rijndael e;
    e.Init(key.data(), 16, nullptr);
    std::string x = Xor(block, iv);
    e.Encode(x.data());
    return x;
  }();
  EXPECT_EQ(Encoded(c, block), expected);
}

// Many buffers at once code as one buffer after another from a fresh chain: in the chained
// modes whose chains may run side by side (with whole blocks, for counts around the eight that
// run at once), with a partial block, and in a mode that has no chains to interleave.
TEST_P(Cipher, ManyBuffersCodeAsOneAfterAnother) {
  struct TCase {
    TCipherMode Mode;
    int32_t Size;
  };
  const TCase cases[] = {{cmCTS, 4064}, {cmCBC, 4064}, {cmCTS, 16}, {cmCTS, 100}, {cmCFB, 64}};
  for (const TCase t : cases) {
    const auto plain = [&t](int32_t i) {
      return RandomString(static_cast<size_t>(t.Size), static_cast<uint32_t>(30 + i));
    };
    for (const int32_t count : {1, 2, 3, 7, 8, 9, 17}) {
      for (const size_t keySize : {16u, 24u, 32u}) {
        const std::string key = RandomString(keySize, 21);
        std::vector<std::string> many, one;
        for (int32_t i = 0; i < count; ++i) many.push_back(plain(i));
        one = many;
        std::vector<uint8_t*> buffers;
        for (auto& b : many) buffers.push_back(reinterpret_cast<uint8_t*>(b.data()));
        auto together = Keyed(t.Mode, key), apart = Keyed(t.Mode, key);
        together->EncodeBuffers(buffers.data(), count, t.Size);
        for (auto& b : one) {
          apart->Done();
          apart->EncodeBuffer(b.data(), b.data(), t.Size);
        }
        EXPECT_EQ(many, one) << "mode " << t.Mode << ", " << t.Size << " bytes, " << count
                             << " buffers, key " << keySize;
        // The chain is back at the vector: the last buffer decodes right away.
        EXPECT_EQ(std::memcmp(together->Feedback(), together->Vector(), 16), 0)
            << "mode " << t.Mode;
        EXPECT_EQ(Decoded(*together, many.back()), plain(count - 1));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Cipher, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hardware" : "Tables"; });

TEST(CipherPaths, HardwareAndTablesAgreeOnEveryMode) {
  if (!TCipher_Rijndael::HardwareAvailable()) GTEST_SKIP() << "no AES instructions";
  const std::string plain = RandomString(16 * 37 + 11, 11);
  for (int m = cmCTS; m <= cmCFBMAC; ++m) {
    for (const size_t keySize : {16u, 24u, 32u}) {
      const std::string key = RandomString(keySize, 12);
      TCipher_Rijndael hw, tab;
      hw.SetUseHardware(true);
      tab.SetUseHardware(false);
      for (TCipher_Rijndael* c : {&hw, &tab}) {
        c->SetMode(static_cast<TCipherMode>(m));
        c->Init(key.data(), static_cast<int32_t>(keySize), nullptr);
      }
      EXPECT_EQ(Encoded(hw, plain), Encoded(tab, plain)) << "mode " << m;
      EXPECT_EQ(std::memcmp(hw.Feedback(), tab.Feedback(), 16), 0) << "mode " << m;
      hw.Done();
      tab.Done();
      EXPECT_EQ(Decoded(hw, plain), Decoded(tab, plain)) << "mode " << m;
    }
  }
}

TEST(CipherChain, ChainedCiphersUndoInReverseOrder) {
  auto inner = std::make_shared<TCipher_Rijndael>("inner");
  TCipher_Rijndael outer("outer", inner);
  std::string data = RandomString(4096 + 33, 13);
  const std::string plain = data;
  outer.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paEncode);
  // Doing encodes with the chained cipher first, then with the outer one.
  TCipher_Rijndael a("inner"), b("outer");
  EXPECT_EQ(data, Encoded(b, Encoded(a, plain)));
  outer.CodeBuffer(data.data(), static_cast<int32_t>(data.size()), paDecode);
  EXPECT_EQ(data, plain);
}

TEST(CipherTestVector, TestVectorMatchesTheCipher) {
  TCipher_Rijndael c;
  uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  c.Init(key, 32, nullptr);
  const std::string vector = c.TestVector();
  ASSERT_EQ(vector.size(), 32u);
  std::string block = vector.substr(0, 16);
  c.Encode(block.data());
  EXPECT_EQ(block, vector.substr(16));
}

TEST(CipherRegistry, RijndaelIsRegisteredAndEntriesReplace) {
  const auto list = CipherList();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].Text(), "Rijndael=");
  EXPECT_EQ(CipherByName("rijndael"), TCipher_Rijndael::StaticClass());
  EXPECT_FALSE(RegisterCipher(nullptr, "x", "y"));
  EXPECT_TRUE(RegisterCipher(TCipher_Rijndael::StaticClass(), "  ", "AES"));
  EXPECT_EQ(CipherList().size(), list.size());
  EXPECT_EQ(CipherList()[0].Text(), "Rijndael=AES");
  EXPECT_TRUE(RegisterCipher(TCipher_Rijndael::StaticClass(), " Rijndael ", ""));
  EXPECT_EQ(CipherList()[0].Text(), "Rijndael=");
}

TEST(CipherHash, AnyHashClassCutsTheKey) {
  // MD4 gives 16 bytes: AES-128 under MD4 of the phrase.
  TCipher_Rijndael c;
  c.SetHashClass(THash_MD4::StaticClass());
  c.InitKey("phrase", nullptr);
  EXPECT_EQ(c.Rounds(), 10);
  const std::string key = THash_MD4::CalcString("phrase", nullptr, fmtCOPY);
  TCipher_Rijndael raw;
  raw.Init(key.data(), 16, nullptr);
  const std::string plain = RandomString(50, 14);
  EXPECT_EQ(Encoded(c, plain), Encoded(raw, plain));
}

}  // namespace
}  // namespace brindel::crypto
