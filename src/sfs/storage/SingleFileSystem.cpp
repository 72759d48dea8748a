// SPDX-License-Identifier: MIT
#include "brindel/sfs/SingleFileSystem.h"

#include <algorithm>
#include <cstring>

#include "sfs/storage/ContainerInfo.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/FileFactory.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/IntegrityCheck.h"
#include "sfs/storage/Journal.h"
#include "sfs/storage/NameDirectory.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/Recovery.h"
#include "sfs/storage/SortedPtrArray.h"
#include "sfs/storage/UserFileHandle.h"
#include "sfs/storage/UserFilePageMapManager.h"

namespace brindel::sfs {

namespace {

constexpr int32_t cMaxRunPages = 256;  // pages moved by one transfer at most
const std::string cNoKey;              // the key of pages that are not enciphered

// A FileRead or FileWrite of Total bytes from byte Pos of a file, in pages of PageData bytes.
struct TPageSpan {
  int64_t Pos;
  int64_t Total;
  int32_t PageData;

  // The pages the bytes lie on, at most the `listed` pages the page map gave.
  int32_t Pages(int32_t listed) const {
    return static_cast<int32_t>(
        std::min<int64_t>(listed, (Pos + Total - 1) / PageData - Pos / PageData + 1));
  }
  // Where the bytes of page i of the span start in it and how many there are, when `moved`
  // bytes of the span lie on the pages before it.
  void Slice(int32_t i, int64_t moved, int32_t& off, int32_t& chunk) const {
    off = i == 0 ? static_cast<int32_t>(Pos % PageData) : 0;
    chunk = static_cast<int32_t>(std::min<int64_t>(PageData - off, Total - moved));
  }
};

// How many of pages[i], pages[i + 1], ... (below `end`) follow one another on disk, so that
// they move in one transfer; at most cMaxRunPages.
int32_t ConsecutiveRun(const TIntegerArray& pages, int32_t i, int32_t end) {
  int32_t run = 1;
  while (i + run < end && run < cMaxRunPages && pages[i + run] == pages[i] + run) ++run;
  return run;
}

}  // namespace

ESFSPasswordError::~ESFSPasswordError() = default;
ESFSLockTimeout::~ESFSLockTimeout() = default;
ESFSFileExists::~ESFSFileExists() = default;

TSingleFileSystem::TSingleFileSystem()
    : FFileHandles(std::make_unique<TSortedPtrArray<TUserFileHandle>>()) {}

TSingleFileSystem::~TSingleFileSystem() {
  try {
    Close();
  } catch (...) {
    // Closing flushes nothing that could fail in a way the destructor could report.
  }
}

void TSingleFileSystem::Close() {
  // An update the caller never committed does not count.
  if (FPFM && FUpdate != TUpdate::Idle) RollbackUpdate();
  if (FPFM && !FPFM->SFSFile().CloseJournal())
    Warn("the update is committed, but its journal " + TSFSJournal::NameFor(FFileName) +
         " could not be removed (it is spent: the container is whole)");
  FFileHandles->Clear();
  FUFM.reset();
  FDM.reset();
  FFSM.reset();
  FPFM.reset();
}

void TSingleFileSystem::InitManagers() {
  FFSM = std::make_unique<TFreeSpaceManager>(*FPFM);
  if (FPFM->FormatMajor() == 2)
    FDM = std::make_unique<TNameDirectory>(*FPFM, *FFSM);
  else
    FDM = std::make_unique<TDIRManager>(*FPFM, *FFSM);
  FDM->RecordAccessTimes(FAccessTimes);
  FUFM = std::make_unique<TUserFilePageMapManager>(*FPFM, *FFSM);
}

const TSingleFileHeader& TSingleFileSystem::Header() const {
  platform::BDAssert(FPFM != nullptr, "TSingleFileSystem - the container is not open");
  return FPFM->Header();
}

int32_t TSingleFileSystem::OpenHandleCount() const { return FFileHandles->ItemCount(); }

int32_t TSingleFileSystem::PageDataSize() const { return FPFM ? FPFM->GetPageDataSize() : 0; }

void TSingleFileSystem::SetAccessTimes(bool On) {
  FAccessTimes = On;
  if (FDM) FDM->RecordAccessTimes(On);
}

int64_t TSingleFileSystem::FreePageCount() const { return FFSM ? FFSM->GetFreePageCount() : 0; }

uint64_t TSingleFileSystem::ChangeCount() const { return FPFM ? FPFM->ChangeCount() : 0; }

TSFSContainerInfo TSingleFileSystem::Info() const {
  platform::BDAssert(FPFM != nullptr, "TSingleFileSystem - the container is not open");
  return ContainerInfo(*FPFM, FFSM->GetFreePageCount());
}

int32_t TSingleFileSystem::Format() const {
  platform::BDAssert(FPFM != nullptr, "TSingleFileSystem - the container is not open");
  return FPFM->FormatMajor();
}

TSFSCompressionLevel TSingleFileSystem::GetCompressionLevel() const {
  return static_cast<TSFSCompressionLevel>(Header().CompressionLevel);
}

// ---- Creating and opening
// -------------------------------------------------------------------------

static void CreateImpl(const std::string& FileName, bool InMemory, const TSFSCreateOptions& o,
                       int32_t Format, std::unique_ptr<TPageFileManager>& pfm) {
  auto fail = [](const std::string& text) {
    throw platform::Exception("TSingleFileSystem.Create - " + text);
  };
  if (Format != 1 && Format != 2) fail("unknown format " + std::to_string(Format) + ".");
  if (!IsValidGeometry(o.PageSize, o.ExtentPageCount)) fail("invalid page size or extent size.");
  if (Format == 2 && o.PageSize < cFormat2MinPageSize)
    fail("format 2 needs pages of at least " + std::to_string(cFormat2MinPageSize) + " bytes.");
  if (o.Password.size() > 32) fail("the password is longer than 32 characters.");
  if (static_cast<uint8_t>(o.CompressionLevel) > 9) fail("invalid compression level.");
  const int64_t stub = static_cast<int64_t>(o.Stub.size());
  int64_t partSize = cUnsplitPartitionSize;
  if (o.PartSize != 0) {
    // A part must at least hold its header (and the stub) and one byte of pages.
    if (o.PartSize <= HFPHeaderSize + stub) fail("the part size is too small.");
    partSize = o.PartSize;
  }
  auto huge =
      std::make_unique<TSFSHugeFile>(FileName, false, false, InMemory, partSize, stub, o.Files);
  if (!huge->CreateFilesChain(o.Stub)) fail("cannot create the file \"" + FileName + "\".");
  pfm = std::make_unique<TPageFileManager>(std::move(huge), false);
  pfm->InitNewHeader(o.PageSize, o.ExtentPageCount, static_cast<uint8_t>(o.CompressionLevel),
                     Format);
  if (!o.Password.empty() && !pfm->SetPassword(o.Password, o.Question, o.Answer))
    fail("the password header does not verify.");
}

void TSingleFileSystem::CreateContainer(const std::string& FileName,
                                        const TSFSCreateOptions& Options) {
  Create(FileName, false, Options, 1);
}

void TSingleFileSystem::CreateContainer(const std::string& FileName,
                                        const TSFSCreateOptions& Options, int32_t Format) {
  Create(FileName, false, Options, Format);
}

void TSingleFileSystem::CreateInMemory(const TSFSCreateOptions& Options) {
  Create(":memory:", true, Options, 1);
}

void TSingleFileSystem::CreateInMemory(const TSFSCreateOptions& Options, int32_t Format) {
  Create(":memory:", true, Options, Format);
}

void TSingleFileSystem::Create(const std::string& FileName, bool InMemory,
                               const TSFSCreateOptions& Options, int32_t Format, bool Place) {
  Close();
  CreateImpl(FileName, InMemory, Options, Format, FPFM);
  FFileName = FileName;
  FInMemory = InMemory;
  FReadOnly = false;
  FRecovery = {};
  try {
    InitManagers();
    TSFSHugeFile& huge = FPFM->SFSFile();
    if (!InMemory) {
      if (!Place) return;
      // The new container reaches the device whole before it takes its name.
      if (Options.Sync) huge.SyncParts();
      if (!huge.PutInPlace())
        throw ESFSFileExists("TSingleFileSystem.Create - \"" + FileName + "\" exists already.");
      if (Options.Sync) {
        try {
          huge.FilesShared()->SyncFolder(FileName);
        } catch (const platform::Exception& e) {
          Warn(
              "the container is created, but a power loss may take it away again: its folder "
              "could not be synced",
              e.what());
        }
      }
      huge.SetJournal(std::make_unique<TSFSJournal>(huge.FilesShared(), FileName, Options.Sync),
                      Options.Sync);
    }
  } catch (...) {
    Close();
    throw;
  }
}

static void OpenCommon(std::unique_ptr<TPageFileManager>& pfm, const std::string& Password) {
  pfm->LoadSFHeader();
  if (!pfm->Enciphered()) return;
  if (Password.empty())
    throw ESFSPasswordError("TSingleFileSystem.Open - the container is protected by a password.");
  if (!pfm->Unlock(Password)) throw ESFSPasswordError("TSingleFileSystem.Open - wrong password.");
}

void TSingleFileSystem::OpenContainer(const std::string& FileName, const std::string& Password,
                                      bool ReadOnly, bool Exclusive) {
  TSFSOpenOptions options;
  options.Password = Password;
  options.ReadOnly = ReadOnly;
  options.Exclusive = Exclusive;
  OpenContainer(FileName, options);
}

void TSingleFileSystem::OpenContainer(const std::string& FileName, const TSFSOpenOptions& o) {
  Close();
  FRecovery = {};
  try {
    auto files = o.Files ? o.Files : TSFSFileFactory::Disk();
    auto huge = std::make_unique<TSFSHugeFile>(FileName, o.ReadOnly, o.Exclusive, false,
                                               cUnsplitPartitionSize, 0, files);
    if (!huge->Lock(o.LockWaitMs))
      throw ESFSLockTimeout("TSingleFileSystem.Open - the container is in use.");
    // An interrupted update: its old bytes go back before anything is read.
    FRecovery = RecoverAtOpen(*huge, FileName, {o.ReadOnly, o.Exclusive, o.LockWaitMs, o.Sync});
    huge->OpenFilesChain();
    if (!o.ReadOnly)
      huge->SetJournal(std::make_unique<TSFSJournal>(files, FileName, o.Sync), o.Sync);
    FPFM = std::make_unique<TPageFileManager>(std::move(huge), o.ReadOnly);
    OpenCommon(FPFM, o.Password);
    InitManagers();
  } catch (...) {
    Close();
    throw;
  }
  FFileName = FileName;
  FInMemory = false;
  FReadOnly = o.ReadOnly;
}

TSFSContainerInfo TSingleFileSystem::ReadInfo(const std::string& FileName, const TSFSOpenOptions& o,
                                              TSFSRecovery& Recovery) {
  auto huge = std::make_unique<TSFSHugeFile>(FileName, true, false, false, cUnsplitPartitionSize, 0,
                                             o.Files ? o.Files : TSFSFileFactory::Disk());
  if (!huge->Lock(o.LockWaitMs))
    throw ESFSLockTimeout("TSingleFileSystem.ReadInfo - the container is in use.");
  Recovery = RecoverAtOpen(*huge, FileName, {true, false, o.LockWaitMs, o.Sync});
  huge->OpenFilesChain();
  TPageFileManager pfm(std::move(huge), true);
  pfm.LoadSFHeader();
  return ContainerInfo(pfm, TFreeSpaceManager(pfm).GetFreePageCount());
}

// ---- Updates
// --------------------------------------------------------------------------------------

template <class TOp, class TFailed>
auto TSingleFileSystem::Updating(TOp&& Op, TFailed&& Failed, bool ForChange) -> decltype(Op()) {
  if (FUpdateRolledBack)
    throw platform::Exception(
        "TSingleFileSystem - the update failed and was rolled back; end it with CommitUpdate or "
        "RollbackUpdate first.");
  // Operations call one another; the outermost one decides.
  const bool outermost = FOperationDepth == 0;
  const bool own = outermost && FUpdate == TUpdate::Idle;
  if (own) {
    StartUpdate(ForChange);
    FUpdate = TUpdate::Implicit;
  }
  const uint64_t before = FPFM->ChangeCount();
  auto result = [&] {
    ++FOperationDepth;
    try {
      auto r = Op();
      --FOperationDepth;
      return r;
    } catch (...) {
      --FOperationDepth;
      if (outermost && FPFM) EndUpdate(false);
      throw;
    }
  }();
  if (!outermost) return result;
  if (Failed(result) && FPFM->ChangeCount() != before)
    EndUpdate(false);
  else if (own)
    EndUpdate(true);  // throws when the update could not commit
  return result;
}

void TSingleFileSystem::EndUpdate(bool Commit) {
  TSFSHugeFile& huge = FPFM->SFSFile();
  const TUpdate kind = FUpdate;
  FUpdateFailure.clear();
  if (Commit) {
    bool endFreed = false;
    try {
      // The maps say the truth at the commit point: the pages the update freed are free.
      endFreed = FFSM->FreeHeldBack();
      // A header changed in memory only would leave the disk's counts behind the pages.
      platform::BDAssert(FPFM->HeaderSaved(),
                         "TSingleFileSystem.EndUpdate - the container header was not written");
      huge.CommitUpdate();
    } catch (const platform::Exception& e) {
      // Not committed: it is rolled back below, and the caller hears of it.
      FUpdateFailure = e.what();
    }
    if (FUpdateFailure.empty()) {
      FUpdate = TUpdate::Idle;
      if (endFreed) CutFreeEnd();
      return;
    }
  }
  // An explicit update stays open, marked failed, until its owner ends it: operations the
  // owner meant to be part of it must not land in an update of their own.
  FUpdate = kind == TUpdate::Explicit ? kind : TUpdate::Idle;
  FUpdateRolledBack = kind == TUpdate::Explicit;
  if (huge.InUpdate()) {  // a container without a journal keeps what was done
    try {
      huge.RollbackUpdate();
      Reload();
    } catch (...) {
      // The container could not be restored here; its journal stays hot for the next opener.
      Close();
      throw;
    }
  }
  // An operation's own update: its caller learns of the failed commit only so.
  if (kind == TUpdate::Implicit && !FUpdateFailure.empty())
    throw platform::Exception(FUpdateFailure);
}

void TSingleFileSystem::CutFreeEnd() {
  try {
    FFSM->CutFreeEnd();
  } catch (const platform::Exception& e) {
    std::string text = "the update is committed, but the free end of the container was not cut off";
    try {
      FPFM->SFSFile().OpenFilesChain();  // the parts as the cut left them
    } catch (const platform::Exception&) {
      Close();
      text += " (the container was closed)";
    }
    Warn(text, e.what());
  }
}

void TSingleFileSystem::Warn(const std::string& Text, const std::string& Reason) {
  if (FOnWarning) FOnWarning(*this, Text, Reason);
}

void TSingleFileSystem::StartUpdate(bool ForChange) {
  if (ForChange && ContainerIdentity(FPFM->Header()) == 0 && !FInMemory && !FReadOnly)
    GiveIdentity();
  FPFM->SFSFile().BeginUpdate(ContainerIdentity(FPFM->Header()));
}

// A container written without an identity gets one in an update of its own, before anything
// else changes: the journal of that update changes nothing but the identity, which is how an
// opener tells it from the journal of another container (Recovery.h).
void TSingleFileSystem::GiveIdentity() {
  TSFSHugeFile& huge = FPFM->SFSFile();
  huge.BeginUpdate(0);
  try {
    FPFM->RenewIdentity();
    huge.CommitUpdate();
  } catch (...) {
    try {
      huge.RollbackUpdate();
      FPFM->LoadSFHeader();
    } catch (...) {
      // The container could not be restored here; its journal stays hot for the next opener.
      Close();
    }
    throw;
  }
}

void TSingleFileSystem::BeginUpdate() {
  platform::BDAssert(FPFM != nullptr && FUpdate == TUpdate::Idle,
                     "TSingleFileSystem.BeginUpdate - no container, or an update is open");
  StartUpdate(true);
  FUpdate = TUpdate::Explicit;
  FUpdateRolledBack = false;
}

bool TSingleFileSystem::CommitUpdate() {
  if (FUpdate == TUpdate::Explicit && !FUpdateRolledBack) EndUpdate(true);
  const bool ok = !FUpdateRolledBack;
  FUpdate = TUpdate::Idle;
  FUpdateRolledBack = false;
  return ok;
}

void TSingleFileSystem::RollbackUpdate() {
  if (FUpdate == TUpdate::Explicit && !FUpdateRolledBack) EndUpdate(false);
  FUpdate = TUpdate::Idle;
  FUpdateRolledBack = false;
}

void TSingleFileSystem::Reload() {
  const int32_t current = FDM ? FDM->CurrentDir() : rootID;
  FPFM->LoadSFHeader();
  InitManagers();
  if (!SetCurrentDir(current)) SetCurrentDir(rootID);
  const std::vector<int32_t> handles = FFileHandles->Keys();
  for (int32_t handle : handles) {
    TUserFileHandle* h = FFileHandles->Find(handle);
    const bool alive = FDM->IsLive(h->FileID) && !FDM->IsLiveFolder(h->FileID);
    if (!alive) {
      FFileHandles->Delete(handle);
      continue;
    }
    FDM->MarkOpen(h->FileID);
    h->Kept = TKeptPage{};
  }
}

void TSingleFileSystem::OpenFromImage(std::vector<uint8_t> Image, const std::string& Password,
                                      bool ReadOnly, std::shared_ptr<TSFSFileFactory> Files) {
  Close();
  FRecovery = {};
  try {
    auto huge = std::make_unique<TSFSHugeFile>(":memory:", ReadOnly, false, true,
                                               cUnsplitPartitionSize, 0, std::move(Files));
    huge->OpenFromImage(std::move(Image));
    FPFM = std::make_unique<TPageFileManager>(std::move(huge), ReadOnly);
    OpenCommon(FPFM, Password);
    InitManagers();
  } catch (...) {
    Close();
    throw;
  }
  FFileName = ":memory:";
  FInMemory = true;
  FReadOnly = ReadOnly;
}

std::vector<uint8_t> TSingleFileSystem::SaveToImage() const {
  platform::BDAssert(FPFM != nullptr && FInMemory,
                     "TSingleFileSystem.SaveToImage - no container in memory");
  const std::vector<uint8_t>* image = FPFM->SFSFile().MemoryImage();
  platform::BDAssert(image != nullptr, "TSingleFileSystem.SaveToImage - no container in memory");
  return *image;
}

// ---- Callbacks
// ------------------------------------------------------------------------------------

void TSingleFileSystem::DoOnPassword(const std::string& FileName, crypto::TKeyString& NewPassword,
                                     bool& SkipFile) {
  if (FOnPassword) {
    FOnPassword(*this, FileName, NewPassword, SkipFile);
    return;
  }
  // No one to ask: the file is skipped.
  SkipFile = true;
}

void TSingleFileSystem::DoOnDiskFull() {
  if (FOnDiskFull) FOnDiskFull(*this);
}

// ---- Files
// ----------------------------------------------------------------------------------------

bool TSingleFileSystem::FileExists(const std::string& FileName) {
  return FDM->FindByName(FileName) >= 0;
}

int32_t TSingleFileSystem::FindByName(const std::string& FileName) {
  return FDM->FindByName(FileName);
}

bool TSingleFileSystem::GetFileInfo(const std::string& FileName, TDirectoryElement& Element) {
  const int32_t item = FDM->FindByName(FileName);
  if (item < 0) return false;
  FDM->ReadItem(item, Element);
  return true;
}

bool TSingleFileSystem::IsFilePasswordValid(const std::string& FileName,
                                            const std::string& Password) const {
  return FDM->IsPasswordValid(FileName, Password);
}

bool TSingleFileSystem::DeleteFile(const std::string& FileName) {
  return DeleteItem(FDM->FindByName(FileName));
}

bool TSingleFileSystem::DeleteItem(int32_t ItemNo) {
  return Updating(
      [&]() -> bool {
        if (FReadOnly || !FDM->IsLive(ItemNo) || FDM->GetOpenFiles(ItemNo) != 0) return false;
        TDirectoryElement e;
        FDM->ReadItem(ItemNo, e);
        // A folder goes only when it is empty; its records would be lost otherwise.
        if (e.IsFolder && FDM->HoldsAny(ItemNo)) return false;
        // The record goes first: should anything fail between the two steps, its pages are lost to
        // the free-space maps rather than handed out again while a live record still lists them.
        FDM->RemoveItem(ItemNo);
        // Content kept in the record went with it; only pages are left to free.
        if (e.FirstMapPageNo != -1 && !FUFM->SetSize(e, true, 0)) FLastError = FUFM->LastError();
        return true;
      },
      [](bool r) { return !r; });
}

int32_t TSingleFileSystem::FileCreate(const std::string& FileName, const std::string& Password,
                                      const std::string& Question, const std::string& Answer) {
  return Updating(
      [&]() -> int32_t {
        FLastError = erOk;
        if (FReadOnly) {
          FLastError = erWritePageHeaderError;
          return -1;
        }
        const std::string last = FDM->LastComponent(FileName);
        if (last.empty() || last == "." || last == "..") {
          FLastError = erInvalidPath;
          return -1;
        }
        if (FileExists(FileName) && !DeleteFile(FileName)) {
          FLastError = erFileNotDeleted;
          return erFileNotDeleted;
        }
        const int32_t r = FDM->FileCreate(FileName, Password, Question, Answer);
        if (r < 0) {
          FLastError = FDM->LastError() != erOk ? FDM->LastError() : erInvalidPath;
          if (FLastError == erDiskFull) DoOnDiskFull();
        }
        return r;
      },
      [](int32_t r) { return r < 0; });
}

int32_t TSingleFileSystem::FileOpen(const std::string& FileName, uint16_t Mode,
                                    const std::string& Password, const std::string& Question,
                                    const std::string& Answer) {
  return Updating(
      [&]() -> int32_t {
        FLastError = erOk;
        crypto::TKeyString password = Password;
        if (Mode == platform::fmCreate) {
          const int32_t r = FileCreate(FileName, Password, Question, Answer);
          if (r < 0) return r;
        } else if (FileExists(FileName) && !FDM->IsPasswordValid(FileName, password)) {
          bool skip = false;
          bool valid = false;
          while (!skip && !valid) {
            DoOnPassword(FileName, password, skip);
            if (!skip) valid = FDM->IsPasswordValid(FileName, password);
          }
          if (!valid) return -1;
        }
        crypto::TKeyString key;
        const int32_t item = FDM->FileOpen(FileName, password, key);
        if (item < 0) {
          FLastError = erFileNotFound;
          return item;
        }
        auto h = std::make_unique<TUserFileHandle>();
        h->FileID = item;
        h->Position = 0;
        h->Mode = Mode;
        h->Key = key;
        const int32_t handle = FFileHandles->GetNextKeyValue();
        FFileHandles->Insert(handle, std::move(h));
        return handle;
      },
      [](int32_t r) { return r < 0; }, Mode == platform::fmCreate || FAccessTimes);
}

void TSingleFileSystem::FileClose(int32_t Handle) {
  TUserFileHandle* h = FFileHandles->Find(Handle);
  if (!h) return;
  FDM->FileClose(h->FileID);
  FFileHandles->Delete(Handle);
}

void TSingleFileSystem::ExpectedPageHeader(const TDirectoryElement& Item, const TUserFileHandle& H,
                                           TFFPage& Page, crypto::TKeyString& Key) const {
  Page.PageHeader = TPageHeader{};
  Page.PageHeader.NextPageNo = -1;
  Page.PageHeader.PageType = UFPage;
  Page.PageHeader.CrcType = cCrcTypeFast;
  if (Item.EncMethod != encNone) {
    Page.PageHeader.EncType = Item.EncMethod;
    Key = H.Key;
  } else {
    Page.PageHeader.EncType = FPFM->Header().EncMethod;
    Key = FPFM->Key();
  }
}

int32_t TSingleFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count) {
  FLastError = erOk;
  TUserFileHandle* h = FFileHandles->Find(Handle);
  if (!h || Count <= 0 || h->Position < 0) return 0;
  TDirectoryElement e;
  FDM->ReadItem(h->FileID, e);
  const int64_t available = std::min<int64_t>(Count, e.FileSize - h->Position);
  if (available < 1) return 0;
  std::string content;
  if (e.FirstMapPageNo == -1 && FDM->ReadInline(h->FileID, content) &&
      static_cast<int64_t>(content.size()) == e.FileSize) {
    std::memcpy(Buffer, content.data() + h->Position, static_cast<size_t>(available));
    h->Position += available;
    return static_cast<int32_t>(available);
  }
  TIntegerArray pages;
  FUFM->GetPages(e, false, h->Position, available, pages);
  if (pages.ItemCount() == 0)
    throw platform::Exception("TSingleFileSystem.FileRead - no pages were found by UFM.");
  const int32_t d = FPFM->GetPageDataSize();
  // A file with a password of its own is read with its key; otherwise the page file's default.
  const std::string& readKey = e.EncMethod != encNone ? h->Key.Str() : cNoKey;
  // Never past the end of the file, even when the caller asked for more.
  const TPageSpan span{h->Position, available, d};
  const int32_t need = span.Pages(pages.ItemCount());
  FEdgePages.resize(static_cast<size_t>(2 * d));
  uint8_t* const edges = FEdgePages.data();
  uint8_t* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  int32_t i = 0;
  // A read going on from where the last one ended starts inside the page that one kept.
  if (const uint8_t* kept = h->Kept.Of(pages[0], FPFM->ChangeCount())) {
    int32_t off, chunk;
    span.Slice(0, 0, off, chunk);
    std::memcpy(out, kept + off, static_cast<size_t>(chunk));
    done = chunk;
    i = 1;
  }
  while (i < need && done < available) {
    // A run of pages that follow one another on disk moves in one transfer: whole pages straight
    // into the caller's buffer, a partly wanted page into a page buffer of its own.
    const int32_t run = ConsecutiveRun(pages, i, need);
    FRunHeaders.resize(static_cast<size_t>(run));
    FRunPages.resize(static_cast<size_t>(run));
    for (int32_t k = 0, off, chunk, at = 0; k < run; ++k, at += chunk) {
      span.Slice(i + k, done + at, off, chunk);
      FRunPages[static_cast<size_t>(k)] =
          off == 0 && chunk == d ? out + done + at : edges + (k == 0 ? 0 : d);
    }
    const int32_t ok =
        FPFM->ReadPages(pages[i], run, FRunPages.data(), FRunHeaders.data(), readKey);
    int32_t good = 0;
    for (int32_t off, chunk; good < ok && FRunHeaders[static_cast<size_t>(good)].PageType == UFPage;
         ++good) {
      span.Slice(i + good, done, off, chunk);
      const uint8_t* from = FRunPages[static_cast<size_t>(good)];
      if (from != out + done) {
        std::memcpy(out + done, from + off, static_cast<size_t>(chunk));
        // The read ends inside this page: keep it for the next.
        if (i + good == need - 1) h->Kept.Keep(pages[i + good], from, d, FPFM->ChangeCount());
      }
      done += chunk;
    }
    if (good < run) {
      FLastError = good < ok ? erReadPageFailed : FPFM->LastError();
      break;
    }
    i += run;
  }
  h->Position += done;
  return static_cast<int32_t>(done);
}

// The pages a write of Count bytes at the handle's position lands on, the file grown to cover
// them. False (FLastError set) when the container could not give them.
bool TSingleFileSystem::PagesToWrite(TDirectoryElement& E, TUserFileHandle& H, int32_t Count,
                                     TIntegerArray& Pages) {
  const int32_t oldFirstMap = E.FirstMapPageNo;
  // Pages this write touches are written whole below; they are not zeroed first when appended.
  FUFM->SetWholeWriteRange(H.Position, H.Position + Count);
  // Giving the file pages writes maps and the header, and zeros into new pages, never into a
  // page the file already has: a page the handle keeps still holds what it kept.
  const bool keptCurrent = H.Kept.Changes == FPFM->ChangeCount();
  const bool got = FUFM->GetPages(E, true, H.Position, Count, Pages);
  if (keptCurrent) H.Kept.Changes = FPFM->ChangeCount();
  FUFM->SetWholeWriteRange(0, 0);
  if (got) return true;
  FLastError = FUFM->LastError();
  if (FLastError == erDiskFull) DoOnDiskFull();
  // A first map page may have been set before the failure; keep the record in step with it.
  if (E.FirstMapPageNo != oldFirstMap) FDM->WriteItem(H.FileID, E);
  return false;
}

// The whole of file page PageIndex (on container page PageNo) as it stands, into Edge, for a
// write that covers it only in part: zeros for a page the write appends, else what the handle
// kept or what the disk holds. False (FLastError set) when the page cannot be read.
bool TSingleFileSystem::EdgePageBefore(const TUserFileHandle& H, int64_t PageIndex, int32_t PageNo,
                                       int64_t OldSize, const std::string& ReadKey, TFFPage& Page,
                                       uint8_t* Edge) {
  const int32_t d = FPFM->GetPageDataSize();
  if (PageIndex * d >= OldSize) {
    std::memset(Edge, 0, static_cast<size_t>(d));
  } else if (const uint8_t* left = H.Kept.Of(PageNo, FPFM->ChangeCount())) {
    std::memcpy(Edge, left, static_cast<size_t>(d));
  } else {
    Page.pData = Edge;
    if (!FPFM->ReadPage(Page, PageNo, false, ReadKey, -1)) {
      FLastError = FPFM->LastError();
      return false;
    }
  }
  return true;
}

int32_t TSingleFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count) {
  return Updating(
      [&]() -> int32_t {
        FLastError = erOk;
        TUserFileHandle* h = FFileHandles->Find(Handle);
        if (Count < 1 || !h) return 0;
        if (FReadOnly || h->Position < 0) {
          FLastError = FReadOnly ? erWritePageHeaderError : erInvalidHandle;
          return 0;
        }
        TDirectoryElement e;
        FDM->ReadItem(h->FileID, e);
        if (e.FirstMapPageNo == -1) {
          std::string content;
          FDM->ReadInline(h->FileID, content);
          if (h->Position + Count <= FDM->InlineLimit(e)) {
            // Small enough for its record: the content stays there.
            if (content.size() < static_cast<size_t>(h->Position + Count))
              content.resize(static_cast<size_t>(h->Position + Count), '\0');
            std::memcpy(content.data() + h->Position, Buffer, static_cast<size_t>(Count));
            e.FileSize = static_cast<int64_t>(content.size());
            e.LastModifiedTime = FDM->Now();
            FDM->WriteInline(h->FileID, e, content);
            h->Position += Count;
            return Count;
          }
          if (!content.empty() && !MoveToPages(e, *h, content)) return 0;
        }
        return WriteThroughPages(e, *h, Buffer, Count);
      },
      [Count](int32_t r) { return r != Count; });
}

// Writes Count bytes at the handle's position into the pages of the file E; returns the bytes
// written (FLastError says why they are fewer).
int32_t TSingleFileSystem::WriteThroughPages(TDirectoryElement& E, TUserFileHandle& H,
                                             const void* Buffer, int32_t Count) {
  const int64_t oldSize = E.FileSize;
  TIntegerArray pages;
  if (!PagesToWrite(E, H, Count, pages)) return 0;
  bool kept = false;
  const int64_t done = WritePageRuns(E, H, Buffer, Count, oldSize, pages, kept);
  H.Position += done;
  if (H.Position > E.FileSize) E.FileSize = H.Position;
  E.LastModifiedTime = FDM->Now();
  FDM->WriteItem(H.FileID, E);
  // The record's write changed a directory page, not the kept one.
  if (kept) H.Kept.Changes = FPFM->ChangeCount();
  return static_cast<int32_t>(done);
}

// The content a file kept in its record goes to pages, as the file grows past what the record
// keeps; false (FLastError set) when the pages could not be had.
bool TSingleFileSystem::MoveToPages(TDirectoryElement& E, TUserFileHandle& H,
                                    const std::string& Content) {
  const int64_t position = H.Position;
  E.FileSize = 0;
  H.Position = 0;
  const auto size = static_cast<int32_t>(Content.size());
  const bool moved = WriteThroughPages(E, H, Content.data(), size) == size;
  H.Position = position;
  return moved;
}

// Writes the Count bytes at Buffer onto Pages, runs of pages that follow one another on disk in
// one transfer; returns the bytes written before the first failure (FLastError says why). Kept:
// the handle keeps the page the write ended inside.
int64_t TSingleFileSystem::WritePageRuns(const TDirectoryElement& E, TUserFileHandle& H,
                                         const void* Buffer, int32_t Count, int64_t OldSize,
                                         const TIntegerArray& Pages, bool& Kept) {
  int64_t done = 0;
  Kept = false;
  if (Pages.ItemCount() == 0) return 0;
  const int32_t d = FPFM->GetPageDataSize();
  TFFPage page;  // the header the pages get; an edge page read from disk lands in its buffer
  crypto::TKeyString key;
  ExpectedPageHeader(E, H, page, key);
  const TPageHeader expected = page.PageHeader;
  const std::string& readKey = E.EncMethod != encNone ? H.Key.Str() : cNoKey;
  const TPageSpan span{H.Position, Count, d};
  const int32_t need = span.Pages(Pages.ItemCount());
  // A partly written first and last page, completed before writing.
  FEdgePages.resize(static_cast<size_t>(2 * d));
  uint8_t* const edges = FEdgePages.data();
  const uint8_t* in = static_cast<const uint8_t*>(Buffer);
  for (int32_t i = 0; i < need && done < Count;) {
    int32_t run = ConsecutiveRun(Pages, i, need);
    FRunSources.resize(static_cast<size_t>(run));
    bool stop = false;
    for (int32_t k = 0, off, chunk, at = 0; k < run; ++k, at += chunk) {
      span.Slice(i + k, done + at, off, chunk);
      if (off == 0 && chunk == d) {
        FRunSources[static_cast<size_t>(k)] = in + done + at;
        continue;
      }
      uint8_t* edge = edges + (k == 0 ? 0 : d);
      if (!EdgePageBefore(H, span.Pos / d + i + k, Pages[i + k], OldSize, readKey, page, edge)) {
        run = k;  // the pages before it still go out
        stop = true;
        break;
      }
      std::memcpy(edge + off, in + done + at, static_cast<size_t>(chunk));
      FRunSources[static_cast<size_t>(k)] = edge;
    }
    const int32_t ok = FPFM->WritePages(Pages[i], run, FRunSources.data(), expected, key);
    for (int32_t k = 0, off, chunk; k < ok; ++k, done += chunk) span.Slice(i + k, done, off, chunk);
    if (ok < run) {
      FLastError = FPFM->LastError();
      break;
    }
    if (stop) break;
    const uint8_t* last = FRunSources[static_cast<size_t>(run - 1)];
    if (i + run == need && (last == edges || last == edges + d)) {
      // The write ends inside this page: the handle keeps it for the read or write going on.
      H.Kept.Keep(Pages[i + run - 1], last, d, FPFM->ChangeCount());
      Kept = true;
    }
    i += run;
  }
  return done;
}

int64_t TSingleFileSystem::FileSeek(int32_t Handle, uint16_t Origin, int64_t Offset) {
  TUserFileHandle* h = FFileHandles->Find(Handle);
  if (!h) return 0;
  switch (Origin) {
    case 0:
      h->Position = Offset;
      break;
    case 1:
      h->Position += Offset;
      break;
    default: {
      TDirectoryElement e;
      FDM->ReadItem(h->FileID, e);
      h->Position = e.FileSize + Offset;
      break;
    }
  }
  return h->Position;
}

int64_t TSingleFileSystem::FileGetSize(int32_t Handle) {
  TUserFileHandle* h = FFileHandles->Find(Handle);
  if (!h) return erInvalidHandle;
  TDirectoryElement e;
  FDM->ReadItem(h->FileID, e);
  return e.FileSize;
}

bool TSingleFileSystem::ZeroPageTail(TDirectoryElement& Item, TUserFileHandle& H, int64_t Size) {
  const int32_t d = FPFM->GetPageDataSize();
  const int32_t keep = static_cast<int32_t>(Size % d);
  if (keep == 0) return true;
  TIntegerArray pages;
  FUFM->GetPages(Item, false, Size - keep, 1, pages);
  if (pages.ItemCount() == 0) return true;
  TFFPage page;
  crypto::TKeyString key;
  ExpectedPageHeader(Item, H, page, key);
  const TPageHeader expected = page.PageHeader;
  std::vector<uint8_t> bytes(static_cast<size_t>(d));
  page.pData = bytes.data();
  const std::string& readKey = Item.EncMethod != encNone ? H.Key.Str() : cNoKey;
  if (!FPFM->ReadPage(page, pages[0], false, readKey, -1)) return false;
  std::fill(bytes.begin() + keep, bytes.end(), uint8_t{0});
  const uint8_t* source = bytes.data();
  H.Kept = TKeptPage{};
  return FPFM->WritePages(pages[0], 1, &source, expected, key) == 1;
}

int64_t TSingleFileSystem::FileSetSize(int32_t Handle, int64_t NewSize) {
  return Updating(
      [&]() -> int64_t {
        FLastError = erOk;
        TUserFileHandle* h = FFileHandles->Find(Handle);
        if (!h || NewSize < 0) {
          FLastError = erInvalidHandle;
          return erInvalidHandle;
        }
        if (FReadOnly) {
          FLastError = erWritePageHeaderError;
          return erWritePageHeaderError;
        }
        TDirectoryElement e;
        FDM->ReadItem(h->FileID, e);
        if (e.FirstMapPageNo == -1) {
          std::string content;
          FDM->ReadInline(h->FileID, content);
          if (NewSize <= FDM->InlineLimit(e)) {
            content.resize(static_cast<size_t>(NewSize), '\0');
            e.FileSize = NewSize;
            e.LastModifiedTime = FDM->Now();
            FDM->WriteInline(h->FileID, e, content);
            h->Position = NewSize;
            return NewSize;
          }
          if (!content.empty() && !MoveToPages(e, *h, content)) return FLastError;
        }
        const int32_t oldFirstMap = e.FirstMapPageNo;
        if (!FUFM->SetSize(e, true, NewSize)) {
          FLastError = FUFM->LastError();
          if (FLastError == erDiskFull) DoOnDiskFull();
          if (e.FirstMapPageNo != oldFirstMap) FDM->WriteItem(h->FileID, e);
          return FLastError;
        }
        const int64_t oldSize = e.FileSize;
        e.FileSize = NewSize;
        if (NewSize < oldSize && !ZeroPageTail(e, *h, NewSize)) {
          FLastError = FPFM->LastError();
          return FLastError;
        }
        e.LastModifiedTime = FDM->Now();
        FDM->WriteItem(h->FileID, e);
        h->Position = NewSize;
        return NewSize;
      },
      [](int64_t r) { return r < 0; });
}

// ---- Folders and names
// ----------------------------------------------------------------------------

bool TSingleFileSystem::DirectoryExists(const std::string& Path) {
  const int32_t item = FDM->FindByName(Path);
  return item >= rootID && FDM->IsLiveFolder(item);
}

int32_t TSingleFileSystem::ForceDirectories(const std::string& Path) {
  return Updating(
      [&]() -> int32_t {
        FLastError = erOk;
        int32_t parent = (!Path.empty() && FDM->IsSeparator(Path[0])) ? rootID : FDM->CurrentDir();
        for (const std::string& comp : FDM->SplitPath(Path)) {
          if (!FDM->IsValidName(comp)) {
            FLastError = erInvalidPath;
            return erInvalidPath;
          }
          const int32_t found = FDM->FindInFolder(comp, parent);
          if (found >= 0) {
            if (!FDM->IsLiveFolder(found)) {
              FLastError = erInvalidPath;
              return erInvalidPath;
            }
            parent = found;
            continue;
          }
          if (FReadOnly) {
            FLastError = erWritePageHeaderError;
            return FLastError;
          }
          TDirectoryElement e;
          InitDirectoryElement(e);
          SetFileName(comp, e);
          e.ParentID = parent;
          e.FirstMapPageNo = -1;
          e.IsFolder = 1;
          e.CreationTime = FDM->Now();
          e.LastModifiedTime = e.LastAccessTime = e.CreationTime;
          int32_t item = -1;
          if (!FDM->AddItem(e, item)) {
            FLastError = FDM->LastError();
            if (FLastError == erDiskFull) DoOnDiskFull();
            return FLastError;
          }
          parent = item;
        }
        return parent;
      },
      [](int32_t r) { return r < rootID; });
}

bool TSingleFileSystem::RenameFile(const std::string& OldName, const std::string& NewName) {
  return Updating(
      [&]() -> bool {
        FLastError = erOk;
        if (FReadOnly) return false;
        const int32_t item = FDM->FindByName(OldName);
        if (item < 0 || FDM->GetOpenFiles(item) > 0 || FDM->FindByName(NewName) >= 0) {
          FLastError = erRenameFileError;
          return false;
        }
        std::string path, name;
        int32_t parent = FDM->CurrentDir();
        if (FDM->SplitFolder(NewName, path, name))
          parent = FDM->FindByName(path);
        else
          name = FDM->LastComponent(NewName);
        // A folder cannot move into its own subtree.
        if (parent < rootID || !FDM->IsValidName(name) || !FDM->IsLiveFolder(parent) ||
            FDM->IsWithin(parent, item)) {
          FLastError = erRenameFileError;
          return false;
        }
        TDirectoryElement e;
        FDM->ReadItem(item, e);
        SetFileName(name, e);
        e.ParentID = parent;
        e.LastModifiedTime = FDM->Now();
        FDM->WriteItem(item, e);
        return true;
      },
      [](bool r) { return !r; });
}

bool TSingleFileSystem::SetModifiedTime(const std::string& FileName, uint64_t FileTime) {
  return Updating(
      [&]() -> bool {
        FLastError = erOk;
        if (FReadOnly) return false;
        const int32_t item = FDM->FindByName(FileName);
        if (item < 0) {
          FLastError = erFileNotFound;
          return false;
        }
        TDirectoryElement e;
        FDM->ReadItem(item, e);
        e.LastModifiedTime = FileTime;
        FDM->WriteItem(item, e);
        return true;
      },
      [](bool r) { return !r; });
}

bool TSingleFileSystem::ReplaceFile(const std::string& TempName, const std::string& FileName) {
  return Updating(
      [&]() -> bool {
        if (FDM->FindByName(TempName) < 0) return false;
        if (FDM->FindByName(FileName) < 0) return RenameFile(TempName, FileName);
        std::string aside;
        for (int i = 0;; ++i) {
          aside = FileName + ".~old" + (i ? std::to_string(i) : std::string());
          if (FDM->FindByName(aside) < 0) break;
        }
        if (!RenameFile(FileName, aside)) return false;
        if (!RenameFile(TempName, FileName)) {
          RenameFile(aside, FileName);
          return false;
        }
        DeleteFile(aside);
        return true;
      },
      [](bool r) { return !r; });
}

std::vector<std::string> TSingleFileSystem::CheckIntegrity() {
  return TIntegrityCheck(*FPFM, *FFSM, *FDM, *FUFM).Run();
}

std::string TSingleFileSystem::FullPath(int32_t ItemNo) { return FDM->FullPath(ItemNo); }

bool TSingleFileSystem::SetCurrentDir(int32_t Folder) {
  if (!FDM->IsLiveFolder(Folder)) return false;
  FDM->SetCurrentDir(Folder);
  return true;
}

int32_t TSingleFileSystem::CurrentDir() const { return FDM->CurrentDir(); }

std::vector<int32_t> TSingleFileSystem::FolderItems(int32_t Folder) {
  if (!FDM->IsLiveFolder(Folder)) return {};
  return FDM->ItemsIn(Folder);
}

bool TSingleFileSystem::GetItemInfo(int32_t ItemNo, TDirectoryElement& Element) {
  if (!FDM->IsLive(ItemNo)) return false;
  FDM->ReadItem(ItemNo, Element);
  return true;
}

std::vector<TSFSListEntry> TSingleFileSystem::ListFolder(const std::string& Folder) {
  const int32_t folder = Folder.empty() ? rootID : FDM->FindByName(Folder);
  if (folder < rootID) return {};
  const std::string prefix = folder == rootID ? std::string() : FullPath(folder) + '/';
  std::vector<TSFSListEntry> list;
  for (const int32_t item : FolderItems(folder)) {
    TSFSListEntry entry;
    entry.ItemNo = item;
    FDM->ReadItem(item, entry.Element);
    entry.Path = prefix + std::string(ElementName(entry.Element));
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<TSFSListEntry> TSingleFileSystem::ListFiles() {
  std::vector<TSFSListEntry> list;
  FDM->VisitItems([&](int32_t ItemNo, const TDirectoryElement& Item) {
    TSFSListEntry entry;
    entry.ItemNo = ItemNo;
    entry.Path = FullPath(ItemNo);
    entry.Element = Item;
    list.push_back(std::move(entry));
  });
  return list;
}

// ---- Items of either format
// ----------------------------------------------------------------------------

bool TSingleFileSystem::GetItem(int32_t ItemNo, TSFSItem& Item) {
  if (!FDM->IsLive(ItemNo)) return false;
  TDirectoryElement e;
  FDM->ReadItem(ItemNo, e);
  const TItemAttributes a = FDM->ReadAttributes(ItemNo);
  Item = TSFSItem{};
  Item.ItemNo = ItemNo;
  Item.ParentNo = e.ParentID;
  Item.Name = std::string(ElementName(e));
  Item.Mode = a.Mode;
  Item.Uid = a.Uid;
  Item.Gid = a.Gid;
  Item.ModifiedNs = a.ModifiedNs;
  Item.HasOwnPassword = e.EncMethod != encNone;
  Item.Size = e.FileSize;
  std::string target;
  if (e.IsFolder) {
    Item.Kind = TSFSItemKind::Folder;
  } else if (FDM->ReadLink(ItemNo, target)) {
    Item.Kind = TSFSItemKind::Link;
    Item.Size = static_cast<int64_t>(target.size());
  }
  return true;
}

bool TSingleFileSystem::GetItem(const std::string& Name, TSFSItem& Item) {
  return GetItem(FDM->FindByName(Name), Item);
}

bool TSingleFileSystem::SetAttributes(const std::string& Name, uint32_t Mode, uint32_t Uid,
                                      uint32_t Gid, int64_t ModifiedNs) {
  return Updating(
      [&]() -> bool {
        FLastError = erOk;
        if (FReadOnly) {
          FLastError = erWritePageHeaderError;
          return false;
        }
        const int32_t item = FDM->FindByName(Name);
        if (!FDM->IsLive(item)) {
          FLastError = erFileNotFound;
          return false;
        }
        if (!FDM->WriteAttributes(item, {Mode, Uid, Gid, ModifiedNs})) {
          FLastError = FDM->LastError();
          return false;
        }
        return true;
      },
      [](bool r) { return !r; });
}

int32_t TSingleFileSystem::CreateLink(const std::string& Name, const std::string& Target) {
  return Updating(
      [&]() -> int32_t {
        FLastError = erOk;
        if (FReadOnly) FLastError = erWritePageHeaderError;
        std::string folderPath, name;
        int32_t folder = FDM->CurrentDir();
        if (FDM->SplitFolder(Name, folderPath, name))
          folder = FDM->FindByName(folderPath);
        else
          name = FDM->LastComponent(Name);
        if (FLastError == erOk &&
            (folder < rootID || !FDM->IsLiveFolder(folder) || !FDM->IsValidName(name)))
          FLastError = erInvalidPath;
        if (FLastError == erOk && FDM->FindInFolder(name, folder) >= 0)
          FLastError = erFileNotDeleted;
        if (FLastError != erOk) return FLastError;
        TDirectoryElement e;
        InitDirectoryElement(e);
        SetFileName(name, e);
        e.ParentID = folder;
        e.FirstMapPageNo = -1;
        e.LastModifiedTime = e.CreationTime = e.LastAccessTime = FDM->Now();
        int32_t item = -1;
        if (!FDM->AddLink(e, Target, item)) {
          FLastError = FDM->LastError();
          if (FLastError == erDiskFull) DoOnDiskFull();
          return FLastError;
        }
        return item;
      },
      [](int32_t r) { return r < 0; });
}

bool TSingleFileSystem::ReadLink(const std::string& Name, std::string& Target) {
  return FDM->ReadLink(FDM->FindByName(Name), Target);
}

}  // namespace brindel::sfs
