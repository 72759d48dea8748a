// SPDX-License-Identifier: MIT
// The sfs tool's framework and its digest, format, cipher and random commands, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "StreamCoders.h"
#include "Tool.h"
#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Rijndael.h"
#include "brindel/crypto/StringFormat.h"
#include "support/Bytes.h"
#include "support/Files.h"
#include "support/ToolRun.h"

namespace {

namespace fs = std::filesystem;
using bdtest::ReadFile;
using bdtest::WriteFile;
using TRun = bdtest::TToolRun;

// Tests the sfs tool end to end and its piece-by-piece coding helpers directly. Sfs(), from the
// SfsToolTest fixture, runs the tool with an argument string and optional standard input and
// returns a TToolRun holding exit status, standard output and standard error; results are checked
// against values computed in-process with the brindel crypto library. The CryptoCommandsInPieces
// tests feed CipherPieces, EncodePieces and DecodePieces from in-memory readers and writers,
// checking that coding in cCodingPiece-sized pieces gives the same bytes as one whole-buffer call.
// CryptoCommandsStreamed runs the tool through a shell to cover redirected files, pipes, missing
// temporary directories and full devices.
class CryptoCommands : public bdtest::SfsToolTest {};

// Digest reads standard input when no file is named and also for "-"; empty input still prints a
// digest line. An unopenable file gives status 1, an error starting with "sfs: cannot open ", and
// nothing on standard output.
TEST_F(CryptoCommands, Digest) {
  EXPECT_EQ(Sfs("digest md4", "abc").Out, "a448017aaf21d8525fc10ae87aa6729d\n");
  WriteFile(FDir / "in", "abc");
  const TRun r = Sfs("digest ripemd256 " + (FDir / "in"));
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65\n");
  EXPECT_EQ(r.Err, "") << "no progress bar when standard error is not a terminal";
  EXPECT_EQ(Sfs("digest md4 -", "").Out, "31d6cfe0d16ae931b73c59d7e0c089c0\n");

  const TRun missing = Sfs("digest md4 " + (FDir / "nope"));
  EXPECT_EQ(missing.Status, 1);
  EXPECT_EQ(missing.Err.rfind("sfs: cannot open ", 0), 0u) << missing.Err;
  EXPECT_EQ(missing.Out, "");
}

// The second argument of Sfs() is piped in as standard input. Encoders add no trailing newline,
// unlike digest, so outputs compare directly, and the xx case feeds one run's output into another
// as a round trip.
TEST_F(CryptoCommands, Format) {
  EXPECT_EQ(Sfs("format encode mime64", "abc").Out, "YWJj");
  EXPECT_EQ(Sfs("format decode hex", "0x1F").Out, "\x1F");
  EXPECT_EQ(Sfs("format encode uu", std::string(1, '\0')).Out, "!````");
  EXPECT_EQ(Sfs("format decode xx", Sfs("format encode xx", "round trip").Out).Out, "round trip");
  EXPECT_EQ(Sfs("format encode hexl", "").Out, "");

  // Text the UU decoder rejects gives status 1, the library's message after "sfs: ", and no
  // partial output.
  const TRun bad = Sfs("format decode uu", "!!!");
  EXPECT_EQ(bad.Status, 1);
  EXPECT_EQ(bad.Err, "sfs: Input is not an valid UU Coding Format.\n");
  EXPECT_EQ(bad.Out, "");
}

// Each argument list is malformed in one way, and all must fail as usage errors: status 2 rather
// than the 1 of runtime failures, a first line starting "sfs: ", a later line starting "usage:
// sfs", and empty standard output. Each const char* is copied into a std::string so it can be
// streamed into the failure messages.
TEST_F(CryptoCommands, UsageErrors) {
  for (const std::string args :
       {"", "bogus", "digest", "digest sha1", "format encode base32", "digest md4 --nope",
        "random --bits 0", "cipher encode --key 0g", "cipher encode --key 00 --iv 00",
        "cipher encode --pass pass:a --key 00", "cipher encode --pass secret"}) {
    const TRun r = Sfs(args);
    EXPECT_EQ(r.Status, 2) << args << ": " << r.Err;
    EXPECT_EQ(r.Err.rfind("sfs: ", 0), 0u) << args << ": " << r.Err;
    EXPECT_NE(r.Err.find("\nusage: sfs"), std::string::npos) << args << ": " << r.Err;
    EXPECT_EQ(r.Out, "") << args;
  }
  // --version and --help succeed with status 0; the help text must name each of the four commands,
  // and per-command help exits 0 too.
  const TRun version = Sfs("--version");
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("sfs ", 0), 0u);
  const TRun help = Sfs("--help");
  EXPECT_EQ(help.Status, 0);
  for (const char* command : {"digest", "format", "cipher", "random"})
    EXPECT_NE(help.Out.find(command), std::string::npos) << command;
  EXPECT_EQ(Sfs("cipher --help").Status, 0);
}

TEST_F(CryptoCommands, CipherWithRawKeyMatchesFips197) {
  const std::string key = "000102030405060708090a0b0c0d0e0f";
  // The plaintext is decoded from hex into raw bytes before being piped in, and the raw output is
  // re-encoded as lowercase hex (fmtHEXL) for the comparison.
  const std::string plain =
      brindel::crypto::FormatToStr("00112233445566778899aabbccddeeff", brindel::crypto::fmtHEX);
  // Options before and after the positional arguments.
  const TRun r = Sfs("cipher --mode ecb encode --key " + key, plain);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(brindel::crypto::StrToFormat(r.Out, brindel::crypto::fmtHEXL),
            "69c4e0d86a7b0430d8cdb78070b4c55a");
  // Decoding pipes the raw ciphertext back with --mode placed after --key, so option order must
  // not matter.
  EXPECT_EQ(Sfs("cipher decode --key " + key + " --mode ecb", r.Out).Out, plain);
}

TEST_F(CryptoCommands, CipherWithPassPhrases) {
  const std::string plain = "a text of some length, not a whole number of blocks";
  // A "pass:" phrase must give exactly the bytes of a TCipher_Rijndael constructed from the same
  // phrase, and the output keeps the input's length although that is not a whole number of blocks.
  const TRun coded = Sfs("cipher encode --pass pass:secret", plain);
  ASSERT_EQ(coded.Status, 0) << coded.Err;
  EXPECT_EQ(coded.Out.size(), plain.size());
  // The same as the framework's cipher made from the phrase.
  std::string expected = plain;
  brindel::crypto::TCipher_Rijndael cipher("secret");
  cipher.EncodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(coded.Out, expected);

  // With "file:", only the first line of the file is the phrase; the second line must not affect
  // decoding.
  WriteFile(FDir / "pw", "secret\nsecond line\n");
  EXPECT_EQ(Sfs("cipher decode --pass file:" + (FDir / "pw"), coded.Out).Out, plain);
  ::setenv("BD_TEST_PASS", "secret", 1);
  // "env:" reads the named variable; once it is unset, the tool fails with status 1 and names the
  // variable.
  EXPECT_EQ(Sfs("cipher decode --pass env:BD_TEST_PASS", coded.Out).Out, plain);
  ::unsetenv("BD_TEST_PASS");
  const TRun noVar = Sfs("cipher decode --pass env:BD_TEST_PASS", coded.Out);
  EXPECT_EQ(noVar.Status, 1);
  EXPECT_EQ(noVar.Err, "sfs: environment variable BD_TEST_PASS is not set\n");

  // No pass phrase and no terminal: a clear failure, nothing written.
  const TRun none = Sfs("cipher encode", plain);
  EXPECT_EQ(none.Status, 1);
  EXPECT_NE(none.Err.find("--pass"), std::string::npos);
  EXPECT_EQ(none.Out, "");
}

TEST_F(CryptoCommands, CipherModesAndMac) {
  const std::string key = "2b7e151628aed2a6abf7158809cf4f3c",
                    iv = "000102030405060708090a0b0c0d0e0f";
  const std::string plain = brindel::crypto::FormatToStr(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51", brindel::crypto::fmtHEX);
  // Raw key and IV in CBC mode over two whole blocks; the expected ciphertext is compared as
  // lowercase hex.
  const TRun cbc = Sfs("cipher encode --mode cbc --key " + key + " --iv " + iv, plain);
  EXPECT_EQ(brindel::crypto::StrToFormat(cbc.Out, brindel::crypto::fmtHEXL),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  // The CBC-MAC: the last CBC block finished by the cipher (a known answer of the cipher tests).
  const TRun mac = Sfs("cipher encode --mode cbcmac --key " + key + " --iv " + iv, plain);
  // In a MAC mode the tool prints the MAC as lowercase hex with a newline instead of writing
  // ciphertext.
  EXPECT_EQ(mac.Out, "482448f252dc58fc7be9223fc7fd25c1\n");
  for (const char* mode : {"cts", "cbc", "cfb", "ofb", "ecb"}) {
    // 37 bytes is two 16-byte blocks plus 5, so each mode must handle a partial last block and
    // still keep the length.
    const std::string text = "mode round trip of 37 bytes of text..";
    const TRun enc = Sfs(std::string("cipher encode --pass pass:m --mode ") + mode, text);
    EXPECT_EQ(enc.Out.size(), text.size()) << mode;
    EXPECT_EQ(Sfs(std::string("cipher decode --pass pass:m --mode ") + mode, enc.Out).Out, text)
        << mode;
  }
}

TEST_F(CryptoCommands, Random) {
  const TRun a = Sfs("random --seed abc --size 100");
  const TRun b = Sfs("random --size 100 --seed abc --bits 2032");
  EXPECT_EQ(a.Status, 0);
  EXPECT_EQ(a.Out.size(), 100u);
  // Equal outputs for a and b show that option order does not matter and that --bits 2032 gives
  // the same stream as when --bits is left out.
  EXPECT_EQ(a.Out, b.Out);
  EXPECT_NE(Sfs("random --seed abd --size 100").Out, a.Out);
  EXPECT_NE(Sfs("random --seed abc --size 100 --bits 128").Out, a.Out);
  // Without a seed the tool writes 32 bytes and two runs differ; --size 0 writes nothing.
  EXPECT_EQ(Sfs("random").Out.size(), 32u);
  EXPECT_NE(Sfs("random").Out, Sfs("random").Out);
  EXPECT_EQ(Sfs("random --size 0").Out, "");
  // A seed gives the same bytes from one version to the next, past the size the tool asks the
  // source for at a time too (the source fills each call's buffer backwards).
  EXPECT_EQ(brindel::crypto::THash_MD4::CalcString(Sfs("random --seed abc --size 3000000").Out,
                                                   nullptr, brindel::crypto::fmtHEXL),
            "2ee3401f0e741b9e7c2a1a5cbcbf011f");
}

// A reader that stops early makes a failed write (exit 1 with a message), not a death by signal.
TEST_F(CryptoCommands, ClosedOutputPipeEndsTheCommandQuietly) {
  // As other tools: no message, and the status of a process ended by the pipe signal (128 + 13).
  const std::string command = "{ '" + bdtest::SfsToolPath().string() + "'" +
                              " random --size 200000000 2>" + (FDir / "err") + "; echo $? >" +
                              (FDir / "rc") + "; } | head -c 10 >/dev/null";
  // std::system returns the status of the pipeline's last stage, head, so it is 0 whatever sfs
  // did; the brace group records sfs's own status in rc with echo $?, while head closes the pipe
  // after 10 of the 200,000,000 bytes.
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Status 141 with an empty err file means the tool ends as a pipe-signalled process would and
  // prints nothing.
  EXPECT_EQ(ReadFile(FDir / "rc"), "141\n");
  EXPECT_EQ(ReadFile(FDir / "err"), "");
}

TEST_F(CryptoCommands, OutputFileReplacesTheTargetOnlyOnCommit) {
  const fs::path target = FDir / "out.bin";
  WriteFile(target, "old");
  {
    // Writes go somewhere other than the target until Commit, so the target keeps its old content
    // here and, in the next block, even between writes.
    sfstool::TOutputFile out(target.string());
    out.Write("new content");
    // Not committed: dropped.
  }
  EXPECT_EQ(ReadFile(target), "old");
  {
    sfstool::TOutputFile out(target.string());
    out.Write("new ");
    out.Write("content");
    EXPECT_EQ(ReadFile(target), "old");
    out.Commit();
  }
  EXPECT_EQ(ReadFile(target), "new content");
  // Counts every directory entry except one named stdin; only out.bin may remain after the commit.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(FDir.Path()))
    files += entry.path().filename() != "stdin";
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";
  // A target whose directory does not exist makes WriteOutput throw TToolError.
  EXPECT_THROW(sfstool::WriteOutput((FDir.Path() / "no" / "dir" / "x").string(), "x"),
               sfstool::TToolError);
}

TEST_F(CryptoCommands, PassArguments) {
  // An empty phrase after "pass:" is accepted, and only the first colon separates the prefix, so
  // "a:b" stays whole.
  EXPECT_EQ(sfstool::ParsePassArgument("pass:"), "");
  EXPECT_EQ(sfstool::ParsePassArgument("pass:a:b"), "a:b");
  WriteFile(FDir / "crlf", "line\r\nrest");
  // "file:" ends the phrase at CR LF, not only at LF.
  EXPECT_EQ(sfstool::ParsePassArgument("file:" + (FDir / "crlf")), "line");
  // An unreadable file is a TToolError, while an argument without a known prefix is a TUsageError,
  // matching the status 2 UsageErrors expects for "--pass secret".
  EXPECT_THROW(sfstool::ParsePassArgument("file:" + (FDir / "missing")), sfstool::TToolError);
  EXPECT_THROW(sfstool::ParsePassArgument("secret"), sfstool::TUsageError);
  // ParseHexArgument accepts upper and lower case digits; the second argument names the option for
  // messages.
  EXPECT_EQ(sfstool::ParseHexArgument("0aFf", "--key"), "\x0a\xff");
}

// --- coding in pieces ---

constexpr size_t cPiece = sfstool::cCodingPiece;

// Sizes around every boundary of the pieces: cipher blocks, format lines, one and two pieces.
const std::vector<size_t> cSizes = {0,
                                    1,
                                    2,
                                    3,
                                    15,
                                    16,
                                    17,
                                    31,
                                    32,
                                    33,
                                    44,
                                    45,
                                    46,
                                    cPiece - 16,
                                    cPiece - 1,
                                    cPiece,
                                    cPiece + 1,
                                    cPiece + 16,
                                    2 * cPiece + 5};

// Maps each --mode name to its library constant; the last three are MAC modes, for which
// CipherPieces is expected to write no output.
const std::vector<std::pair<const char*, brindel::crypto::TCipherMode>> cModes = {
    {"cts", brindel::crypto::cmCTS},       {"cbc", brindel::crypto::cmCBC},
    {"cfb", brindel::crypto::cmCFB},       {"ofb", brindel::crypto::cmOFB},
    {"ecb", brindel::crypto::cmECB},       {"ctsmac", brindel::crypto::cmCTSMAC},
    {"cbcmac", brindel::crypto::cmCBCMAC}, {"cfbmac", brindel::crypto::cmCFBMAC},
};

// Every format whose encoding in pieces is compared with StrToFormat on the whole input.
const std::vector<int32_t> cFormats = {brindel::crypto::fmtCOPY, brindel::crypto::fmtHEX,
                                       brindel::crypto::fmtHEXL, brindel::crypto::fmtMIME64,
                                       brindel::crypto::fmtUU,   brindel::crypto::fmtXX};

// Reads Data as a file is read: full pieces, fewer bytes only at the end.
sfstool::TPieceReader ReaderOf(const std::string& Data) {
  // The lambda holds Data by reference, so the string must outlive the reader; at is the read
  // offset. Each call returns min(Size, bytes left), so 25 bytes read 10 at a time give 10, 10, 5
  // and then 0 at the end.
  return [&Data, at = size_t{0}](void* Buffer, size_t Size) mutable {
    const size_t n = std::min(Size, Data.size() - at);
    std::memcpy(Buffer, Data.data() + at, n);
    at += n;
    return n;
  };
}

// Appends each written piece to Out, held by reference, so Out ends as the pieces in order.
sfstool::TPieceWriter WriterTo(std::string& Out) {
  return
      [&Out](const void* Data, size_t Size) { Out.append(static_cast<const char*>(Data), Size); };
}

// Equal bytes, or where they part (without printing megabytes).
::testing::AssertionResult SameBytes(const std::string& Got, const std::string& Expected) {
  // Equality is checked first; otherwise std::mismatch over both ranges yields the first differing
  // index, or the shorter length when one string is a prefix of the other.
  if (Got == Expected) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(Got.begin(), Got.end(), Expected.begin(), Expected.end());
  return ::testing::AssertionFailure() << Got.size() << " bytes against " << Expected.size()
                                       << ", first difference at " << (at.first - Got.begin());
}

// For every mode, direction and size in cSizes, one cipher codes the whole input in one call and
// an identically set-up cipher goes through CipherPieces. Decoding random bytes is valid input for
// every mode, so no ciphertext needs to be prepared.
TEST(CryptoCommandsInPieces, CipherGivesTheOneBufferBytesInEveryMode) {
  const std::string data = bdtest::RandomString(2 * cPiece + 5, 5);
  const std::string key = bdtest::RandomString(32, 6), iv = bdtest::RandomString(16, 7);
  sfstool::TProgressBar bar("test");
  for (const auto& [name, mode] : cModes)
    for (const bool encode : {true, false})
      for (const size_t size : cSizes) {
        SCOPED_TRACE(::testing::Message() << name << (encode ? " encode " : " decode ") << size);
        const std::string input = data.substr(0, size);
        brindel::crypto::TCipher_Rijndael whole, pieces;
        for (brindel::crypto::TCipher* c : {static_cast<brindel::crypto::TCipher*>(&whole),
                                            static_cast<brindel::crypto::TCipher*>(&pieces)}) {
          // Both ciphers get the same mode, then the same 32-byte key and 16-byte IV.
          c->SetMode(mode);
          c->Init(key.data(), 32, iv.data());
        }
        std::string expected = input;
        if (encode)
          whole.EncodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(size));
        else
          whole.DecodeBuffer(expected.data(), expected.data(), static_cast<int32_t>(size));

        std::string out;
        sfstool::CipherPieces(pieces, encode, ReaderOf(input), WriterTo(out), bar);
        // In MAC modes CipherPieces writes nothing, so the only check of the result is the
        // feedback comparison below.
        const bool mac = mode == brindel::crypto::cmCTSMAC || mode == brindel::crypto::cmCBCMAC ||
                         mode == brindel::crypto::cmCFBMAC;
        EXPECT_TRUE(SameBytes(out, mac ? "" : expected));
        // The first 16 bytes of the feedback state must match, so pieced coding leaves the chain
        // as one call leaves it, which for MAC modes holds the MAC.
        EXPECT_EQ(std::memcmp(pieces.Feedback(), whole.Feedback(), 16), 0)
            << "the chain ends where one call leaves it";
      }
}

TEST(CryptoCommandsInPieces, FormatEncodingGivesTheOneBufferText) {
  const std::string data = bdtest::RandomString(2 * cPiece + 5, 8);
  sfstool::TProgressBar bar("test");
  for (const int32_t format : cFormats)
    for (const size_t size : cSizes) {
      SCOPED_TRACE(::testing::Message() << "format " << format << " size " << size);
      const std::string input = data.substr(0, size);
      std::string out;
      // StringFormat(format) gives the format object whose encoder EncodePieces drives piece by
      // piece.
      sfstool::EncodePieces(*brindel::crypto::StringFormat(format), ReaderOf(input), WriterTo(out),
                            bar);
      EXPECT_TRUE(SameBytes(out, brindel::crypto::StrToFormat(input, format)));
    }
}

// Text of Format exactly Length characters long that ends with a whole encoding (its lines
// broken by CR LF), blank lines before it making up the length: the piece boundaries fall inside
// the lines.
std::string TextOfLength(int32_t Format, size_t Length, uint32_t Seed) {
  const auto text = [&](size_t n) {
    return brindel::crypto::InsertCR(
        brindel::crypto::StrToFormat(bdtest::RandomString(n, Seed), Format), 61);
  };
  // perByte estimates encoded characters, line breaks included, per input byte from a 4096-byte
  // sample. The core is sized for Length - 300 characters and newlines fill the front to exactly
  // Length; at 2.1 characters per byte, Length 10,000 gives 4,619 input bytes, about 9,700
  // characters, and roughly 300 leading newlines. Length must exceed 300 and the estimate must not
  // overshoot by more than that margin, or the subtractions wrap.
  const double perByte = static_cast<double>(text(4096).size()) / 4096;
  const std::string core = text(static_cast<size_t>(static_cast<double>(Length - 300) / perByte));
  return std::string(Length - core.size(), '\n') + core;
}

TEST(CryptoCommandsInPieces, FormatDecodingGivesTheOneBufferBytes) {
  // What the whole text decides stands in the second piece where there is one: the first
  // hexadecimal prefix, a pad of Base64 in the middle, a character UU and XX reject.
  const std::vector<std::pair<int32_t, char>> specials = {
      {brindel::crypto::fmtCOPY, 0},   {brindel::crypto::fmtHEX, 'x'},
      {brindel::crypto::fmtHEXL, '$'}, {brindel::crypto::fmtMIME64, '='},
      {brindel::crypto::fmtUU, '~'},   {brindel::crypto::fmtXX, '!'}};
  sfstool::TProgressBar bar("test");
  // Expected bytes come from one FormatToStr call on the whole text, with EStringFormat marking
  // rejected text. DecodePieces gets a factory for fresh readers because it may read the text
  // twice, and its result must equal accepted, while out must equal expected, which stays empty on
  // rejection.
  for (const auto& [format, special] : specials)
    for (const size_t length : {cPiece - 1, cPiece, cPiece + 1, 2 * cPiece + 5})
      for (const bool withSpecial : {false, true}) {
        // fmtCOPY has no special character, so only its plain case runs.
        if (withSpecial && special == 0) continue;
        SCOPED_TRACE(::testing::Message() << "format " << format << " length " << length
                                          << (withSpecial ? " with " : " without ") << special);
        std::string text = TextOfLength(format, length, static_cast<uint32_t>(length));
        // The special character goes to cPiece + 3, inside the second piece, when the text is long
        // enough; otherwise to length - 4, so for length cPiece it lands at cPiece - 4.
        if (withSpecial) text[std::min(cPiece + 3, length - 4)] = special;
        std::string expected;
        bool accepted = true;
        try {
          expected = brindel::crypto::FormatToStr(text, format);
        } catch (const brindel::crypto::EStringFormat&) {
          accepted = false;
        }
        const auto decoder = brindel::crypto::StringFormat(format)->NewDecoder();
        std::string out;
        const bool decoded = sfstool::DecodePieces(
            *decoder, [&text] { return ReaderOf(text); }, WriterTo(out), bar);
        ASSERT_EQ(decoded, accepted);
        EXPECT_TRUE(SameBytes(out, expected)) << "nothing is written for rejected text";
      }
}

// The commands on inputs of several pieces, from a named file, standard input and a pipe.
class CryptoCommandsStreamed : public bdtest::SfsToolTest {
 protected:
  // Runs a shell command line in FDir, capturing its output and error as Sfs() does.
  TRun Shell(const std::string& Line) const {
    // The line runs in braces after cd into FDir, so relative names like "text" resolve and the
    // output of every command in the line goes to the two capture files.
    const std::string command = "cd '" + FDir.Path().string() + "' && { " + Line + "; } >'" +
                                (FDir / "stdout") + "' 2>'" + (FDir / "stderr") + "'";
    const int raw = std::system(command.c_str());
    // A run ended by a signal reports status -1; fields are status, output, error, as in TRun.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(FDir / "stdout"),
            ReadFile(FDir / "stderr")};
  }
  // The path is single-quoted so spaces in it survive the shell.
  std::string Tool() const { return "'" + bdtest::SfsToolPath().string() + "'"; }
};

TEST_F(CryptoCommandsStreamed, GiveTheOneBufferResults) {
  const std::string data = bdtest::RandomString(2 * cPiece + 5, 9);
  WriteFile(FDir / "in", data);
  EXPECT_EQ(Sfs("digest md4 in").Out,
            brindel::crypto::THash_MD4::CalcString(data, nullptr, brindel::crypto::fmtHEXL) + "\n");
  EXPECT_EQ(
      Sfs("digest ripemd256", data).Out,
      brindel::crypto::THash_RipeMD256::CalcString(data, nullptr, brindel::crypto::fmtHEXL) + "\n");

  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  // No SetMode and a null IV: the tool's defaults for --key without --iv or --mode must match the
  // library cipher's.
  brindel::crypto::TCipher_Rijndael cipher;
  cipher.Init(brindel::crypto::FormatToStr(key, brindel::crypto::fmtHEX).data(), 32, nullptr);
  std::string coded = data;
  cipher.EncodeBuffer(coded.data(), coded.data(), static_cast<int32_t>(coded.size()));
  const TRun encoded = Sfs("cipher encode --key " + key + " in");
  EXPECT_EQ(encoded.Status, 0) << encoded.Err;
  EXPECT_TRUE(SameBytes(encoded.Out, coded));

  const std::string text = brindel::crypto::StrToFormat(data, brindel::crypto::fmtMIME64);
  EXPECT_TRUE(SameBytes(Sfs("format encode mime64 in").Out, text));
  WriteFile(FDir / "text", text);
  // Read twice: a named file, standard input from a file (from where it stood), a pipe (kept in
  // a temporary file).
  EXPECT_TRUE(SameBytes(Sfs("format decode mime64 text").Out, data));
  EXPECT_TRUE(SameBytes(Sfs("format decode mime64", text).Out, data));
  // dd consumes the first 4 bytes of the shared standard input, so the tool must decode from the
  // current offset, giving the decoding of text from index 4.
  EXPECT_TRUE(SameBytes(Shell("{ dd bs=4 count=1 of=/dev/null status=none; " + Tool() +
                              " format decode mime64; } <text")
                            .Out,
                        brindel::crypto::FormatToStr(text.substr(4), brindel::crypto::fmtMIME64)));
  const TRun piped = Shell("cat text | " + Tool() + " format decode mime64 -");
  EXPECT_EQ(piped.Status, 0) << piped.Err;
  EXPECT_TRUE(SameBytes(piped.Out, data));
}

TEST_F(CryptoCommandsStreamed, FailuresEndWithOneLineAndNoOutput) {
  // The Base64 text of cPiece bytes is about four thirds that length, so index cPiece + 10 exists.
  // Both a named file and a pipe must fail with status 1, one message line, and no output, though
  // the first piece is valid.
  std::string text =
      brindel::crypto::StrToFormat(bdtest::RandomString(cPiece, 10), brindel::crypto::fmtMIME64);
  text[cPiece + 10] = '@';  // beyond the first piece
  WriteFile(FDir / "text", text);
  for (const std::string& line :
       {Tool() + " format decode mime64 text", "cat text | " + Tool() + " format decode mime64"}) {
    const TRun r = Shell(line);
    EXPECT_EQ(r.Status, 1) << line;
    EXPECT_EQ(r.Err, "sfs: Input is not an valid MIME Base 64 Format.\n") << line;
    EXPECT_EQ(r.Out, "") << line;
  }

  // TMPDIR names a directory that does not exist, so keeping the copy of piped input fails, and
  // the message ends with the system's error text.
  const TRun noTemp =
      Shell("cat text | TMPDIR='" + (FDir / "missing") + "' " + Tool() + " format decode hex");
  EXPECT_EQ(noTemp.Status, 1);
  EXPECT_EQ(noTemp.Err,
            "sfs: cannot keep a copy of standard input to read it twice: no such file or "
            "directory\n");
  EXPECT_EQ(noTemp.Out, "");

  // Writes to /dev/full fail with no space left; every command that writes output must report it
  // in one line with status 1.
  for (const char* command :
       {"cipher encode --pass pass:x text", "format encode hex text", "format decode copy text"}) {
    const TRun full = Shell(Tool() + " " + std::string(command) + " >/dev/full");
    EXPECT_EQ(full.Status, 1) << command;
    EXPECT_EQ(full.Err, "sfs: cannot write standard output: no space left on device\n") << command;
  }
}

}  // namespace
