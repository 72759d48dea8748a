// SPDX-License-Identifier: MIT
// Writes a password-protected container with one compressed file in it, opens it again and reads
// the file back, using only the installed headers and libraries of Brindel.
//
//   container_example [CONTAINER]     (default: example.sfs in the current folder)
//
// CONTAINER must not exist yet: the example never replaces a file. Exit status 0 when the file
// reads back as written and a wrong password is refused.
#include <brindel/crypto/Hash.h>
#include <brindel/platform/Stream.h>
#include <brindel/sfs/FileStream.h>
#include <brindel/sfs/SingleFileSystem.h>
#include <brindel/sfs/Version.h>

#include <cstdio>
#include <filesystem>
#include <string>

// brindel::sfs (containers), brindel::crypto (digests, ciphers), brindel::platform (streams,
// exceptions).
using namespace brindel;

namespace {

const std::string cPassword = "correct horse";
const std::string cName = "notes/hello.txt";

void Put(brindel::sfs::TSingleFileSystem& Container, const std::string& Text) {
  if (Container.ForceDirectories("notes") < 0)
    throw brindel::platform::Exception("cannot create notes/");
  // fmCreate makes the file; the level packs it in zlib blocks.
  brindel::sfs::TSFSFileStream file(&Container, cName, brindel::platform::fmCreate, {}, {}, {},
                                    brindel::sfs::TSFSCompressionLevel::zlibNormal);
  file.WriteBuffer(Text.data(), static_cast<int64_t>(Text.size()));
}

std::string Get(brindel::sfs::TSingleFileSystem& Container) {
  brindel::sfs::TSFSFileStream file(&Container, cName, brindel::platform::fmOpenRead, {}, {}, {},
                                    brindel::sfs::TSFSCompressionLevel::sfsNone);
  std::string text(static_cast<size_t>(file.GetSize()), '\0');
  file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "example.sfs";
  if (std::error_code error;
      std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    std::fprintf(stderr, "%s exists already; name a new file for the example's container\n",
                 path.c_str());
    return 1;
  }
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "Line " + std::to_string(i) + " of a file kept in a container.\n";

  try {
    std::printf("container library %s\n", brindel::sfs::LibraryVersion());
    // A container is never created over an existing file: the one of an earlier run goes first.
    std::remove(path.c_str());
    {
      brindel::sfs::TSingleFileSystem container;
      brindel::sfs::TSFSCreateOptions options;
      options.Password = cPassword;
      container.CreateContainer(path, options);
      Put(container, text);
    }  // closing the container stores everything

    brindel::sfs::TSingleFileSystem container;
    container.OpenContainer(path, cPassword, /*ReadOnly=*/true);
    const std::string back = Get(container);
    const std::string written =
        brindel::crypto::THash_RipeMD256::CalcString(text, nullptr, brindel::crypto::fmtHEXL);
    const std::string read =
        brindel::crypto::THash_RipeMD256::CalcString(back, nullptr, brindel::crypto::fmtHEXL);
    std::printf("%s: %zu bytes, RIPEMD-256 %s\n", cName.c_str(), back.size(), read.c_str());
    if (read != written) {
      std::fprintf(stderr, "the file read back differs from what was written\n");
      return 1;
    }
  } catch (const brindel::platform::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  try {
    brindel::sfs::TSingleFileSystem container;
    container.OpenContainer(path, "wrong guess", true);
    std::fprintf(stderr, "a wrong password opened the container\n");
    return 1;
  } catch (const brindel::sfs::ESFSPasswordError& e) {
    std::printf("wrong password refused: %s\n", e.what());
  }
  return 0;
}
