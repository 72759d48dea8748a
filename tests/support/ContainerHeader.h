// SPDX-License-Identifier: MIT
// Container headers as another writer of the format may leave them, for tests of what the
// engine makes of them.
#pragma once

#include <cstdint>
#include <functional>

#include "brindel/sfs/SingleFileSystem.h"
#include "sfs/codecs/Checksum.h"
#include "sfs/storage/ContainerInternals.h"

namespace bdtest {

// Writes to page 0 of the container open in Fs a copy of its header that Change edited, with a
// valid checksum, and has the page file read it back.
inline void RewriteHeader(brindel::sfs::TSingleFileSystem& Fs,
                          const std::function<void(brindel::sfs::TSingleFileHeader&)>& Change) {
  using namespace brindel::sfs;
  TPageFileManager& pfm = TContainerInternals(Fs).PFM();
  TSingleFileHeader header = pfm.Header();
  Change(header);
  header.CRC = CountCRC(reinterpret_cast<const uint8_t*>(&header) + cHeaderCRCOffset,
                        SingleFileHeaderSize - cHeaderCRCOffset, crcFast);
  pfm.SFSFile().SetPosition(0);
  pfm.SFSFile().WriteBuffer(&header, SingleFileHeaderSize);
  pfm.LoadSFHeader();
}

}  // namespace bdtest
