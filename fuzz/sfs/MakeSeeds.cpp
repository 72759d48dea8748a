// SPDX-License-Identifier: MIT
// Writes the seed inputs of the container, journal, name tree and stream fuzz targets: small real
// containers of every kind (plain, enciphered with a file of its own password, split into parts,
// with stream files at every compression level), containers caught in the middle of an update
// with their journals, name trees of one to a few levels, and real stream files at every level,
// in the input forms the targets read (see ContainerFuzz.cpp, JournalFuzz.cpp, NameTreeFuzz.cpp
// and StreamsFuzz.cpp). Run it when those forms change:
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
#include <utility>
#include <vector>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "brindel/sfs/UserFileStream.h"
#include "sfs/storage/NameTree.h"
#include "support/TreePages.h"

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

brindel::sfs::TSFSCreateOptions Small() {
  brindel::sfs::TSFSCreateOptions o;
  o.PageSize = 1024;
  o.ExtentPageCount = 1;
  return o;
}

void Put(brindel::sfs::TSingleFileSystem& fs, const std::string& name, const TBytes& data,
         const std::string& password = {}) {
  const int32_t h = fs.FileOpen(name, brindel::platform::fmCreate, password);
  if (!data.empty()) fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
  fs.FileClose(h);
}

TBytes LoadRaw(brindel::sfs::TSingleFileSystem& fs, const std::string& name) {
  brindel::sfs::TSFSUserFileStream raw(&fs, name, brindel::platform::fmOpenRead, "", "", "");
  TBytes bytes(static_cast<size_t>(raw.GetSize()));
  if (!bytes.empty()) raw.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// A stream file of `content` at `level`, with blocks of cSmallBlock bytes so that a small file
// has a chain of several (sfsNone writes plain bytes, without a stream header).
void PutStream(brindel::sfs::TSingleFileSystem& fs, const std::string& name,
               brindel::sfs::TSFSCompressionLevel level, const TBytes& content) {
  { brindel::sfs::TSFSFileStream s(&fs, name, brindel::platform::fmCreate, "", "", "", level); }
  TBytes header = LoadRaw(fs, name);
  if (header.size() >= 8) {
    std::memcpy(header.data() + 4, &cSmallBlock, 4);  // the block size of the empty stream
    brindel::sfs::TSFSUserFileStream raw(&fs, name, brindel::platform::fmCreate, "", "", "");
    raw.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  }
  brindel::sfs::TSFSFileStream s(&fs, name, brindel::platform::fmOpenReadWrite, "", "", "",
                                 brindel::sfs::sfsNone);
  s.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
}

TBytes ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return TBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The part files of the container at Path, in order.
std::vector<TBytes> PartsOf(const fs::path& Path) {
  std::vector<TBytes> parts;
  for (int i = 0;; ++i) {
    const fs::path part = Path.string() + (i ? std::to_string(i) : std::string());
    if (!fs::exists(part)) break;
    parts.push_back(ReadAll(part));
  }
  return parts;
}

// Files as the targets read them: each as a 32-bit length and its bytes.
TBytes Files(const std::vector<TBytes>& files) {
  TBytes out;
  for (const TBytes& bytes : files) {
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(size >> (8 * b)));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

void ContainerSeeds(const fs::path& dir) {
  // Plain and enciphered: folders, an empty file, files around a page, a deleted one; the
  // enciphered one also holds a file with a password of its own.
  for (const bool enciphered : {false, true}) {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o = Small();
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
  // Format 2: names as bytes of several scripts and cases, a link, attributes; whole and as
  // changes to the target's own format 2 container.
  for (const bool enciphered : {false, true}) {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o;
    if (enciphered) o.Password = cContainerPassword;
    fs.CreateInMemory(o, 2);
    fs.ForceDirectories("Ordner/папка");
    Put(fs, "Ordner/папка/Datei", Text(5000, 8));
    Put(fs, "Ordner/datei", Text(10, 9));
    Put(fs, "Ordner/DATEI", Text(20, 10));
    Put(fs, "back\\slash", {});
    fs.CreateLink("Ordner/link", "папка/Datei");
    fs.SetAttributes("Ordner/datei", 04755, 1000, 1000, 1700000000123456789LL);
    if (enciphered) Put(fs, "own", Text(600, 11), cFilePassword);
    Write(dir / (enciphered ? "format2_enciphered.sfs" : "format2.sfs"), 1, fs.SaveToImage());
    Write(dir / (enciphered ? "changes_format2_enciphered" : "changes_format2"), enciphered ? 6 : 4,
          {0x20, 0x10, 0x00, 0x01});
  }
  // Stream files of every level, three levels to a container.
  const brindel::sfs::TSFSCompressionLevel groups[][3] = {
      {brindel::sfs::zlibFastest, brindel::sfs::zlibNormal, brindel::sfs::zlibMax},
      {brindel::sfs::bzipFastest, brindel::sfs::bzipNormal, brindel::sfs::bzipMax},
      {brindel::sfs::ppmFastest, brindel::sfs::ppmNormal, brindel::sfs::ppmMax}};
  const char* const names[] = {"zlib.sfs", "bzip.sfs", "ppm.sfs"};
  for (size_t g = 0; g < 3; ++g) {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o = Small();
    o.CompressionLevel = groups[g][1];
    fs.CreateInMemory(o);
    for (const brindel::sfs::TSFSCompressionLevel level : groups[g])
      PutStream(fs, "s" + std::to_string(static_cast<int>(level)), level,
                Text(700, static_cast<uint32_t>(level)));
    Write(dir / names[g], 1, fs.SaveToImage());
  }
  // Split into parts of 4 KiB, with a stream file and a plain one: the parts as written, each
  // after its length.
  const fs::path temp = fs::temp_directory_path() / ("bd-seeds-" + std::to_string(::getpid()));
  fs::create_directories(temp);
  {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o = Small();
    o.PartSize = 4096;
    o.Password = cContainerPassword;
    fs.CreateContainer((temp / "c.sfs").string(), o);
    fs.ForceDirectories("parts");
    Put(fs, "parts/plain", Text(2500, 6));
    PutStream(fs, "parts/stream", brindel::sfs::zlibNormal, Text(1500, 7));
    fs.Close();
  }
  const TBytes parts = Files(PartsOf(temp / "c.sfs"));
  fs::remove_all(temp);
  Write(dir / "parts.sfs", 3, parts);
}

// The journal and the parts of the container at Path (in this order), copied while Update runs
// inside an update (which is rolled back after).
std::vector<TBytes> Interrupted(const fs::path& Path,
                                bool (*Update)(brindel::sfs::TSingleFileSystem&)) {
  brindel::sfs::TSingleFileSystem fs;
  fs.OpenContainer(Path.string());
  fs.BeginUpdate();
  Update(fs);
  std::vector<TBytes> files = {ReadAll(Path.string() + "-journal")};
  for (TBytes& part : PartsOf(Path)) files.push_back(std::move(part));
  fs.RollbackUpdate();
  return files;
}

void JournalSeeds(const fs::path& dir) {
  const fs::path temp = fs::temp_directory_path() / ("bd-seeds-" + std::to_string(::getpid()));
  const fs::path path = temp / "c.sfs";
  auto make = [&](int64_t PartSize, const std::string& Name, const TBytes& Content) {
    fs::remove_all(temp);
    fs::create_directories(temp);
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o = Small();
    o.PartSize = PartSize;
    fs.CreateContainer(path.string(), o);
    Put(fs, Name, Content);
    Put(fs, "big", Text(20000, 11));
  };
  // Updates caught while their journal is hot: the container cut (parts removed when it is
  // split) or grown (parts created). Every container is split, so that what a part holds in
  // reserve while open stays small.
  const struct {
    const char* Name;
    int64_t PartSize;
    bool (*Update)(brindel::sfs::TSingleFileSystem&);
  } cases[] = {
      {"cut", 32768,
       [](brindel::sfs::TSingleFileSystem& fs) {
         Put(fs, "a", Text(2500, 9));
         return fs.DeleteFile("big");
       }},
      {"parts_removed", 8192,
       [](brindel::sfs::TSingleFileSystem& fs) { return fs.DeleteFile("big"); }},
      {"parts_created", 8192,
       [](brindel::sfs::TSingleFileSystem& fs) {
         Put(fs, "more", Text(20000, 10));
         return true;
       }},
  };
  TBytes firstJournal;
  for (const auto& c : cases) {
    make(c.PartSize, "a", Text(1500, 8));
    const std::vector<TBytes> files = Interrupted(path, c.Update);
    if (firstJournal.empty()) firstJournal = files[0];
    // Flags: 0 read, 2 read on read-only media, 4 written.
    for (const uint8_t flags : {0, 2, 4})
      Write(dir / (std::string(c.Name) + "_" + std::to_string(flags)), flags, Files(files));
  }
  // The first journal beside another container of the same name.
  make(32768, "other", Text(3000, 12));
  std::vector<TBytes> foreign = {firstJournal};
  for (TBytes& part : PartsOf(path)) foreign.push_back(std::move(part));
  Write(dir / "foreign", 0, Files(foreign));
  fs::remove_all(temp);
}

void StreamSeeds(const fs::path& dir) {
  brindel::sfs::TSingleFileSystem fs;
  fs.CreateInMemory();
  for (int level = 0; level < brindel::sfs::cSFSCompressionLevelCount; ++level) {
    const auto l = static_cast<brindel::sfs::TSFSCompressionLevel>(level);
    // ppmMax needs a 50 MB model per block; the other PPM levels cover the same coder.
    if (l == brindel::sfs::ppmMax) continue;
    const std::string name(brindel::sfs::SFSCompressionLevelName(l));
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

// Name trees as NameTreeFuzz.cpp reads them: the node size's choice, the root, changes, nodes.
void NameTreeSeeds(const fs::path& dir) {
  struct TSeed {
    const char* Name;
    uint8_t SizeChoice;  // node size 128 << SizeChoice
    int Entries;
  };
  for (const TSeed& seed : {TSeed{"empty", 0, 0}, TSeed{"leaf", 1, 5}, TSeed{"two_levels", 1, 40},
                            TSeed{"three_levels", 0, 120}, TSeed{"wide_nodes", 2, 900}}) {
    const int32_t nodeSize = 128 << seed.SizeChoice;
    bdtest::TMemoryTreePages pages(nodeSize);
    brindel::sfs::TNameTree tree(pages, {});
    uint32_t random = 11;
    for (int i = 0; i < seed.Entries; ++i) {
      random = random * 1103515245u + 12345u;
      const std::string key = "name " + std::to_string(random % 10000);
      tree.Put(key, std::string(random % 19, static_cast<char>('a' + i % 26)));
    }
    const brindel::sfs::TTreeRoot& root = tree.Root();
    TBytes input;
    auto put = [&](uint64_t value, int bytes) {
      for (int b = 0; b < bytes; ++b) input.push_back(static_cast<uint8_t>(value >> (8 * b)));
    };
    auto text = [&](const std::string& t) {
      input.push_back(static_cast<uint8_t>(t.size()));
      input.insert(input.end(), t.begin(), t.end());
    };
    put(seed.SizeChoice, 1);
    put(static_cast<uint32_t>(root.RootPage), 4);
    put(static_cast<uint8_t>(root.Height), 1);
    put(static_cast<uint64_t>(root.NodeCount), 4);
    put(static_cast<uint64_t>(root.EntryCount), 4);
    // A new name, a changed one, an erased one, one erased that is not there.
    const std::pair<std::string, const char*> changes[] = {{"name 5000a", "new"},
                                                           {"name 1234", "changed value"},
                                                           {"name 5000a", nullptr},
                                                           {"not there", nullptr}};
    put(std::size(changes), 1);
    for (const auto& [key, value] : changes) {
      put(value ? 0 : 1, 1);
      text(key);
      if (value) text(value);
    }
    // The pages in use are 1, 2, ... (nothing was ever freed), as the target numbers its nodes.
    std::vector<uint8_t> node(static_cast<size_t>(nodeSize));
    for (const int32_t page : pages.UsedPages()) {
      pages.Read(page, node.data());
      input.insert(input.end(), node.begin(), node.end());
    }
    fs::create_directories(dir);
    std::ofstream(dir / seed.Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sfs_fuzz_seeds <repository>/fuzz/sfs\n");
    return 2;
  }
  const fs::path root = argv[1];
  ContainerSeeds(root / "storage" / "seeds");
  JournalSeeds(root / "storage" / "journal_seeds");
  NameTreeSeeds(root / "storage" / "name_tree_seeds");
  StreamSeeds(root / "streams" / "seeds");
  return 0;
}
