// SPDX-License-Identifier: MIT
// TIntegrityCheck: reads back every page of an open container and cross-checks the header, the
// free-space maps, the directory and every file's page map against one another.
//
// The check only reads. It works on the managers of one open container, which must stay
// unchanged while it runs; TSingleFileSystem::CheckIntegrity runs it. Every problem is one line
// naming what is wrong and where (at most cMaxProblems of them).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sfs/storage/ContainerFormat.h"
#include "sfs/storage/PageFileManager.h"

namespace brindel::sfs {

class TFreeSpaceManager;
class TDirectory;
class TNameDirectory;
struct TNameRecord;
class TUserFilePageMapManager;

class TIntegrityCheck {
 public:
  TIntegrityCheck(TPageFileManager& PFM, TFreeSpaceManager& FSM, TDirectory& Directory,
                  TUserFilePageMapManager& UFM);

  std::vector<std::string> Run();

  static constexpr size_t cMaxProblems = 1000;

 private:
  // What a page is, which decides its type, its encryption and what its header may hold.
  enum class TPageKind { PFS, GAM, SGAM, Directory, PageMap, Data, NameTree };

  void CheckHeader();
  void CheckFreeSpaceMaps();
  void CheckDirectoryPages();
  void CheckRecords();
  void CheckRecord(int32_t ItemNo, const TDirectoryElement& E);
  // A record's size against its content: a folder's none, a file's page map and data pages.
  void CheckContent(const std::string& Who, const TDirectoryElement& E);
  // Format 2: the name tree, then its records.
  void CheckNameTree(const TNameDirectory& Directory);
  void CheckNameRecords(const TNameDirectory& Directory);
  // What the check keeps of each format 2 record: where it lies and whether it is a folder.
  struct TNameLink {
    int32_t Parent;
    bool IsFolder;
  };
  void CheckNameRecord(const TNameDirectory& Directory,
                       const std::unordered_map<int32_t, TNameLink>& Links, int32_t ItemNo,
                       const TNameRecord& Record);
  // Marks in FCircles the records whose chain of folders never leaves the directory.
  void FindCircles();
  // The data pages a file's page map lists, read along its map-page chain; false when the
  // chain breaks.
  bool ReadPageMap(const std::string& Who, const TDirectoryElement& E, int32_t DataPages,
                   std::vector<int32_t>& Pages);
  void CheckOwnership();

  void Report(const std::string& Problem);
  // What refers to a page: a text shared by many pages and the page's number in it, so that a
  // container of millions of pages is checked in little memory.
  struct TPageOwner {
    int32_t Base = -1;    // index into FOwnerBases; -1: no one
    int32_t Number = -1;  // -1: the text alone
  };
  int32_t Intern(const std::string& Base);
  std::string Describe(const TPageOwner& Owner) const;
  // Page is used by "Base Number": inside the page space, by no one else, not marked free.
  bool Claim(int32_t Page, const std::string& Base, int32_t Number);
  // Reads page No of Kind (Size bytes of data) into FPage and checks its checksum, type and
  // header and that nothing lies past its data. Enc: the encryption the page must carry.
  bool Verify(int32_t No, TPageKind Kind, int32_t Size, const std::string& Who, uint8_t Enc);

  TPageFileManager& FPFM;
  TFreeSpaceManager& FFSM;
  TDirectory& FDirectory;
  TUserFilePageMapManager& FUFM;
  const TSingleFileHeader& FHeader;
  const TMapGeometry FGeometry;
  const int32_t FDataSize;
  std::vector<TPageOwner> FOwner;  // per page: what refers to it
  std::vector<std::string> FOwnerBases;
  std::unordered_map<std::string, int32_t> FOwnerIds;
  std::set<std::pair<int32_t, std::string>> FNames;  // folder and upper-cased name of each record
  std::vector<bool> FCircles;  // per record: its folders lead round in a circle
  TPageBuffer FPage;
  std::vector<std::string> FProblems;
};

}  // namespace brindel::sfs
