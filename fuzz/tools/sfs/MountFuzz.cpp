// SPDX-License-Identifier: MIT
// The mounted file system's requests in process, as the kernel would send them, on a container in
// memory: the input is a program of calls (create, write at offsets, read, truncate, mkdir,
// rename, unlink, rmdir, folder reading, attributes, lookups and forgets), with names made of a
// few words that differ in case, and every call is checked against a model of folders and files:
// whether it succeeds, the bytes a read returns, a file's size, a folder's names, that every
// spelling of a name is one node and a node one file while the "kernel" holds it, and that a node
// held from an earlier lookup still finds its file after renames. At the end the container must
// pass its check.
//
// Input: byte 0 picks the container (bit 0: new files compressed, bit 1: 4096-byte pages, else
// 1024); then each call is a byte choosing it and the bytes its arguments take (paths are a
// depth and a word for each step, handles an index into the open ones). Anything but a clean run
// that agrees with the model is a finding.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brindel/sfs/SingleFileSystem.h"
#include "mount/MountedFileSystem.h"

namespace {

using sfstool::mount::TMountedFileSystem;
using sfstool::mount::TMountNodes;
using sfstool::mount::TNode;

void Check(bool Condition, const char* What) {
  if (Condition) return;
  std::fprintf(stderr, "mount_fuzz: %s\n", What);
  std::abort();
}

class TInput {
 public:
  TInput(const uint8_t* Data, size_t Size) : FData(Data), FSize(Size) {}
  bool Empty() const { return FAt >= FSize; }
  uint8_t Byte() { return FAt < FSize ? FData[FAt++] : 0; }
  uint32_t Word() { return Byte() | (uint32_t{Byte()} << 8); }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FAt = 0;
};

// The words names are made of, each with the form the container compares (case folded).
struct TWord {
  const char* Spelled;
  const char* Folded;
};
constexpr TWord cWords[] = {{"a", "a"},
                            {"A", "a"},
                            {"b", "b"},
                            {"B", "b"},
                            {"ab", "ab"},
                            {"aB", "ab"},
                            {"\xc3\xa9", "\xc3\xa9"},
                            {"\xc3\x89", "\xc3\xa9"}};

// A path as the program names it, and as the container compares it.
struct TPath {
  std::vector<std::string> Spelled, Folded;
  std::string Key() const {
    std::string key;
    for (const std::string& f : Folded) key += "/" + f;
    return key;
  }
  TPath Parent() const {
    TPath p = *this;
    p.Spelled.pop_back();
    p.Folded.pop_back();
    return p;
  }
  const std::string& Leaf() const { return Spelled.back(); }
};

// The folded form of a name made of one word.
std::string Folded(const std::string& Name) {
  for (const TWord& w : cWords)
    if (Name == w.Spelled) return w.Folded;
  Check(false, "a folder lists a name no call made");
  return {};
}

TPath ReadPath(TInput& In) {
  TPath path;
  for (int depth = 1 + In.Byte() % 3; depth > 0; --depth) {
    const TWord& w = cWords[In.Byte() % std::size(cWords)];
    path.Spelled.emplace_back(w.Spelled);
    path.Folded.emplace_back(w.Folded);
  }
  return path;
}

struct TModelFile {
  std::string Content;
};

// What the container should hold: its folders and files by folded path, with their names as
// stored (the spelling that made or last renamed them).
struct TModel {
  struct TEntry {
    std::string Name;
    std::shared_ptr<TModelFile> File;  // none: a folder
  };
  std::map<std::string, TEntry> Entries;

  const TEntry* Find(const std::string& Key) const {
    const auto it = Entries.find(Key);
    return it == Entries.end() ? nullptr : &it->second;
  }
  bool IsFolder(const std::string& Key) const {
    const TEntry* e = Find(Key);
    return Key.empty() || (e && !e->File);
  }
  // The keys directly inside the folder Key.
  std::vector<std::string> Children(const std::string& Key) const {
    std::vector<std::string> out;
    for (auto it = Entries.upper_bound(Key + "/"); it != Entries.end(); ++it) {
      if (it->first.compare(0, Key.size() + 1, Key + "/") != 0) break;
      if (it->first.find('/', Key.size() + 1) == std::string::npos) out.push_back(it->first);
    }
    return out;
  }
  // Moves From and everything below it to To, named NewName.
  void Move(const std::string& From, const std::string& To, const std::string& NewName) {
    std::map<std::string, TEntry> moved;
    for (auto& [key, entry] : Entries) {
      if (key == From)
        moved[To] = TEntry{NewName, entry.File};
      else if (key.compare(0, From.size() + 1, From + "/") == 0)
        moved[To + key.substr(From.size())] = entry;
      else
        moved[key] = entry;
    }
    Entries = std::move(moved);
  }
};

class TFuzzRun {
 public:
  explicit TFuzzRun(TMountedFileSystem& Fs) : FFs(Fs) {}
  void Step(TInput& In);
  void Finish();

 private:
  // The node of Path, looked up from the root as the kernel would; false when a step is missing.
  bool Resolve(const TPath& Path, TNode& Node);
  void MakeDir(TInput& In);
  void Create(TInput& In);
  void Open(TInput& In);
  void Write(TInput& In);
  void Read(TInput& In);
  void Truncate(TInput& In);
  void Remove(TInput& In, bool Folder);
  void Rename(TInput& In);
  void ReadFolder(TInput& In);
  void Attributes(TInput& In);
  void Forget(TInput& In);
  // One more lookup of Node, found at the folded path Key: one file is one node while the
  // kernel holds it, and a node one file.
  void Hold(TNode Node, const std::string& Key);
  // What the nodes held name after From moved to To, or after From was removed (To empty).
  void Renamed(const std::string& From, const std::string& To);
  // A node the kernel still holds, asked for its attributes as a cached name would.
  void HeldNode(TInput& In);
  // An open handle chosen by the input; none when nothing is open.
  std::pair<uint64_t, std::shared_ptr<TModelFile>>* Handle(TInput& In);

  TMountedFileSystem& FFs;
  TModel FModel;
  std::vector<std::pair<uint64_t, std::shared_ptr<TModelFile>>> FHandles;
  std::vector<TNode> FHeld;               // one entry for each lookup the "kernel" holds
  std::map<TNode, std::string> FNodeKey;  // the held nodes with a name, by node
  std::map<std::string, TNode> FKeyNode;  // and by name
  TMountedFileSystem::TEntryReply FEntry;
};

bool TFuzzRun::Resolve(const TPath& Path, TNode& Node) {
  Node = TMountNodes::Root;
  std::string key;
  for (size_t i = 0; i < Path.Spelled.size(); ++i) {
    key += "/" + Path.Folded[i];
    const int result = FFs.Lookup(Node, Path.Spelled[i], FEntry);
    // A name that is not there may come back as an entry without a node, kept as missing.
    const bool found = result == 0 && FEntry.Node != 0;
    Check(found == (FModel.Find(key) != nullptr), "a lookup disagrees with the model");
    if (!found) return false;
    Hold(FEntry.Node, key);
    Node = FEntry.Node;
  }
  return true;
}

void TFuzzRun::Hold(TNode Node, const std::string& Key) {
  FHeld.push_back(Node);
  const auto byKey = FKeyNode.find(Key);
  Check(byKey == FKeyNode.end() || byKey->second == Node, "one file has two nodes");
  const auto byNode = FNodeKey.find(Node);
  Check(byNode == FNodeKey.end() || byNode->second == Key, "one node is two files");
  FKeyNode[Key] = Node;
  FNodeKey[Node] = Key;
}

void TFuzzRun::Renamed(const std::string& From, const std::string& To) {
  std::map<TNode, std::string> renamed;
  for (const auto& [node, key] : FNodeKey) {
    const bool below = key.compare(0, From.size() + 1, From + "/") == 0;
    if (key != From && !below) {
      if (key != To) renamed[node] = key;  // a replaced file's node has no name any more
    } else if (!To.empty()) {
      renamed[node] = To + key.substr(From.size());
    }
  }
  FNodeKey = std::move(renamed);
  FKeyNode.clear();
  for (const auto& [node, key] : FNodeKey) FKeyNode[key] = node;
}

void TFuzzRun::HeldNode(TInput& In) {
  const uint8_t pick = In.Byte();
  if (FHeld.empty()) return;
  const TNode node = FHeld[pick % FHeld.size()];
  struct stat st {};
  const int result = FFs.GetAttr(node, st, 0);
  const auto named = FNodeKey.find(node);
  if (named == FNodeKey.end()) return;  // removed: ESTALE, or the file while it is still open
  Check(result == 0, "a held node lost its file");
  const TModel::TEntry* entry = FModel.Find(named->second);
  Check(S_ISDIR(st.st_mode) == !entry->File, "a held node is a file or folder no more");
  if (entry->File)
    Check(st.st_size == static_cast<off_t>(entry->File->Content.size()), "a held node's size");
}

void TFuzzRun::MakeDir(TInput& In) {
  const TPath path = ReadPath(In);
  TNode parent = 0;
  const bool expected = FModel.IsFolder(path.Parent().Key()) && !FModel.Find(path.Key());
  if (!Resolve(path.Parent(), parent)) return Check(!expected, "mkdir under a missing folder");
  const int result = FFs.MakeDir(parent, path.Leaf(), FEntry);
  Check((result == 0) == expected, "mkdir disagrees with the model");
  if (result != 0) return;
  Hold(FEntry.Node, path.Key());
  Check(S_ISDIR(FEntry.Attr.st_mode), "a new folder is no folder");
  FModel.Entries[path.Key()] = {path.Leaf(), nullptr};
}

void TFuzzRun::Create(TInput& In) {
  const TPath path = ReadPath(In);
  TNode parent = 0;
  const bool expected = FModel.IsFolder(path.Parent().Key()) && !FModel.Find(path.Key());
  if (FHandles.size() >= 8) return;
  if (!Resolve(path.Parent(), parent)) return Check(!expected, "create under a missing folder");
  uint64_t handle = 0;
  const int result = FFs.Create(parent, path.Leaf(), handle, FEntry);
  Check((result == 0) == expected, "create disagrees with the model");
  if (result != 0) return;
  Hold(FEntry.Node, path.Key());
  auto file = std::make_shared<TModelFile>();
  FModel.Entries[path.Key()] = {path.Leaf(), file};
  FHandles.emplace_back(handle, file);
}

void TFuzzRun::Open(TInput& In) {
  const TPath path = ReadPath(In);
  const bool truncate = In.Byte() & 1;
  TNode node = 0;
  if (FHandles.size() >= 8 || !Resolve(path, node)) return;
  const TModel::TEntry* entry = FModel.Find(path.Key());
  uint64_t handle = 0;
  const int result = FFs.Open(node, truncate ? O_RDWR | O_TRUNC : O_RDWR, handle);
  Check((result == 0) == (entry->File != nullptr), "open disagrees with the model");
  if (result != 0) return;
  if (truncate) entry->File->Content.clear();
  FHandles.emplace_back(handle, entry->File);
}

std::pair<uint64_t, std::shared_ptr<TModelFile>>* TFuzzRun::Handle(TInput& In) {
  const uint8_t pick = In.Byte();
  return FHandles.empty() ? nullptr : &FHandles[pick % FHandles.size()];
}

// An offset near the start, or near the end of the first plain block of a compressed file.
size_t ReadOffset(TInput& In) {
  const uint8_t where = In.Byte();
  const size_t near = where < 200 ? 0 : (size_t{1} << 20) - 4000;
  return near + In.Word() % 8000;
}

void TFuzzRun::Write(TInput& In) {
  auto* handle = Handle(In);
  const size_t at = ReadOffset(In);
  std::string bytes(1 + In.Word() % 9000, static_cast<char>(In.Byte()));
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
  if (In.Byte() == 0) bytes.replace(0, std::min<size_t>(4, bytes.size()), "AACS");  // a stream's
  if (!handle) return;
  const int result = FFs.Write(handle->first, bytes.data(), bytes.size(), static_cast<int64_t>(at));
  Check(result == static_cast<int>(bytes.size()), "a write was refused");
  std::string& content = handle->second->Content;
  if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
  content.replace(at, bytes.size(), bytes);
}

void TFuzzRun::Read(TInput& In) {
  auto* handle = Handle(In);
  const size_t at = ReadOffset(In);
  std::string bytes(1 + In.Word() % 9000, '\0');
  if (!handle) return;
  const int result = FFs.Read(handle->first, bytes.data(), bytes.size(), static_cast<int64_t>(at));
  const std::string& content = handle->second->Content;
  const std::string expected = at < content.size() ? content.substr(at, bytes.size()) : "";
  Check(result == static_cast<int>(expected.size()), "a read returns another count");
  Check(bytes.compare(0, expected.size(), expected) == 0, "a read returns other bytes");
}

void TFuzzRun::Truncate(TInput& In) {
  const bool byHandle = In.Byte() & 1;
  const TPath path = ReadPath(In);
  const size_t size = ReadOffset(In);
  if (byHandle) {
    auto* handle = Handle(In);
    if (!handle) return;
    Check(FFs.Truncate(0, static_cast<int64_t>(size), handle->first) == 0, "ftruncate failed");
    handle->second->Content.resize(size, '\0');
    return;
  }
  TNode node = 0;
  if (!Resolve(path, node)) return;
  const TModel::TEntry* entry = FModel.Find(path.Key());
  const int result = FFs.Truncate(node, static_cast<int64_t>(size), 0);
  Check((result == 0) == (entry->File != nullptr), "truncate disagrees with the model");
  if (result == 0) entry->File->Content.resize(size, '\0');
}

void TFuzzRun::Remove(TInput& In, bool Folder) {
  const TPath path = ReadPath(In);
  TNode parent = 0;
  const TModel::TEntry* entry = FModel.Find(path.Key());
  const bool expected = entry && (Folder ? !entry->File && FModel.Children(path.Key()).empty()
                                         : entry->File != nullptr);
  if (!Resolve(path.Parent(), parent)) return Check(!expected, "a removal in a missing folder");
  const int result = Folder ? FFs.RemoveDir(parent, path.Leaf()) : FFs.Unlink(parent, path.Leaf());
  Check((result == 0) == expected, "a removal disagrees with the model");
  if (result != 0) return;
  FModel.Entries.erase(path.Key());
  Renamed(path.Key(), "");
}

void TFuzzRun::Rename(TInput& In) {
  const TPath from = ReadPath(In), to = ReadPath(In);
  const unsigned flags = (In.Byte() & 1) ? RENAME_NOREPLACE : 0;
  const std::string fromKey = from.Key(), toKey = to.Key();
  const TModel::TEntry* source = FModel.Find(fromKey);
  const TModel::TEntry* target = FModel.Find(toKey);
  bool expected = source && FModel.IsFolder(to.Parent().Key());
  if (expected && !source->File && toKey.compare(0, fromKey.size() + 1, fromKey + "/") == 0)
    expected = false;  // a folder below itself
  if (expected && target && fromKey != toKey)
    expected = !(flags & RENAME_NOREPLACE) && !source->File == !target->File &&
               (target->File || FModel.Children(toKey).empty());
  TNode parent = 0, newParent = 0;
  if (!Resolve(from.Parent(), parent) || !Resolve(to.Parent(), newParent))
    return Check(!expected, "a rename through a missing folder");
  const int result = FFs.Rename(parent, from.Leaf(), newParent, to.Leaf(), flags);
  Check((result == 0) == expected, "rename disagrees with the model");
  if (result != 0 || (fromKey == toKey && from.Leaf() == to.Leaf())) return;
  if (fromKey != toKey) FModel.Entries.erase(toKey);
  FModel.Move(fromKey, toKey, to.Leaf());
  Renamed(fromKey, toKey);
}

void TFuzzRun::ReadFolder(TInput& In) {
  const TPath path = ReadPath(In);
  const bool withEntries = In.Byte() & 1;
  const size_t perReply = 1 + In.Byte() % 4;
  TNode node = 0;
  if (!Resolve(path.Parent(), node)) return;
  const bool isFolder = FModel.IsFolder(path.Parent().Key());
  uint64_t handle = 0;
  Check((FFs.OpenFolder(node, handle) == 0) == isFolder, "opendir disagrees with the model");
  if (!isFolder) return;
  std::multiset<std::string> names;
  for (int64_t from = 0, replies = 0; replies < 64; ++replies) {
    size_t added = 0;
    const int result = FFs.ReadFolder(
        handle, from, withEntries,
        [&](const std::string& Name, const TMountedFileSystem::TEntryReply* Entry, int64_t Next) {
          if (added == perReply) return true;
          ++added;
          from = Next;
          if (Name == "." || Name == "..") return false;
          names.insert(Name);
          if (Entry) Hold(Entry->Node, path.Parent().Key() + "/" + Folded(Name));
          return false;
        });
    Check(result == 0, "readdir failed");
    if (added == 0) break;
  }
  Check(FFs.ReleaseFolder(handle) == 0, "releasedir failed");
  std::multiset<std::string> expected;
  for (const std::string& key : FModel.Children(path.Parent().Key()))
    expected.insert(FModel.Entries[key].Name);
  Check(names == expected, "a folder lists other names than the model");
}

void TFuzzRun::Attributes(TInput& In) {
  const TPath path = ReadPath(In);
  TNode node = 0, again = 0;
  if (!Resolve(path, node)) return;
  // Every spelling is one node.
  TPath swapped = path;
  for (size_t i = 0; i < swapped.Spelled.size(); ++i)
    for (const TWord& w : cWords)
      if (path.Folded[i] == w.Folded && path.Spelled[i] != w.Spelled) {
        swapped.Spelled[i] = w.Spelled;
        break;
      }
  Check(Resolve(swapped, again) && again == node, "two spellings are two nodes");
  struct stat st {};
  Check(FFs.GetAttr(node, st, 0) == 0, "getattr failed");
  const TModel::TEntry* entry = FModel.Find(path.Key());
  Check(S_ISDIR(st.st_mode) == !entry->File, "a folder is a file or the other way");
  if (entry->File)
    Check(st.st_size == static_cast<off_t>(entry->File->Content.size()), "a size differs");
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000 + In.Byte(), 0}};
  Check(FFs.SetTimes(node, times, 0) == 0, "utimens failed");
}

void TFuzzRun::Forget(TInput& In) {
  for (int n = In.Byte() % 8; n > 0 && !FHeld.empty(); --n) {
    const size_t at = In.Byte() % FHeld.size();
    const TNode node = FHeld[at];
    FFs.Forget(node, 1);
    FHeld.erase(FHeld.begin() + static_cast<std::ptrdiff_t>(at));
    // The last lookup given back: the number may come to mean another file.
    if (std::find(FHeld.begin(), FHeld.end(), node) != FHeld.end()) continue;
    if (const auto named = FNodeKey.find(node); named != FNodeKey.end()) {
      FKeyNode.erase(named->second);
      FNodeKey.erase(named);
    }
  }
}

void TFuzzRun::Step(TInput& In) {
  switch (In.Byte() % 15) {
    case 0:
      return MakeDir(In);
    case 1:
      return Create(In);
    case 2:
      return Open(In);
    case 3:
      return Write(In);
    case 4:
      return Read(In);
    case 5:
      return Truncate(In);
    case 6:
      return Remove(In, false);
    case 7:
      return Remove(In, true);
    case 8:
      return Rename(In);
    case 9:
      return ReadFolder(In);
    case 10:
      return Attributes(In);
    case 11:
      return Forget(In);
    case 12:
      return HeldNode(In);
    case 13:
      if (auto* handle = Handle(In)) {
        Check(FFs.Fsync(handle->first) == 0, "fsync failed");
        Check(FFs.Release(handle->first) == 0, "release failed");
        FHandles.erase(FHandles.begin() + (handle - FHandles.data()));
      }
      return;
    default: {
      struct statvfs st {};
      Check(FFs.StatFs(st) == 0 && st.f_namemax == 255, "statfs failed");
    }
  }
}

void TFuzzRun::Finish() {
  for (const auto& [handle, file] : FHandles) Check(FFs.Release(handle) == 0, "release failed");
  for (TNode node : FHeld) FFs.Forget(node, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TInput in(Data, Size);
  const uint8_t kind = in.Byte();
  brindel::sfs::TSFSCreateOptions options;
  options.PageSize = (kind & 2) ? 4096 : 1024;
  auto container = std::make_unique<brindel::sfs::TSingleFileSystem>();
  container->CreateInMemory(options);
  container->SetAccessTimes(false);
  brindel::sfs::TSingleFileSystem& stored = *container;
  sfstool::mount::TMountSettings settings;
  settings.NewFileLevel = (kind & 1) ? brindel::sfs::zlibFastest : brindel::sfs::sfsNone;
  TMountedFileSystem mounted(std::move(container), std::move(settings));
  {
    TFuzzRun run(mounted);
    for (int steps = 0; steps < 256 && !in.Empty(); ++steps) run.Step(in);
    run.Finish();
  }
  Check(mounted.SyncFolder() == 0, "the last commit failed");
  Check(stored.CheckIntegrity().empty(), "the container fails its check");
  mounted.Close();
  return 0;
}
