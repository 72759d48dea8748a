// SPDX-License-Identifier: MIT
// Opens a container and reads every file in it, then runs the check; then opens it for writing
// and changes every file in it, then runs the check again.
//
// The input is taken three ways, chosen by its first byte: a whole container image held in
// memory (1 modulo 4); a container split into part files (3 modulo 4: each part as a 32-bit
// length and its bytes, written to files named as the writer names them); or (even) a list of
// byte changes applied to a sound container with folders, files of several sizes, two map pages
// and a file with its own password, which reaches deep into the maps and records quickly (with
// bit 2 set, a format 2 container that also holds names of several scripts, a link and
// attributes, whose directory is a name tree).
// Failing with a brindel::platform::Exception is expected; anything else is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindel/platform/Exception.h"
#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace {

constexpr char cPassword[] = "fuzz";

void Put(brindel::sfs::TSingleFileSystem& fs, const std::string& name, size_t size,
         const std::string& password = {}) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + size);
  const int32_t h = fs.FileOpen(name, brindel::platform::fmCreate, password);
  fs.FileWrite(h, data.data(), static_cast<int32_t>(size));
  fs.FileClose(h);
}

const std::vector<uint8_t>& BaseImage(bool enciphered, bool format2) {
  static std::vector<uint8_t> images[4];
  std::vector<uint8_t>& image = images[(enciphered ? 1 : 0) + (format2 ? 2 : 0)];
  if (image.empty()) {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o;
    o.PageSize = format2 ? 4096 : 1024;
    o.ExtentPageCount = 4;
    if (enciphered) o.Password = cPassword;
    fs.CreateInMemory(o, format2 ? 2 : 1);
    const int32_t data = o.PageSize - 32;
    fs.ForceDirectories("a/b");
    Put(fs, "a/b/one", 1);
    Put(fs, "a/page", static_cast<size_t>(data));
    Put(fs, "big", 260 * static_cast<size_t>(data) + 5);
    Put(fs, "own", 3000, "secret");
    Put(fs, "gone", 100);
    fs.DeleteFile("gone");
    if (format2) {
      for (const char* name : {"Name", "name", "Grüße", "日本語", "a\\b"}) Put(fs, name, 7);
      fs.CreateLink("a/link", "b/one");
      fs.SetAttributes("a/b", 01750, 1000, 100, 1700000000123456789LL);
    }
    image = fs.SaveToImage();
  }
  return image;
}

void ReadEverything(brindel::sfs::TSingleFileSystem& fs) {
  std::vector<uint8_t> buf(70000);
  for (const auto& entry : fs.ListFiles()) {
    brindel::sfs::TSFSItem item;
    fs.GetItem(entry.ItemNo, item);
    std::string target;
    fs.ReadLink(entry.Path, target);
    if (entry.Element.IsFolder) continue;
    const std::string password = entry.Element.EncMethod ? "secret" : "";
    const int32_t h = fs.FileOpen(entry.Path, brindel::platform::fmOpenRead, password);
    if (h <= 0) continue;
    // Bounded: a damaged record may claim any size.
    for (int i = 0; i < 64; ++i)
      if (fs.FileRead(h, buf.data(), static_cast<int32_t>(buf.size())) <= 0) break;
    fs.FileSeek(h, 0, 4000);
    fs.FileRead(h, buf.data(), 10);
    fs.FileClose(h);
  }
  fs.CheckIntegrity();
}

// Changes on top of whatever the image holds: growing, overwriting, shrinking, a new file in a
// new folder and a deletion, then the check again.
void ChangeEverything(brindel::sfs::TSingleFileSystem& fs) {
  std::vector<uint8_t> data(9000, 0x5A);
  const auto list = fs.ListFiles();
  for (const auto& entry : list) {
    if (entry.Element.IsFolder) continue;
    const std::string password = entry.Element.EncMethod ? "secret" : "";
    const int32_t h = fs.FileOpen(entry.Path, brindel::platform::fmOpenReadWrite, password);
    if (h <= 0) continue;
    fs.FileSeek(h, 0, 500);
    fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
    fs.FileSetSize(h, 700);
    fs.FileClose(h);
  }
  const int32_t h = fs.FileOpen("n/e/w", brindel::platform::fmCreate);
  if (h > 0) {
    fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
    fs.FileClose(h);
  }
  if (!list.empty()) {
    fs.SetAttributes(list.back().Path, 0600, 1, 2, 3);
    fs.RenameFile(list.back().Path, "n/moved");
    fs.DeleteFile(list.front().Path);
  }
  fs.CreateLink("n/link", "somewhere");
  fs.CheckIntegrity();
}

// The folder of this process for containers in parts, removed when the process ends.
struct TPartFolder {
  TPartFolder()
      : Path(std::filesystem::temp_directory_path() /
             ("bd-storage-fuzz-" + std::to_string(::getpid()))) {}
  ~TPartFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::filesystem::path Path;
};

// Writes the parts of the input to the folder (emptied first: a journal or a part left from the
// last input must not count) and returns the name of the first.
std::string WriteParts(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  static const TPartFolder folder;
  fs::remove_all(folder.Path);
  fs::create_directories(folder.Path);
  const fs::path first = folder.Path / "c.sfs";
  size_t pos = 0;
  for (int part = 0; pos + 4 <= size && part < 16; ++part) {
    const size_t length = size_t{data[pos]} | size_t{data[pos + 1]} << 8 |
                          size_t{data[pos + 2]} << 16 | size_t{data[pos + 3]} << 24;
    pos += 4;
    const size_t n = std::min(length, size - pos);
    std::ofstream out(first.string() + (part ? std::to_string(part) : std::string()),
                      std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + pos), static_cast<std::streamsize>(n));
    pos += n;
  }
  return first.string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 3) == 3) {
    const std::string first = WriteParts(data + 1, size - 1);
    for (const bool readOnly : {true, false}) {
      try {
        brindel::sfs::TSingleFileSystem fs;
        fs.OpenContainer(first, cPassword, readOnly);
        if (readOnly)
          ReadEverything(fs);
        else
          ChangeEverything(fs);
      } catch (const brindel::platform::Exception&) {
      }
    }
    return 0;
  }
  std::vector<uint8_t> image;
  std::string password;
  if (data[0] & 1) {
    image.assign(data + 1, data + size);
    password = cPassword;
  } else {
    const bool enciphered = (data[0] & 2) != 0;
    image = BaseImage(enciphered, (data[0] & 4) != 0);
    if (enciphered) password = cPassword;
    // Changes of four bytes each: a 24-bit offset and a value to XOR there.
    for (size_t i = 1; i + 4 <= size; i += 4) {
      const size_t off =
          (size_t{data[i]} | size_t{data[i + 1]} << 8 | size_t{data[i + 2]} << 16) % image.size();
      image[off] ^= data[i + 3];
    }
  }
  try {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenFromImage(image, password, true);
    ReadEverything(fs);
  } catch (const brindel::platform::Exception&) {
  }
  try {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenFromImage(std::move(image), password, false);
    ChangeEverything(fs);
  } catch (const brindel::platform::Exception&) {
  }
  return 0;
}
