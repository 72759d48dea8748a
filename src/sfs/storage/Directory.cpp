// SPDX-License-Identifier: MIT
#include "sfs/storage/Directory.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <unordered_set>

#include "brindel/sfs/ContainerNames.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/PasswordLink.h"

namespace brindel::sfs {

// Zeroing the whole record means every field not set afterwards reads 0; for example, EncMethod 0
// marks a file without a password of its own.
void InitDirectoryElement(TDirectoryElement& Element) { std::memset(&Element, 0, sizeof(Element)); }

void SetFileName(std::string_view Name, TDirectoryElement& Element) {
  // Names longer than MaxFileNameLength are cut rather than refused. Clearing the buffer first
  // leaves no bytes of an earlier name behind the copied ones.
  const size_t n = std::min<size_t>(Name.size(), MaxFileNameLength);
  std::memset(Element.FileName, 0, sizeof(Element.FileName));
  std::memcpy(Element.FileName, Name.data(), n);
}

uint64_t NowFileTime() {
  using namespace std::chrono;
  // Seconds between 1601-01-01 and 1970-01-01.
  constexpr int64_t cEpochDelta = 11644473600LL;
  int64_t secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // The time is dropped to an even second: 1001 s becomes 1000 s.
  secs -= secs % 2;
  return static_cast<uint64_t>((secs + cEpochDelta) * 10000000LL);
}

namespace {
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t cFileTimeOf1970 = 116444736000000000LL;
}  // namespace

int64_t NsFromFileTime(uint64_t FileTime) {
  // A file time equal to cFileTimeOf1970 gives 0; one unit later gives 100 ns.
  return (static_cast<int64_t>(FileTime) - cFileTimeOf1970) * 100;
}

uint64_t FileTimeFromNs(int64_t Ns) {
  // Times before 1601 have no file time: they become its start.
  const int64_t units = Ns / 100 - (Ns % 100 < 0 ? 1 : 0);
  return units < -cFileTimeOf1970 ? 0 : static_cast<uint64_t>(units + cFileTimeOf1970);
}

uint64_t PreciseFileTime() {
  using namespace std::chrono;
  const int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return FileTimeFromNs(ns);
}

// ---- Names ------------------------------------------------------------------------------------

std::vector<std::string> TDirectory::SplitPath(std::string_view Path) const {
  std::vector<std::string> parts;
  size_t start = 0;
  // The loop runs one index past the end so the last component is flushed there. Empty pieces from
  // leading, trailing or doubled separators are skipped, so "/a//b/" gives {"a","b"}.
  for (size_t i = 0; i <= Path.size(); ++i) {
    if (i < Path.size() && !IsSeparator(Path[i])) continue;
    if (i > start) parts.emplace_back(Path.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

std::string TDirectory::LastComponent(std::string_view Path) const {
  const auto parts = SplitPath(Path);
  return parts.empty() ? std::string() : parts.back();
}

bool TDirectory::SplitFolder(std::string_view Path, std::string& Folder, std::string& Name) const {
  if (Path.size() < 2) return false;
  // The scan starts at the second-to-last character, so a trailing separator is never taken as the
  // split point. For "a/b/" the split is at index 1, giving Folder "a" and, once the suffix is
  // removed, Name "b". For "ab/" the result is false.
  for (size_t i = Path.size() - 1; i-- > 0;) {
    if (!IsSeparator(Path[i])) continue;
    Folder = i == 0 ? std::string("/") : std::string(Path.substr(0, i));
    std::string_view rest = Path.substr(i + 1);
    if (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
    Name = std::string(rest);
    return true;
  }
  return false;
}

// ---- Changes ------------------------------------------------------------------------------------

void TDirectory::RemoveItem(int32_t ItemNo) {
  EraseItem(ItemNo);
  // The open count goes with the record, so GetOpenFiles reports 0 for ItemNo afterwards.
  FOpenFiles.erase(ItemNo);
}

int32_t TDirectory::FileCreate(const std::string& FileName, const std::string& Password,
                               const std::string& Question, const std::string& Answer) {
  // The name and folder checks below return -1 while leaving erOk; only AddItem can set another
  // error.
  FLastError = erOk;
  if (FileName.empty() || (FileName.size() == 1 && IsSeparator(FileName[0]))) return -1;
  std::string path, name;
  int32_t folder = FCurrentDir;
  if (SplitFolder(FileName, path, name)) {
    folder = FindByName(path);
  } else {
    name = FileName;
    // This branch handles names with no split point, such as "a/", which SplitFolder rejects; the
    // name becomes "a" in the current folder.
    if (IsSeparator(name.back())) name.pop_back();
  }
  name = StoredName(name);
  // A folder lookup that failed, or a path naming a file or a deleted record, ends here. So does a
  // name the format cannot carry once stored.
  if (folder < rootID || !IsLiveFolder(folder) || !IsValidName(name)) return -1;
  TDirectoryElement e;
  InitDirectoryElement(e);
  SetFileName(name, e);
  e.ParentID = folder;
  if (!Password.empty()) {
    e.EncMethod = encRijndael;
    // The password header is made first. Checking it with the same password then yields the key,
    // whose check value is kept in Reserved2 for IsPasswordValid.
    MakePasswordHeader(e.PasswordHeader, Password, Question, Answer);
    crypto::TKeyString key;
    CheckPasswordHeader(e.PasswordHeader, Password, key);
    MakeKeyCheck(key, reinterpret_cast<uint8_t*>(e.Reserved2));
  }
  // -1 means the record has no pages; with size 0 from the zeroed record, the file is empty.
  e.FirstMapPageNo = -1;
  e.CreationTime = Now();
  e.LastModifiedTime = e.CreationTime;
  e.LastAccessTime = e.CreationTime;
  int32_t itemNo = -1;
  if (!AddItem(e, itemNo)) return -1;
  return itemNo;
}

int32_t TDirectory::FileOpen(const std::string& FileName, const std::string& Password,
                             crypto::TKeyString& Key) {
  const int32_t item = FindByName(FileName);
  if (item < 0) return -1;
  TDirectoryElement e;
  ReadItem(item, e);
  if (!IsOpenable(item, e)) return -1;
  FOpenFiles[item] += 1;
  // Key is filled only for a file with a password of its own, so other files return an empty key.
  Key.clear();
  if (e.EncMethod != 0) CheckPasswordHeader(e.PasswordHeader, Password, Key);
  // The record is rewritten only when access recording is on and the format keeps access times.
  if (FRecordAccess && StoresAccessTimes()) {
    e.LastAccessTime = Now();
    WriteItem(item, e);
  }
  return item;
}

void TDirectory::FileClose(int32_t ItemNo) {
  const auto it = FOpenFiles.find(ItemNo);
  if (it == FOpenFiles.end()) return;
  // When the count reaches zero the entry is erased, which keeps the rule that items with no opens
  // are absent from the map.
  if (--it->second == 0) FOpenFiles.erase(it);
}

void TDirectory::MarkOpen(int32_t ItemNo) {
  // Deleted records are not counted.
  if (IsLive(ItemNo)) FOpenFiles[ItemNo] += 1;
}

int32_t TDirectory::GetOpenFiles(int32_t ItemNo) const {
  const auto it = FOpenFiles.find(ItemNo);
  return it == FOpenFiles.end() ? 0 : it->second;
}

bool TDirectory::IsPasswordValid(const std::string& FileName, const std::string& Password) const {
  const int32_t item = FindByName(FileName);
  if (item < 0) return false;
  TDirectoryElement e;
  ReadItem(item, e);
  // A file without its own password accepts any password.
  if (e.EncMethod == 0) return true;
  crypto::TKeyString key;
  return CheckPasswordHeader(e.PasswordHeader, Password, key) &&
         VerifyKeyCheck(key, reinterpret_cast<const uint8_t*>(e.Reserved2));
}

bool TDirectory::IsLiveFolder(int32_t ItemNo) const {
  // rootID is tested before IsLive, which it would not pass as a record.
  if (ItemNo == rootID) return true;
  if (!IsLive(ItemNo)) return false;
  TDirectoryElement e;
  ReadItem(ItemNo, e);
  return e.IsFolder != 0;
}

bool TDirectory::IsWithin(int32_t Item, int32_t Folder) const {
  // A damaged chain that runs in a circle ends the walk at the first record seen twice.
  std::unordered_set<int32_t> seen;
  // The walk goes up through parents, ending at the root or at a record already seen. For item 7
  // in folder 3 under the root, asking about Folder 3 meets 3 on the second step and returns true.
  for (int32_t p = Item; p != rootID && seen.insert(p).second;) {
    if (p == Folder) return true;
    if (!ParentOf(p, p)) return false;
  }
  // Reaching the root or a circle without meeting Folder counts only when Folder is the root
  // itself.
  return Folder == rootID;
}

std::string TDirectory::FullPath(int32_t ItemNo) const {
  std::vector<std::string> parts;
  std::unordered_set<int32_t> seen;
  TDirectoryElement e;
  // Names are collected from the item upward. A record whose parent cannot be read ends the walk
  // without its name.
  for (int32_t p = ItemNo; p != rootID && seen.insert(p).second;) {
    int32_t parent = rootID;
    if (!ParentOf(p, parent)) break;
    ReadItem(p, e);
    parts.emplace_back(ElementName(e));
    p = parent;
  }
  std::string path;
  // Reversing and joining gives no leading separator: c in b in a under the root gives "a/b/c",
  // and rootID gives "".
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += *it;
  }
  return path;
}

}  // namespace brindel::sfs
