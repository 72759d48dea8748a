// SPDX-License-Identifier: MIT
// The commands of the cipher and hash framework: digest, format, cipher, random.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Command.h"
#include "StreamCoders.h"
#include "Tool.h"
#include "brindel/crypto/CryptUtil.h"
#include "brindel/crypto/Hash.h"
#include "brindel/crypto/KeyString.h"
#include "brindel/crypto/Random.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"

namespace {

sfstool::TPieceReader ReaderOf(sfstool::TInputFile& In) {
  return [&In](void* Buffer, size_t Size) { return In.Read(Buffer, Size); };
}

sfstool::TPieceWriter WriterOf(sfstool::TOutputFile& Out) {
  return [&Out](const void* Data, size_t Size) { Out.Write(Data, Size); };
}

// --- digest ---

struct TDigestArgs {
  std::string Algorithm;
  std::string File = "-";
} gDigest;

int RunDigest() {
  std::shared_ptr<brindel::crypto::THash> hash;
  if (gDigest.Algorithm == "md4") hash = std::make_shared<brindel::crypto::THash_MD4>();
  if (gDigest.Algorithm == "ripemd256") hash = std::make_shared<brindel::crypto::THash_RipeMD256>();
  sfstool::TInputFile in(gDigest.File);
  sfstool::TProgressBar bar("digest", std::max<int64_t>(in.Size(), 0));
  hash->Init();
  sfstool::HashPieces(*hash, ReaderOf(in), bar);
  hash->Done();
  bar.Clear();
  sfstool::WriteOutput("-", hash->DigestString(brindel::crypto::fmtHEXL) + "\n");
  return 0;
}

sfstool::TRegisterCommand gDigestCommand({
    .Name = "digest",
    .Description = "Prints the digest of the input as lowercase hexadecimal",
    .Usage = "sfs digest md4|ripemd256 [FILE]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("ALGORITHM", gDigest.Algorithm, "md4 or ripemd256")
              ->required()
              ->check(CLI::IsMember({"md4", "ripemd256"}));
          cmd.add_option("FILE", gDigest.File, "input file, - for standard input (default)");
        },
    .Run = RunDigest,
});

// --- format ---

const std::map<std::string, int32_t> cFormats = {
    {"copy", brindel::crypto::fmtCOPY}, {"hex", brindel::crypto::fmtHEX},
    {"hexl", brindel::crypto::fmtHEXL}, {"mime64", brindel::crypto::fmtMIME64},
    {"uu", brindel::crypto::fmtUU},     {"xx", brindel::crypto::fmtXX},
};

struct TFormatArgs {
  std::string Direction;
  std::string Format;
  std::string File = "-";
} gFormat;

int RunFormat() {
  const brindel::crypto::TStringFormat& format =
      *brindel::crypto::StringFormat(cFormats.at(gFormat.Format));
  sfstool::TOutputFile out("-");
  if (gFormat.Direction == "encode") {
    sfstool::TInputFile in(gFormat.File);
    sfstool::TProgressBar bar("encode", std::max<int64_t>(in.Size(), 0));
    sfstool::EncodePieces(format, ReaderOf(in), WriterOf(out), bar);
  } else {
    const sfstool::TRereadableInput in = sfstool::RereadableInput(gFormat.File);
    const std::unique_ptr<brindel::crypto::TFormatDecoder> decoder = format.NewDecoder();
    sfstool::TProgressBar bar("decode", in.Size * (decoder->NeedsCheck() ? 2 : 1));
    if (!sfstool::DecodePieces(*decoder, in.Open, WriterOf(out), bar))
      throw brindel::crypto::RejectedTextError(format);
  }
  out.Commit();
  return 0;
}

sfstool::TRegisterCommand gFormatCommand({
    .Name = "format",
    .Description = "Converts raw bytes to text of a string format (encode) or back (decode)",
    .Usage = "sfs format encode|decode copy|hex|hexl|mime64|uu|xx [FILE]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("DIRECTION", gFormat.Direction, "encode or decode")
              ->required()
              ->check(CLI::IsMember({"encode", "decode"}));
          cmd.add_option("FORMAT", gFormat.Format, "copy, hex, hexl, mime64, uu or xx")
              ->required()
              ->check(CLI::IsMember({"copy", "hex", "hexl", "mime64", "uu", "xx"}));
          cmd.add_option("FILE", gFormat.File, "input file, - for standard input (default)");
        },
    .Run = RunFormat,
});

// --- cipher ---

const std::map<std::string, brindel::crypto::TCipherMode> cModes = {
    {"cts", brindel::crypto::cmCTS},       {"cbc", brindel::crypto::cmCBC},
    {"cfb", brindel::crypto::cmCFB},       {"ofb", brindel::crypto::cmOFB},
    {"ecb", brindel::crypto::cmECB},       {"ctsmac", brindel::crypto::cmCTSMAC},
    {"cbcmac", brindel::crypto::cmCBCMAC}, {"cfbmac", brindel::crypto::cmCFBMAC},
};

struct TCipherArgs {
  std::string Direction;
  std::string Mode = "cts";
  std::optional<std::string> Pass;
  std::optional<std::string> Key;
  std::optional<std::string> IV;
  std::string File = "-";
} gCipher;

int RunCipher() {
  const brindel::crypto::TCipherMode mode = cModes.at(gCipher.Mode);
  const std::string iv = gCipher.IV ? sfstool::ParseIVArgument(*gCipher.IV) : std::string();
  brindel::crypto::TKeyString key;
  if (gCipher.Key) key = sfstool::ParseKeyArgument(*gCipher.Key);
  // The pass phrase first: a prompt on the terminal must not wait behind reading the input.
  brindel::crypto::TKeyString pass;
  if (!gCipher.Key) pass = sfstool::GetPassword(gCipher.Pass, "--pass", "Pass phrase");
  sfstool::TInputFile in(gCipher.File);

  brindel::crypto::TCipher_Rijndael cipher;
  cipher.SetMode(mode);
  const void* vector = gCipher.IV ? iv.data() : nullptr;
  if (gCipher.Key) {
    cipher.Init(key.data(), static_cast<int32_t>(key.size()), vector);
    key.clear();
  } else {
    cipher.InitKey(pass, vector);
    pass.clear();
  }

  const bool encode = gCipher.Direction == "encode";
  sfstool::TOutputFile out("-");
  sfstool::TProgressBar bar(encode ? "encode" : "decode", std::max<int64_t>(in.Size(), 0));
  sfstool::CipherPieces(cipher, encode, ReaderOf(in), WriterOf(out), bar);
  bar.Clear();

  if (mode == brindel::crypto::cmCTSMAC || mode == brindel::crypto::cmCBCMAC ||
      mode == brindel::crypto::cmCFBMAC) {
    std::string mac(static_cast<size_t>(cipher.BufSize()), '\0');
    cipher.GetMAC(mac.data());
    out.Write(brindel::crypto::StrToFormat(mac, brindel::crypto::fmtHEXL) + "\n");
  }
  out.Commit();
  return 0;
}

sfstool::TRegisterCommand gCipherCommand({
    .Name = "cipher",
    .Description = "Codes the input with the Rijndael cipher in one pass",
    .Usage = "sfs cipher encode|decode [--mode cts|cbc|cfb|ofb|ecb|ctsmac|cbcmac|cfbmac] (--pass "
             "ARG | --key HEX) "
             "[--iv HEX] [FILE]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("DIRECTION", gCipher.Direction, "encode or decode")
              ->required()
              ->check(CLI::IsMember({"encode", "decode"}));
          cmd.add_option("FILE", gCipher.File, "input file, - for standard input (default)");
          cmd.add_option("--mode", gCipher.Mode,
                         "mode of operation (default cts); a MAC mode writes only the MAC")
              ->check(
                  CLI::IsMember({"cts", "cbc", "cfb", "ofb", "ecb", "ctsmac", "cbcmac", "cfbmac"}));
          auto* pass = cmd.add_option("--pass", gCipher.Pass,
                                      "pass phrase: pass:TEXT, env:NAME or file:PATH");
          auto* key = cmd.add_option("--key", gCipher.Key, "raw key, 1 to 32 bytes as hexadecimal");
          pass->excludes(key);
          cmd.add_option("--iv", gCipher.IV, "initial vector, 16 bytes as hexadecimal");
        },
    .Run = RunCipher,
});

// --- random ---

struct TRandomArgs {
  int64_t Size = 32;
  int32_t Bits = 2032;
  std::optional<std::string> Seed;
} gRandom;

// The source fills each buffer from its end backwards, so the bytes of a seed depend on the sizes
// of the calls: this size is part of what `random --seed` gives.
constexpr int64_t cRandomPiece = 1 << 20;

int RunRandom() {
  brindel::crypto::TRandom_LFSR random(gRandom.Seed.value_or(std::string()), gRandom.Bits,
                                       !gRandom.Seed.has_value());
  sfstool::TOutputFile out("-");
  brindel::crypto::TKeyString piece(cRandomPiece);
  for (int64_t done = 0; done < gRandom.Size;) {
    const auto n = static_cast<int32_t>(std::min(cRandomPiece, gRandom.Size - done));
    random.Buffer(piece.Bytes(), n);
    out.Write(piece.data(), static_cast<size_t>(n));
    done += n;
  }
  out.Commit();
  return 0;
}

sfstool::TRegisterCommand gRandomCommand({
    .Name = "random",
    .Description = "Writes bytes of the LFSR random source",
    .Usage = "sfs random [--size N] [--bits B] [--seed TEXT]",
    .Setup =
        [](CLI::App& cmd) {
          cmd.add_option("--size", gRandom.Size, "number of bytes (default 32)")
              ->check(CLI::NonNegativeNumber);
          cmd.add_option("--bits", gRandom.Bits, "register size in bits, 32 to 2032 (default 2032)")
              ->check(CLI::Range(1, 1 << 30));
          cmd.add_option("--seed", gRandom.Seed,
                         "seed text: reproducible output without randomising");
        },
    .Run = RunRandom,
});

}  // namespace
