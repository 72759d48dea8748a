// SPDX-License-Identifier: MIT
// Published test vectors for MD4, RIPEMD-256, AES and its standard modes, and the framework's own
// values for every mode of the cipher, read from data/known_answers.txt and run against every
// implementation (both AES paths).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"

namespace brindel::crypto {
namespace {

struct TVector {
  std::string Algorithm;
  std::vector<std::string> Fields;  // decoded inputs, then the expected value as hex text
  int Line;
};

std::string DecodeField(const std::string& field) {
  if (!field.empty() && field[0] == '"') {
    const auto close = field.rfind('"');
    std::string text = field.substr(1, close - 1);
    const auto star = field.find('*', close);
    if (star == std::string::npos) return text;
    const long times = std::stol(field.substr(star + 1));
    std::string repeated;
    for (long i = 0; i < times; ++i) repeated += text;
    return repeated;
  }
  return FormatToStr(field, fmtHEX);
}

std::vector<TVector> LoadVectors() {
  const std::string path = std::string(BD_TEST_SOURCE_DIR) + "/tests/crypto/data/known_answers.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  std::vector<TVector> vectors;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    TVector v{{}, {}, number};
    std::string field;
    std::getline(fields, v.Algorithm, '\t');
    while (std::getline(fields, field, '\t')) v.Fields.push_back(field);
    vectors.push_back(v);
  }
  return vectors;
}

std::string Hex(const uint8_t* p, size_t n) {
  return StrToFormat(reinterpret_cast<const char*>(p), static_cast<int32_t>(n), fmtHEXL);
}

// The Rijndael implementations of this machine: the tables, and the AES instructions where the
// processor has them.
std::vector<bool> Paths() {
  std::vector<bool> paths = {false};
  if (TCipher_Rijndael::HardwareAvailable()) paths.push_back(true);
  return paths;
}

class KnownAnswer : public ::testing::Test {
 protected:
  static const std::vector<TVector>& Vectors() {
    static const std::vector<TVector> vectors = LoadVectors();
    return vectors;
  }
};

TEST_F(KnownAnswer, Digests) {
  int checked = 0;
  for (const auto& v : Vectors()) {
    std::shared_ptr<THash> hash;
    if (v.Algorithm == "md4") hash = std::make_shared<THash_MD4>();
    if (v.Algorithm == "ripemd256") hash = std::make_shared<THash_RipeMD256>();
    if (!hash) continue;
    ASSERT_EQ(v.Fields.size(), 2u) << "line " << v.Line;
    const std::string data = DecodeField(v.Fields[0]);
    hash->Init();
    hash->Calc(data.data(), static_cast<int32_t>(data.size()));
    hash->Done();
    EXPECT_EQ(hash->DigestString(fmtHEXL), v.Fields[1]) << "line " << v.Line;
    ++checked;
  }
  EXPECT_GE(checked, 16);
}

TEST_F(KnownAnswer, RijndaelBlocksOnBothPaths) {
  int checked = 0;
  for (const bool hardware : Paths()) {
    for (const auto& v : Vectors()) {
      if (v.Algorithm.rfind("aes", 0) != 0) continue;
      ASSERT_EQ(v.Fields.size(), 3u) << "line " << v.Line;
      const std::string key = DecodeField(v.Fields[0]);
      std::string block = DecodeField(v.Fields[1]);
      TCipher_Rijndael cipher;
      cipher.SetUseHardware(hardware);
      EXPECT_EQ(cipher.UsesHardware(), hardware);
      cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr);
      EXPECT_EQ(cipher.Rounds(), key.size() == 16   ? 10
                                 : key.size() == 24 ? 12
                                                    : 14)
          << "line " << v.Line;
      cipher.Encode(block.data());
      EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(block.data()), 16), v.Fields[2])
          << "line " << v.Line << (hardware ? " (hardware)" : " (tables)");
      cipher.Decode(block.data());
      EXPECT_EQ(block, DecodeField(v.Fields[1])) << "line " << v.Line;
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
}

struct TModeName {
  const char* Name;
  TCipherMode Mode;
};
constexpr TModeName cModes[] = {{"cts", cmCTS},       {"cbc", cmCBC},      {"cfb", cmCFB},
                                {"ofb", cmOFB},       {"ecb", cmECB},      {"ctsmac", cmCTSMAC},
                                {"cbcmac", cmCBCMAC}, {"cfbmac", cmCFBMAC}};

bool IsMacMode(TCipherMode Mode) {
  return Mode == cmCTSMAC || Mode == cmCBCMAC || Mode == cmCFBMAC;
}

// Input coded in the cipher's mode in two calls, the first of First bytes: the coded bytes as hex
// text, or in the MAC modes the MAC (those modes write no output, which is checked).
std::string Coded(TCipher& Cipher, const std::string& Input, size_t First, bool Encoding) {
  std::string out(Input.size(), 'z');
  for (const auto& [at, count] : {std::pair{size_t{0}, First}, {First, Input.size() - First}}) {
    if (Encoding)
      Cipher.EncodeBuffer(Input.data() + at, out.data() + at, static_cast<int32_t>(count));
    else
      Cipher.DecodeBuffer(Input.data() + at, out.data() + at, static_cast<int32_t>(count));
  }
  if (!IsMacMode(Cipher.Mode())) return StrToFormat(out, fmtHEXL);
  EXPECT_EQ(out, std::string(Input.size(), 'z')) << "a MAC mode wrote output";
  uint8_t mac[16];
  Cipher.GetMAC(mac);
  return Hex(mac, 16);
}

// Every mode against its lines: coding in one call, and in two split after the whole blocks (the
// chain carries over), gives the expected bytes or MAC; decoding gives the message back, or in
// the MAC modes the same MAC. Every mode has lines.
TEST_F(KnownAnswer, RijndaelModesOnBothPaths) {
  std::set<std::string> tested;
  for (const auto& v : Vectors()) {
    const auto named = std::find_if(std::begin(cModes), std::end(cModes),
                                    [&v](const TModeName& m) { return v.Algorithm == m.Name; });
    if (named == std::end(cModes)) continue;
    ASSERT_EQ(v.Fields.size(), 4u) << "line " << v.Line;
    const std::string key = DecodeField(v.Fields[0]);
    const std::string iv = DecodeField(v.Fields[1]);
    const std::string message = DecodeField(v.Fields[2]);
    const std::string& expected = v.Fields[3];
    const size_t whole = message.size() / 16 * 16;
    for (const bool hardware : Paths()) {
      const std::string where = v.Algorithm + " at line " + std::to_string(v.Line) +
                                (hardware ? " (hardware)" : " (tables)");
      TCipher_Rijndael cipher;
      cipher.SetUseHardware(hardware);
      cipher.SetMode(named->Mode);
      cipher.Init(key.data(), static_cast<int32_t>(key.size()), iv.data());
      for (const size_t first : {message.size(), whole}) {
        cipher.Done();
        EXPECT_EQ(Coded(cipher, message, first, true), expected)
            << where << (first == whole ? ", split after the whole blocks" : "");
      }
      cipher.Done();
      if (IsMacMode(named->Mode))
        EXPECT_EQ(Coded(cipher, message, message.size(), false), expected) << where << " decoding";
      else
        EXPECT_EQ(Coded(cipher, DecodeField(expected), message.size(), false),
                  StrToFormat(message, fmtHEXL))
            << where << " decoding";
    }
    tested.insert(v.Algorithm);
  }
  EXPECT_EQ(tested.size(), std::size(cModes)) << "modes without lines";
}

}  // namespace
}  // namespace brindel::crypto
