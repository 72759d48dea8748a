// SPDX-License-Identifier: MIT
// TSFSFileFactory: where the physical files of a container come from.
//
// The container's part files and its journal are made, found, renamed and removed only through a
// factory, given when the container is created or opened. The default puts them on disk; a test
// gives one that fails or loses what it is told to (tests/support/FaultFile.h). Every call names
// a file by its full path. A factory may be shared by several containers of one thread.
#pragma once

#include <memory>
#include <string>

#include "sfs/storage/AbstractFile.h"

namespace brindel::sfs {

class TSFSFileFactory {
 public:
  virtual ~TSFSFileFactory() = default;

  // A file object for Name, not opened yet.
  virtual std::unique_ptr<TSFSAbstractFile> MakeFile(const std::string& Name, bool ReadOnly) = 0;
  virtual bool FileExists(const std::string& Name) = 0;
  // False when the file could not be removed (a missing file counts as removed).
  virtual bool RemoveFile(const std::string& Name) = 0;
  // Makes the creation and removal of files in the folder of Name durable.
  virtual void SyncFolder(const std::string& Name) = 0;
  // Gives the file From the name To in the same folder, unless a file of that name exists:
  // false then, and From keeps its name. Throws platform::Exception when the system refuses
  // otherwise. Durable once the folder is synced.
  virtual bool MoveIntoPlace(const std::string& From, const std::string& To) = 0;
  // Gives the file From the name To in the same folder in one step, replacing the file that
  // had it: an opener of To finds the one or the other. Throws platform::Exception when the
  // system refuses. Durable once the folder is synced.
  virtual void Replace(const std::string& From, const std::string& To) = 0;

  // The operating system's files.
  static std::shared_ptr<TSFSFileFactory> Disk();
  // Files held in memory, each new one empty (containers in memory have one part).
  static std::shared_ptr<TSFSFileFactory> Memory();
};

}  // namespace brindel::sfs
