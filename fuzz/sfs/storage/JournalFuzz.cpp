// SPDX-License-Identifier: MIT
// A container opened with a journal from outside beside it: opening reads the journal, judges it
// against the container and rolls it back on disk, lays it over the container for a reader that
// may not write, or sets it aside; then every file is read and the container checked (and, when
// opened for writing, changed).
//
// The input is a byte of flags, then files, each a 32-bit length and its bytes: the journal, then
// the container's parts, written under the names the writer gives them. Flags: bit 0 sets the
// journal's checksums right (header and records), so that what it claims reaches the checks
// behind them; bit 1 opens on read-only media (files that cannot be opened for writing); bit 2
// opens for writing. Failing with a brindel::platform::Exception is expected; anything else is a
// finding.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/AbstractFile.h"
#include "sfs/storage/FileFactory.h"
#include "sfs/storage/JournalFormat.h"

namespace {

namespace fs = std::filesystem;

// A disk file on read-only media: it cannot be opened for writing.
class TReadOnlyMediaFile : public brindel::sfs::TSFSDiskFile {
 public:
  using TSFSDiskFile::TSFSDiskFile;
  bool Open(bool) override { return false; }
};

// The disk's files as read-only media shows them.
class TReadOnlyMedia : public brindel::sfs::TSFSFileFactory {
 public:
  std::unique_ptr<brindel::sfs::TSFSAbstractFile> MakeFile(const std::string& Name,
                                                           bool ReadOnly) override {
    if (ReadOnly) return FDisk->MakeFile(Name, true);
    return std::make_unique<TReadOnlyMediaFile>(Name, false, false);
  }
  bool FileExists(const std::string& Name) override { return FDisk->FileExists(Name); }
  bool RemoveFile(const std::string&) override { return false; }
  void SyncFolder(const std::string&) override {}
  bool MoveIntoPlace(const std::string&, const std::string&) override { return false; }
  void Replace(const std::string&, const std::string& To) override {
    throw brindel::platform::Exception("TReadOnlyMedia.Replace - read-only: " + To);
  }

 private:
  std::shared_ptr<brindel::sfs::TSFSFileFactory> FDisk = brindel::sfs::TSFSFileFactory::Disk();
};

// The checksums of the header and of every record that fits, as the writer computes them.
void SetChecksums(std::vector<uint8_t>& Journal) {
  uint32_t headerSize = 0;
  if (Journal.size() < brindel::sfs::cJournalIdentityOffset) return;
  std::memcpy(&headerSize, Journal.data() + 8, 4);
  if (headerSize < brindel::sfs::cJournalIdentityOffset + 4 || headerSize > Journal.size()) return;
  const uint32_t header = brindel::sfs::JournalCrc(0, Journal.data(), headerSize - 4);
  std::memcpy(Journal.data() + headerSize - 4, &header, 4);
  uint64_t nonce = 0;
  std::memcpy(&nonce, Journal.data() + brindel::sfs::cJournalNonceOffset, 8);
  for (size_t pos = headerSize; pos + brindel::sfs::cRecordHeaderSize <= Journal.size();) {
    brindel::sfs::TJournalRecordHeader record{};
    std::memcpy(&record, Journal.data() + pos, sizeof record);
    const size_t data = pos + brindel::sfs::cRecordHeaderSize;
    if (record.Length > Journal.size() - data) break;
    uint32_t crc = brindel::sfs::JournalCrc(0, &nonce, sizeof nonce);
    crc = brindel::sfs::JournalCrc(crc, &record, brindel::sfs::cRecordCheckedFields);
    record.CRC = brindel::sfs::JournalCrc(crc, Journal.data() + data, record.Length);
    std::memcpy(Journal.data() + pos, &record, sizeof record);
    pos = data + record.Length;
  }
}

// The folder of this process, removed when the process ends.
struct TFolder {
  TFolder() : Path(fs::temp_directory_path() / ("bd-journal-fuzz-" + std::to_string(::getpid()))) {}
  ~TFolder() {
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
  fs::path Path;
};

// Writes the files of the input (the journal, then the parts) to the emptied folder; returns the
// name of the container.
std::string WriteFiles(const uint8_t* data, size_t size, bool Checksums) {
  static const TFolder folder;
  fs::remove_all(folder.Path);
  fs::create_directories(folder.Path);
  const std::string container = (folder.Path / "c.sfs").string();
  size_t pos = 0;
  for (int file = 0; pos + 4 <= size && file < 17; ++file) {
    const size_t length = size_t{data[pos]} | size_t{data[pos + 1]} << 8 |
                          size_t{data[pos + 2]} << 16 | size_t{data[pos + 3]} << 24;
    pos += 4;
    std::vector<uint8_t> bytes(data + pos, data + pos + std::min(length, size - pos));
    pos += bytes.size();
    if (file == 0 && Checksums) SetChecksums(bytes);
    const std::string name = file == 0   ? container + "-journal"
                             : file == 1 ? container
                                         : container + std::to_string(file - 1);
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  return container;
}

void ReadEverything(brindel::sfs::TSingleFileSystem& fs) {
  std::vector<uint8_t> buf(70000);
  for (const auto& entry : fs.ListFiles()) {
    if (entry.Element.IsFolder) continue;
    const int32_t h = fs.FileOpen(entry.Path, brindel::platform::fmOpenRead);
    if (h <= 0) continue;
    // Bounded: a damaged record may claim any size.
    for (int i = 0; i < 16; ++i)
      if (fs.FileRead(h, buf.data(), static_cast<int32_t>(buf.size())) <= 0) break;
    fs.FileClose(h);
  }
  fs.CheckIntegrity();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string container = WriteFiles(data + 1, size - 1, (flags & 1) != 0);
  try {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSOpenOptions options;
    options.ReadOnly = (flags & 4) == 0;
    options.Sync = false;  // the folder goes with the next input
    if (flags & 2) options.Files = std::make_shared<TReadOnlyMedia>();
    fs.OpenContainer(container, options);
    fs.SetAccessTimes(false);
    ReadEverything(fs);
    if (!options.ReadOnly) {
      std::vector<uint8_t> bytes(3000, 0x5A);
      const int32_t h = fs.FileOpen("new", brindel::platform::fmCreate);
      if (h > 0) {
        fs.FileWrite(h, bytes.data(), static_cast<int32_t>(bytes.size()));
        fs.FileClose(h);
      }
      fs.CheckIntegrity();
    }
  } catch (const brindel::platform::Exception&) {
  }
  return 0;
}
