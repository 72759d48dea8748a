// SPDX-License-Identifier: MIT
#include "sfs/storage/JournalImage.h"

#include <algorithm>
#include <cstring>

#include "brindel/platform/Exception.h"
#include "sfs/storage/JournalFormat.h"

namespace brindel::sfs {

namespace {

// Keeps the trailing slash so that the folder plus a base name rebuilds a path: "a/b/box" gives
// "a/b/", and a name without a slash gives an empty folder.
std::string FolderOf(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? std::string() : Name.substr(0, slash + 1);
}

// "a/b/box" gives "box"; a name without a slash is returned whole.
std::string BaseOf(const std::string& Name) {
  const auto slash = Name.find_last_of('/');
  return slash == std::string::npos ? Name : Name.substr(slash + 1);
}

// Messages quote only the base name, so they show no folder.
std::string Quoted(const std::string& Name) { return "\"" + BaseOf(Name) + "\""; }

// A short read counts as failure: true only when exactly Length bytes arrive from Pos.
bool ReadAt(TSFSAbstractFile& File, int64_t Pos, void* Buffer, int64_t Length) {
  File.SetPosition(Pos);
  return File.Read(Buffer, static_cast<int32_t>(Length)) == Length;
}

// A file name in the container's folder, and nothing else.
bool PlainName(const std::string& Name) {
  // The two-argument string constructor keeps the NUL in the set (a plain "/\0" literal would end
  // at it), so a name holding a slash or NUL is refused, as are "." and "..".
  return !Name.empty() && Name != "." && Name != ".." &&
         Name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

// The name of a part the writer creates: the container's name with a number appended.
bool NumberedPart(const std::string& Name, const std::string& ContainerBase) {
  // At least one digit must follow the base: with base "box", "box12" passes while "box" and
  // "box1x" fail.
  return Name.size() > ContainerBase.size() &&
         Name.compare(0, ContainerBase.size(), ContainerBase) == 0 &&
         std::all_of(Name.begin() + static_cast<std::ptrdiff_t>(ContainerBase.size()), Name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Lays Run over the runs from Offset on: the bytes it covers no longer come from them.
void Lay(TSFSJournalImage::TRuns& Runs, int64_t Offset, TSFSJournalImage::TRun Run) {
  // Example: runs {0:{10,100}} and Lay(4, {3,500}) give end 7; the run before is split into
  // 0:{4,100} and a tail 7:{3,107}, leaving {0:{4,100}, 4:{3,500}, 7:{3,107}}.
  const int64_t end = Offset + Run.Length;
  auto it = Runs.lower_bound(Offset);
  if (it != Runs.begin()) {
    auto& before = *std::prev(it);
    const int64_t beforeEnd = before.first + before.second.Length;
    // The run before reaches past the new one: its part from end on becomes a run of its own, its
    // journal position moved forward by the bytes skipped.
    if (beforeEnd > end)
      it = Runs.emplace_hint(
          it, end,
          TSFSJournalImage::TRun{beforeEnd - end, before.second.JournalPos + (end - before.first)});
    // Cuts the run before so that it stops at Offset.
    if (beforeEnd > Offset) before.second.Length = Offset - before.first;
  }
  // Runs that start inside [Offset, end) go; one that reaches past end keeps its tail, keyed at
  // end.
  while (it != Runs.end() && it->first < end) {
    const int64_t itEnd = it->first + it->second.Length;
    if (itEnd > end) {
      const TSFSJournalImage::TRun tail{itEnd - end, it->second.JournalPos + (end - it->first)};
      // A map key cannot change, so the run is erased and its tail inserted again.
      Runs.erase(it);
      Runs.emplace(end, tail);
      break;
    }
    it = Runs.erase(it);
  }
  // Any run keyed at Offset was erased by the loop, since callers only lay runs of positive
  // length, so this insert always takes place.
  Runs.emplace(Offset, Run);
}

// True when the runs hold every byte from From up to To.
bool Covers(const TSFSJournalImage::TRuns& Runs, int64_t From, int64_t To) {
  // Starts at the last run keyed at or before From, since it may reach into the range. Example:
  // {0:{5}, 5:{5}} covers 2 to 10: pos goes 5, then 10.
  auto it = Runs.upper_bound(From);
  // No run starts at or before From, so only an empty range counts as covered.
  if (it == Runs.begin()) return From >= To;
  --it;
  for (int64_t pos = From; pos < To; ++it) {
    if (it == Runs.end() || it->first > pos) return false;
    // A run that ends before pos leaves it unchanged; the next run must then start at or before
    // pos, or there is a gap.
    pos = std::max(pos, it->first + it->second.Length);
  }
  return true;
}

}  // namespace

// Steps run in order: the header, then the records (which need the parts), then the sizes now
// (which need the runs). A Problem does not stop reading; the image is still returned and the
// caller must check Problem().
std::shared_ptr<TSFSJournalImage> TSFSJournalImage::Read(std::shared_ptr<TSFSFileFactory> Files,
                                                         const std::string& ContainerName) {
  const std::string name = TSFSJournal::NameFor(ContainerName);
  if (!Files->FileExists(name)) return nullptr;
  std::shared_ptr<TSFSJournalImage> image(new TSFSJournalImage());
  image->FFiles = std::move(Files);
  image->FName = name;
  // Read-only and not created: reading a journal never changes it.
  image->FFile = image->FFiles->MakeFile(name, true);
  if (!image->FFile->Open(false))
    throw platform::Exception("TSFSJournalImage.Read - cannot open the journal \"" + name + "\"");
  const std::string folder = FolderOf(ContainerName), base = BaseOf(ContainerName);
  // A bad header means the file is not a journal at all, unlike a Problem.
  if (!image->ParseHeader(folder, base)) return nullptr;
  image->ParseRecords(folder, base);
  image->CheckSizes();
  return image;
}

// ParseHeader uses only FFile, so a throwaway image without a factory is enough. A file that fails
// to open gives false here instead of throwing.
bool TSFSJournalImage::IsHot(TSFSFileFactory& Files, const std::string& ContainerName) {
  const std::string name = TSFSJournal::NameFor(ContainerName);
  if (!Files.FileExists(name)) return false;
  TSFSJournalImage image;
  image.FFile = Files.MakeFile(name, true);
  return image.FFile->Open(false) &&
         image.ParseHeader(FolderOf(ContainerName), BaseOf(ContainerName));
}

// Only the first problem is kept; later ones are dropped.
void TSFSJournalImage::Refuse(const std::string& Text) {
  if (FProblem.empty()) FProblem = Text;
}

// False means there is no journal (file too short, wrong magic, bad size or CRC). True with a
// Problem means a whole header that states impossible things.
bool TSFSJournalImage::ParseHeader(const std::string& Folder, const std::string& ContainerBase) {
  const int64_t size = FFile->GetSize();
  uint8_t start[16];
  // Fewer than 24 bytes cannot hold the magic, both counts and the nonce.
  if (size < 24 || !ReadAt(*FFile, 0, start, sizeof start)) return false;
  FNamesContainer = std::memcmp(start, cJournalMagic, 8) == 0;
  if (!FNamesContainer && std::memcmp(start, cJournalMagicWithoutIdentity, 8) != 0) return false;
  uint32_t headerSize = 0, partCount = 0;
  std::memcpy(&headerSize, start + 8, 4);
  std::memcpy(&partCount, start + 12, 4);
  // The fixed fields take 24 bytes (magic 8, two counts 8, nonce 8), or 32 with the identity; the
  // part entries follow them.
  const uint32_t fixed = FNamesContainer ? cJournalIdentityOffset + 8 : cJournalIdentityOffset;
  // The header must hold the fixed fields and the CRC, fit in the file, and name at least one
  // part, since part 0 is checked against the container below.
  if (headerSize < fixed + 4 || headerSize > size || partCount == 0) return false;
  std::vector<uint8_t> all(headerSize);
  if (!ReadAt(*FFile, 0, all.data(), headerSize)) return false;
  const size_t end = headerSize - 4;
  uint32_t stored = 0;
  std::memcpy(&stored, all.data() + end, 4);
  // The CRC covers every header byte before its own last four.
  if (JournalCrc(0, all.data(), end) != stored) return false;
  std::memcpy(&FNonce, all.data() + cJournalNonceOffset, 8);
  if (FNamesContainer) std::memcpy(&FIdentity, all.data() + cJournalIdentityOffset, 8);
  size_t pos = fixed;
  for (uint32_t i = 0; i < partCount; ++i) {
    TSFSJournalPart part;
    uint32_t nameLength = 0;
    // Each entry needs 12 bytes (size and name length) before its name. pos never passes end, so
    // the unsigned subtraction cannot wrap.
    if (end - pos < 12) return false;
    std::memcpy(&part.Size, all.data() + pos, 8);
    std::memcpy(&nameLength, all.data() + pos + 8, 4);
    pos += 12;
    if (nameLength > end - pos) return false;
    const std::string name(reinterpret_cast<const char*>(all.data() + pos), nameLength);
    pos += nameLength;
    // The header is whole and checks: what it says wrongly was said on purpose.
    if (!PlainName(name)) Refuse("it names \"" + name + "\" as a part");
    if (part.Size < 0) Refuse("it claims that \"" + name + "\" had a negative size");
    // Header names are bare file names; full names are built in the container's folder.
    part.Name = Folder + name;
    for (const auto& other : FParts)
      if (other.Name == part.Name) Refuse("it names \"" + name + "\" twice");
    FParts.push_back(std::move(part));
  }
  // Bytes left between the last name and the CRC.
  if (pos != end) Refuse("its header holds more than it describes");
  // Part 0 must be the container itself.
  if (FParts[0].Name != Folder + ContainerBase)
    Refuse("it belongs to a container named " + Quoted(FParts[0].Name));
  FRecordsAt = headerSize;
  return true;
}

// One run map per header part. The first record that is cut short or fails its CRC ends the
// journal; a refused record stops reading, so records after it are not indexed.
void TSFSJournalImage::ParseRecords(const std::string& Folder, const std::string& ContainerBase) {
  FRuns.assign(FParts.size(), {});
  const int64_t size = FFile->GetSize();
  std::vector<uint8_t> data;
  // At least one whole record header must remain.
  for (int64_t pos = FRecordsAt; pos + cRecordHeaderSize <= size;) {
    TJournalRecordHeader record{};
    if (!ReadAt(*FFile, pos, &record, cRecordHeaderSize)) break;
    const int64_t dataPos = pos + cRecordHeaderSize;
    // A record cut short, longer than any written, or not checking is where the journal ends:
    // an append was interrupted there (the bytes it protects were never changed).
    if (record.Length > cJournalMaxRecord || dataPos + record.Length > size) break;
    data.resize(record.Length);
    if (!ReadAt(*FFile, dataPos, data.data(), record.Length)) break;
    // The CRC is seeded with this header's nonce, so a record written under another nonce fails
    // here and ends the journal.
    uint32_t check = JournalCrc(0, &FNonce, sizeof FNonce);
    check = JournalCrc(check, &record, cRecordCheckedFields);
    check = JournalCrc(check, data.data(), data.size());
    if (check != record.CRC) break;
    // False only after Refuse, so a Problem is already set.
    if (!TakeRecord(record, data.data(), dataPos, Folder, ContainerBase)) return;
    pos = dataPos + record.Length;
  }
}

bool TSFSJournalImage::TakeRecord(const TJournalRecordHeader& Record, const uint8_t* Data,
                                  int64_t DataPos, const std::string& Folder,
                                  const std::string& ContainerBase) {
  if (Record.Kind == cOldBytes) {
    if (Record.Part < 0 || Record.Part >= static_cast<int32_t>(FParts.size())) {
      Refuse("it holds old bytes of a part it does not name");
      return false;
    }
    const TSFSJournalPart& part = FParts[static_cast<size_t>(Record.Part)];
    // Offset plus Length must stay within the old size. Example: with size 100 and Length 30,
    // offset 70 passes and offset 71 is refused.
    if (Record.Offset < 0 || Record.Offset > part.Size - Record.Length) {
      Refuse("it holds old bytes of " + Quoted(part.Name) + " past the size it had");
      return false;
    }
    // An empty record adds nothing to lay.
    if (Record.Length > 0)
      Lay(FRuns[static_cast<size_t>(Record.Part)], Record.Offset, TRun{Record.Length, DataPos});
    return true;
  }
  if (Record.Kind == cCreatedPart) {
    // The data is the created part's bare file name.
    const std::string name(reinterpret_cast<const char*>(Data), Record.Length);
    if (!PlainName(name) || !NumberedPart(name, ContainerBase)) {
      Refuse("it names \"" + name + "\" as a part the update created");
      return false;
    }
    // A part the update removed and then made again is one of the old ones: it stays.
    const std::string full = Folder + name;
    const bool old = std::any_of(FParts.begin(), FParts.end(),
                                 [&](const TSFSJournalPart& p) { return p.Name == full; });
    // A name recorded twice is kept once.
    if (!old && std::find(FCreated.begin(), FCreated.end(), full) == FCreated.end())
      FCreated.push_back(full);
    return true;
  }
  Refuse("it holds a record of an unknown kind");
  return false;
}

// A missing part, or one that cannot be opened, counts as size 0.
void TSFSJournalImage::CheckSizes() {
  FSizesNow.assign(FParts.size(), 0);
  for (size_t i = 0; i < FParts.size(); ++i) {
    const TSFSJournalPart& part = FParts[i];
    if (FFiles->FileExists(part.Name)) {
      auto file = FFiles->MakeFile(part.Name, true);
      if (file->Open(false)) FSizesNow[i] = file->GetSize();
    }
    // Bytes past a part's size now were cut off by the update, which copied them first.
    if (part.Size > FSizesNow[i] && !Covers(FRuns[i], FSizesNow[i], part.Size))
      Refuse("it claims that " + Quoted(part.Name) + " was " + std::to_string(part.Size) +
             " bytes long, but holds not all of the bytes past its " +
             std::to_string(FSizesNow[i]) + " bytes now");
  }
}

bool TSFSJournalImage::ReadData(int64_t Pos, void* Buffer, int64_t Length) {
  return FFile && ReadAt(*FFile, Pos, Buffer, Length);
}

// Runs are copied in pieces of at most cJournalMaxRecord bytes, so Buffer stays bounded and each
// count fits Write's int32_t. Buffer is reused across parts. Opening with create brings back a
// part the update removed.
void TSFSJournalImage::RestorePart(int32_t Part, bool Sync, std::vector<uint8_t>& Buffer) {
  const TSFSJournalPart& part = FParts[static_cast<size_t>(Part)];
  auto fail = [&](const std::string& Name) {
    throw platform::Exception("TSFSJournalImage.Apply - cannot restore \"" + Name + "\"");
  };
  auto file = FFiles->MakeFile(part.Name, false);
  if (!file->Open(true)) fail(part.Name);
  for (const auto& [offset, run] : Runs(Part)) {
    for (int64_t done = 0; done < run.Length;) {
      const int64_t n = std::min(run.Length - done, cJournalMaxRecord);
      Buffer.resize(static_cast<size_t>(n));
      // A failed read names the journal; a failed write names the part.
      if (!ReadData(run.JournalPos + done, Buffer.data(), n)) fail(FName);
      file->SetPosition(offset + done);
      if (file->Write(Buffer.data(), static_cast<int32_t>(n)) != n) fail(part.Name);
      done += n;
    }
  }
  // Runs never reach past part.Size (TakeRecord refuses that), so this cuts back growth or
  // restores a shrunk length without dropping restored bytes.
  file->SetSize(part.Size);
  if (Sync) file->Sync();
}

// Parts are restored first, then created parts removed, then the journal emptied and removed.
// Until that last step the journal stays whole, so a throw leaves it hot for another Apply.
void TSFSJournalImage::Apply(bool Sync) {
  auto fail = [](const std::string& Text) {
    throw platform::Exception("TSFSJournalImage.Apply - " + Text);
  };
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < FParts.size(); ++i) RestorePart(static_cast<int32_t>(i), Sync, buffer);
  for (const auto& extra : FCreated)
    if (!FFiles->RemoveFile(extra)) fail("cannot remove \"" + extra + "\"");
  // The container is whole again: the journal goes.
  {
    auto file = FFiles->MakeFile(FName, false);
    if (!file->Open(false)) fail("cannot empty the journal \"" + FName + "\"");
    // An emptied file is shorter than 24 bytes, so ParseHeader no longer takes it for a journal
    // even if the removal below fails.
    file->SetSize(0);
    if (Sync) file->Sync();
  }
  // Closes the journal before removing it; ReadData returns false from here on.
  FFile.reset();
  if (!FFiles->RemoveFile(FName)) fail("cannot remove the journal \"" + FName + "\"");
  if (Sync) FFiles->SyncFolder(FName);
}

}  // namespace brindel::sfs
