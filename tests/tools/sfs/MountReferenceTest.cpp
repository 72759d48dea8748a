// SPDX-License-Identifier: MIT
// A mounted container against a plain folder of the disk's own file system: random sequences of
// the calls programs make (mkdir, rmdir, unlink, rename, writes at any offset, truncate, fsync,
// reads, stats and listings), each made on both, must give the same result, errno for errno, and
// leave the same tree; once more after a remount, which reads it back from the container.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/Files.h"
#include "support/Mount.h"

namespace {

namespace fs = std::filesystem;
using bdtest::RandomString;
using bdtest::ReadFile;

// -errno of a call that failed, else its result.
int Result(int Call) { return Call < 0 ? -errno : Call; }

// What a path shows: its type and size, or -errno.
std::string Describe(const fs::path& Path) {
  struct stat st {};
  if (::stat(Path.c_str(), &st) != 0) return "error " + std::to_string(errno);
  if (S_ISDIR(st.st_mode)) return "folder";
  return "file of " + std::to_string(st.st_size);
}

// The names in a folder, sorted, or -errno.
std::string Names(const fs::path& Folder) {
  DIR* dir = ::opendir(Folder.c_str());
  if (!dir) return "error " + std::to_string(errno);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

// The content of a file read with read(2), or -errno.
std::string Content(const fs::path& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY);
  if (fd < 0) return "error " + std::to_string(errno);
  std::string out, buffer(1 << 16, '\0');
  ssize_t n;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) out.append(buffer.data(), n);
  const int error = n < 0 ? errno : 0;
  ::close(fd);
  return error ? "error " + std::to_string(error) : out;
}

// Writes Bytes at Offset of Path (made when missing), optionally fsynced; the first failure.
int WriteAt(const fs::path& Path, const std::string& Bytes, off_t Offset, bool Sync) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT, 0644);
  if (fd < 0) return -errno;
  int result = Result(static_cast<int>(::pwrite(fd, Bytes.data(), Bytes.size(), Offset)));
  if (result >= 0 && Sync) result = Result(::fsync(fd));
  if (::close(fd) != 0 && result >= 0) result = -errno;
  return result;
}

// One random call, made on a root (the mount's or the reference's); returns what it gave.
class TRandomCalls {
 public:
  explicit TRandomCalls(uint32_t Seed) : FRandom(Seed) {}

  // The call's description and, made on Root, its result.
  struct TCall {
    std::string What;
    std::function<std::string(const fs::path& Root)> Make;
  };

  TCall Next() {
    const std::string a = Path(), b = Path();
    switch (Pick(10)) {
      case 0:
        return {"mkdir " + a, [a](const fs::path& R) {
                  return std::to_string(Result(::mkdir((R / a).c_str(), 0755)));
                }};
      case 1:
        return {"rmdir " + a, [a](const fs::path& R) {
                  return std::to_string(Result(::rmdir((R / a).c_str())));
                }};
      case 2:
        return {"unlink " + a, [a](const fs::path& R) {
                  return std::to_string(Result(::unlink((R / a).c_str())));
                }};
      case 3:
        return {"rename " + a + " " + b, [a, b](const fs::path& R) {
                  return std::to_string(Result(::rename((R / a).c_str(), (R / b).c_str())));
                }};
      case 4:
      case 5: {
        // Offsets around pages and blocks, past the end too (a gap of zeros).
        const off_t at = static_cast<off_t>(Pick(4) * 4093 + (Pick(3) == 0 ? 600000 : 0));
        const std::string bytes = RandomString(1 + Pick(70000), FRandom());
        const bool sync = Pick(4) == 0;
        return {"write " + std::to_string(bytes.size()) + " at " + std::to_string(at) + " of " + a +
                    (sync ? " and fsync" : ""),
                [a, bytes, at, sync](const fs::path& R) {
                  return std::to_string(WriteAt(R / a, bytes, at, sync));
                }};
      }
      case 6: {
        const off_t size = static_cast<off_t>(Pick(3) * 50000);
        return {"truncate " + a + " to " + std::to_string(size), [a, size](const fs::path& R) {
                  return std::to_string(Result(::truncate((R / a).c_str(), size)));
                }};
      }
      case 7:
        return {"read " + a, [a](const fs::path& R) { return Content(R / a); }};
      case 8:
        return {"stat " + a, [a](const fs::path& R) { return Describe(R / a); }};
      default:
        return {"list " + Folder(a), [f = Folder(a)](const fs::path& R) { return Names(R / f); }};
    }
  }

 private:
  uint32_t Pick(uint32_t N) { return static_cast<uint32_t>(FRandom() % N); }
  // A path of up to three names out of a few, so that calls meet each other's names.
  std::string Path() {
    static const char* const names[] = {"a", "b", "c", "d"};
    std::string path = names[Pick(4)];
    for (uint32_t depth = Pick(3); depth > 0; --depth) path += std::string("/") + names[Pick(4)];
    return path;
  }
  static std::string Folder(const std::string& Path) {
    const size_t slash = Path.rfind('/');
    return slash == std::string::npos ? "." : Path.substr(0, slash);
  }

  std::mt19937 FRandom;
};

// Every path below Root with its type and content.
std::string Tree(const fs::path& Root) {
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string name = fs::relative(e.path(), Root).string();
    lines.push_back(e.is_directory()
                        ? name + "/"
                        : name + " " + std::to_string(e.file_size()) + " " +
                              std::to_string(std::hash<std::string>()(ReadFile(e.path()))));
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class MountReference : public bdtest::SfsMountTest {};

TEST_F(MountReference, RandomCallsGiveWhatAPlainFolderGives) {
  for (const std::string level : {"sfsNone", "zlibFastest"}) {
    for (const uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(level + ", seed " + std::to_string(seed));
      const fs::path reference = FDir.Path() / ("reference-" + level + std::to_string(seed));
      fs::create_directories(reference);
      const std::string container = level + std::to_string(seed) + ".sfs";
      ASSERT_EQ(Sfs("create '" + (FDir.Path() / container).string() + "' --level " + level).Status,
                0);
      Mount(container, {"--commit", "0.05"});
      TRandomCalls calls(seed);
      for (int i = 0; i < 300; ++i) {
        const TRandomCalls::TCall call = calls.Next();
        const std::string expected = call.Make(reference), got = call.Make(Mnt());
        ASSERT_TRUE(got == expected)
            << "call " << i << ": " << call.What << "\n  mount gave " << got.substr(0, 200)
            << "\n  folder gave " << expected.substr(0, 200);
      }
      const std::string tree = Tree(reference);
      EXPECT_GT(std::count(tree.begin(), tree.end(), '\n'), 3) << "the calls built a tree";
      EXPECT_EQ(Tree(Mnt()), tree);
      EXPECT_EQ(FMount.Unmount(), 0);
      EXPECT_EQ(Sfs("check '" + (FDir.Path() / container).string() + "'").Out, "ok\n");
      Mount(container);
      EXPECT_EQ(Tree(Mnt()), tree);
      EXPECT_EQ(FMount.Unmount(), 0);
    }
  }
}

}  // namespace
