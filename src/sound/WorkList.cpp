// SPDX-License-Identifier: MIT
#include "sound/WorkList.h"

#include <algorithm>

#include "sound/FmodDyn.h"

namespace sound {

std::atomic<int64_t> IDFactory{0};

// The 64-bit counter is masked to 31 bits, so IDs are never negative; e.g. counter value
// 2147483648 gives ID 0.
int32_t NewWorkID() { return static_cast<int32_t>(IDFactory.fetch_add(1) & 0x7FFFFFFF); }

TWorkObject::TWorkObject(TWorkType type) : WorkType(type), ID(NewWorkID()) {}

TWorkObject::~TWorkObject() {
  // The stream goes before the memory block it plays from (members are freed after this body).
  if (Stream) {
    if (sync && FSOUND_Stream_DeleteSyncPoint) FSOUND_Stream_DeleteSyncPoint(sync);
    // Each library function is called only when its pointer is set, and stop and close run only
    // when the open state reports 0.
    if (FSOUND_Stream_GetOpenState && FSOUND_Stream_GetOpenState(Stream) == 0) {
      if (FSOUND_Stream_Stop) FSOUND_Stream_Stop(Stream);
      if (FSOUND_Stream_Close) FSOUND_Stream_Close(Stream);
    }
  }
  Stream = nullptr;
  sync = nullptr;
  readStream.reset();
  FileNames.clear();
  sHandle.reset();
  OnPlayFin = nullptr;
}

// Holds the queue lock for as long as it lives.
class TWorkList::TLock {
 public:
  // The semaphore of count 1 acts as a mutex. It is not reentrant, so a method holding it must not
  // call another locking method; this is why WorkAdd uses WorkInsertLocked and not WorkInsert.
  explicit TLock(TSemaphore& handle) : FHandle(handle) { FHandle.Acquire(); }
  ~TLock() { FHandle.Release(); }
  TLock(const TLock&) = delete;
  TLock& operator=(const TLock&) = delete;

 private:
  TSemaphore& FHandle;
};

TWorkList::TWorkList(TSemaphore& workListHandle, TSemaphore& execHandle)
    : FWorkListHandle(workListHandle), FExecHandle(execHandle) {}

TWorkList::~TWorkList() {
  // Front to back, each entry freed after it left the list.
  while (!FItems.empty()) WorkDelete(0);
}

// Appending means inserting at the current size. The wake-up count is released after the lock is
// dropped, so the woken player thread does not block on it. On failure `Item` still owns the
// object and frees it on return.
int32_t TWorkList::WorkAdd(std::unique_ptr<TWorkObject> Item) {
  if (!Item) return -1;
  int32_t index = -1;
  {
    TLock lock(FWorkListHandle);
    index = WorkInsertLocked(static_cast<int32_t>(FItems.size()), Item);
  }
  if (index >= 0) FExecHandle.Release();
  return index;
}

int32_t TWorkList::WorkInsert(int32_t Index, std::unique_ptr<TWorkObject> Item) {
  if (!Item) return -1;
  int32_t index = -1;
  {
    TLock lock(FWorkListHandle);
    index = WorkInsertLocked(Index, Item);
  }
  if (index >= 0) FExecHandle.Release();
  return index;
}

// Item is passed by reference so that on failure ownership stays with the caller. The kind is read
// before the move, which empties Item. Valid indexes run from 0 to size; size appends. The catch
// turns an insert failure into -1.
int32_t TWorkList::WorkInsertLocked(int32_t Index, std::unique_ptr<TWorkObject>& Item) {
  if (Index < 0 || Index > static_cast<int32_t>(FItems.size())) return -1;  // Item freed by caller
  try {
    const bool highPrio = IsHighPrio(Item->WorkType);
    FItems.insert(FItems.begin() + Index, std::move(Item));
    if (highPrio) ++FHighPrioCount;
  } catch (...) {
    return -1;
  }
  return Index;
}

std::unique_ptr<TWorkObject> TWorkList::WorkDelete(int32_t Index) {
  TLock lock(FWorkListHandle);
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) return nullptr;
  std::unique_ptr<TWorkObject> item = std::move(FItems[static_cast<size_t>(Index)]);
  FItems.erase(FItems.begin() + Index);
  // FHighPrioCount is kept in step with the entries on every insert and removal.
  if (IsHighPrio(item->WorkType)) --FHighPrioCount;
  return item;
}

std::unique_ptr<TWorkObject> TWorkList::WorkRemove(TWorkObject* Item, int32_t* FormerIndex) {
  TLock lock(FWorkListHandle);
  const auto it =
      std::find_if(FItems.begin(), FItems.end(),
                   [&](const std::unique_ptr<TWorkObject>& p) { return p.get() == Item; });
  if (FormerIndex)
    *FormerIndex = it == FItems.end() ? -1 : static_cast<int32_t>(it - FItems.begin());
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TWorkObject> item = std::move(*it);
  FItems.erase(it);
  if (IsHighPrio(item->WorkType)) --FHighPrioCount;
  return item;
}

// Example: queue [wtPlay A, wtStopAndFreeAll, wtPlay B, own item]. A sets the answer, the stop
// clears it, and B sets it again, giving true. Entries after the own ID are never looked at. If
// that ID is absent, the whole queue is walked.
bool TWorkList::WorkPlaying(int32_t ownWorkObjectID, bool ifFreeOnlyThisOne,
                            const std::string& fName) {
  TLock lock(FWorkListHandle);
  bool result = false;
  for (const auto& entry : FItems) {
    if (entry->ID == ownWorkObjectID) break;
    if (entry->WorkType == wtStopAndFreeAll) {
      result = false;
    } else if (entry->WorkType == wtStopAndFreeIt) {
      // leaves the answer as it is
    } else if (!ifFreeOnlyThisOne || entry->FileName == fName) {
      result = true;
    }
  }
  return result;
}

// Count and HighPrioCount are only snapshots; the values can change as soon as the lock is
// released.
int32_t TWorkList::Count() {
  TLock lock(FWorkListHandle);
  return static_cast<int32_t>(FItems.size());
}

int32_t TWorkList::HighPrioCount() {
  TLock lock(FWorkListHandle);
  return FHighPrioCount;
}

// The pointer is returned after the lock is released, so it stays valid only while no other call
// removes that entry.
TWorkObject* TWorkList::Items(int32_t Index) {
  TLock lock(FWorkListHandle);
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) return nullptr;
  return FItems[static_cast<size_t>(Index)].get();
}

int32_t TWorkList::IndexOf(const TWorkObject* Item) {
  TLock lock(FWorkListHandle);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].get() == Item) return static_cast<int32_t>(i);
  return -1;
}

TWorkObject* TWorkList::Find(int32_t ID, TWorkType type) {
  TLock lock(FWorkListHandle);
  for (const auto& entry : FItems)
    if (entry->ID == ID && entry->WorkType == type) return entry.get();
  return nullptr;
}

}  // namespace sound
