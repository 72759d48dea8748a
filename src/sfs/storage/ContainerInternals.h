// SPDX-License-Identifier: MIT
// TContainerInternals: the storage engine's managers behind a container object, for the tests of
// the managers and of what the integrity check finds. Valid while the container is open.
#pragma once

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/DIRManager.h"
#include "sfs/storage/FreeSpaceManager.h"
#include "sfs/storage/PageFileManager.h"
#include "sfs/storage/UserFilePageMapManager.h"

namespace brindel::sfs {

class TContainerInternals {
 public:
  explicit TContainerInternals(TSingleFileSystem& Fs) : FFs(Fs) {}

  TPageFileManager& PFM() const { return *FFs.FPFM; }
  TFreeSpaceManager& FSM() const { return *FFs.FFSM; }
  TDirectory& Directory() const { return *FFs.FDM; }
  // The directory of a format 1 container.
  TDIRManager& DM() const { return dynamic_cast<TDIRManager&>(*FFs.FDM); }
  TUserFilePageMapManager& UFM() const { return *FFs.FUFM; }
  const TSingleFileHeader& Header() const { return FFs.Header(); }

 private:
  TSingleFileSystem& FFs;
};

}  // namespace brindel::sfs
