// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Registry.h"
#include "support/Exceptions.h"
#include "support/FileEvents.h"
#include "support/Files.h"
#include "support/RegistryStore.h"

namespace {

namespace fs = std::filesystem;
using bdtest::MessageOf;
using bdtest::ReadFile;
using bdtest::WriteFile;
using brindel::platform::ERegistryException;
using brindel::platform::KEY_ALL_ACCESS;
using brindel::platform::KEY_READ;
using brindel::platform::KEY_WRITE;
using brindel::platform::TRegistry;
using brindel::platform::TRegistrySession;

// Relative, so with no key open it is taken from the root key. Some tests put a backslash in front
// of it to open it as an absolute path.
constexpr const char* cConfigKey = "Software\\Brindel\\Config";

class Registry : public bdtest::RegistryStoreTest {
 protected:
  // The store file of the current user's root, which StoreLivesUnderXdgConfigHome expects below
  // the fixture's folder.
  fs::path Store() const {
    return brindel::platform::RegistryStoreFile(brindel::platform::HKEY_CURRENT_USER);
  }
  // A store with a key of values, written without a session.
  void Seed() {
    TRegistry seed;
    ASSERT_TRUE(seed.OpenKey(cConfigKey, true));
    seed.WriteInteger("Seed", 7);
    seed.WriteString("Gone", "x");
  }
  // Files beside the store whose name marks a damaged store kept aside.
  std::vector<fs::path> DamagedFiles() const {
    std::vector<fs::path> found;
    // directory_iterator throws on a missing folder, and the folder need not exist before the
    // first write.
    if (!fs::exists(Store().parent_path())) return found;
    for (const auto& entry : fs::directory_iterator(Store().parent_path()))
      if (entry.path().filename().string().starts_with("registry.reg.damaged-"))
        found.push_back(entry.path());
    return found;
  }
};

// The folder is XDG_CONFIG_HOME plus a fixed folder name. A relative XDG_CONFIG_HOME counts as
// unset and falls back to HOME/.config.
TEST_F(Registry, StoreLivesUnderXdgConfigHome) {
  EXPECT_EQ(brindel::platform::RegistryStoreFolder(), FDir.Path() / "Brindel");
  EXPECT_EQ(Store(), FDir.Path() / "Brindel" / "registry.reg");
  const char* home = std::getenv("HOME");
  // HOME may be unset. It is saved here and written back at the end because the steps below
  // overwrite it.
  const std::string savedHome = home != nullptr ? home : "";
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(brindel::platform::RegistryStoreFolder(), fs::path("/home/someone/.config/Brindel"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(brindel::platform::RegistryStoreFolder(), fs::path("/home/someone/.config/Brindel"));
  // A relative HOME would put the store wherever the program was started: the user's entry in
  // the password database counts instead, as for an empty one.
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // An empty HOME and a relative HOME both fall back to the home directory from the password
  // database.
  for (const char* unusable : {"", "home/someone"}) {
    setenv("HOME", unusable, 1);
    EXPECT_EQ(brindel::platform::RegistryStoreFolder(),
              fs::path(user->pw_dir) / ".config" / "Brindel");
  }
  setenv("HOME", savedHome.c_str(), 1);
}

// The expected text has the header, each parent key as its own empty section, values in the order
// written, and LF line ends. DWORDs appear as eight lowercase hex digits, so -1 gives ffffffff.
// Backslashes and quotes inside strings are escaped with a backslash.
TEST_F(Registry, WritesTheExportFormat) {
  TRegistry reg(KEY_ALL_ACCESS);
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
  reg.WriteInteger("_AllPrograms1024768800600Switch", 1);
  reg.WriteInteger("Minus", -1);
  reg.WriteString("Name", "C:\\Prog \"x\"");
  EXPECT_EQ(ReadFile(Store()),
            "Windows Registry Editor Version 5.00\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Brindel]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Brindel\\Config]\n"
            "\"_AllPrograms1024768800600Switch\"=dword:00000001\n"
            "\"Minus\"=dword:ffffffff\n"
            "\"Name\"=\"C:\\\\Prog \\\"x\\\"\"\n"
            "\n");
}

TEST_F(Registry, ValuesRoundTripThroughTheFile) {
  // Built with + '\0' so that the NUL and "end" are part of the string, since a single literal
  // read as a C string would stop at the NUL.
  const std::string bytes =
      std::string("line1\r\nline2\\ \"q\" \xE4\xFC tab\t nul:") + '\0' + "end";
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
    reg.WriteInteger("Int", -123456);
    reg.WriteInteger("Max", 2147483647);
    reg.WriteBool("True", true);
    reg.WriteBool("False", false);
    reg.WriteString("Bytes", bytes);
    reg.WriteString("Empty", "");
    // An empty name is the key's unnamed default value, which the export format writes as @.
    reg.WriteString("", "default value");
  }
  // The writer above is destroyed first, so this object reads only what reached the file.
  TRegistry reg(KEY_READ);  // a fresh object reads the file
  ASSERT_TRUE(reg.OpenKey(cConfigKey, false));
  EXPECT_EQ(reg.ReadInteger("Int"), -123456);
  EXPECT_EQ(reg.ReadInteger("Max"), 2147483647);
  EXPECT_TRUE(reg.ReadBool("True"));
  EXPECT_FALSE(reg.ReadBool("False"));
  // WriteBool stores a DWORD, so true reads back as the integer 1.
  EXPECT_EQ(reg.ReadInteger("True"), 1);
  EXPECT_EQ(reg.ReadString("Bytes"), bytes);
  EXPECT_TRUE(reg.ValueExists("Empty"));
  EXPECT_EQ(reg.ReadString("Empty"), "");
  EXPECT_EQ(reg.ReadString(""), "default value");
}

// Missing integers and booleans throw, while a missing string reads as empty. Reading a value as
// the other type throws a type error.
TEST_F(Registry, MissingAndMistypedValuesFailAsTheFrameworkDoes) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
  reg.WriteString("Text", "abc");
  reg.WriteInteger("Number", 5);
  EXPECT_FALSE(reg.ValueExists("Missing"));
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadInteger("Missing"); }),
            "Failed to get data for 'Missing'");
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadBool("Missing"); }),
            "Failed to get data for 'Missing'");
  EXPECT_EQ(reg.ReadString("Missing"), "");  // the framework's string read gives empty
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadInteger("Text"); }),
            "Invalid data type for 'Text'");
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadString("Number"); }),
            "Invalid data type for 'Number'");
  // A write of another type replaces the value.
  reg.WriteInteger("Text", 7);
  EXPECT_EQ(reg.ReadInteger("Text"), 7);
}

// The store is written by hand with CRLF lines and a DWORD of fewer than eight digits, and both
// are accepted. Any nonzero DWORD reads as true.
TEST_F(Registry, ANonZeroDwordReadsAsTrue) {
  WriteFile(Store(),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Brindel\\Config]\r\n"
            "\"Two\"=dword:2\r\n"
            "\"Zero\"=dword:00000000\r\n");
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKey(cConfigKey, false));
  EXPECT_TRUE(reg.ReadBool("Two"));
  EXPECT_FALSE(reg.ReadBool("Zero"));
}

// Key paths and value names match without regard to case, whether reading or writing.
TEST_F(Registry, KeysAndValueNamesIgnoreCase) {
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey("Software\\Microsoft\\DirectX", true));
  writer.WriteString("Version", "4.09.00.0904");
  TRegistry reader(KEY_READ);
  ASSERT_TRUE(reader.OpenKey("SoftWare\\MICROSOFT\\directx", false));
  EXPECT_EQ(reader.ReadString("VERSION"), "4.09.00.0904");
  writer.WriteString("version", "4.09.00.0905");  // same value, name kept as first written
  EXPECT_EQ(reader.ReadString("Version"), "4.09.00.0905");
  // The file keeps the spelling of the first write, Version, together with the new data.
  EXPECT_NE(ReadFile(Store()).find("\"Version\"=\"4.09.00.0905\""), std::string::npos);
}

// Opening a missing key without create fails, leaves no key open and creates no file.
TEST_F(Registry, OpenKeyWithoutCreateOnAMissingKey) {
  TRegistry reg(KEY_READ);
  EXPECT_FALSE(reg.OpenKey(cConfigKey, false));
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_FALSE(fs::exists(Store()));  // nothing was written
  // No key is open: reads fail the guarded way, ValueExists is false.
  EXPECT_FALSE(reg.ValueExists("x"));
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadBool("x"); }),
            "Failed to get data for 'x'");
  // Unlike a missing value under an open key, a string read with no key open throws.
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadString("x"); }),
            "Failed to get data for 'x'");
}

TEST_F(Registry, PathsRelativeAndAbsolute) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\", true));
  EXPECT_EQ(reg.CurrentPath(), "Software");
  ASSERT_TRUE(reg.OpenKey("Brindel\\Config", true));  // relative to the open key
  EXPECT_EQ(reg.CurrentPath(), "Software\\Brindel\\Config");
  EXPECT_TRUE(reg.KeyExists("\\Software\\Brindel"));
  EXPECT_FALSE(reg.KeyExists("Brindel"));  // relative: Software\Brindel\Config\Brindel
  ASSERT_TRUE(reg.OpenKey("\\Software", false));
  EXPECT_EQ(reg.CurrentPath(), "Software");
  // CloseKey empties the current path, so the next relative path starts at the root again.
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  ASSERT_TRUE(reg.OpenKey("Software\\Brindel", false));  // relative to the root again
  EXPECT_EQ(reg.CurrentPath(), "Software\\Brindel");
  // Setting the root closes the open key, even when it is the same root already in use.
  reg.SetRootKey(brindel::platform::HKEY_CURRENT_USER);
  EXPECT_EQ(reg.CurrentPath(), "");  // changing the root closes the key
}

TEST_F(Registry, AccessRights) {
  {
    TRegistry all;
    ASSERT_TRUE(all.OpenKey(cConfigKey, true));
    all.WriteInteger("Value", 1);
  }
  TRegistry reg(KEY_READ);
  EXPECT_FALSE(reg.OpenKey("Software\\New", true));  // creating needs write access
  EXPECT_FALSE(reg.KeyExists("Software\\New"));
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));  // an existing key opens
  // With read access every write throws and DeleteValue returns false, so the value keeps its 1.
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.WriteInteger("Value", 2); }),
            "Failed to set data for 'Value'");
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.WriteString("S", "x"); }),
            "Failed to set data for 'S'");
  EXPECT_FALSE(reg.DeleteValue("Value"));
  EXPECT_EQ(reg.ReadInteger("Value"), 1);

  reg.SetAccess(KEY_WRITE);  // write only: no reads, as with the system's handles
  // This write succeeds on a key opened under read access, so the rights in force are the ones set
  // when each call is made.
  reg.WriteInteger("Value", 3);
  EXPECT_FALSE(reg.ValueExists("Value"));
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadInteger("Value"); }),
            "Failed to get data for 'Value'");
  // Write access alone is enough to create a key.
  EXPECT_TRUE(reg.OpenKey("Software\\New", true));
  reg.SetAccess(KEY_ALL_ACCESS);
  // The path is absolute because the open key is now Software\New.
  EXPECT_TRUE(reg.OpenKey(std::string("\\") + cConfigKey, false));
  EXPECT_EQ(reg.ReadInteger("Value"), 3);
  // Only the first delete finds the value, and the second returns false.
  EXPECT_TRUE(reg.DeleteValue("Value"));
  EXPECT_FALSE(reg.DeleteValue("Value"));
  EXPECT_FALSE(reg.ValueExists("Value"));
}

// With no key open the write throws, and no store file is created.
TEST_F(Registry, WritesWithoutAnOpenKeyFail) {
  TRegistry reg;
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.WriteInteger("X", 1); }),
            "Failed to set data for 'X'");
  EXPECT_FALSE(fs::exists(Store()));
}

// Entries the class does not manage are kept as text. Continuation lines survive, while trailing
// blanks and the stray CR are dropped and CRLF becomes LF.
TEST_F(Registry, ForeignEntriesSurviveARewrite) {
  const std::string foreign =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported by hand\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  03,04 \r\r\n"  // blanks and a stray line end after the data: dropped, as in the first line
      "@=\"unnamed\"\r\n";
  WriteFile(Store(), foreign);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
  const std::string kept =
      "[HKEY_CURRENT_USER\\Software\\Other]\n\"Bin\"=hex:01,02,\\\n  03,04\n@=\"unnamed\"\n";
  for (const int value : {1, 2}) {  // the second rewrite reads what the first wrote
    reg.WriteInteger("A", value);
    const std::string text = ReadFile(Store());
    EXPECT_NE(text.find(kept), std::string::npos) << text;
  }
  ASSERT_TRUE(reg.OpenKey("\\Software\\Other", false));
  // The hex value is kept but reads as the wrong type. The @ line is the unnamed default value,
  // read with an empty name.
  EXPECT_EQ(MessageOf<ERegistryException>([&] { reg.ReadInteger("Bin"); }),
            "Invalid data type for 'Bin'");
  EXPECT_EQ(reg.ReadString(""), "unnamed");
}

// Without a session, each object's write is seen by the other object's next read.
TEST_F(Registry, TwoObjectsSeeEachOthersWrites) {
  TRegistry a;
  TRegistry b;
  ASSERT_TRUE(a.OpenKey(cConfigKey, true));
  ASSERT_TRUE(b.OpenKey(cConfigKey, false));
  a.WriteInteger("FromA", 1);
  b.WriteInteger("FromB", 2);
  EXPECT_EQ(a.ReadInteger("FromB"), 2);
  EXPECT_EQ(b.ReadInteger("FromA"), 1);
}

TEST_F(Registry, AStaleTemporaryFileDoesNotMatter) {
  // The store's name plus .tmp is where a commit creates its temporary file, as
  // ACommitThatFailsKeepsTheFileAndTheChanges shows. A leftover file there must not break a write.
  WriteFile(fs::path(Store().string() + ".tmp"), "garbage of a killed writer");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
  reg.WriteInteger("A", 1);
  EXPECT_EQ(reg.ReadInteger("A"), 1);
}

// The name labels the test, the text is written as the store, and the reason must appear in the
// error.
struct DamagedCase {
  const char* name;
  const char* text;
  const char* reason;
};

const DamagedCase cDamagedCases[] = {
    {"OtherHeader", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n", "line 1: missing header"},
    {"Truncated", "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Soft",
     "line 3: key line without"},
    {"ValueBeforeKey", "Windows Registry Editor Version 5.00\n\"A\"=dword:1\n",
     "line 2: value before the first key"},
    {"UnterminatedString",
     "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\"A\"=\"abc\n",
     "line 3: unterminated string"},
    {"BadDword",
     "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\"A\"=dword:12345678a\n",
     "line 3: malformed DWORD"},
    {"OtherRoot", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\S]\n",
     "line 2: key outside HKEY_CURRENT_USER"},
    {"DeletionLine", "Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\S]\n",
     "line 2: key deletion line"},
    {"Garbage", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\x01junk\n",
     "line 3: unknown line"},
};

// Lets gtest print a case by its name instead of by its bytes.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class RegistryDamage : public Registry, public ::testing::WithParamInterface<DamagedCase> {};

// A damaged store makes even OpenKey throw. The file is moved aside under a damaged- name that the
// message gives, and the store path is left free.
TEST_P(RegistryDamage, AReadReportsItAndKeepsTheFileAside) {
  const DamagedCase& c = GetParam();
  WriteFile(Store(), c.text);
  TRegistry reg(KEY_READ);
  const std::string error = MessageOf<ERegistryException>([&] { reg.OpenKey(cConfigKey, false); });
  EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  const auto aside = DamagedFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), c.text);  // kept byte for byte
  EXPECT_NE(error.find(aside[0].string()), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(Store()));
  // The store starts afresh; the damaged file stays untouched beside it.
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey(cConfigKey, true));
  writer.WriteInteger("A", 1);
  EXPECT_EQ(writer.ReadInteger("A"), 1);
  // The fresh store leaves the file that was set aside unchanged.
  EXPECT_EQ(ReadFile(aside[0]), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistryDamage, ::testing::ValuesIn(cDamagedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The key was opened on a sound store, and the damage is met only at the write. That write must
// move the damaged file aside rather than overwrite it.
TEST_F(Registry, AWriteToADamagedStoreIsRefusedNotOverwriting) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
  const std::string damaged =
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\S]\n\"A\"=\"x\n";
  WriteFile(Store(), damaged);  // damaged behind the open object's back
  const std::string error = MessageOf<ERegistryException>([&] { reg.WriteInteger("B", 2); });
  EXPECT_TRUE(error.starts_with("Failed to set data for 'B'")) << error;
  EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
  const auto aside = DamagedFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(ReadFile(aside[0]), damaged);
  reg.WriteInteger("B", 2);  // the next write starts a fresh store
  EXPECT_EQ(reg.ReadInteger("B"), 2);
  // The fresh store does not set aside a second copy.
  EXPECT_EQ(DamagedFiles().size(), 1u);
}

// An empty file is no damage: the key is simply missing and nothing is set aside.
TEST_F(Registry, AnEmptyFileIsAnEmptyStore) {
  WriteFile(Store(), "");
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey(cConfigKey, false));
  EXPECT_TRUE(DamagedFiles().empty());
}

// A session reads the store once, however many objects read and write how often, and writes it
// once at its commit, after reading it again under the lock.
TEST_F(Registry, ASessionReadsTheStoreOnceAndWritesItOnce) {
  // Written before TFileEvents starts counting, so the seed's own writes are not counted.
  Seed();
  const std::string before = ReadFile(Store());
  bdtest::TFileEvents events(Store().parent_path(), "registry.reg");
  {
    TRegistrySession session;
    TRegistry a;
    TRegistry b(KEY_READ);
    ASSERT_TRUE(a.OpenKey(cConfigKey, false));
    EXPECT_EQ(a.ReadInteger("Seed"), 7);
    for (int i = 0; i < 20; ++i) a.WriteInteger("V" + std::to_string(i), i);
    EXPECT_TRUE(a.DeleteValue("Gone"));
    EXPECT_FALSE(a.DeleteValue("Gone"));
    ASSERT_TRUE(a.OpenKey("\\Software\\Brindel\\Other", true));
    a.WriteString("Name", "text");
    // Every object of the process sees the changes at once; the file does not before the commit.
    ASSERT_TRUE(b.OpenKey(cConfigKey, false));
    EXPECT_EQ(b.ReadInteger("V19"), 19);
    EXPECT_FALSE(b.ValueExists("Gone"));
    EXPECT_TRUE(b.KeyExists("\\Software\\Brindel\\Other"));
    EXPECT_EQ(ReadFile(Store()), before);
    // One open means the session read the file once for all the reads and writes above.
    EXPECT_EQ(events.Opens(), 1);
    EXPECT_EQ(events.Replacements(), 0);

    // The commit reads the file again under the lock and replaces it once.
    session.Commit();
    EXPECT_EQ(events.Opens(), 2);
    EXPECT_EQ(events.Replacements(), 1);
    EXPECT_EQ(b.ReadInteger("V0"), 0);
    session.Commit();  // nothing left to write
    EXPECT_EQ(events.Opens(), 2);
    EXPECT_EQ(events.Replacements(), 1);
  }
  TRegistry after(KEY_READ);  // no session: the file itself
  ASSERT_TRUE(after.OpenKey(cConfigKey, false));
  EXPECT_EQ(after.ReadInteger("Seed"), 7);
  EXPECT_EQ(after.ReadInteger("V19"), 19);
  EXPECT_FALSE(after.ValueExists("Gone"));
  ASSERT_TRUE(after.OpenKey("\\Software\\Brindel\\Other", false));
  EXPECT_EQ(after.ReadString("Name"), "text");
}

TEST_F(Registry, ASessionWithoutChangesOrCommitLeavesTheFile) {
  Seed();
  const std::string before = ReadFile(Store());
  bdtest::TFileEvents events(Store().parent_path(), "registry.reg");
  {
    TRegistrySession session;
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(cConfigKey, true));
    EXPECT_FALSE(reg.DeleteValue("Missing"));
    // Only one session may live at a time, and a second one throws an assertion failure.
    EXPECT_EQ(MessageOf<brindel::platform::EAssertionFailed>([] { TRegistrySession second; }),
              "TRegistrySession - another session lives");
    // A commit with nothing changed neither reads nor writes the file.
    session.Commit();
    reg.WriteInteger("Dropped", 1);  // the session ends without a commit
  }
  // The only open is the session's first read, and the dropped write never reached the file.
  EXPECT_EQ(events.Opens(), 1);
  EXPECT_EQ(events.Replacements(), 0);
  EXPECT_EQ(ReadFile(Store()), before);
  TRegistrySession next;  // one session after the other
}

// A commit that cannot write leaves the file as it was and keeps the changes, which the session
// still shows and a later commit writes.
TEST_F(Registry, ACommitThatFailsKeepsTheFileAndTheChanges) {
  Seed();
  const std::string before = ReadFile(Store());
  TRegistrySession session;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey(cConfigKey, false));
  reg.WriteInteger("New", 1);
  EXPECT_TRUE(reg.DeleteValue("Gone"));
  const fs::path blocker = Store().string() + ".tmp";  // the temporary file cannot be made
  // A directory at the temporary file's path makes creating that file fail.
  fs::create_directory(blocker);
  EXPECT_NE(MessageOf<ERegistryException>([&] { session.Commit(); }).find("Cannot create"),
            std::string::npos);
  // The failed commit left the file as it was, while the session still shows its changes.
  EXPECT_EQ(ReadFile(Store()), before);
  EXPECT_EQ(reg.ReadInteger("New"), 1);
  EXPECT_FALSE(reg.ValueExists("Gone"));
  fs::remove(blocker);
  // With the blocker gone, the same changes are written: New is added, Gone is removed and Seed is
  // kept.
  session.Commit();
  const std::string text = ReadFile(Store());
  EXPECT_NE(text.find("\"New\"=dword:00000001"), std::string::npos) << text;
  EXPECT_EQ(text.find("Gone"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Seed\"=dword:00000007"), std::string::npos) << text;
}

}  // namespace
