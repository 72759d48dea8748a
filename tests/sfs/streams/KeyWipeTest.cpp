// SPDX-License-Identifier: MIT
// Key material does not outlive its use in freed memory: every heap block this program frees while
// a container is used is searched, before it goes back, for the container's password and a file's
// own password. The container library keeps them (and the keys made from them) in self-wiping
// strings, so none may turn up. A program of its own: it watches the global allocation functions
// (support/AllocationHooks.h).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/AllocationHooks.h"

namespace {

std::atomic<bool> gWatching{false};
std::atomic<int> gFound{0};
// The texts looked for; set before watching starts, never freed while it lasts.
const std::string* gSecrets[2] = {};

void Inspect(void* block) {
  if (!gWatching.load()) return;
  const size_t size = malloc_usable_size(block);
  const auto* bytes = static_cast<const char*>(block);
  for (const std::string* secret : gSecrets)
    if (secret != nullptr &&
        std::search(bytes, bytes + size, secret->begin(), secret->end()) != bytes + size)
      ++gFound;
}

// Longer than a string keeps inside itself, so every copy lives on the heap.
const std::string cContainerPassword = "container pass phrase 17";
const std::string cFilePassword = "a file's own pass phrase";

TEST(KeyWipe, NoFreedMemoryHoldsAPassword) {
  gSecrets[0] = &cContainerPassword;
  gSecrets[1] = &cFilePassword;
  bdtest::SetAllocationHooks(nullptr, Inspect);
  const std::vector<uint8_t> data(5000, 0x42);
  std::vector<uint8_t> image;
  gWatching = true;
  {
    brindel::sfs::TSingleFileSystem fs;
    brindel::sfs::TSFSCreateOptions o;
    o.Password = cContainerPassword;
    fs.CreateInMemory(o);
    const int32_t h = fs.FileOpen("own", brindel::platform::fmCreate, cFilePassword);
    ASSERT_GT(h, 0);
    fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size()));
    fs.FileClose(h);
    {
      brindel::sfs::TSFSFileStream s(&fs, "packed", brindel::platform::fmCreate, cFilePassword, "",
                                     "", brindel::sfs::zlibNormal);
      s.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }
    image = fs.SaveToImage();
  }
  {
    brindel::sfs::TSingleFileSystem fs;
    fs.OpenFromImage(image, cContainerPassword);
    std::vector<uint8_t> back(data.size());
    const int32_t h = fs.FileOpen("own", brindel::platform::fmOpenRead, cFilePassword);
    ASSERT_GT(h, 0);
    EXPECT_EQ(fs.FileRead(h, back.data(), static_cast<int32_t>(back.size())), 5000);
    fs.FileClose(h);
    EXPECT_EQ(back, data);
    brindel::sfs::TSFSFileStream s(&fs, "packed", brindel::platform::fmOpenRead, cFilePassword, "",
                                   "", brindel::sfs::sfsNone);
    s.ReadBuffer(back.data(), static_cast<int64_t>(back.size()));
    EXPECT_EQ(back, data);
  }
  gWatching = false;
  EXPECT_EQ(gFound.load(), 0) << "freed blocks that held a password";
}

}  // namespace
