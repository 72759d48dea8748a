// SPDX-License-Identifier: MIT
// What the classes of the three families say about their class, through every way a caller asks:
// the record, the object the record's factory makes, and the format registry. Each class takes
// these answers from its own ClassInfo, so a class built on the wrong record shows here.
#include <gtest/gtest.h>

#include <string>

#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"

namespace brindel::crypto {
namespace {

TEST(ClassOf, HashClassesAnswerFromTheirRecord) {
  const struct {
    THashClass Class;
    const char* Name;
    int32_t DigestSize;
  } cases[] = {
      {THash_MD4::StaticClass(), "THash_MD4", 16},
      {THash_RipeMD256::StaticClass(), "THash_RipeMD256", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_STREQ(c.Class->ClassName, c.Name);
    EXPECT_EQ(c.Class->DigestKeySize, c.DigestSize);
    const std::shared_ptr<THash> h = c.Class->New(nullptr);
    EXPECT_EQ(h->Class(), c.Class);
    EXPECT_STREQ(h->ClassName(), c.Name);
    EXPECT_EQ(h->DigestKeySize(), c.DigestSize);
  }
  // The static CalcString of each class uses that class.
  EXPECT_EQ(THash_MD4::CalcString("abc", nullptr, fmtCOPY), THash_MD4().TestVector());
  EXPECT_EQ(THash_RipeMD256::CalcString("abc", nullptr, fmtCOPY), THash_RipeMD256().TestVector());
}

TEST(ClassOf, CipherClassAnswersFromItsRecord) {
  const TCipherClass cls = TCipher_Rijndael::StaticClass();
  EXPECT_STREQ(cls->ClassName, "TCipher_Rijndael");
  const std::shared_ptr<TCipher> c = cls->New(nullptr);
  EXPECT_EQ(c->Class(), cls);
  EXPECT_STREQ(c->ClassName(), "TCipher_Rijndael");
  EXPECT_EQ(c->BufSize(), 16);
  EXPECT_EQ(c->KeySize(), 32);
  EXPECT_EQ(c->UserSize(), 480);
  EXPECT_FALSE(c->Initialized());  // the factory keys nothing
  // A cipher made directly takes its sizes from the same record.
  EXPECT_EQ(TCipher_Rijndael("pass").UserSize(), cls->UserSize);
}

TEST(ClassOf, StringFormatsAnswerFromTheirRecord) {
  const struct {
    int32_t Format;
    const char* ClassName;
    const char* Name;
  } cases[] = {
      {fmtCOPY, "TStringFormat", "copy Input to Output"},
      {fmtHEX, "TStringFormat_HEX", "Hexadecimal"},
      {fmtHEXL, "TStringFormat_HEXL", "Hexadecimal lowercase"},
      {fmtMIME64, "TStringFormat_MIME64", "MIME Base 64"},
      {fmtUU, "TStringFormat_UU", "UU Coding"},
      {fmtXX, "TStringFormat_XX", "XX Coding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ClassName);
    const TStringFormat* f = StringFormat(c.Format);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Format(), c.Format);
    EXPECT_STREQ(f->ClassName(), c.ClassName);
    EXPECT_EQ(f->Name(), c.Name);
  }
}

}  // namespace
}  // namespace brindel::crypto
