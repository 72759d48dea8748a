// SPDX-License-Identifier: MIT
#include "brindel/sfs/Compaction.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "brindel/platform/Exception.h"
#include "sfs/storage/Directory.h"
#include "sfs/storage/FileFactory.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/UserFilePageMapManager.h"

namespace brindel::sfs {

namespace {

[[noreturn]] void Fail(const std::string& Text) {
  throw ESFSCompactionFailed("TContainerCompaction.Run - " + Text);
}

// The bytes of all part files.
int64_t PhysicalBytes(TSFSHugeFile& Huge) {
  int64_t bytes = 0;
  for (int32_t i = 0; i < Huge.PartCount(); ++i) bytes += Huge.Part(i).GetSize();
  return bytes;
}

}  // namespace

// Copies the tree of one open container into a new, empty one page for page, and puts the copy
// in its place.
class TContainerCompaction {
 public:
  // The whole of CompactContainer.
  static TSFSCompaction Run(const std::string& FileName, const TSFSOpenOptions& Options);

 private:
  TContainerCompaction(TSingleFileSystem& Old, TSingleFileSystem& Fresh)
      : FOld(Old), FFresh(Fresh) {}

  // How the new container is laid out: as the old one, with its stub.
  static TSFSCreateOptions LayoutOf(TSingleFileSystem& Old, const TSFSOpenOptions& Options) {
    const TSFSContainerInfo info = Old.Info();
    TSFSCreateOptions layout;
    layout.PageSize = info.PageSize;
    layout.ExtentPageCount = info.ExtentPageCount;
    layout.PartSize = info.PartSize;
    layout.CompressionLevel = info.CompressionLevel;
    layout.Sync = Options.Sync;
    layout.Files = Options.Files;
    layout.Stub.resize(static_cast<size_t>(info.StubSize));
    TSFSAbstractFile& first = Old.FPFM->SFSFile().Part(0);
    first.SetPosition(0);
    if (first.Read(layout.Stub.data(), static_cast<int32_t>(info.StubSize)) != info.StubSize)
      Fail("cannot read the stub before the container.");
    return layout;
  }

  // The container's protection goes over as it is: its password header (with its control
  // question) and the key it guards, so that every page enciphered with it stays readable.
  void CopyProtection() { FFresh.FPFM->TakeProtectionOf(*FOld.FPFM); }

  // Folders before what they hold, so that every record names its new parent.
  void CopyTree() {
    std::vector<std::pair<int32_t, int32_t>> folders{{rootID, rootID}};  // old and new number
    for (size_t i = 0; i < folders.size(); ++i) {
      const auto [from, to] = folders[i];
      for (const int32_t item : FOld.FolderItems(from)) {
        TDirectoryElement record{};
        FOld.FDM->ReadItem(item, record);
        TDirectoryElement copy = record;
        copy.ParentID = to;
        copy.FirstMapPageNo = -1;
        copy.FileSize = 0;
        int32_t no = -1;
        std::string target;
        const bool link = FOld.FDM->ReadLink(item, target);
        if (link ? !FFresh.FDM->AddLink(copy, target, no) : !FFresh.FDM->AddItem(copy, no))
          Fail("disk full.");
        // Format 2 keeps owners and times to the nanosecond beyond what the record carries.
        if (FOld.Format() == 2 && !FFresh.FDM->WriteAttributes(no, FOld.FDM->ReadAttributes(item)))
          Fail("the attributes of " + FOld.FullPath(item) + " cannot be kept.");
        if (record.IsFolder)
          folders.emplace_back(item, no);
        else if (std::string content; FOld.FDM->ReadInline(item, content)) {
          copy.FileSize = record.FileSize;  // a small file's content is in its record
          FFresh.FDM->WriteInline(no, copy, content);
        } else if (!link)
          CopyFile(item, record, copy, no);
      }
    }
    FFresh.FPFM->SaveSFHeader();
  }

  static constexpr int32_t cPagesPerBatch = 64;

  // The data pages of the file ItemNo (From) go to the new record ItemNo (To) as stored.
  void CopyFile(int32_t OldItemNo, const TDirectoryElement& From, TDirectoryElement& To,
                int32_t NewItemNo) {
    if (From.FirstMapPageNo != -1) {
      TIntegerArray* oldMaps = nullptr;
      TIntegerArray* oldPages = nullptr;
      FOld.FUFM->GetMaps(From, oldMaps, oldPages);
      const int32_t count = oldPages->ItemCount();
      if (count != FOld.FUFM->GetCoverPageCount(From.FileSize))
        Fail("the page map of " + FOld.FullPath(OldItemNo) +
             " does not fit its size (sfs check tells more).");
      // A copy, since the map caches of the old container may drop theirs meanwhile.
      const std::vector<int32_t> pages(oldPages->Items.begin(), oldPages->Items.begin() + count);
      if (count > 0 && !FFresh.FUFM->AppendPages(To, count, false)) Fail("disk full.");
      TIntegerArray* newMaps = nullptr;
      TIntegerArray* newPages = nullptr;
      if (count > 0) FFresh.FUFM->GetMaps(To, newMaps, newPages);
      for (int32_t done = 0; done < count; done += cPagesPerBatch) {
        const int32_t n = std::min(cPagesPerBatch, count - done);
        CopyPages(OldItemNo, pages.data() + done, &newPages->Items[static_cast<size_t>(done)], n);
      }
    }
    To.FileSize = From.FileSize;
    FFresh.FDM->WriteItem(NewItemNo, To);
  }

  // Count pages, each checked against its checksum and written with its header as it stands.
  void CopyPages(int32_t OldItemNo, const int32_t* From, const int32_t* To, int32_t Count) {
    TPageFileManager& old = *FOld.FPFM;
    const int32_t dataSize = old.GetPageDataSize();
    FRaw.resize(static_cast<size_t>(Count));
    FBatch.resize(static_cast<size_t>(Count));
    for (int32_t i = 0; i < Count; ++i) {
      std::vector<uint8_t>& raw = FRaw[static_cast<size_t>(i)];
      TPageWrite& write = FBatch[static_cast<size_t>(i)];
      if (!old.ReadRawPage(From[i], raw))
        Fail("cannot read page " + std::to_string(From[i]) + " of " + FOld.FullPath(OldItemNo) +
             ".");
      std::memcpy(&write.Header, raw.data(), PageHeaderSize);
      write.PageNo = To[i];
      write.Data = raw.data() + PageHeaderSize;
      write.DataSize = dataSize;
      if (PageCRC(write.Data, dataSize, write.Header.CrcType) != write.Header.CRC)
        Fail("page " + std::to_string(From[i]) + " of " + FOld.FullPath(OldItemNo) +
             " is damaged (sfs check tells more).");
    }
    if (FFresh.FPFM->WritePageBatch(FBatch) != Count) Fail("cannot write the new container.");
  }

  TSingleFileSystem& FOld;
  TSingleFileSystem& FFresh;
  std::vector<std::vector<uint8_t>> FRaw;
  std::vector<TPageWrite> FBatch;
};

TSFSCompaction TContainerCompaction::Run(const std::string& FileName,
                                         const TSFSOpenOptions& Options) {
  TSFSOpenOptions hold = Options;
  hold.ReadOnly = true;  // reads only; a hot journal is still rolled back on disk first
  hold.Exclusive = true;
  TSingleFileSystem old;
  old.SetAccessTimes(false);
  old.OpenContainer(FileName, hold);

  TSFSCompaction result;
  TSingleFileSystem fresh;
  std::vector<std::string> oldParts;
  try {
    fresh.Create(FileName, false, LayoutOf(old, Options), old.Format(), false);
    TContainerCompaction copy(old, fresh);
    copy.CopyProtection();
    copy.CopyTree();
    TSFSHugeFile& oldFile = old.FPFM->SFSFile();
    TSFSHugeFile& newFile = fresh.FPFM->SFSFile();
    if (Options.Sync) newFile.SyncParts();
    result.BytesBefore = PhysicalBytes(oldFile);
    result.BytesAfter = PhysicalBytes(newFile);
    result.PagesBefore = old.Info().TotalPages;
    result.PagesAfter = fresh.Info().TotalPages;
    for (int32_t i = 1; i < oldFile.PartCount(); ++i)
      oldParts.push_back(oldFile.Part(i).FileName());
    // From here on the new container is the one under the name.
    newFile.ReplaceInPlace();
  } catch (const ESFSCompactionFailed&) {
    throw;
  } catch (const platform::Exception& e) {
    throw ESFSCompactionFailed(e.what());
  }
  const std::shared_ptr<TSFSFileFactory> files = fresh.FPFM->SFSFile().FilesShared();
  bool durable = true;
  if (Options.Sync) {
    try {
      files->SyncFolder(FileName);
    } catch (const platform::Exception& e) {
      durable = false;
      result.Warnings.push_back(
          "the container is compacted, but a power loss may bring the old one back: its folder "
          "could not be synced (" +
          std::string(e.what()) + ")");
    }
  }
  // Only once the rename is durable: until then the old first part may come back, and it
  // names these.
  if (!durable) oldParts.clear();
  for (const std::string& part : oldParts)
    if (!files->RemoveFile(part))
      result.Warnings.push_back("the old part " + part +
                                " could not be removed (no chain names it)");
  if (!oldParts.empty() && Options.Sync) {
    try {
      files->SyncFolder(FileName);
    } catch (const platform::Exception&) {
      // The removals may not last: what comes back is named by no chain.
    }
  }
  // The old lock goes first: an opener that waited on it finds the new container under the
  // name, whose lock the new object holds until it closes.
  old.Close();
  fresh.Close();
  return result;
}

ESFSCompactionFailed::~ESFSCompactionFailed() = default;

TSFSCompaction CompactContainer(const std::string& FileName, const TSFSOpenOptions& Options) {
  return TContainerCompaction::Run(FileName, Options);
}

}  // namespace brindel::sfs
