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

// Adapts an input file to the piece reader the stream coders pull from; the lambda holds In by
// reference, so the file must outlive every call of the returned reader.
sfstool::TPieceReader ReaderOf(sfstool::TInputFile& In) {
  return [&In](void* Buffer, size_t Size) { return In.Read(Buffer, Size); };
}

// The writer passes each piece straight to Out.Write and also holds Out by reference.
sfstool::TPieceWriter WriterOf(sfstool::TOutputFile& Out) {
  return [&Out](const void* Data, size_t Size) { Out.Write(Data, Size); };
}

// --- digest ---

struct TDigestArgs {
  // Set only after the IsMember check in SetupDigest, so RunDigest finds one of its two hashes for
  // it and never calls through an empty pointer.
  std::string Algorithm;
  std::string File = "-";
};

void SetupDigest(CLI::App& Cmd, TDigestArgs& Args) {
  Cmd.add_option("ALGORITHM", Args.Algorithm, "md4 or ripemd256")
      ->required()
      ->check(CLI::IsMember({"md4", "ripemd256"}));
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
}

// Init must come before the pieces are fed and Done before DigestString. The digest goes to
// standard output as lowercase hexadecimal followed by a newline.
int RunDigest(const TDigestArgs& Args) {
  std::shared_ptr<brindel::crypto::THash> hash;
  if (Args.Algorithm == "md4") hash = std::make_shared<brindel::crypto::THash_MD4>();
  if (Args.Algorithm == "ripemd256") hash = std::make_shared<brindel::crypto::THash_RipeMD256>();
  sfstool::TInputFile in(Args.File);
  // A negative size reported by the input becomes a total of 0 for the bar.
  sfstool::TProgressBar bar("digest", std::max<int64_t>(in.Size(), 0));
  hash->Init();
  sfstool::HashPieces(*hash, ReaderOf(in), bar);
  hash->Done();
  bar.Clear();
  sfstool::WriteOutput("-", hash->DigestString(brindel::crypto::fmtHEXL) + "\n");
  return 0;
}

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
};

void SetupFormat(CLI::App& Cmd, TFormatArgs& Args) {
  Cmd.add_option("DIRECTION", Args.Direction, "encode or decode")
      ->required()
      ->check(CLI::IsMember({"encode", "decode"}));
  Cmd.add_option("FORMAT", Args.Format, "copy, hex, hexl, mime64, uu or xx")
      ->required()
      ->check(CLI::IsMember({"copy", "hex", "hexl", "mime64", "uu", "xx"}));
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
}

int RunFormat(const TFormatArgs& Args) {
  // The keys of cFormats match the IsMember list of SetupFormat, so at does not throw for a
  // checked name.
  const brindel::crypto::TStringFormat& format =
      *brindel::crypto::StringFormat(cFormats.at(Args.Format));
  sfstool::TOutputFile out("-");
  if (Args.Direction == "encode") {
    sfstool::TInputFile in(Args.File);
    sfstool::TProgressBar bar("encode", std::max<int64_t>(in.Size(), 0));
    sfstool::EncodePieces(format, ReaderOf(in), WriterOf(out), bar);
  } else {
    // Decoding takes a rereadable input whose Open is handed to DecodePieces. When the decoder
    // NeedsCheck, the bar's total is doubled: a 1000-byte input counts to 2000.
    const sfstool::TRereadableInput in = sfstool::RereadableInput(Args.File);
    const std::unique_ptr<brindel::crypto::TFormatDecoder> decoder = format.NewDecoder();
    sfstool::TProgressBar bar("decode", in.Size * (decoder->NeedsCheck() ? 2 : 1));
    // A false result means the text was rejected; the throw leaves this function before out.Commit
    // runs.
    if (!sfstool::DecodePieces(*decoder, in.Open, WriterOf(out), bar))
      throw brindel::crypto::RejectedTextError(format);
  }
  // Reached only when encoding or decoding finished without throwing.
  out.Commit();
  return 0;
}

// --- cipher ---

const std::map<std::string, brindel::crypto::TCipherMode> cModes = {
    {"cts", brindel::crypto::cmCTS},       {"cbc", brindel::crypto::cmCBC},
    {"cfb", brindel::crypto::cmCFB},       {"ofb", brindel::crypto::cmOFB},
    {"ecb", brindel::crypto::cmECB},       {"ctsmac", brindel::crypto::cmCTSMAC},
    {"cbcmac", brindel::crypto::cmCBCMAC}, {"cfbmac", brindel::crypto::cmCFBMAC},
};

struct TCipherArgs {
  std::string Direction;
  // The default mode is cts. The three MAC modes add a hexadecimal MAC line after the coded
  // pieces.
  std::string Mode = "cts";
  std::optional<std::string> Pass;
  std::optional<std::string> Key;
  std::optional<std::string> IV;
  std::string File = "-";
};

void SetupCipher(CLI::App& Cmd, TCipherArgs& Args) {
  Cmd.add_option("DIRECTION", Args.Direction, "encode or decode")
      ->required()
      ->check(CLI::IsMember({"encode", "decode"}));
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
  Cmd.add_option("--mode", Args.Mode,
                 "mode of operation (default cts); a MAC mode writes only the MAC")
      ->check(CLI::IsMember({"cts", "cbc", "cfb", "ofb", "ecb", "ctsmac", "cbcmac", "cfbmac"}));
  auto* pass = Cmd.add_option("--pass", Args.Pass, "pass phrase: pass:TEXT, env:NAME or file:PATH")
                   ->type_name("ARG");
  auto* key =
      Cmd.add_option("--key", Args.Key, "raw key, 1 to 32 bytes as hexadecimal")->type_name("HEX");
  pass->excludes(key);
  Cmd.add_option("--iv", Args.IV, "initial vector, 16 bytes as hexadecimal")->type_name("HEX");
}

int RunCipher(const TCipherArgs& Args) {
  const brindel::crypto::TCipherMode mode = cModes.at(Args.Mode);
  const std::string iv = Args.IV ? sfstool::ParseIVArgument(*Args.IV) : std::string();
  brindel::crypto::TKeyString key;
  if (Args.Key) key = sfstool::ParseKeyArgument(*Args.Key);
  // The pass phrase first: a prompt on the terminal must not wait behind reading the input.
  brindel::crypto::TKeyString pass;
  if (!Args.Key) pass = sfstool::GetPassword(Args.Pass, "--pass", "Pass phrase");
  sfstool::TInputFile in(Args.File);

  brindel::crypto::TCipher_Rijndael cipher;
  cipher.SetMode(mode);
  const void* vector = Args.IV ? iv.data() : nullptr;
  if (Args.Key) {
    // The raw key bytes and their count. The key is cleared right after Init, as the pass phrase
    // is after InitKey, so neither stays in these locals while the pieces are coded.
    cipher.Init(key.data(), static_cast<int32_t>(key.size()), vector);
    key.clear();
  } else {
    cipher.InitKey(pass, vector);
    pass.clear();
  }

  const bool encode = Args.Direction == "encode";
  sfstool::TOutputFile out("-");
  sfstool::TProgressBar bar(encode ? "encode" : "decode", std::max<int64_t>(in.Size(), 0));
  sfstool::CipherPieces(cipher, encode, ReaderOf(in), WriterOf(out), bar);
  bar.Clear();

  // Only for ctsmac, cbcmac and cfbmac: after every piece has gone through the cipher, BufSize
  // bytes of MAC are fetched and written as lowercase hexadecimal with a newline, before the
  // single Commit.
  if (mode == brindel::crypto::cmCTSMAC || mode == brindel::crypto::cmCBCMAC ||
      mode == brindel::crypto::cmCFBMAC) {
    std::string mac(static_cast<size_t>(cipher.BufSize()), '\0');
    cipher.GetMAC(mac.data());
    out.Write(brindel::crypto::StrToFormat(mac, brindel::crypto::fmtHEXL) + "\n");
  }
  out.Commit();
  return 0;
}

// --- random ---

struct TRandomArgs {
  int64_t Size = 32;
  int32_t Bits = 2032;
  std::optional<std::string> Seed;
};

// The source fills each buffer from its end backwards, so the bytes of a seed depend on the sizes
// of the calls: this size is part of what `random --seed` gives.
constexpr int64_t cRandomPiece = 1 << 20;

void SetupRandom(CLI::App& Cmd, TRandomArgs& Args) {
  Cmd.add_option("--size", Args.Size, "number of bytes (default 32)")
      ->type_name("N")
      ->check(CLI::NonNegativeNumber);
  Cmd.add_option("--bits", Args.Bits, "register size in bits, 32 to 2032 (default 2032)")
      ->type_name("B")
      ->check(CLI::Range(1, 1 << 30));
  Cmd.add_option("--seed", Args.Seed, "seed text: reproducible output without randomising")
      ->type_name("TEXT");
}

int RunRandom(const TRandomArgs& Args) {
  // The third argument is true only when no --seed was given; a missing seed is passed as an empty
  // string.
  brindel::crypto::TRandom_LFSR random(Args.Seed.value_or(std::string()), Args.Bits,
                                       !Args.Seed.has_value());
  sfstool::TOutputFile out("-");
  // One buffer of cRandomPiece bytes is reused for every call; n caps each call at what is left.
  // For example, --size 2500000 gives calls of 1048576, 1048576 and 402848 bytes.
  brindel::crypto::TKeyString piece(cRandomPiece);
  // With --size 0 the loop never runs, and an empty output is committed.
  for (int64_t done = 0; done < Args.Size;) {
    const auto n = static_cast<int32_t>(std::min(cRandomPiece, Args.Size - done));
    random.Buffer(piece.Bytes(), n);
    out.Write(piece.data(), static_cast<size_t>(n));
    done += n;
  }
  out.Commit();
  return 0;
}

}  // namespace

// Registers the four commands. Each Add pairs an argument struct type with its Setup, which binds
// options to that struct's fields, and its Run, which receives the filled struct.
void sfstool::AddCryptoCommands(TCommandTable& Table) {
  Table.Add<TDigestArgs>({
      .Name = "digest",
      .Description = "Prints the digest of the input as lowercase hexadecimal",
      .Setup = SetupDigest,
      .Run = RunDigest,
  });
  Table.Add<TFormatArgs>({
      .Name = "format",
      .Description = "Converts raw bytes to text of a string format (encode) or back (decode)",
      .Setup = SetupFormat,
      .Run = RunFormat,
  });
  Table.Add<TCipherArgs>({
      .Name = "cipher",
      .Description = "Codes the input with the Rijndael cipher in one pass",
      .Setup = SetupCipher,
      .Run = RunCipher,
  });
  Table.Add<TRandomArgs>({
      .Name = "random",
      .Description = "Writes bytes of the LFSR random source",
      .Setup = SetupRandom,
      .Run = RunRandom,
  });
}
