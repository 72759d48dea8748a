// SPDX-License-Identifier: MIT
// TSFSJournalOverlay: the part files of a container as rolling back its hot journal would leave
// them, for a reader that may not write (read-only media, a container the user may only read).
//
// Its files are read-only views: a part the journal names shows its old size, the journal's old
// bytes laid over its own (a part the update removed comes from the journal alone); a part the
// update created does not exist. Other names pass through to the factory below, read-only.
// Nothing is ever written, removed or renamed. The journal image and the factory below must stay
// as they are while the overlay is used (the container's lock keeps writers away).
#pragma once

#include <memory>
#include <string>

#include "sfs/storage/FileFactory.h"
#include "sfs/storage/JournalImage.h"

namespace brindel::sfs {

class TSFSJournalOverlay : public TSFSFileFactory {
 public:
  // Journal must have no Problem.
  TSFSJournalOverlay(std::shared_ptr<TSFSJournalImage> Journal,
                     std::shared_ptr<TSFSFileFactory> Files);

  std::unique_ptr<TSFSAbstractFile> MakeFile(const std::string& Name, bool ReadOnly) override;
  bool FileExists(const std::string& Name) override;
  bool RemoveFile(const std::string& Name) override;
  void SyncFolder(const std::string& Name) override;
  bool MoveIntoPlace(const std::string& From, const std::string& To) override;
  // Throws: a reader that lays a journal over the parts changes no names.
  void Replace(const std::string& From, const std::string& To) override;

 private:
  // The journal's number of the part Name; -1 for another file.
  int32_t PartNo(const std::string& Name) const;
  bool Created(const std::string& Name) const;

  std::shared_ptr<TSFSJournalImage> FJournal;
  std::shared_ptr<TSFSFileFactory> FFiles;
};

}  // namespace brindel::sfs
