// SPDX-License-Identifier: MIT
#include "Command.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Tool.h"

namespace sfstool {

namespace {

constexpr const char* cToolUsage =
    "usage: sfs COMMAND [OPTIONS] [ARGS]  (sfs --help lists the commands)";

void PrintError(const std::string& Message) { std::fprintf(stderr, "sfs: %s\n", Message.c_str()); }

// The usage line of the command Cmd, or the tool's without one.
void PrintUsage(const CLI::App* Cmd) {
  if (Cmd != nullptr)
    std::fprintf(stderr, "usage: %s\n", CommandUsage(*Cmd).c_str());
  else
    std::fprintf(stderr, "%s\n", cToolUsage);
}

// Help shows a command's own usage line in place of the one CLI11 makes.
class THelpFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* App, std::string Name) const override {
    if (App->get_parent() == nullptr) return CLI::Formatter::make_usage(App, std::move(Name));
    return "usage: " + CommandUsage(*App) + "\n";
  }
};

// The values an argument is limited to, as "a|b"; nothing when it takes any. CLI11 spells an
// argument's type as its type name followed by the descriptions of its validators,
// "NAME:{a,b}:..." ({a,b} from CLI::IsMember).
std::optional<std::string> Choices(const CLI::Option& Opt) {
  const std::string type = Opt.get_type_name();
  const size_t open = type.find(":{");
  if (open == std::string::npos) return std::nullopt;
  std::string choices = type.substr(open + 2, type.find('}', open) - open - 2);
  std::replace(choices.begin(), choices.end(), ',', '|');
  return choices;
}

// What an option's value is called: its choices, else its type name.
std::string ValueName(const CLI::Option& Opt) {
  const std::string type = Opt.get_type_name();
  return Choices(Opt).value_or(type.substr(0, type.find(':')));
}

std::string PositionalText(const CLI::Option& Opt) {
  std::string text = Choices(Opt).value_or(Opt.get_name());
  if (Opt.get_items_expected_max() > 1) text += "...";
  // Words of the same argument that mean something else (mv's FROM... TO).
  if (!Opt.get_option_text().empty()) text = Opt.get_name() + Opt.get_option_text();
  return Opt.get_required() ? text : "[" + text + "]";
}

std::string OptionText(const CLI::Option& Opt) {
  const bool flag = Opt.get_expected_max() == 0;
  return flag ? Opt.get_name() : Opt.get_name() + " " + ValueName(Opt);
}

}  // namespace

void TCommandTable::Add(std::string Name, TEntry Entry) {
  if (FEntries.count(Name) != 0) {
    std::fprintf(stderr, "sfs: command \"%s\" registered twice\n", Name.c_str());
    std::abort();
  }
  FEntries.emplace(std::move(Name), std::move(Entry));
}

TCommandTable ToolCommands() {
  TCommandTable table;
  AddContainerCommands(table);
  AddCompactCommands(table);
  AddFolderCommands(table);
  AddArchiveCommands(table);
#ifdef BD_WITH_MOUNT
  AddMountCommands(table);
#endif
  AddCodecCommands(table);
  AddCryptoCommands(table);
  return table;
}

std::string CommandUsage(const CLI::App& Cmd) {
  std::string usage = Cmd.get_name();
  if (const CLI::App* tool = Cmd.get_parent()) usage = tool->get_name() + " " + usage;
  for (const CLI::Option* opt : Cmd.get_options(
           [](const CLI::Option* Opt) { return Opt->get_positional() && !Opt->nonpositional(); }))
    usage += " " + PositionalText(*opt);
  std::set<const CLI::Option*> shown;
  for (const CLI::Option* opt : Cmd.get_options()) {
    if (!opt->nonpositional() || opt == Cmd.get_help_ptr() || shown.count(opt) != 0) continue;
    // The option with those it excludes, in the order they were declared.
    std::vector<std::string> choice;
    const std::set<CLI::Option*> excluded = opt->get_excludes();
    for (const CLI::Option* other : Cmd.get_options())
      if (other == opt || std::find(excluded.begin(), excluded.end(), other) != excluded.end()) {
        choice.push_back(OptionText(*other));
        shown.insert(other);
      }
    std::string text = choice.front();
    for (size_t i = 1; i < choice.size(); ++i) text += " | " + choice[i];
    if (choice.size() > 1)
      text = "(" + text + ")";
    else if (!opt->get_required())
      text = "[" + text + "]";
    usage += " " + text;
  }
  return usage;
}

int RunTool(int argc, char** argv) {
  // A closed output pipe is reported as a failed write (exit 1), not a signal death.
  std::signal(SIGPIPE, SIG_IGN);
  const TCommandTable commands = ToolCommands();
  CLI::App app{"sfs - single-file containers, codecs, ciphers and digests", "sfs"};
  app.set_version_flag("--version", VersionText());
  app.formatter(std::make_shared<THelpFormatter>());
  app.require_subcommand(1);
  app.fallthrough(false);

  // Each command's run, which owns the arguments its sub-command was bound to.
  std::vector<std::pair<CLI::App*, std::function<int()>>> runs;
  for (const auto& [name, entry] : commands.Entries()) {
    CLI::App* sub = app.add_subcommand(name, entry.Description);
    runs.emplace_back(sub, entry.Declare(*sub));
  }
  const auto chosen = [&]() -> const std::pair<CLI::App*, std::function<int()>>* {
    for (const auto& run : runs)
      if (run.first->parsed()) return &run;
    return nullptr;
  };

  if (argc > 1 && argv[1][0] != '-' && commands.Entries().count(argv[1]) == 0) {
    PrintError(std::string("unknown command \"") + argv[1] + "\"");
    PrintUsage(nullptr);
    return 2;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    PrintError(e.what());
    PrintUsage(chosen() != nullptr ? chosen()->first : nullptr);
    return 2;
  }

  const auto* run = chosen();
  if (run == nullptr) {
    PrintUsage(nullptr);
    return 2;
  }
  try {
    return run->second();
  } catch (const TUsageError& e) {
    PrintError(e.what());
    PrintUsage(run->first);
    return 2;
  } catch (const std::bad_alloc&) {
    PrintError("out of memory");
  } catch (const std::exception& e) {
    PrintError(e.what());
  } catch (...) {
    PrintError("unexpected failure");
  }
  return 1;
}

}  // namespace sfstool
