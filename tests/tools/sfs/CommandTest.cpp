// SPDX-License-Identifier: MIT
// The sfs tool's command framework in process: the usage line made from what a command declares,
// the table of commands, and runs of the tool that follow each other in one process.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Command.h"
#include "brindel/sfs/SingleFileSystem.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool in this process on the words of Args.
int RunInProcess(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "sfs");
  std::vector<char*> argv;
  for (std::string& arg : Args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return sfstool::RunTool(static_cast<int>(Args.size()), argv.data());
}

TEST(Command, UsageComesFromTheDeclaration) {
  const sfstool::TCommandTable commands = sfstool::ToolCommands();
  CLI::App tool{"", "sfs"};
  std::vector<std::function<int()>> runs;  // own the arguments the commands are bound to
  for (const auto& [name, entry] : commands.Entries())
    runs.push_back(entry.Declare(*tool.add_subcommand(name, entry.Description)));
  const struct {
    const char* Command;
    const char* Usage;
  } cases[] = {
      // values of a set, an optional positional, options that exclude each other
      {"cipher",
       "sfs cipher encode|decode [FILE] [--mode cts|cbc|cfb|ofb|ecb|ctsmac|cbcmac|cfbmac] "
       "(--pass ARG | --key HEX) [--iv HEX]"},
      // a required option
      {"decompress", "sfs decompress LEVEL [FILE] --size N"},
      // a repeated positional, required and optional; flags; a short option with a value
      {"rm", "sfs rm CONTAINER NAME... [-r] [--literal] [--pass ARG] [--wait SECONDS]"},
      {"extract",
       "sfs extract CONTAINER [NAME...] [-C DIR] [--literal] [--exclude PATTERN] "
       "[--exclude-from FILE] [-T FILE] [-v] [-q] [--strip-components N] [--force] [--sync] "
       "[--keep-going] [--threads N] [--pass ARG] [--file-pass ARG] [--wait SECONDS]"},
      // a repeated positional whose last word is another argument
      {"mv", "sfs mv CONTAINER FROM... TO [--pass ARG] [--wait SECONDS]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sfstool::CommandUsage(*tool.get_subcommand(c.Command)), c.Usage);
}

TEST(Command, NameAddedTwiceAborts) {
  const auto addTwice = [] {
    sfstool::TCommandTable table;
    sfstool::AddCodecCommands(table);
    sfstool::AddCodecCommands(table);
  };
  EXPECT_DEATH(addTwice(), "sfs: command \"compress\" registered twice");
}

// A second run in the same process starts from the defaults, not from the first run's options.
TEST(Command, RunsDoNotShareArguments) {
  bdtest::TTempDir dir;
  const std::string first = (dir.Path() / "first.sfs").string();
  const std::string second = (dir.Path() / "second.sfs").string();
  ASSERT_EQ(RunInProcess({"create", first, "--format", "1", "--page-size", "1024", "--level",
                          "zlibMax", "--pass", "pass:secret"}),
            0);
  ASSERT_EQ(RunInProcess({"create", second}), 0);

  brindel::sfs::TSFSRecovery recovery;
  const brindel::sfs::TSFSContainerInfo info =
      brindel::sfs::TSingleFileSystem::ReadInfo(second, {}, recovery);
  EXPECT_EQ(info.PageSize, brindel::sfs::DEFAULT_PAGE_SIZE);
  EXPECT_EQ(info.CompressionLevel, brindel::sfs::TSFSCompressionLevel::sfsNone);
  EXPECT_FALSE(info.Enciphered);
}

}  // namespace
