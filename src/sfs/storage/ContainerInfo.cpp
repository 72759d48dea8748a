// SPDX-License-Identifier: MIT
#include "sfs/storage/ContainerInfo.h"

#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/HugeFile.h"
#include "sfs/storage/Journal.h"
#include "sfs/storage/PageFileManager.h"

namespace brindel::sfs {

// Builds the container report from the header that PFM has loaded. It copies the format version,
// page and extent sizes, the page counts of each area, the number of directory records, and the
// cipher and compression settings. FreePages comes from the caller. The part file names are listed
// in part order, an unsplit container reports a PartSize of 0, and only a container on disk gets a
// journal name.
TSFSContainerInfo ContainerInfo(TPageFileManager& PFM, int64_t FreePages) {
  const TSingleFileHeader& h = PFM.Header();
  TSFSContainerInfo info;
  info.FormatVersion = h.Version;
  info.PageSize = h.PageSize;
  info.ExtentPageCount = h.ExtentPageCount;
  info.TotalPages = h.TOTALPageCount;
  info.HeaderPages = h.HDRPageCount;
  info.PFSPages = h.PFSPageCount;
  info.GAMPages = h.GAMPageCount;
  info.DirectoryPages = h.DIRPageCount;
  info.DirectoryRecords = h.DIRElementsCount;
  info.FreePages = FreePages;
  info.Enciphered = h.EncMethod != encNone;
  info.CompressionLevel = static_cast<TSFSCompressionLevel>(h.CompressionLevel);
  TSFSHugeFile& parts = PFM.SFSFile();
  for (int32_t i = 0; i < parts.PartCount(); ++i) info.Parts.push_back(parts.Part(i).FileName());
  info.PartSize = parts.PartitionSize() == cUnsplitPartitionSize ? 0 : parts.PartitionSize();
  info.StubSize = parts.StubSize();
  if (!parts.InMemory()) info.Journal = TSFSJournal::NameFor(parts.FileName());
  return info;
}

}  // namespace brindel::sfs
