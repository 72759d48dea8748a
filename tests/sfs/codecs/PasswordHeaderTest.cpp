// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "brindel/crypto/Rijndael.h"
#include "sfs/codecs/Checksum.h"
#include "sfs/codecs/PasswordHeader.h"

namespace brindel::sfs {
namespace {

// Returns true when n is zero, so an empty field counts as all zero.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Copies the bytes into a string and decodes the copy in place with a Rijndael cipher keyed by the
// phrase, so a header field can be compared with the plain text it should hold while the header
// itself stays untouched.
std::string Deciphered(const std::string& passPhrase, const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  brindel::crypto::TCipher_Rijndael cipher(passPhrase);
  cipher.DecodeBuffer(s.data(), s.data(), int32_t(s.size()));
  return s;
}

// Pins the field limits and the mask string that serves as the key for the question field; the
// strlen check also shows the mask has no zero byte that would cut the key short.
TEST(PasswordHeader, ConstantsOfTheFormat) {
  EXPECT_EQ(MAX_PASSWORD_LENGTH, 32);
  EXPECT_EQ(MAX_QUESTION_LENGTH, 100);
  EXPECT_EQ(std::string(QUESTION_MASK), "kR3:P.>!%W&*917hz");
  EXPECT_EQ(std::strlen(QUESTION_MASK), 17u);
}

TEST(PasswordHeader, LengthLimitsAreCheckedBeforeAnythingIsWritten) {
  const struct {
    size_t passwordLength, questionLength;
    const char* message;  // nullptr: accepted
  } cases[] = {
      {32, 0, nullptr},
      {33, 0, "Password length should be shorter then 32"},
      {5, 100, nullptr},
      {5, 101, "Question length should be shorter then 100"},
      {40, 120, "Password length should be shorter then 32"},
  };
  // The limits are inclusive: 32 and 100 are accepted, 33 and 101 throw, and when both are too
  // long the password message is the one reported.
  for (const auto& c : cases) {
    TPasswordHeader header;
    // The 0xEE fill lets a rejected case prove, by comparing bytes, that nothing was written
    // before the throw.
    std::memset(&header, 0xEE, sizeof(header));
    const std::string password(c.passwordLength, 'p'), question(c.questionLength, 'q');
    if (c.message == nullptr) {
      EXPECT_NO_THROW(CreatePasswordHeader(header, password, question, "answer"));
      brindel::crypto::TKeyString key;
      EXPECT_TRUE(CheckPassword(header, password, key));
      // An empty question leaves the field zeroed, so only a given question is deciphered and
      // compared.
      if (!question.empty()) {
        // A 100-character question fills the field exactly, so there is no zero padding to add to
        // the expected text.
        EXPECT_EQ(Deciphered(QUESTION_MASK, header.Question, 100), question);
      }
    } else {
      try {
        CreatePasswordHeader(header, password, question, "answer");
        ADD_FAILURE() << "accepted " << c.passwordLength << "/" << c.questionLength;
      } catch (const brindel::platform::Exception& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      TPasswordHeader untouched;
      std::memset(&untouched, 0xEE, sizeof(untouched));
      EXPECT_EQ(std::memcmp(&header, &untouched, sizeof(header)), 0);
    }
  }
}

// An empty password makes no key; the cipher refuses it and the header stays as it was.
TEST(PasswordHeader, EmptyPasswordMakesNoHeader) {
  TPasswordHeader header, before;
  std::memset(&header, 0x33, sizeof(header));
  // The copy is taken before the call, so the comparison after the throw catches any partial
  // write.
  before = header;
  EXPECT_THROW(CreatePasswordHeader(header, "", "question", "answer"),
               brindel::platform::Exception);
  EXPECT_EQ(std::memcmp(&header, &before, sizeof(header)), 0);
}

TEST(PasswordHeader, WithoutQuestionOrAnswerTheRecoveryFieldsAreZero) {
  // The recovery fields need both parts: a question without an answer, or an answer without a
  // question, zeroes them just as having neither does, while the Key field is still written.
  for (auto [question, answer] : {std::pair{"", ""}, {"Name of the first pet?", ""}, {"", "Rex"}}) {
    TPasswordHeader header;
    std::memset(&header, 0x11, sizeof(header));
    CreatePasswordHeader(header, "secret", question, answer);
    EXPECT_TRUE(AllZero(header.Pass, sizeof(header.Pass)));
    EXPECT_EQ(header.PassCRC, 0u);
    EXPECT_TRUE(AllZero(header.Question, sizeof(header.Question)));
    EXPECT_FALSE(AllZero(header.Key, sizeof(header.Key)));
  }
}

TEST(PasswordHeader, QuestionAndAnswerKeepThePasswordRecoverable) {
  TPasswordHeader header;
  const std::string password = "correct horse battery staple", question = "Name of the first pet?";
  CreatePasswordHeader(header, password, question, "Rex");
  // The fields have a fixed size, so the expected plain texts are padded with zero bytes to 100
  // and 32.
  std::string question100 = question;
  question100.resize(100, '\0');
  std::string password32 = password;
  password32.resize(32, '\0');
  EXPECT_EQ(Deciphered(QUESTION_MASK, header.Question, 100), question100);
  EXPECT_EQ(Deciphered("Rex", header.Pass, 32), password32);
  // PassCRC covers all 32 padded bytes, not only the password's characters.
  EXPECT_EQ(header.PassCRC, CountCRC(password32.data(), 32, crcFull));
  // The answer is the cipher key for the password field, and it is case-sensitive.
  EXPECT_NE(Deciphered("rex", header.Pass, 32), password32);
}

TEST(PasswordHeader, TheCreatingPasswordOpensTheHeaderWithAStableKey) {
  TPasswordHeader header;
  CreatePasswordHeader(header, "secret", "", "");
  brindel::crypto::TKeyString first, second;
  ASSERT_TRUE(CheckPassword(header, "secret", first));
  ASSERT_TRUE(CheckPassword(header, "secret", second));
  // The key is 32 bytes plus a terminating zero, 33 in all.
  ASSERT_EQ(first.size(), 33u);
  EXPECT_EQ(first.Str()[32], '\0');
  // Two checks give the same key, so the key comes from the header and not from fresh randomness.
  EXPECT_EQ(first, second);
  // KeyCRC is the CRC of the 32 key bytes, and the Key field holds those bytes enciphered with the
  // password.
  EXPECT_EQ(header.KeyCRC, CountCRC(first.data(), 32, crcFull));
  EXPECT_EQ(Deciphered("secret", header.Key, 32), first.Str().substr(0, 32));

  // A wrong password fails but for the 16-bit check's rare collisions: of four, at most one.
  int passed = 0;
  for (const char* wrong : {"Secret", "secret ", "secre", "terces"}) {
    brindel::crypto::TKeyString key;
    // A failed check still fills the key with 33 bytes, just not the right ones.
    passed += CheckPassword(header, wrong, key);
    EXPECT_EQ(key.size(), 33u);
    EXPECT_EQ(key.Str()[32], '\0');
    EXPECT_NE(key.Str(), first.Str());
  }
  EXPECT_LE(passed, 1);

  // An empty password fails and also clears a key that held a value before the call.
  brindel::crypto::TKeyString key = "stale";
  EXPECT_FALSE(CheckPassword(header, "", key));
  EXPECT_TRUE(key.empty());
}

TEST(PasswordHeader, TwoHeadersFromOnePasswordHaveDifferentKeys) {
  TPasswordHeader a, b;
  CreatePasswordHeader(a, "same", "", "");
  CreatePasswordHeader(b, "same", "", "");
  // Each header gets its own random key, so equal passwords give different Key fields and
  // different recovered keys.
  EXPECT_NE(std::memcmp(a.Key, b.Key, 32), 0);
  brindel::crypto::TKeyString ka, kb;
  ASSERT_TRUE(CheckPassword(a, "same", ka));
  ASSERT_TRUE(CheckPassword(b, "same", kb));
  EXPECT_NE(ka.Str(), kb.Str());
}

TEST(PasswordHeader, AnyHeaderBytesAreSafeToCheck) {
  std::mt19937 rng(3);
  for (int round = 0; round < 50; ++round) {
    TPasswordHeader header;
    auto* bytes = reinterpret_cast<uint8_t*>(&header);
    for (size_t i = 0; i < sizeof(header); ++i) bytes[i] = uint8_t(rng());
    brindel::crypto::TKeyString key;
    // Passwords are 1 to 60 copies of one letter, so some are longer than the 32 that creation
    // accepts.
    const bool ok = CheckPassword(header, std::string(1 + rng() % 60, char('a' + round % 26)), key);
    ASSERT_EQ(key.size(), 33u);
    // Whatever the bytes, the verdict is exactly whether the CRC of the 32 recovered key bytes
    // equals KeyCRC.
    EXPECT_EQ(ok, CountCRC(key.data(), 32, crcFull) == header.KeyCRC);
  }
}

TEST(PasswordHeader, RandomBuffersDiffer) {
  uint8_t a[64], b[64];
  GenerateRandomBuffer(a, sizeof(a));
  GenerateRandomBuffer(b, sizeof(b));
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  int distinct = 0;
  bool seen[256] = {};
  // The comma operator counts a value on its first sighting and then marks it as seen; 64 random
  // bytes should give well over 40 distinct values.
  for (uint8_t v : a) distinct += !seen[v], seen[v] = true;
  EXPECT_GT(distinct, 40);
  // A zero-length call is made only to show that it returns.
  GenerateRandomBuffer(a, 0);  // nothing to do
}

}  // namespace
}  // namespace brindel::sfs
