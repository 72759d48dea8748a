// SPDX-License-Identifier: MIT
#include "sound/GlobalPlayer.h"

#include <cfenv>
#include <chrono>
#include <cstdint>

#include "brindel/platform/Exception.h"
#include "brindel/sfs/FileAccess.h"
#include "sound/FmodDyn.h"

namespace sound {

// Plays sounds on one player thread that works through a shared work list of TWorkObject entries.
// Public calls on any thread build an entry and append it. They can wait on a per-entry semaphore,
// which is released when that entry is stopped. Library callbacks append stop, connect and
// segment-end entries through FCallbackList, with the entry ID in the user pointer. Execute
// dispatches the first runnable entry, then waits on ExecHandle for up to cWakeUpMs. A handler
// either marks its entry as playing, removes it, or releases ExecHandle to retry. InternalStop
// deletes matched entries and fires finished events. GlobalPlayer holds the one live instance.
std::atomic<TGlobalPlayer*> GlobalPlayer{nullptr};

namespace {

// The maximum count given to both semaphores, the largest int32_t.
constexpr int32_t cMaxCount = 2147483647;
// Execute rescans the list at least this often, even when nothing releases ExecHandle.
constexpr int32_t cWakeUpMs = 5000;

// The queue the library callbacks append to; set while a player exists.
std::atomic<TWorkList*> FCallbackList{nullptr};
// Makes each sync point name distinct; it is reset whenever a player is created.
uint64_t uniqueTriggerName = 0;

// IDs travel through the library's void* user data; these two convert an ID to that pointer and
// back.
void* UserOf(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }
int32_t IdOfUser(void* user) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(user)); }

// Runs on the library's thread. It only appends an entry carrying the callback's ID, and does
// nothing once FCallbackList is null.
signed char QueueFromCallback(TWorkType type, void* userdata) {
  if (TWorkList* list = FCallbackList.load()) {
    auto item = std::make_unique<TWorkObject>(type);
    item->ID = IdOfUser(userdata);
    list->WorkAdd(std::move(item));
  }
  return -1;
}

// Entries of these types never get a finished event from InternalStop.
bool IsStopOrControl(TWorkType type) {
  return type == wtStopAndFreeIt || type == wtStopAndFreeAll || type == wtInitPlayer ||
         type == wtDeInitPlayer;
}

// Any exception from the container counts as a missing file.
bool FileAvailable(const std::string& name) {
  try {
    return brindel::sfs::SFSFileExists(name);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Called at the end of a stream; queues a stop for the entry whose ID is in userdata.
signed char FS_PlayingFinished(FSOUND_STREAM*, void*, int, void* userdata) {
  return QueueFromCallback(wtStopAndFreeIt, userdata);
}
// Called at the end of a connected piece; queues the hand-over to the next piece.
signed char FS_ConnectingFinished(FSOUND_STREAM*, void*, int, void* userdata) {
  return QueueFromCallback(wtConnectFurther, userdata);
}
// Called when the sync point is reached; queues the end of a from-to segment.
signed char FS_FromToFinished(FSOUND_STREAM*, void*, int, void* userdata) {
  return QueueFromCallback(wtEndFromTo, userdata);
}

// --- creation and destruction ---

TGlobalPlayer::TGlobalPlayer(const std::string& ProgramName, TSynchronizer* Synchronizer,
                             const std::string& LibName)
    : pName(ProgramName), FLibName(LibName), FSynchronizer(Synchronizer) {
  // Claims the single-instance slot atomically; a second player fails the assertion.
  TGlobalPlayer* none = nullptr;
  brindel::platform::BDAssert(GlobalPlayer.compare_exchange_strong(none, this),
                              "TGlobalPlayer: only one sound player may exist at a time");
  IDFactory = 0;
  uniqueTriggerName = 0;
  ExecHandle = std::make_unique<TSemaphore>(pName + "_Snd4_" + "ExecSem", 0, cMaxCount);
  WorkListHandle = std::make_unique<TSemaphore>(pName + "_Snd4_" + "WorkListSem", 1, cMaxCount);
  WorkList = std::make_unique<TWorkList>(*WorkListHandle, *ExecHandle);
  // Callbacks may queue from here on, before the player thread starts.
  FCallbackList = WorkList.get();
  // Initialisation is the first entry, so the library is loaded on the player thread, which makes
  // every later library call.
  WorkList->WorkAdd(std::make_unique<TWorkObject>(wtInitPlayer));
  FThread = std::thread([this] {
    Execute();
    // Set after Execute returns; the destructor polls it before joining.
    FFinished = true;
  });
}

TGlobalPlayer::~TGlobalPlayer() {
  // Stops every entry first; the call waits for that stop when FPlayWait is set.
  StopAll(false);
  auto deInit = std::make_unique<TWorkObject>(wtDeInitPlayer);
  // TerminateThread makes InternalDeInitPlayer set FTerminated and wake the thread.
  deInit->TerminateThread = true;
  WorkList->WorkAdd(std::move(deInit));
  // A finished event may be on its way to this thread: serve it while waiting.
  while (!FFinished) {
    if (FSynchronizer) FSynchronizer->CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FThread.join();
  // Cleared before the list is freed, so a late callback finds no list rather than a freed one.
  FCallbackList = nullptr;
  WorkList.reset();  // frees every remaining entry from the front
  ExecHandle.reset();
  WorkListHandle.reset();
  // Frees the slot for a new player.
  GlobalPlayer = nullptr;
}

// --- queueing (any thread) ---

void TGlobalPlayer::Queue(std::unique_ptr<TWorkObject> item, bool wait) {
  std::shared_ptr<TSemaphore> handle;
  // With waiting requested and FPlayWait set, a one-count semaphore named after the entry ID is
  // shared with the entry; InternalStop releases it when it removes the entry.
  if (wait && FPlayWait) {
    handle = std::make_shared<TSemaphore>(pName + "_Snd4_" + std::to_string(item->ID), 0, 1);
    item->sHandle = handle;
  }
  // A negative result means the list did not take the item, so the caller does not wait for a
  // release that cannot come.
  const bool queued = WorkList->WorkAdd(std::move(item)) >= 0;
  if (handle && queued) handle->Acquire();
}

void TGlobalPlayer::Play(const std::string& fName, bool PlayForever,
                         TPlayingFinishedEvent OnPlayingFinishedOnce, bool PlayIfFree,
                         bool ifFreeOnlyThisOne) {
  auto item = std::make_unique<TWorkObject>(wtPlay);
  item->FileName = fName;
  item->PlayForever = PlayForever;
  item->OnPlayFin = std::move(OnPlayingFinishedOnce);
  item->PlayIfFree = PlayIfFree;
  item->ifFreeOnlyThisOne = ifFreeOnlyThisOne;
  // Only a play that ends by itself is waited for; a play that runs forever returns at once.
  Queue(std::move(item), !PlayForever);
}

void TGlobalPlayer::PlayConnected(const std::vector<std::string>& fNames, bool PlayForever,
                                  TPlayingFinishedEvent OnPlayingFinishedOnce, bool PlayIfFree) {
  auto item = std::make_unique<TWorkObject>(wtPlayConnected);
  item->FileNames = fNames;
  item->PlayForever = PlayForever;
  item->OnPlayFin = std::move(OnPlayingFinishedOnce);
  item->PlayIfFree = PlayIfFree;
  Queue(std::move(item), !PlayForever);
}

void TGlobalPlayer::PlayFromTo(const std::string& fName, int32_t startpos, int32_t endpos,
                               bool PlayForever, TPlayingFinishedEvent OnPlayingFinishedOnce,
                               bool PlayIfFree, bool ifFreeOnlyThisOne) {
  auto item = std::make_unique<TWorkObject>(wtPlayFromTo);
  item->FileName = fName;
  item->startp = startpos;
  item->endp = endpos;
  item->PlayForever = PlayForever;
  item->OnPlayFin = std::move(OnPlayingFinishedOnce);
  item->PlayIfFree = PlayIfFree;
  item->ifFreeOnlyThisOne = ifFreeOnlyThisOne;
  Queue(std::move(item), !PlayForever);
}

void TGlobalPlayer::PlayIfFree(const std::string& fName, bool PlayForever,
                               TPlayingFinishedEvent OnPlayingFinishedOnce,
                               bool ifFreeOnlyThisOne) {
  Play(fName, PlayForever, std::move(OnPlayingFinishedOnce), true, ifFreeOnlyThisOne);
}

void TGlobalPlayer::Stop(const std::string& fName, bool DoOnPlayingFinished, int32_t stopCount) {
  auto item = std::make_unique<TWorkObject>(wtStopAndFreeIt);
  item->FileName = fName;
  item->StopEventWithOnPlayFin = DoOnPlayingFinished;
  item->StopCount = stopCount;
  // A stop always asks to wait, so with FPlayWait set the caller returns once the player thread
  // has run it.
  Queue(std::move(item), true);
}

void TGlobalPlayer::StopAll(bool DoOnPlayingFinished) {
  auto item = std::make_unique<TWorkObject>(wtStopAndFreeAll);
  item->StopEventWithOnPlayFin = DoOnPlayingFinished;
  Queue(std::move(item), true);
}

TPlayingFinishedEvent TGlobalPlayer::OnPlayingFinished() const {
  // The handler is copied under the lock, so the player thread and setters never share it
  // mid-change.
  std::lock_guard lock(FHandlerLock);
  return FOnPlayingFinished;
}

void TGlobalPlayer::SetOnPlayingFinished(TPlayingFinishedEvent handler) {
  std::lock_guard lock(FHandlerLock);
  FOnPlayingFinished = std::move(handler);
}

// --- the player thread ---

void TGlobalPlayer::Execute() {
  // Floating-point exceptions stay masked, whatever the library does.
  fedisableexcept(FE_ALL_EXCEPT);
  while (!FTerminated) {
    // The counts are read once per pass, and a null entry ends the scan early.
    const int32_t count = WorkList->Count();
    const int32_t highPrio = WorkList->HighPrioCount();
    for (int32_t i = 0; i < count; ++i) {
      TWorkObject* item = WorkList->Items(i);
      if (item == nullptr) break;
      const TWorkType type = item->WorkType;
      // While any high-priority entry is queued, only high-priority entries are dispatched.
      if (highPrio > 0 && !TWorkList::IsHighPrio(type)) continue;
      if (type == wtPlaying || type == wtPlayingConnected || type == wtPlayingFromTo) continue;
      // Nothing a handler throws may end the thread; the handlers take out what they cannot run.
      try {
        Dispatch(item);
      } catch (...) {
      }
      // One entry is dispatched per pass; the list may have changed, so the next pass starts again
      // from the front.
      break;
    }
    if (FTerminated) break;
    // A handler that released ExecHandle to retry runs again at once; otherwise the thread sleeps
    // until new work or the timeout.
    ExecHandle->WaitFor(cWakeUpMs);
  }
}

void TGlobalPlayer::Dispatch(TWorkObject* item) {
  switch (item->WorkType) {
    case wtPlay:
      InternalPlay(item);
      break;
    case wtPlayConnected:
      InternalPlayConnected(item);
      break;
    case wtConnectFurther:
      InternalConnectFurther(item);
      break;
    case wtPlayFromTo:
      InternalPlayFromTo(item);
      break;
    case wtEndFromTo:
      InternalEndFromTo(item);
      break;
    case wtStopAndFreeIt:
      InternalStop(item, false);
      break;
    case wtStopAndFreeAll:
      InternalStop(item, true);
      break;
    case wtInitPlayer:
      InternalInitPlayer(item);
      break;
    case wtDeInitPlayer:
      InternalDeInitPlayer(item);
      break;
    default:
      // Never queued: take it out rather than stall the queue on it.
      RemoveAndFree(item);
      brindel::platform::BDAssert(false, "WorkType nicht unterstützt!");
  }
}

void TGlobalPlayer::RemoveAndFree(TWorkObject* item) { WorkList->WorkRemove(item); }

// A stop is queued as an ordinary entry and matches entries by this ID when it runs.
void TGlobalPlayer::QueueStopFor(int32_t ID, TPlayingFinishedEvent onPlayFin) {
  auto stop = std::make_unique<TWorkObject>(wtStopAndFreeIt);
  stop->ID = ID;
  stop->OnPlayFin = std::move(onPlayFin);
  WorkList->WorkAdd(std::move(stop));
}

// True when playback is off, when the file is missing, or when PlayIfFree is set and WorkPlaying
// reports the ID or file busy. Connected plays skip the file check and filter their files one by
// one.
bool TGlobalPlayer::Dropped(TWorkObject* item) {
  if (FDeactivated) return true;
  if (item->WorkType != wtPlayConnected && !FileAvailable(item->FileName)) return true;
  return item->PlayIfFree &&
         WorkList->WorkPlaying(item->ID, item->ifFreeOnlyThisOne, item->FileName);
}

// Reads the item's file and opens a stream on it; false when it cannot be read or decoded.
bool TGlobalPlayer::OpenFromFile(TWorkObject* item, bool loop) {
  // Reopening closes the previous stream first, and the sync point that belonged to it is
  // forgotten.
  if (item->Stream) {
    FSOUND_Stream_Close(item->Stream);
    item->Stream = nullptr;
    item->sync = nullptr;
  }
  // The whole file is kept in memory owned by the entry, because the stream is opened on that
  // buffer's address with FSOUND_LOADMEMORY.
  item->readStream = std::make_unique<brindel::platform::TMemoryStream>();
  bool read = false;
  try {
    read = brindel::sfs::SFSGetStreamFromFile(*item->readStream, item->FileName);
  } catch (...) {
    read = false;
  }
  // Empty files and files over INT32_MAX bytes are refused, since the length is passed to the
  // library as an int.
  if (!read || item->readStream->GetSize() <= 0 || item->readStream->GetSize() > INT32_MAX)
    return false;
  const unsigned int mode = FSOUND_NORMAL | FSOUND_LOADMEMORY | (loop ? FSOUND_LOOP_NORMAL : 0u);
  item->Stream = FSOUND_Stream_Open(reinterpret_cast<const char*>(item->readStream->Memory()), mode,
                                    0, static_cast<int>(item->readStream->GetSize()));
  return item->Stream != nullptr;
}

void TGlobalPlayer::InternalPlay(TWorkObject* item) {
  bool dropped = Dropped(item);
  if (!dropped && !item->Stream) {
    // A file that cannot be read or decoded now will not play on a retry either.
    if (OpenFromFile(item, item->PlayForever))
      FSOUND_Stream_SetEndCallback(item->Stream, FS_PlayingFinished, UserOf(item->ID));
    else
      dropped = true;
  }
  if (dropped) {
    // A dropped play becomes wtPlaying, so Execute skips it, and the queued stop removes it and
    // releases any waiter.
    item->WorkType = wtPlaying;
    QueueStopFor(item->ID);
    return;
  }
  if (FSOUND_Stream_Play(FSOUND_FREE, item->Stream) >= 0)
    item->WorkType = wtPlaying;
  else
    ExecHandle->Release();  // no free channel: again on the next wake-up
}

void TGlobalPlayer::InternalPlayConnected(TWorkObject* item) {
  if (!Dropped(item)) {
    std::erase_if(item->FileNames, [](const std::string& name) { return !FileAvailable(name); });
    const size_t count = item->FileNames.size();
    TWorkObject* first = nullptr;
    TWorkObject* previous = nullptr;
    for (size_t i = 0; i < count; ++i) {
      // Each available file becomes its own wtPlayingConnected entry, linked to the next piece
      // through FurtherStream.
      auto piece = std::make_unique<TWorkObject>(wtPlayingConnected);
      piece->PlayForever = item->PlayForever;
      piece->OnPlayFin = item->OnPlayFin;
      piece->FileName = item->FileNames[i];
      // A piece that cannot be read or decoded is left out like a missing file.
      if (!OpenFromFile(piece.get(), false)) continue;
      // Only the piece of the final file ends with a stop; every other piece hands over to the
      // next when it ends.
      const bool last = i + 1 == count;
      if (last && !item->PlayForever) {
        piece->sHandle = std::move(item->sHandle);
        FSOUND_Stream_SetEndCallback(piece->Stream, FS_PlayingFinished, UserOf(piece->ID));
      } else {
        FSOUND_Stream_SetEndCallback(piece->Stream, FS_ConnectingFinished, UserOf(piece->ID));
      }
      if (previous) previous->FurtherStream = piece->Stream;
      TWorkObject* raw = piece.get();
      // Inserting after the previous piece, or after the request for the first piece, keeps the
      // pieces in play order.
      const int32_t after = WorkList->IndexOf(previous ? previous : item);
      WorkList->WorkInsert(after + 1, std::move(piece));
      if (!first) {
        first = raw;
        // If the first piece gets no free channel, it is marked and a connect entry is queued, so
        // InternalConnectFurther retries its start instead of handing over.
        if (FSOUND_Stream_Play(FSOUND_FREE, raw->Stream) < 0) {
          raw->DoNotConnectFurtherOnce = true;
          FS_ConnectingFinished(raw->Stream, nullptr, 0, UserOf(raw->ID));
        }
      }
      previous = raw;
    }
    if (first) {
      // The last piece built holds the caller's wait handle when the chain ends with a piece
      // that was left out.
      if (!item->PlayForever && item->sHandle && previous)
        previous->sHandle = std::move(item->sHandle);
      // A play that runs forever hands the last piece back to the first, closing the loop.
      if (item->PlayForever) previous->FurtherStream = first->Stream;
      // The request itself is replaced by its pieces.
      RemoveAndFree(item);
      return;
    }
  }
  // The request was dropped or no piece could be opened; it is marked as playing, and its stop
  // carries the request's own handler.
  item->WorkType = wtPlayingConnected;
  QueueStopFor(item->ID, item->OnPlayFin);
}

void TGlobalPlayer::InternalConnectFurther(TWorkObject* item) {
  // The callback carried the piece's ID; if that piece has already been stopped, the connect entry
  // is simply removed.
  TWorkObject* piece = WorkList->Find(item->ID, wtPlayingConnected);
  if (!piece) {
    RemoveAndFree(item);
    return;
  }
  if (piece->DoNotConnectFurtherOnce) {
    if (FSOUND_Stream_Play(FSOUND_FREE, piece->Stream) >= 0) {
      piece->DoNotConnectFurtherOnce = false;
      RemoveAndFree(item);
    } else {
      ExecHandle->Release();
    }
    return;
  }
  // The finished piece is stopped only once the hand-over is done: a stop queued while the next
  // piece waits for a channel would run first and, matching by ID, take this retry with it.
  const bool handedOver = !piece->FurtherStream ||  // nothing follows after all
                          FSOUND_Stream_Play(FSOUND_FREE, piece->FurtherStream) >= 0 ||
                          FSOUND_Stream_GetOpenState(piece->FurtherStream) != 0;  // stopped: ends
  if (!handedOver) {
    ExecHandle->Release();  // no free channel: again on the next wake-up
    return;
  }
  // A chain that runs forever keeps all its pieces; otherwise the finished piece is stopped and
  // removed.
  if (!piece->PlayForever) QueueStopFor(piece->ID);
  RemoveAndFree(item);
}

void TGlobalPlayer::InternalPlayFromTo(TWorkObject* item) {
  // Each attempt reopens the file; one that cannot be read or decoded drops the request.
  if (!Dropped(item)) {
    if (OpenFromFile(item, false)) {
      FSOUND_Stream_SetTime(item->Stream, item->startp);
      // The sync point counts sample frames of the stream's own rate, not of the device's.
      const int64_t rate = FSOUND_Stream_GetFrequency(item->Stream);
      // endp is in milliseconds and becomes a frame offset; endp 1500 at 44100 Hz gives 66150.
      const auto offset = static_cast<unsigned int>(int64_t{item->endp} * rate / 1000);
      const std::string name = "SyncThis" + std::to_string(uniqueTriggerName);
      item->sync = FSOUND_Stream_AddSyncPoint(item->Stream, offset, name.c_str());
      // Each sync point gets a fresh name, from the counter shared across all requests.
      ++uniqueTriggerName;
      FSOUND_Stream_SetSyncCallback(item->Stream, FS_FromToFinished, UserOf(item->ID));
      if (FSOUND_Stream_Play(FSOUND_FREE, item->Stream) >= 0)
        item->WorkType = wtPlayingFromTo;
      else
        ExecHandle->Release();  // next attempt reopens the file
      return;
    }
  }
  item->WorkType = wtPlaying;
  QueueStopFor(item->ID);
}

void TGlobalPlayer::InternalEndFromTo(TWorkObject* item) {
  TWorkObject* segment = WorkList->Find(item->ID, wtPlayingFromTo);
  if (!segment) {
    RemoveAndFree(item);
    return;
  }
  // A one-time segment stops at its end; a segment that runs forever jumps back to startp and
  // plays again.
  if (!segment->PlayForever) {
    QueueStopFor(segment->ID);
    RemoveAndFree(item);
    return;
  }
  FSOUND_Stream_SetTime(segment->Stream, segment->startp);
  if (FSOUND_Stream_Play(FSOUND_FREE, segment->Stream) >= 0)
    RemoveAndFree(item);
  else
    ExecHandle->Release();
}

void TGlobalPlayer::InternalStop(TWorkObject* item, bool StopAll) {
  // Deletes matched entries in list order. The stop entry matches its own ID and ends the scan, so
  // entries queued after it are left alone.
  int32_t count = WorkList->Count();
  int32_t stopped = 0;
  int32_t i = 0;
  while (i < count) {
    TWorkObject* entry = WorkList->Items(i);
    if (entry == nullptr) break;
    // An entry matches by ID, or by file name while fewer than StopCount entries have been
    // stopped. For example, Stop("a.wav", true, 2) stops the first two a.wav entries ahead of the
    // stop.
    if (!StopAll && entry->ID != item->ID &&
        !(!item->FileName.empty() && entry->FileName == item->FileName &&
          stopped < item->StopCount)) {
      ++i;
      continue;
    }
    ++stopped;
    const bool last = entry == item;
    if (entry->sHandle) {
      // The release lets a caller blocked in Queue return.
      entry->sHandle->Release();
      entry->sHandle.reset();
    }
    // The entry's own handler wins; the player-wide handler is used only when the entry has none.
    TPlayingFinishedEvent handler = entry->OnPlayFin ? entry->OnPlayFin : OnPlayingFinished();
    // No event fires while callers wait (FPlayWait), for stop and control entries, or for a piece
    // that hands over to another stream.
    if (handler && item->StopEventWithOnPlayFin && !FPlayWait &&
        !IsStopOrControl(entry->WorkType) && !entry->FurtherStream) {
      const int32_t position = entry->Stream ? FSOUND_Stream_GetTime(entry->Stream) : 0;
      DoPlayingFinished(position, entry->FileName, handler);
    }
    // WorkDelete shifts the later entries down, so i stays and count shrinks by one.
    WorkList->WorkDelete(i);  // freed here; the index stays
    --count;
    if (last) break;
  }
}

void TGlobalPlayer::DoPlayingFinished(int32_t GlobalEndPos, const std::string& WavFileName,
                                      const TPlayingFinishedEvent& handler) {
  if (FSyncEvents && FSynchronizer) {
    // With sync events on, the data goes into members that SyncPlayingFinished reads on the
    // synchronizer's thread. The handler copy is cleared afterwards.
    lastGlobalEndPos = GlobalEndPos;
    lastWavFileName = WavFileName;
    lastOnPlayingFinished = handler;
    try {
      FSynchronizer->Synchronize([this] { SyncPlayingFinished(); });
    } catch (...) {
    }
    lastOnPlayingFinished = nullptr;
    return;
  }
  try {
    handler(this, GlobalEndPos, WavFileName);
  } catch (...) {
  }
}

// On the user-interface thread, while the player thread waits.
void TGlobalPlayer::SyncPlayingFinished() {
  // The first stop entry for this file, or the first stop-all entry, decides: if it was queued
  // without finished events, the event is skipped.
  const int32_t count = WorkList->Count();
  for (int32_t i = 0; i < count; ++i) {
    TWorkObject* entry = WorkList->Items(i);
    if (entry == nullptr) break;
    if ((entry->WorkType == wtStopAndFreeIt && entry->FileName == lastWavFileName) ||
        entry->WorkType == wtStopAndFreeAll) {
      if (!entry->StopEventWithOnPlayFin) return;
      break;
    }
  }
  try {
    if (lastOnPlayingFinished) lastOnPlayingFinished(this, lastGlobalEndPos, lastWavFileName);
  } catch (...) {
  }
}

void TGlobalPlayer::InternalInitPlayer(TWorkObject* item) {
  bool failed = true;
  try {
    if (FMOD_Load(FLibName)) {
      FMOD_CheckVersion();
      // FSOUND_Init returning 0 counts as failure.
      failed = FSOUND_Init(cSampleRate, cChannels, 0) == 0;
    }
  } catch (...) {
    // A library too old or incomplete is treated like a missing one: playback stays off.
    failed = true;
  }
  // A failed start leaves nothing bound and sets FDeactivated, so Dropped turns every later play
  // away.
  if (failed) FMOD_Unload();
  FDeactivated = failed;
  RemoveAndFree(item);
}

void TGlobalPlayer::InternalDeInitPlayer(TWorkObject* item) {
  // Close is called only after a successful start, and only while the entry point is bound.
  if (!FDeactivated && FSOUND_Close) FSOUND_Close();
  FMOD_Unload();
  FDeactivated = true;
  const bool terminate = item->TerminateThread;
  RemoveAndFree(item);
  if (terminate) {
    FTerminated = true;
    // Wakes Execute so it sees FTerminated without waiting out cWakeUpMs.
    ExecHandle->Release();
  }
}

}  // namespace sound
