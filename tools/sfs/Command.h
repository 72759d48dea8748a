// SPDX-License-Identifier: MIT
// The commands of the `sfs` tool: how a command is declared, the table that lists them, the usage
// line made from a command's declaration, and RunTool.
//
// The commands come in groups, one file tools/sfs/Cmd<Group>.cpp each (listed by name in
// CMakeLists.txt), whose Add<Group>Commands(TCommandTable&) adds them; ToolCommands() in
// Command.cpp calls every group's function. A command is a struct of its arguments with their
// defaults, a Setup that declares its options and positionals on the CLI11 sub-command, bound to
// the members of an arguments object, and a Run that does the work with that object once the
// command line is parsed. Every run of the tool makes fresh arguments objects: nothing carries over
// from one run to the next, and a command keeps no state of its own outside them.
//
// Adding a command (to CmdCodec.cpp, say; a new group also needs its Add function declared below,
// a call in ToolCommands() and its file listed in CMakeLists.txt):
//
//   struct TCompressArgs {                    // a container command's arguments derive from
//     std::string Level;                      // TContainerOptions (ContainerCommand.h), whose
//     std::string File = "-";                 // Add...Option functions declare the shared ones
//     int32_t Threads = 0;
//   };
//
//   void SetupCompress(CLI::App& Cmd, TCompressArgs& Args) {
//     Cmd.add_option("LEVEL", Args.Level, "compression level name")->required();
//     Cmd.add_option("FILE", Args.File, "input file or - (default)");
//     Cmd.add_option("--threads", Args.Threads, "packing threads")->type_name("N");
//   }
//
//   int RunCompress(const TCompressArgs& Args) {
//     const std::string input = sfstool::ReadInput(Args.File);
//     ...                                     // failures: throw sfstool::TToolError("...")
//     sfstool::WriteOutput("-", packed);
//     return 0;
//   }
//
//   void sfstool::AddCodecCommands(TCommandTable& Table) {
//     Table.Add<TCompressArgs>({
//         .Name = "compress",
//         .Description = "Packs the input with the codec layer",
//         .Setup = SetupCompress,
//         .Run = RunCompress,
//     });
//   }
//
// The usage line ("sfs compress LEVEL [FILE] [--threads N]") is made from what Setup declared:
// the positionals in their order, then the options in theirs. An argument that is not required
// stands in brackets, a repeated one as NAME... (or as its name and option_text: "FROM" with
// option_text("... TO") for one whose last word is another argument), one limited to a set of
// values (CLI::IsMember) as its values a|b|c; an option shows the name of its value (give it with
// type_name, in capitals), options that exclude each other stand as one choice (--a X | --b Y).
//
// Conventions the framework keeps for every command (see Tool.h for the helpers):
// - Run returns the exit status (normally 0). A failure is reported by throwing TToolError (or
//   any brindel::platform::Exception / std::exception): the tool prints "sfs: <message>" on
//   standard error and exits with 1. TUsageError, and every command-line error CLI11 finds, print
//   "sfs: <message>" and the command's usage line and exit with 2.
// - Options may stand before or after the positional arguments; `--help` on the tool and on
//   every command comes from the descriptions given here.
// - Names must be unique across all groups; a name added twice aborts the tool at start-up.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace sfstool {

// A command whose arguments are a TArgs, as a group declares it.
template <typename TArgs>
struct TCommand {
  std::string Name;
  std::string Description;
  void (*Setup)(CLI::App& Cmd, TArgs& Args);  // declares options and positionals bound to Args
  int (*Run)(const TArgs& Args);              // runs the command; returns the exit status
};

// The commands of the tool by name.
class TCommandTable {
 public:
  struct TEntry {
    std::string Description;
    // Declares the command on Cmd, bound to a fresh arguments object, and returns its run, which
    // owns that object.
    std::function<std::function<int()>(CLI::App& Cmd)> Declare;
  };

  template <typename TArgs>
  void Add(TCommand<TArgs> Command) {
    Add(std::move(Command.Name),
        {std::move(Command.Description),
         [Setup = Command.Setup, Run = Command.Run](CLI::App& Cmd) -> std::function<int()> {
           auto args = std::make_shared<TArgs>();
           Setup(Cmd, *args);
           return [Run, args] { return Run(*args); };
         }});
  }

  // Sorted by name.
  const std::map<std::string, TEntry>& Entries() const { return FEntries; }

 private:
  void Add(std::string Name, TEntry Entry);  // a name added twice aborts the tool
  std::map<std::string, TEntry> FEntries;
};

// The command groups.
void AddArchiveCommands(TCommandTable& Table);
void AddCodecCommands(TCommandTable& Table);
void AddCompactCommands(TCommandTable& Table);
void AddContainerCommands(TCommandTable& Table);
void AddCryptoCommands(TCommandTable& Table);
void AddFolderCommands(TCommandTable& Table);
void AddMountCommands(TCommandTable& Table);  // built with BD_WITH_MOUNT only

// Every command of the tool.
TCommandTable ToolCommands();

// The usage line of the sub-command Cmd from what its Setup declared, without "usage: ".
std::string CommandUsage(const CLI::App& Cmd);

// Runs the tool on argc/argv and returns the exit status (used by main and by tests).
int RunTool(int argc, char** argv);

}  // namespace sfstool
