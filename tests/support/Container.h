// SPDX-License-Identifier: MIT
// Whole files in and out of a container through its handle interface.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/Bytes.h"
#include "support/Files.h"

namespace bdtest {

// Writes `data` as file `name` (created, or emptied when it exists): in one FileWrite, or with
// `Piece` > 0 in writes of at most that many bytes. False when the file does not open or a write
// falls short; the handle is closed either way.
inline bool PutFile(brindel::sfs::TSingleFileSystem& fs, const std::string& name,
                    const TBytes& data, const std::string& password = {}, size_t Piece = 0) {
  const int32_t h = fs.FileOpen(name, brindel::platform::fmCreate, password);
  if (h <= 0) return false;
  if (Piece == 0) Piece = std::max<size_t>(data.size(), 1);
  bool ok = true;
  for (size_t done = 0; done < data.size() && ok;) {
    const auto n = static_cast<int32_t>(std::min(Piece, data.size() - done));
    ok = fs.FileWrite(h, data.data() + done, n) == n;
    done += static_cast<size_t>(n);
  }
  fs.FileClose(h);
  return ok;
}

// The whole file, read in pieces that are no multiple of any page size; nothing when the file
// does not open or reads short.
inline std::optional<TBytes> GetFile(brindel::sfs::TSingleFileSystem& fs, const std::string& name,
                                     const std::string& password = {}) {
  const int32_t h = fs.FileOpen(name, brindel::platform::fmOpenRead, password);
  if (h <= 0) return std::nullopt;
  TBytes out(static_cast<size_t>(fs.FileGetSize(h)));
  size_t done = 0;
  while (done < out.size()) {
    const int32_t got = fs.FileRead(
        h, out.data() + done, static_cast<int32_t>(std::min<size_t>(70000, out.size() - done)));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  fs.FileClose(h);
  if (done != out.size()) return std::nullopt;
  return out;
}

// The files of the folder of the container at Path as a process killed in the middle of an
// update's commit leaves them: the container's files are copied aside, Update runs there inside
// an update, and the process "dies" right after the first write to a part once the journal has
// been made durable (every later call fails). Update must overwrite bytes the container held;
// the journal is then among the files. Path itself is left as it is. Empty when Update fails.
TFolderFiles InterruptedUpdate(const std::string& Path,
                               const std::function<bool(brindel::sfs::TSingleFileSystem&)>& Update);

}  // namespace bdtest
