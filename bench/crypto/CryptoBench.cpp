// SPDX-License-Identifier: MIT
// Throughput of the Rijndael modes, RIPEMD-256 and MD4 beside OpenSSL's AES-256-CBC/ECB,
// RIPEMD-160 and MD4 in the same run, followed by the ratios and the goals they are held to.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "brindel/crypto/Hash.h"
#include "brindel/crypto/Rijndael.h"

namespace {

// 64 KiB is 4096 whole 16-byte AES blocks, so the ciphers with padding off and the CBC/ECB modes
// never see a partial block.
constexpr size_t cBufferSize = 64 * 1024;

// Built once, on the first call, and shared by every benchmark. The ciphers encode or decode it in
// place, so its contents drift from run to run; throughput does not depend on them. Each byte is i
// * 131 + 7 cut to 8 bits, for example i = 2 gives 269, stored as 13.
std::vector<uint8_t>& Buffer() {
  static std::vector<uint8_t> buffer = [] {
    std::vector<uint8_t> b(cBufferSize);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return buffer;
}

const uint8_t cKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t cIV[16] = {0};

// Each iteration codes the output of the one before, in place. With hardware false the cipher runs
// on tables; with hardware true it needs AES instructions.
void Rijndael(benchmark::State& state, brindel::crypto::TCipherMode mode, bool encode,
              bool hardware) {
  brindel::crypto::TCipher_Rijndael cipher;
  cipher.SetUseHardware(hardware);
  // Missing AES instructions skip the run only when they were asked for. The skipped run then has
  // no rate, and PrintRatio reports it as not measured.
  if (hardware && !cipher.UsesHardware()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  cipher.SetMode(mode);
  // The 32-byte key gives AES-256, the same key size as the OpenSSL ciphers it is compared with.
  cipher.Init(cKey, 32, cIV);
  auto& buffer = Buffer();
  for (auto _ : state) {
    if (encode)
      cipher.EncodeBuffer(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    else
      cipher.DecodeBuffer(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  // The rate is iterations × 65536 bytes, which the reporter reads back as bytes_per_second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

// Only EVP_CipherUpdate runs and never Final. The context keeps its chaining state across
// iterations, so CBC goes on from the last ciphertext block.
void OpenSSLCipher(benchmark::State& state, const EVP_CIPHER* type, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), type, nullptr, cKey, cIV, encrypt ? 1 : 0) != 1) {
    state.SkipWithError("OpenSSL cipher set-up failed");
    return;
  }
  // With padding on, decryption would hold back the last block until Final, and every call would
  // yield 16 bytes less than it was given.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  auto& buffer = Buffer();
  int out = 0;
  for (auto _ : state) {
    EVP_CipherUpdate(ctx.get(), buffer.data(), &out, buffer.data(),
                     static_cast<int>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

// Init runs once and Calc is fed the buffer on every iteration, so one running digest covers all
// the data. Done is called only after the loop.
template <typename THashType>
void Digest(benchmark::State& state) {
  THashType hash;
  auto& buffer = Buffer();
  hash.Init();
  for (auto _ : state) {
    hash.Calc(buffer.data(), static_cast<int32_t>(buffer.size()));
    benchmark::DoNotOptimize(hash.DigestKey());
  }
  hash.Done();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

// EVP_MD_fetch looks the name up among the loaded providers. MD4 is found only because main loads
// the legacy provider; a null result skips the run.
void OpenSSLDigest(benchmark::State& state, const char* name) {
  std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> md(EVP_MD_fetch(nullptr, name, nullptr),
                                                     EVP_MD_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || !ctx || EVP_DigestInit_ex(ctx.get(), md.get(), nullptr) != 1) {
    state.SkipWithError("OpenSSL digest not available");
    return;
  }
  auto& buffer = Buffer();
  for (auto _ : state) {
    EVP_DigestUpdate(ctx.get(), buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(buffer.size()));
}

using brindel::crypto::cmCBC;
using brindel::crypto::cmCTS;

// BENCHMARK_CAPTURE names each run "function/label", which is the form PrintRatio looks up. The
// _Tables runs use the software path and appear in no ratio.
BENCHMARK_CAPTURE(Rijndael, CTS_Encode, cmCTS, true, true);
BENCHMARK_CAPTURE(OpenSSLCipher, AES256_CBC_Encrypt, EVP_aes_256_cbc(), true);
BENCHMARK_CAPTURE(Rijndael, CTS_Decode, cmCTS, false, true);
BENCHMARK_CAPTURE(Rijndael, CBC_Decode, cmCBC, false, true);
BENCHMARK_CAPTURE(OpenSSLCipher, AES256_ECB_Decrypt, EVP_aes_256_ecb(), false);
BENCHMARK_CAPTURE(Rijndael, CTS_Encode_Tables, cmCTS, true, false);
BENCHMARK_CAPTURE(Rijndael, CTS_Decode_Tables, cmCTS, false, false);
// The run is named "Digest<brindel::crypto::THash_RipeMD256>", exactly the string main passes to
// PrintRatio.
BENCHMARK_TEMPLATE(Digest, brindel::crypto::THash_RipeMD256);
BENCHMARK_CAPTURE(OpenSSLDigest, RIPEMD160, "RIPEMD160");
BENCHMARK_TEMPLATE(Digest, brindel::crypto::THash_MD4);
BENCHMARK_CAPTURE(OpenSSLDigest, MD4, "MD4");

// Console output plus the bytes-per-second figure of every run, for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps bytes_per_second for each run by name, after the usual console output. Runs that failed
  // are left out. With repetitions, aggregate rows such as name_median arrive here too and are
  // stored.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) Rates[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> Rates;
};

void PrintRatio(const TRatioReporter& r, const char* label, const std::string& ours,
                const std::string& theirs, double goal) {
  // With --benchmark_repetitions the medians are compared.
  auto find = [&](const std::string& name) {
    const auto median = r.Rates.find(name + "_median");
    return median != r.Rates.end() ? median : r.Rates.find(name);
  };
  const auto a = find(ours), b = find(theirs);
  // Either side missing, or a zero rate that would divide by zero, prints "not measured".
  if (a == r.Rates.end() || b == r.Rates.end() || b->second <= 0) {
    std::printf("%-40s  (not measured)\n", label);
    return;
  }
  // For example, 3000 MB/s against 2000 MB/s gives 1.50, which meets a goal of 1.0.
  const double ratio = a->second / b->second;
  std::printf("%-40s %8.1f MB/s vs %8.1f MB/s  ratio %.2f  goal >= %.2f  %s\n", label,
              a->second / 1e6, b->second / 1e6, ratio, goal, ratio >= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  // MD4 lives in OpenSSL's legacy provider; keep the default provider for everything else.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Once any provider is loaded explicitly, OpenSSL no longer loads the default one by itself, so
  // it is loaded here as well.
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  benchmark::Initialize(&argc, argv);
  // Unknown flags end the program with status 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nRatios (framework / OpenSSL), %zu-byte buffers, AES-256; AES instructions: %s\n",
              cBufferSize, brindel::crypto::TCipher_Rijndael::HardwareAvailable() ? "yes" : "no");
  PrintRatio(reporter, "cmCTS encode / AES-256-CBC encrypt", "Rijndael/CTS_Encode",
             "OpenSSLCipher/AES256_CBC_Encrypt", 1.0);
  PrintRatio(reporter, "cmCTS decode / AES-256-ECB decrypt", "Rijndael/CTS_Decode",
             "OpenSSLCipher/AES256_ECB_Decrypt", 0.5);
  PrintRatio(reporter, "cmCBC decode / AES-256-ECB decrypt", "Rijndael/CBC_Decode",
             "OpenSSLCipher/AES256_ECB_Decrypt", 0.5);
  PrintRatio(reporter, "RIPEMD-256 / RIPEMD-160", "Digest<brindel::crypto::THash_RipeMD256>",
             "OpenSSLDigest/RIPEMD160", 1.2);
  PrintRatio(reporter, "MD4 / MD4", "Digest<brindel::crypto::THash_MD4>", "OpenSSLDigest/MD4", 1.0);
  benchmark::Shutdown();
  // Either load may have returned null, and only the providers actually loaded are unloaded.
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (base) OSSL_PROVIDER_unload(base);
  return 0;
}
