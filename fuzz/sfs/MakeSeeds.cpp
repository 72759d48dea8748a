// Writes the seed inputs of the container and stream fuzz targets: small real containers of
// every kind (plain, enciphered with a file of its own password, split into parts, with stream
// files at every compression level) and real stream files at every level, in the input forms the
// targets read (see ContainerFuzz.cpp and StreamsFuzz.cpp). Run it when those forms change:
//
//   sfs_fuzz_seeds <repository>/fuzz/sfs
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Stream.h"
#include "sfs/storage/SingleFileSystem.h"
#include "sfs/streams/FileStream.h"
#include "sfs/streams/UserFileStream.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// The targets' own constants.
constexpr char cContainerPassword[] = "fuzz";
constexpr char cFilePassword[] = "secret";
constexpr int32_t cSmallBlock = 256;

void Write(const fs::path& file, uint8_t selector, const TBytes& body) {
  std::ofstream out(file, std::ios::binary);
  out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

TBytes Text(size_t size, uint32_t seed) {
  static const char* const cWords[] = {"sound ", "picture ", "screen ", "mode ", "test ",
                                       "page ",  "block ",   "key ",    "file "};
  TBytes out;
  while (out.size() < size) {
    seed = seed * 1103515245u + 12345u;
    const char* w = cWords[(seed >> 16) % 9];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

sfs::TSFSCreateOptions Small() {
  sfs::TSFSCreateOptions o;
  o.PageSize = 1024;
  o.ExtentPageCount = 1;
  return o;
}

void Put(sfs::TSingleFileSystem& fs, const std::string& name, const TBytes& data,
         const std::string& password = {}) {
  const int32_t h = fs.FileOpen(name, platform::fmCreate, password);
  if (!data.empty()) fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
  fs.FileClose(h);
}

TBytes LoadRaw(sfs::TSingleFileSystem& fs, const std::string& name) {
  sfs::TSFSUserFileStream raw(&fs, name, platform::fmOpenRead, "", "", "");
  TBytes bytes(static_cast<size_t>(raw.GetSize()));
  if (!bytes.empty()) raw.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// A stream file of `content` at `level`, with blocks of cSmallBlock bytes so that a small file
// has a chain of several (sfsNone writes plain bytes, without a stream header).
void PutStream(sfs::TSingleFileSystem& fs, const std::string& name, sfs::TSFSCompressionLevel level,
               const TBytes& content) {
  { sfs::TSFSFileStream s(&fs, name, platform::fmCreate, "", "", "", level); }
  TBytes header = LoadRaw(fs, name);
  if (header.size() >= 8) {
    std::memcpy(header.data() + 4, &cSmallBlock, 4);  // the block size of the empty stream
    sfs::TSFSUserFileStream raw(&fs, name, platform::fmCreate, "", "", "");
    raw.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  }
  sfs::TSFSFileStream s(&fs, name, platform::fmOpenReadWrite, "", "", "", sfs::sfsNone);
  s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

void ContainerSeeds(const fs::path& dir) {
  // Plain and enciphered: folders, an empty file, files around a page, a deleted one; the
  // enciphered one also holds a file with a password of its own.
  for (const bool enciphered : {false, true}) {
    sfs::TSingleFileSystem fs;
    sfs::TSFSCreateOptions o = Small();
    if (enciphered) o.Password = cContainerPassword;
    fs.CreateInMemory(o);
    fs.ForceDirectories("a/b");
    Put(fs, "a/b/empty", {});
    Put(fs, "a/one", Text(1, 1));
    Put(fs, "two pages", Text(1900, 3));
    Put(fs, "gone", Text(100, 4));
    fs.DeleteFile("gone");
    if (enciphered) Put(fs, "own", Text(600, 5), cFilePassword);
    Write(dir / (enciphered ? "enciphered.sfs" : "plain.sfs"), 1, fs.SaveToImage());
    // The other form: changes to the target's own container (none here, one below).
    Write(dir / (enciphered ? "changes_enciphered" : "changes_plain"), enciphered ? 2 : 0,
          {0x10, 0x00, 0x00, 0x01});
  }
  // Stream files of every level, three levels to a container.
  const sfs::TSFSCompressionLevel groups[][3] = {{sfs::zlibFastest, sfs::zlibNormal, sfs::zlibMax},
                                                 {sfs::bzipFastest, sfs::bzipNormal, sfs::bzipMax},
                                                 {sfs::ppmFastest, sfs::ppmNormal, sfs::ppmMax}};
  const char* const names[] = {"zlib.sfs", "bzip.sfs", "ppm.sfs"};
  for (size_t g = 0; g < 3; ++g) {
    sfs::TSingleFileSystem fs;
    sfs::TSFSCreateOptions o = Small();
    o.CompressionLevel = groups[g][1];
    fs.CreateInMemory(o);
    for (const sfs::TSFSCompressionLevel level : groups[g])
      PutStream(fs, "s" + std::to_string(static_cast<int>(level)), level,
                Text(700, static_cast<uint32_t>(level)));
    Write(dir / names[g], 1, fs.SaveToImage());
  }
  // Split into parts of 4 KiB, with a stream file and a plain one: the parts as written, each
  // after its length.
  const fs::path temp = fs::temp_directory_path() / ("bd-seeds-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  {
    sfs::TSingleFileSystem fs;
    sfs::TSFSCreateOptions o = Small();
    o.PartSize = 4096;
    o.Password = cContainerPassword;
    fs.CreateContainer((temp / "c.sfs").string(), o);
    fs.ForceDirectories("parts");
    Put(fs, "parts/plain", Text(2500, 6));
    PutStream(fs, "parts/stream", sfs::zlibNormal, Text(1500, 7));
    fs.Close();
  }
  TBytes parts;
  for (int i = 0;; ++i) {
    const fs::path part = temp / ("c.sfs" + (i ? std::to_string(i) : std::string()));
    if (!fs::exists(part)) break;
    std::ifstream in(part, std::ios::binary);
    const TBytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int b = 0; b < 4; ++b) parts.push_back(static_cast<uint8_t>(size >> (8 * b)));
    parts.insert(parts.end(), bytes.begin(), bytes.end());
  }
  fs::remove_all(temp);
  Write(dir / "parts.sfs", 3, parts);
}

void StreamSeeds(const fs::path& dir) {
  sfs::TSingleFileSystem fs;
  fs.CreateInMemory();
  for (int level = 0; level < sfs::cSFSCompressionLevelCount; ++level) {
    const auto l = static_cast<sfs::TSFSCompressionLevel>(level);
    // ppmMax needs a 50 MB model per block; the other PPM levels cover the same coder.
    if (l == sfs::ppmMax) continue;
    const std::string name(sfs::SFSCompressionLevelName(l));
    // The whole file (even first byte); the same again on three threads (bits 1-2 of it).
    PutStream(fs, name, l, Text(1500, static_cast<uint32_t>(level + 10)));
    Write(dir / (name + ".stream"), 0, LoadRaw(fs, name));
    Write(dir / (name + ".threads.stream"), 4, LoadRaw(fs, name));
    // The target's own stream of the level (byte 1: the level less one), edited: writable, a
    // write of 17 bytes at 300, then the size set to 1024 (odd first byte); and on three threads.
    const TBytes edit = {static_cast<uint8_t>(level - 1), 0, 0xC7, 0x2C, 0x01, 16, 0x00, 0x04};
    if (level > 0) {
      Write(dir / (name + ".edit"), 1, edit);
      Write(dir / (name + ".threads.edit"), 5, edit);
    }
  }
  // A file without the stream header reads as plain bytes.
  Put(fs, "plain", Text(300, 99));
  Write(dir / "plain.bytes", 0, LoadRaw(fs, "plain"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sfs_fuzz_seeds <repository>/fuzz/sfs\n");
    return 2;
  }
  const fs::path root = argv[1];
  ContainerSeeds(root / "storage" / "seeds");
  StreamSeeds(root / "streams" / "seeds");
  return 0;
}
