// SPDX-License-Identifier: MIT
#include "sfs/storage/PasswordLink.h"

#include <algorithm>
#include <cstring>

#include "brindel/crypto/Rijndael.h"
#include "sfs/codecs/PasswordHeader.h"
#include "sfs/storage/ContainerFormat.h"

namespace brindel::sfs {

namespace {
constexpr char cKeyCheckBlock[cKeyCheckSize + 1] = "BDSFS key check.";
// The container's key check fills the reserved bytes up to its identity.
static_assert(offsetof(TSingleFileHeader, Reserved) + cKeyCheckSize == cIdentityOffset);
}  // namespace

void MakePasswordHeader(uint8_t* Header, const std::string& Password, const std::string& Question,
                        const std::string& Answer) {
  TPasswordHeader h{};
  CreatePasswordHeader(h, Password, Question, Answer);
  std::memcpy(Header, &h, sizeof(h));
}

bool CheckPasswordHeader(const uint8_t* Header, const std::string& Password,
                         crypto::TKeyString& Key) {
  TPasswordHeader h;
  std::memcpy(&h, Header, sizeof(h));
  return CheckPassword(h, Password, Key);
}

void MakeKeyCheck(const std::string& Key, uint8_t* Check) {
  crypto::TCipher_Rijndael cipher(Key);
  cipher.EncodeBuffer(cKeyCheckBlock, Check, cKeyCheckSize);
}

bool VerifyKeyCheck(const std::string& Key, const uint8_t* Check) {
  if (Key.empty()) return false;
  // Another writer of the format leaves the reserved bytes zero: no check stored.
  if (std::all_of(Check, Check + cKeyCheckSize, [](uint8_t b) { return b == 0; })) return true;
  uint8_t want[cKeyCheckSize];
  MakeKeyCheck(Key, want);
  return std::memcmp(want, Check, cKeyCheckSize) == 0;
}

}  // namespace brindel::sfs
