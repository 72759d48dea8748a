// SPDX-License-Identifier: MIT
// TKeyString: key material that wipes itself wherever it gives its bytes up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "brindel/crypto/KeyString.h"
#include "brindel/crypto/Rijndael.h"

namespace brindel::crypto {
namespace {

bool Holds(const void* memory, size_t size, const std::string& text) {
  const auto* bytes = static_cast<const char*>(memory);
  return std::search(bytes, bytes + size, text.begin(), text.end()) != bytes + size;
}

// A short key lives inside the object itself: its storage is searched after the destructor ran.
TEST(KeyString, DestructionWipesTheBytes) {
  alignas(TKeyString) unsigned char storage[sizeof(TKeyString)];
  auto* key = new (storage) TKeyString("short key");
  EXPECT_EQ(key->Str(), "short key");
  key->~TKeyString();
  EXPECT_FALSE(Holds(storage, sizeof storage, "short key"));
}

// Every way a value is given up wipes it where it was: a new value, clearing, moving away, and a
// plain string moved in.
TEST(KeyString, GivenUpValuesAreWipedWhereTheyWere) {
  const std::string longText = "a pass phrase longer than the string keeps inside";
  TKeyString key = longText;
  const char* heap = key.data();
  const size_t size = key.size();
  key.clear();
  EXPECT_TRUE(key.empty());
  // clear keeps the buffer (a string does not give it back), so it can be read here.
  EXPECT_EQ(key.data(), heap);
  EXPECT_FALSE(Holds(heap, size, longText.substr(0, 8)));

  TKeyString a("one key"), b("two key");
  a = b;
  EXPECT_EQ(a, "two key");
  a = "third";
  EXPECT_EQ(a, std::string("third"));
  TKeyString moved = std::move(a);
  EXPECT_EQ(moved, "third");
  EXPECT_FALSE(Holds(&a, sizeof a, "third"));  // moved from: empty, and wiped

  std::string plain = "plain";
  TKeyString taken(std::move(plain));
  EXPECT_EQ(taken, "plain");
  EXPECT_FALSE(Holds(&plain, sizeof plain, "plain"));
  TKeyString sized(4);
  EXPECT_EQ(sized.size(), 4u);
  EXPECT_EQ(sized.Bytes()[3], 0);
}

// It goes where a const std::string& is taken, without a copy.
TEST(KeyString, IsTakenAsAStringWithoutACopy) {
  const TKeyString key = "pass phrase of the cipher";
  const std::string& seen = key;
  EXPECT_EQ(seen.data(), key.data());
  TCipher_Rijndael a(key), b(std::string("pass phrase of the cipher"));
  std::string x(16, 'x'), y(16, 'x');
  a.EncodeBuffer(x.data(), x.data(), 16);
  b.EncodeBuffer(y.data(), y.data(), 16);
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace brindel::crypto
