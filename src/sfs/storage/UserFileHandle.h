// SPDX-License-Identifier: MIT
// The open handles of a container object (TSingleFileSystem): what each one knows of its file.
#pragma once

#include <cstdint>
#include <vector>

#include "brindel/crypto/KeyString.h"

namespace brindel::sfs {

// The page a handle's last read or write ended inside, as it then stood (checked and
// deciphered), for the read or write that goes on from there. It holds while the page file's
// change count is still Changes.
struct TKeptPage {
  int32_t PageNo = -1;
  uint64_t Changes = 0;
  std::vector<uint8_t> Data;

  // Its bytes when it is page PageNo and the page file has changed nothing since; else null.
  const uint8_t* Of(int32_t Page, uint64_t NowChanges) const {
    return Page == PageNo && NowChanges == Changes ? Data.data() : nullptr;
  }
  void Keep(int32_t Page, const uint8_t* Bytes, int32_t Size, uint64_t NowChanges) {
    Data.assign(Bytes, Bytes + Size);
    PageNo = Page;
    Changes = NowChanges;
  }
};

// One open handle.
struct TUserFileHandle {
  int32_t FileID = -1;  // directory item number
  int64_t Position = 0;
  uint16_t Mode = 0;
  crypto::TKeyString Key;  // the file's own data key when it has a password of its own
  TKeptPage Kept;
};

}  // namespace brindel::sfs
