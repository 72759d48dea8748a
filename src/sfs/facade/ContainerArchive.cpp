// SPDX-License-Identifier: MIT
#include "brindel/sfs/ContainerArchive.h"

#include "brindel/sfs/FileStream.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace brindel::sfs {

// Takes sole ownership of the container for the archive's lifetime; a null container trips the
// assertion here rather than at the first lookup.
TSFSContainerArchive::TSFSContainerArchive(std::unique_ptr<TSingleFileSystem> container)
    : FContainer(std::move(container)) {
  platform::BDAssert(FContainer != nullptr, "TSFSContainerArchive: container = nil");
}

TSFSContainerArchive::~TSFSContainerArchive() = default;

bool TSFSContainerArchive::FileExists(const std::string& internalPath) {
  return FContainer->FileExists(internalPath);
}

void TSFSContainerArchive::LoadFile(const std::string& internalPath, platform::TMemoryStream& out) {
  // Opened read-only while denying other writers, so the file cannot change while it is copied
  // into out.
  TSFSFileStream stream(FContainer.get(), internalPath,
                        platform::fmOpenRead | platform::fmShareDenyWrite, std::string(),
                        std::string(), std::string(), sfsNone);
  out.LoadFromStream(stream);
  // Rewound so the caller reads the loaded file from its start.
  out.SetPosition(0);
}

void SFSRegisterContainer(const std::string& folderPath,
                          std::unique_ptr<TSingleFileSystem> container) {
  // The facade stores the folder with a trailing "/", and GetSFSFile matches it against paths
  // regardless of case.
  SFSRegisterArchive(folderPath, std::make_unique<TSFSContainerArchive>(std::move(container)));
}

}  // namespace brindel::sfs
