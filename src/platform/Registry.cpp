// SPDX-License-Identifier: MIT
#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
#include <vector>

#include "platform/Environment.h"
#include "platform/RegistryFormat.h"
#include "platform/StringUtil.h"
#include "platform/WholeTransfer.h"

namespace brindel::platform {

namespace {

namespace fs = std::filesystem;
using regformat::TStore;
using regformat::TStoreKey;
using regformat::TStoreValue;
using regformat::TValueKind;

constexpr uint32_t cQueryValue = 0x0001;    // KEY_QUERY_VALUE
constexpr uint32_t cSetValue = 0x0002;      // KEY_SET_VALUE
constexpr uint32_t cCreateSubKey = 0x0004;  // KEY_CREATE_SUB_KEY

std::string Quoted(std::string_view name) { return "'" + std::string(name) + "'"; }

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// --- files of the store ---

// Reads the whole store file; false when it does not exist.
bool ReadStoreFile(const fs::path& file, std::string& text) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw ERegistryException(Errno("Cannot read registry store \"" + file.string() + "\""));
  }
  text.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      throw ERegistryException(Errno("Cannot read registry store \"" + file.string() + "\""));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

void WriteAll(int fd, const std::string& text, const fs::path& file) {
  if (WriteWhole(fd, text.data(), text.size()) != text.size())
    throw ERegistryException(Errno("Cannot write \"" + file.string() + "\""));
}

void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the rename itself is done; only its durability is at stake
  ::fsync(fd);
  ::close(fd);
}

// Replaces `file` by `text` so that every reader sees either the old or the new content, also
// after a crash: the text goes to a temporary file that is synced and renamed over the store.
// Called only under the store lock, so one temporary name is enough.
void ReplaceStoreFile(const fs::path& file, const std::string& text) {
  const fs::path temp = fs::path(file.string() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw ERegistryException(Errno("Cannot create \"" + temp.string() + "\""));
  try {
    WriteAll(fd, text, temp);
    if (::fsync(fd) != 0) throw ERegistryException(Errno("Cannot sync \"" + temp.string() + "\""));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throw ERegistryException(Errno("Cannot replace \"" + file.string() + "\""));
  }
  SyncFolder(file.parent_path());
}

// Moves a damaged store aside ("<file>.damaged-<local time>[-n]") and returns the new name.
fs::path MoveAside(const fs::path& file) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file.string() + ".damaged-" + stamp;
  fs::path target = base;
  for (int n = 1; ::access(target.c_str(), F_OK) == 0; ++n) target = base + "-" + std::to_string(n);
  if (::rename(file.c_str(), target.c_str()) != 0)
    throw ERegistryException(
        Errno("Registry store \"" + file.string() + "\" is damaged and cannot be moved aside"));
  SyncFolder(file.parent_path());
  return target;
}

// Exclusive lock of a store, held on a separate lock file so that the store itself can be
// replaced by rename while the lock is held. flock locks belong to the open file description,
// so two objects of one process exclude each other as well as two processes do.
class TStoreLock {
 public:
  explicit TStoreLock(const fs::path& store) {
    const fs::path lockFile = fs::path(store.string() + ".lock");
    FFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) throw ERegistryException(Errno("Cannot open \"" + lockFile.string() + "\""));
    while (::flock(FFd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(FFd);
      errno = saved;
      throw ERegistryException(Errno("Cannot lock \"" + lockFile.string() + "\""));
    }
  }
  ~TStoreLock() { ::close(FFd); }  // closing the last descriptor releases the lock
  TStoreLock(const TStoreLock&) = delete;
  TStoreLock& operator=(const TStoreLock&) = delete;

 private:
  int FFd = -1;
};

[[noreturn]] void ReportDamage(const fs::path& file, const regformat::EStoreDamaged& damage) {
  const fs::path aside = MoveAside(file);
  throw ERegistryException("Registry store \"" + file.string() + "\" is damaged (line " +
                           std::to_string(damage.Line()) + ": " + damage.what() +
                           "); it was moved to \"" + aside.string() + "\"");
}

// Parses the store file (no file: an empty store); a file that does not parse goes to
// `onDamage(file, damage)`, which gives the store instead or throws.
template <typename TOnDamage>
TStore Load(HKEY root, TOnDamage&& onDamage) {
  const fs::path file = RegistryStoreFile(root);
  std::string text;
  if (!ReadStoreFile(file, text)) return {};
  try {
    return regformat::ParseStore(text, regformat::RootName(root));
  } catch (const regformat::EStoreDamaged& damage) {
    return onDamage(file, damage);
  }
}

// Parses the store under its lock; a damaged file is moved aside and reported.
TStore LoadLocked(HKEY root) {
  return Load(root, [](const fs::path& file, const regformat::EStoreDamaged& damage) -> TStore {
    ReportDamage(file, damage);
  });
}

// Parses the store file for a read. Readers take no lock (the file is only ever replaced whole);
// only a file that looks damaged is looked at again under the lock, since a writer may have
// replaced it meanwhile, and moved aside if it is still damaged.
TStore LoadForRead(HKEY root) {
  return Load(root, [root](const fs::path& file, const regformat::EStoreDamaged&) {
    TStoreLock lock(file);
    return LoadLocked(root);
  });
}

// --- changes ---

// One change a writer makes to a store; a session keeps them to make them again at its commit.
struct TStoreChange {
  enum class TKind { CreateKey, SetValue, RemoveValue };
  TKind kind;
  std::string path;
  TStoreValue value;  // SetValue: the value; RemoveValue: its name
};

// False when the change leaves the store as it was.
bool ApplyChange(TStore& store, const TStoreChange& change) {
  switch (change.kind) {
    case TStoreChange::TKind::CreateKey:
      if (regformat::KeyExists(store, change.path)) return false;
      regformat::CreateKey(store, change.path);
      return true;
    case TStoreChange::TKind::SetValue:
      regformat::SetValue(store, change.path, change.value);
      return true;
    case TStoreChange::TKind::RemoveValue:
      return regformat::RemoveValue(store, change.path, change.value.name);
  }
  return false;
}

// Applies the changes to the store file as it is now and writes the result, all under the lock,
// so that a value another process wrote a moment ago is kept; nothing is written when they
// change nothing. `store` receives the store as the file holds it afterwards.
bool WriteChanges(HKEY root, std::span<const TStoreChange> changes, TStore& store) {
  const fs::path file = RegistryStoreFile(root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    throw ERegistryException("Cannot create \"" + file.parent_path().string() +
                             "\": " + ec.message());
  TStoreLock lock(file);
  store = LoadLocked(root);
  bool changed = false;
  for (const TStoreChange& change : changes) changed = ApplyChange(store, change) || changed;
  if (changed) ReplaceStoreFile(file, regformat::FormatStore(store, regformat::RootName(root)));
  return changed;
}

std::atomic<TRegistrySession::TState*> gSession{nullptr};

}  // namespace

// The copies and the changes of a session.
class TRegistrySession::TState {
 public:
  std::shared_ptr<const TStore> Read(HKEY root) {
    const std::lock_guard guard(FMutex);
    return Loaded(Of(root), root);
  }

  bool Change(HKEY root, const TStoreChange& change) {
    const std::lock_guard guard(FMutex);
    TRootState& state = Of(root);
    std::shared_ptr<TStore>& store = Loaded(state, root);
    // A reader in another thread may still hold the copy: it keeps what it has.
    if (store.use_count() > 1) store = std::make_shared<TStore>(*store);
    if (!ApplyChange(*store, change)) return false;
    state.changes.push_back(change);
    return true;
  }

  void Commit() {
    const std::lock_guard guard(FMutex);
    for (size_t i = 0; i < FRoots.size(); ++i) {
      TRootState& state = FRoots[i];
      if (state.changes.empty()) continue;
      // The file is read again under the lock; two copies of a large store need not live at once.
      state.store.reset();
      auto written = std::make_shared<TStore>();
      WriteChanges(cRoots[i], state.changes, *written);
      state.store = std::move(written);
      state.changes.clear();
    }
  }

 private:
  struct TRootState {
    std::shared_ptr<TStore> store;      // the copy; none until it is read (again)
    std::vector<TStoreChange> changes;  // not yet committed, in their order
  };
  static constexpr std::array<HKEY, 2> cRoots = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

  TRootState& Of(HKEY root) { return FRoots[root == HKEY_CURRENT_USER ? 0 : 1]; }
  // The copy, read from the file with the changes not yet committed made again when there is
  // none (at first, and after a commit that failed). Called with FMutex held.
  std::shared_ptr<TStore>& Loaded(TRootState& state, HKEY root) {
    if (!state.store) {
      TStore store = LoadForRead(root);
      for (const TStoreChange& change : state.changes) ApplyChange(store, change);
      state.store = std::make_shared<TStore>(std::move(store));
    }
    return state.store;
  }

  std::mutex FMutex;
  std::array<TRootState, 2> FRoots;
};

namespace {

// The store as the objects of this process see it: the session's copy while one lives, else the
// file as it is now.
std::shared_ptr<const TStore> CurrentStore(HKEY root) {
  if (TRegistrySession::TState* session = gSession.load()) return session->Read(root);
  return std::make_shared<const TStore>(LoadForRead(root));
}

// Makes the change on the session's copy while one lives, else in the file at once. False when
// it changes nothing.
bool ChangeStore(HKEY root, const TStoreChange& change) {
  if (TRegistrySession::TState* session = gSession.load()) return session->Change(root, change);
  TStore ignored;
  return WriteChanges(root, {&change, 1}, ignored);
}

// --- key paths ---

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string JoinPath(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& p : parts) {
    if (!path.empty()) path += '\\';
    path += p;
  }
  return path;
}

bool ValidKeyName(const std::string& part) {
  for (const char c : part)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

// --- public functions ---

fs::path RegistryStoreFolder() {
  if (const fs::path xdg = FolderFromEnvironment("XDG_CONFIG_HOME"); !xdg.empty())
    return xdg / "Brindel";
  fs::path home = FolderFromEnvironment("HOME");
  if (home.empty()) {
    const passwd* pw = ::getpwuid(::getuid());
    home = pw != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "/tmp";
  }
  return home / ".config" / "Brindel";
}

fs::path RegistryStoreFile(HKEY root) {
  return RegistryStoreFolder() /
         (root == HKEY_CURRENT_USER ? "registry.reg" : "registry-local-machine.reg");
}

// --- TRegistrySession ---

TRegistrySession::TRegistrySession() : FState(std::make_unique<TState>()) {
  TState* none = nullptr;
  BDAssert(gSession.compare_exchange_strong(none, FState.get()),
           "TRegistrySession - another session lives");
}

TRegistrySession::~TRegistrySession() { gSession.store(nullptr); }

void TRegistrySession::Commit() { FState->Commit(); }

// --- TRegistry ---

TRegistry::TRegistry(uint32_t access) : FAccess(access) {}

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  FRootKey = root;
}

std::string TRegistry::ResolvePath(std::string_view key) const {
  const bool absolute = !key.empty() && key.front() == '\\';
  std::vector<std::string> parts;
  if (!absolute && FKeyOpen) parts = SplitPath(FCurrentPath);
  for (std::string& part : SplitPath(key)) parts.push_back(std::move(part));
  return JoinPath(parts);
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) {
  const std::string path = ResolvePath(key);
  for (const std::string& part : SplitPath(path))
    if (!ValidKeyName(part)) return false;
  if (regformat::KeyExists(*CurrentStore(FRootKey), path)) {
    FCurrentPath = path;
    FKeyOpen = true;
    return true;
  }
  if (!canCreate || (FAccess & cCreateSubKey) == 0) return false;
  ChangeStore(FRootKey, {TStoreChange::TKind::CreateKey, path, {}});
  FCurrentPath = path;
  FKeyOpen = true;
  return true;
}

bool TRegistry::KeyExists(std::string_view key) const {
  const std::string path = ResolvePath(key);
  return regformat::KeyExists(*CurrentStore(FRootKey), path);
}

void TRegistry::CloseKey() {
  FKeyOpen = false;
  FCurrentPath.clear();
}

bool TRegistry::ValueExists(std::string_view name) const {
  if (!FKeyOpen || (FAccess & cQueryValue) == 0) return false;
  return regformat::FindValue(*CurrentStore(FRootKey), FCurrentPath, name) != nullptr;
}

regformat::TStoreValue TRegistry::ReadValue(std::string_view name, bool missingIsEmpty) const {
  if (!FKeyOpen || (FAccess & cQueryValue) == 0)
    throw ERegistryException("Failed to get data for " + Quoted(name));
  const std::shared_ptr<const TStore> store = CurrentStore(FRootKey);
  const TStoreValue* value = regformat::FindValue(*store, FCurrentPath, name);
  if (value == nullptr) {
    if (missingIsEmpty) return TStoreValue{std::string(name), TValueKind::String, 0, {}};
    throw ERegistryException("Failed to get data for " + Quoted(name));
  }
  return *value;
}

int32_t TRegistry::ReadInteger(std::string_view name) const {
  const TStoreValue value = ReadValue(name, false);
  if (value.kind != TValueKind::Dword)
    throw ERegistryException("Invalid data type for " + Quoted(name));
  return static_cast<int32_t>(value.dword);
}

bool TRegistry::ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }

std::string TRegistry::ReadString(std::string_view name) const {
  const TStoreValue value = ReadValue(name, true);
  if (value.kind != TValueKind::String)
    throw ERegistryException("Invalid data type for " + Quoted(name));
  return value.text;
}

void TRegistry::WriteValue(const regformat::TStoreValue& value) {
  if (!FKeyOpen || (FAccess & cSetValue) == 0)
    throw ERegistryException("Failed to set data for " + Quoted(value.name));
  try {
    ChangeStore(FRootKey, {TStoreChange::TKind::SetValue, FCurrentPath, value});
  } catch (const ERegistryException& e) {
    throw ERegistryException("Failed to set data for " + Quoted(value.name) + " (" + e.what() +
                             ")");
  }
}

void TRegistry::WriteInteger(std::string_view name, int32_t value) {
  WriteValue(TStoreValue{std::string(name), TValueKind::Dword, static_cast<uint32_t>(value), {}});
}

void TRegistry::WriteBool(std::string_view name, bool value) { WriteInteger(name, value ? 1 : 0); }

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  WriteValue(TStoreValue{std::string(name), TValueKind::String, 0, std::string(value)});
}

bool TRegistry::DeleteValue(std::string_view name) {
  if (!FKeyOpen || (FAccess & cSetValue) == 0) return false;
  if (regformat::FindValue(*CurrentStore(FRootKey), FCurrentPath, name) == nullptr) return false;
  return ChangeStore(
      FRootKey, {TStoreChange::TKind::RemoveValue, FCurrentPath, {std::string(name), {}, 0, {}}});
}

}  // namespace brindel::platform
