// SPDX-License-Identifier: MIT
// The commands of the codec layer: compress and decompress one whole buffer.
#include <cstdint>
#include <limits>
#include <string>

#include "Command.h"
#include "Tool.h"
#include "brindel/sfs/Compression.h"

namespace {

// Turns a level name into the codec's level. A name the library does not know is thrown as a usage
// error, so it is reported as a wrong argument rather than as a failed run.
brindel::sfs::TSFSCompressionLevel ParseLevel(const std::string& Name) {
  auto level = brindel::sfs::SFSCompressionLevelFromName(Name);
  if (!level) throw sfstool::TUsageError("unknown compression level: " + Name);
  return *level;
}

// The layer works on 32-bit sizes.
int32_t InputSize(const std::string& Input) {
  // The limit is converted up to size_t for the comparison, so an input of 2^31 bytes or more is
  // refused before the narrowing cast below could turn it into a negative size.
  if (Input.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw sfstool::TToolError("input too large for one buffer");
  return static_cast<int32_t>(Input.size());
}

// --- compress ---

struct TCompressArgs {
  std::string Level;
  // "-" reads standard input.
  std::string File = "-";
};

void SetupCompress(CLI::App& Cmd, TCompressArgs& Args) {
  Cmd.add_option("LEVEL", Args.Level, "compression level name (sfsNone, zlibFastest, ... bzipMax)")
      ->required();
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
}

int RunCompress(const TCompressArgs& Args) {
  const brindel::sfs::TSFSCompressionLevel level = ParseLevel(Args.Level);
  const std::string input = sfstool::ReadInput(Args.File);
  // An empty input is refused before the codec is called at all.
  if (input.empty()) throw sfstool::TToolError("empty input: nothing to compress");
  brindel::sfs::TSFSBuffer packed;
  int32_t packedSize = 0;
  // The library fills packed and packedSize. A false return becomes a tool error that names the
  // level.
  if (!brindel::sfs::SFSInternalCompressBuffer(input.data(), InputSize(input), packed, packedSize,
                                               level))
    throw sfstool::TToolError("compression with " +
                              std::string(brindel::sfs::SFSCompressionLevelName(level)) +
                              " failed");
  // The packed bytes go to standard output exactly as the buffer holds them, sized by the buffer
  // itself and not by packedSize.
  sfstool::WriteOutput(
      "-", std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  return 0;
}

// --- decompress ---

struct TDecompressArgs {
  std::string Level;
  // Kept as int64_t so that a value outside int32_t reaches the range check in RunDecompress
  // instead of being cut short while it is parsed.
  int64_t Size = 0;
  std::string File = "-";
};

void SetupDecompress(CLI::App& Cmd, TDecompressArgs& Args) {
  Cmd.add_option("LEVEL", Args.Level, "compression level name")->required();
  Cmd.add_option("--size", Args.Size, "expected unpacked size in bytes")
      ->type_name("N")
      ->required();
  Cmd.add_option("FILE", Args.File, "input file, - for standard input (default)");
}

int RunDecompress(const TDecompressArgs& Args) {
  const brindel::sfs::TSFSCompressionLevel level = ParseLevel(Args.Level);
  // The expected size must be positive and fit the codec's 32-bit sizes, so --size 0 or --size
  // 3000000000 is refused before any input is read.
  if (Args.Size < 1 || Args.Size > std::numeric_limits<int32_t>::max())
    throw sfstool::TUsageError("--size must be from 1 to " +
                               std::to_string(std::numeric_limits<int32_t>::max()));
  const std::string input = sfstool::ReadInput(Args.File);
  brindel::sfs::TSFSBuffer unpacked;
  // Goes in as the expected unpacked size and comes back as the number of bytes the codec actually
  // produced.
  int32_t size = static_cast<int32_t>(Args.Size);
  if (!brindel::sfs::SFSInternalDecompressBuffer(input.data(), InputSize(input), unpacked, size,
                                                 level))
    throw sfstool::TToolError("decompression with " +
                              std::string(brindel::sfs::SFSCompressionLevelName(level)) +
                              " failed: corrupt or truncated input");
  // Too many bytes and too few get different messages. For example, --size 100 with 80 bytes
  // produced gives "decompression gave 80 bytes, expected 100".
  if (size > Args.Size)
    throw sfstool::TToolError(
        "decompression with " + std::string(brindel::sfs::SFSCompressionLevelName(level)) +
        " gave more than the expected " + std::to_string(Args.Size) + " bytes");
  if (size != Args.Size)
    throw sfstool::TToolError("decompression gave " + std::to_string(size) + " bytes, expected " +
                              std::to_string(Args.Size));
  sfstool::WriteOutput(
      "-", std::string_view(reinterpret_cast<const char*>(unpacked.data()), unpacked.size()));
  return 0;
}

}  // namespace

// Each entry pairs an argument struct with the function that declares its options and the function
// that runs it.
void sfstool::AddCodecCommands(TCommandTable& Table) {
  Table.Add<TCompressArgs>({
      .Name = "compress",
      .Description = "Packs the whole input as one buffer through the codec layer",
      .Setup = SetupCompress,
      .Run = RunCompress,
  });
  Table.Add<TDecompressArgs>({
      .Name = "decompress",
      .Description = "Unpacks a buffer written by compress; N is the unpacked size",
      .Setup = SetupDecompress,
      .Run = RunDecompress,
  });
}
