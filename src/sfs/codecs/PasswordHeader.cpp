// SPDX-License-Identifier: MIT
#include "sfs/codecs/PasswordHeader.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "brindel/crypto/Random.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/platform/Exception.h"
#include "sfs/codecs/Checksum.h"

namespace brindel::sfs {
namespace {

// The process's pseudo-random generator, seeded once.
std::mutex gSeedLock;
// Seeded once from std::random_device on first use; callers hold gSeedLock because the engine's
// state is shared.
std::mt19937& SeedGenerator() {
  static std::mt19937 generator{std::random_device{}()};
  return generator;
}

void Encipher(const std::string& passPhrase, void* data, int32_t size) {
  crypto::TCipher_Rijndael cipher(passPhrase);
  cipher.EncodeBuffer(data, data, size);
}

void Decipher(const std::string& passPhrase, void* data, int32_t size) {
  crypto::TCipher_Rijndael cipher(passPhrase);
  cipher.DecodeBuffer(data, data, size);
}

}  // namespace

// Fills 100 key bytes with values 1 to 255 from the shared generator, then lets the LFSR generator
// expand them into the output; a size of 0 or less does nothing.
void GenerateRandomBuffer(void* buffer, int32_t size) {
  if (size <= 0) return;
  crypto::TKeyString seedText(100);
  {
    std::lock_guard<std::mutex> guard(gSeedLock);
    std::uniform_int_distribution<int> code(1, 255);
    for (size_t i = 0; i < seedText.size(); ++i)
      seedText.Bytes()[i] = static_cast<uint8_t>(code(SeedGenerator()));
  }
  crypto::TRandom_LFSR random(seedText, 2032, false, nullptr);
  seedText.clear();
  random.Seed(nullptr, -1);
  random.Buffer(buffer, size);
}

// The data key is random; the header stores its CRC and a copy enciphered with the password. With
// both a question and an answer, the question is enciphered with QUESTION_MASK, and the password,
// whose CRC is taken first, is enciphered with the answer.
void CreatePasswordHeader(TPasswordHeader& PasswordHeader, const std::string& Password,
                          const std::string& Question, const std::string& Answer) {
  // Lengths equal to the maximum are accepted; only longer ones throw.
  if (Password.size() > size_t(MAX_PASSWORD_LENGTH))
    throw platform::Exception("Password length should be shorter then " +
                              std::to_string(MAX_PASSWORD_LENGTH));
  if (Question.size() > size_t(MAX_QUESTION_LENGTH))
    throw platform::Exception("Question length should be shorter then " +
                              std::to_string(MAX_QUESTION_LENGTH));

  // Built aside and copied at the end, so a failing cipher leaves the caller's header as it was.
  crypto::TKeyString work(sizeof(TPasswordHeader));
  auto& header = *reinterpret_cast<TPasswordHeader*>(work.Bytes());
  crypto::TKeyString dataKey(cDataKeySize);
  GenerateRandomBuffer(dataKey.Bytes(), cDataKeySize);
  header.KeyCRC = CountCRC(dataKey.Bytes(), cDataKeySize, crcFull);
  std::memcpy(header.Key, dataKey.Bytes(), cDataKeySize);
  Encipher(Password, header.Key, sizeof(header.Key));

  if (!Question.empty() && !Answer.empty()) {
    std::memcpy(header.Question, Question.data(), Question.size());
    Encipher(QUESTION_MASK, header.Question, sizeof(header.Question));
    std::memcpy(header.Pass, Password.data(), Password.size());
    header.PassCRC = CountCRC(header.Pass, sizeof(header.Pass), crcFull);
    Encipher(Answer, header.Pass, sizeof(header.Pass));
  }
  std::memcpy(&PasswordHeader, &header, sizeof(TPasswordHeader));
}

// The password matches when the CRC of the deciphered key equals KeyCRC; key receives the
// deciphered bytes in both cases, so callers must check the result. An empty password returns
// false with key cleared.
bool CheckPassword(const TPasswordHeader& PasswordHeader, const std::string& Password,
                   crypto::TKeyString& key) {
  key.clear();
  if (Password.empty()) return false;
  // The data key and the zero byte after it, deciphered in place.
  crypto::TKeyString plain(cDataKeySize + 1);
  std::memcpy(plain.Bytes(), PasswordHeader.Key, cDataKeySize);
  Decipher(Password, plain.Bytes(), cDataKeySize);
  const bool valid = CountCRC(plain.Bytes(), cDataKeySize, crcFull) == PasswordHeader.KeyCRC;
  key = std::move(plain);
  return valid;
}

}  // namespace brindel::sfs
