// SPDX-License-Identifier: MIT
// What atomic updates cost: the container's four update shapes, with its commits synced and not,
// beside SQLite in its rollback-journal mode doing the same work with the same syncing, in the
// same run. Each case prints its best time and the ratio to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brindel/platform/Stream.h"
#include "brindel/sfs/SingleFileSystem.h"

namespace {

constexpr int32_t cChunk = 64 * 1024;
// 256 << 20 is 268435456, which still fits a 32-bit int before it widens to int64_t.
constexpr int64_t cLarge = 256 << 20;
constexpr int32_t cManyFiles = 10000, cEachFiles = 1000, cSmall = 1000;
// The overwrite starts at half the file, 32 MiB, and covers 1 MiB.
constexpr int64_t cMiddleFile = 64 << 20, cMiddle = 1 << 20;

// A folder for this process, named with its pid, is created once. BM_UpdateRatios removes it at
// the end.
std::string Dir() {
  static const std::string dir = [] {
    const auto d = std::filesystem::temp_directory_path() /
                   ("bd_bench_durability_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

// The buffer only grows and is shared by every caller. Growing it would move it, so Cases takes it
// once at full size. Each byte is i times the constant, shifted right 13 and cut to 8 bits.
const std::vector<uint8_t>& Bytes(size_t n) {
  static std::vector<uint8_t> bytes;
  if (bytes.size() < n) {
    bytes.resize(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  }
  return bytes;
}

double Seconds(const std::function<void()>& Work) {
  const auto t0 = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Holds the best, lowest, seconds per case name across all iterations of BM_Updates.
std::map<std::string, double> gBest;
void Keep(const std::string& Name, double S) {
  // The first time is inserted; later ones replace it only if smaller.
  auto [it, fresh] = gBest.emplace(Name, S);
  if (!fresh) it->second = std::min(it->second, S);
}

// ---- The container --------------------------------------------------------------------------

struct TBox {
  brindel::sfs::TSingleFileSystem Fs;
  // Removes any earlier container, so every case starts empty. Sync decides whether commits are
  // synced.
  explicit TBox(bool Sync) {
    const std::string name = Dir() + "/box.sfs";
    std::filesystem::remove(name);
    brindel::sfs::TSFSCreateOptions o;
    o.Sync = Sync;
    Fs.CreateContainer(name, o);
  }
  void Begin() { Fs.BeginUpdate(); }
  void Commit() {
    if (!Fs.CommitUpdate()) throw std::runtime_error("commit");
  }
  // Writes in Piece-sized calls with a shorter last call: 256 MiB in 64 KiB pieces takes 4096
  // calls, and 1000 bytes in 1000-byte pieces takes one. A write returning zero or less throws.
  void Put(const std::string& Name, const uint8_t* Data, int64_t Size, int32_t Piece) {
    const int32_t h = Fs.FileOpen(Name, brindel::platform::fmCreate);
    for (int64_t done = 0; done < Size; done += Piece)
      if (Fs.FileWrite(h, Data + done,
                       static_cast<int32_t>(std::min<int64_t>(Piece, Size - done))) <= 0)
        throw std::runtime_error("write");
    Fs.FileClose(h);
  }
};

// ---- SQLite, rollback journal -----------------------------------------------------------------

struct TDb {
  sqlite3* Db = nullptr;
  explicit TDb(bool Sync) {
    const std::string name = Dir() + "/db.sqlite";
    std::filesystem::remove(name);
    sqlite3_open(name.c_str(), &Db);
    // journal_mode=DELETE is the rollback journal. synchronous FULL or OFF mirrors the container's
    // Sync.
    Exec(std::string("PRAGMA journal_mode=DELETE; PRAGMA synchronous=") + (Sync ? "FULL" : "OFF") +
         "; CREATE TABLE t(name TEXT PRIMARY KEY, b BLOB);");
  }
  ~TDb() { sqlite3_close(Db); }
  void Exec(const std::string& Sql) {
    if (sqlite3_exec(Db, Sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(Db));
  }
  // name is the primary key, so INSERT OR REPLACE overwrites an existing row. SQLITE_STATIC lets
  // SQLite use Data without a copy; that is why Data must stay valid until sqlite3_step returns.
  void Insert(const std::string& Name, const uint8_t* Data, int64_t Size) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Db, "INSERT OR REPLACE INTO t VALUES(?, ?)", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob64(st, 2, Data, static_cast<sqlite3_uint64>(Size), SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(Db));
    sqlite3_finalize(st);
  }
  // A blob of Size bytes written through incremental I/O in Piece-byte calls from Offset on.
  void WriteBlob(const std::string& Name, const uint8_t* Data, int64_t Offset, int64_t Size,
                 int32_t Piece) {
    // Incremental blob I/O cannot change a blob's size, so the row must already hold at least
    // Offset + Size bytes; ZeroBlob makes them. Offsets are cast to int, and 64 MiB fits.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(Db, "SELECT rowid FROM t WHERE name = ?", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    const sqlite3_int64 row = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_blob* blob = nullptr;
    sqlite3_blob_open(Db, "main", "t", "b", row, 1, &blob);
    for (int64_t done = 0; done < Size; done += Piece)
      sqlite3_blob_write(blob, Data + done, static_cast<int>(std::min<int64_t>(Piece, Size - done)),
                         static_cast<int>(Offset + done));
    sqlite3_blob_close(blob);
  }
  // Reserves Size zero bytes for the row. The name goes straight into the SQL text, and only fixed
  // names are passed here.
  void ZeroBlob(const std::string& Name, int64_t Size) {
    Exec("INSERT OR REPLACE INTO t VALUES('" + Name + "', zeroblob(" + std::to_string(Size) + "))");
  }
};

// ---- The four shapes, for both --------------------------------------------------------------

void Cases(bool Sync) {
  // The suffix keeps the two sync modes apart. The SQLite case of each pair is named the
  // container's name plus " (SQLite)", and BM_UpdateRatios pairs them by that rule.
  const std::string s = Sync ? " synced" : " not synced";
  const auto& data = Bytes(cLarge);
  {
    // The container and the database are created outside Seconds, so setting them up is not timed.
    TBox box(Sync);
    Keep("256 MiB in 64 KiB writes, one update" + s, Seconds([&] {
           box.Begin();
           box.Put("large", data.data(), cLarge, cChunk);
           box.Commit();
         }));
  }
  {
    TDb db(Sync);
    Keep("256 MiB in 64 KiB writes, one update" + s + " (SQLite)", Seconds([&] {
           db.Exec("BEGIN");
           db.ZeroBlob("large", cLarge);
           db.WriteBlob("large", data.data(), 0, cLarge, cChunk);
           db.Exec("COMMIT");
         }));
  }
  {
    TBox box(Sync);
    Keep("10,000 small files in one update" + s, Seconds([&] {
           box.Begin();
           for (int32_t i = 0; i < cManyFiles; ++i)
             box.Put("f" + std::to_string(i), data.data() + i, cSmall, cSmall);
           box.Commit();
         }));
  }
  {
    TDb db(Sync);
    Keep("10,000 small files in one update" + s + " (SQLite)", Seconds([&] {
           db.Exec("BEGIN");
           for (int32_t i = 0; i < cManyFiles; ++i)
             db.Insert("f" + std::to_string(i), data.data() + i, cSmall);
           db.Exec("COMMIT");
         }));
  }
  {
    TBox box(Sync);
    Keep("1,000 small files, an update each" + s, Seconds([&] {
           for (int32_t i = 0; i < cEachFiles; ++i) {
             box.Begin();
             box.Put("f" + std::to_string(i), data.data() + i, cSmall, cSmall);
             box.Commit();
           }
         }));
  }
  {
    TDb db(Sync);
    Keep("1,000 small files, an update each" + s + " (SQLite)", Seconds([&] {
           // Without BEGIN, each INSERT commits as its own transaction, one per file like the
           // container's update per file.
           for (int32_t i = 0; i < cEachFiles; ++i)
             db.Insert("f" + std::to_string(i), data.data() + i, cSmall);
         }));
  }
  {
    // Writing and committing the 64 MiB file is setup and is not timed.
    TBox box(Sync);
    box.Begin();
    box.Put("big", data.data(), cMiddleFile, cChunk);
    box.Commit();
    Keep("1 MiB overwritten in the middle of 64 MiB" + s, Seconds([&] {
           box.Begin();
           const int32_t h = box.Fs.FileOpen("big", brindel::platform::fmOpenReadWrite);
           box.Fs.FileSeek(h, 0, cMiddleFile / 2);
           for (int64_t done = 0; done < cMiddle; done += cChunk)
             box.Fs.FileWrite(h, data.data() + 7 + done, cChunk);
           box.Fs.FileClose(h);
           box.Commit();
         }));
  }
  {
    TDb db(Sync);
    // The 64 MiB blob is filled outside any explicit transaction and is not timed.
    db.ZeroBlob("big", cMiddleFile);
    db.WriteBlob("big", data.data(), 0, cMiddleFile, cChunk);
    Keep("1 MiB overwritten in the middle of 64 MiB" + s + " (SQLite)", Seconds([&] {
           db.Exec("BEGIN");
           db.WriteBlob("big", data.data() + 7, cMiddleFile / 2, cMiddle, cChunk);
           db.Exec("COMMIT");
         }));
  }
}

// Each iteration runs both modes, not synced first. The framework's own time is the total; the
// figures reported are the best times kept in gBest.
void BM_Updates(benchmark::State& state) {
  for (auto _ : state) {
    Cases(false);
    Cases(true);
  }
}

// Registered after BM_Updates, so it runs once after it; the empty loop is there only for the
// framework. The ratio is SQLite's time over the container's: 2.0 s against 0.5 s prints 4.00x.
void BM_UpdateRatios(benchmark::State& state) {
  for (auto _ : state) {
  }
  std::printf("\n%-58s %10s %10s %8s\n", "case (best of the runs)", "container", "SQLite", "ratio");
  for (const auto& [name, s] : gBest) {
    if (name.find("(SQLite)") != std::string::npos) continue;
    const double peer = gBest[name + " (SQLite)"];
    std::printf("%-58s %9.3fs %9.3fs %7.2fx\n", name.c_str(), s, peer, peer / s);
  }
  std::filesystem::remove_all(Dir());
}

}  // namespace

// Three iterations give each case three times, and the best of them is kept.
BENCHMARK(BM_Updates)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(BM_UpdateRatios)->Iterations(1);
BENCHMARK_MAIN();
