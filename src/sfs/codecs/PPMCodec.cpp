// SPDX-License-Identifier: MIT
// PPMCompressBuffer and PPMDecompressBuffer: the parameter word and the shared model memory.
#include <algorithm>
#include <memory>
#include <mutex>

#include "brindel/sfs/Compression.h"
#include "sfs/codecs/Codecs.h"
#include "sfs/codecs/PPMModel.h"

namespace brindel::sfs {
namespace {

constexpr uint32_t cVariantG = 'G' - 'A';

// The model memory is process-wide and kept for further blocks of the same size. One lock
// serialises every block that uses it.
struct TSharedModel {
  std::mutex Lock;
  ppm::TPPMSubAllocator Allocator;
  std::unique_ptr<ppm::TPPMModel> Model;
};

TSharedModel& Shared() {
  static TSharedModel shared;
  return shared;
}

// Gets the memory and a model on it, both under the caller's lock.
ppm::TPPMModel* Prepare(TSharedModel& shared, int memoryMB) {
  if (!shared.Allocator.Start(static_cast<uint32_t>(memoryMB) << 20)) return nullptr;
  if (!shared.Model) shared.Model = std::make_unique<ppm::TPPMModel>(shared.Allocator);
  return shared.Model.get();
}

}  // namespace

int32_t PPMCompressBuffer(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity,
                          int order, int memoryMB) {
  if (inSize < 0 || (inSize > 0 && inBuf == nullptr) || outBuf == nullptr || outCapacity < 4)
    return 0;
  if (order < ppm::cMinOrder || order > ppm::cMaxOrder || memoryMB < 1 || memoryMB > 256) return 0;
  const uint32_t word = uint32_t(order - 1) | uint32_t(memoryMB - 1) << 4 | cVariantG << 12;
  auto* out = static_cast<uint8_t*>(outBuf);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));

  TSharedModel& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  ppm::TPPMModel* model = Prepare(shared, memoryMB);
  if (model == nullptr) return 0;
  model->Start(order);
  ppm::TRangeEncoder coder(out + 4, out + outCapacity);
  if (!model->EncodeBlock(static_cast<const uint8_t*>(inBuf), static_cast<size_t>(inSize), coder))
    return 0;
  return static_cast<int32_t>(coder.Position() - out);
}

namespace {

// Reads the parameter word and starts the model it names, under the caller's lock; null for
// another variant or memory that cannot be allocated.
ppm::TPPMModel* StartDecoding(TSharedModel& shared, const uint8_t* in) {
  const uint32_t word =
      uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  const int order = static_cast<int>(word & 0x0F) + 1;
  const int memoryMB = static_cast<int>((word >> 4) & 0xFF) + 1;
  if (((word >> 12) & 0x0F) != cVariantG || order < ppm::cMinOrder) return nullptr;
  ppm::TPPMModel* model = Prepare(shared, memoryMB);
  if (model != nullptr) model->Start(order);
  return model;
}

// Decode(model, coder)'s result, under the shared model's lock, once the parameter word of the
// inSize bytes at inBuf started a model; 0 when it did not.
template <class TDecode>
int32_t WithDecoder(const void* inBuf, int32_t inSize, TDecode&& Decode) {
  const auto* in = static_cast<const uint8_t*>(inBuf);
  TSharedModel& shared = Shared();
  std::lock_guard<std::mutex> guard(shared.Lock);
  ppm::TPPMModel* model = StartDecoding(shared, in);
  if (model == nullptr) return 0;
  ppm::TRangeDecoder coder(in + 4, in + inSize);
  return Decode(*model, coder);
}

}  // namespace

int32_t PPMDecompressBuffer(const void* inBuf, int32_t inSize, void* outBuf, int32_t outCapacity) {
  if (inBuf == nullptr || inSize < 4 || outBuf == nullptr || outCapacity < 0) return 0;
  return WithDecoder(inBuf, inSize, [&](ppm::TPPMModel& model, ppm::TRangeDecoder& coder) {
    const int64_t n =
        model.DecodeBlock(static_cast<uint8_t*>(outBuf), static_cast<size_t>(outCapacity), coder);
    return n < 0 ? 0 : static_cast<int32_t>(n);
  });
}

int32_t PPMDecompressBuffer(const void* inBuf, int32_t inSize, TSFSBuffer& outBuf, int32_t maxSize,
                            int32_t firstSize) {
  outBuf.clear();
  if (inBuf == nullptr || inSize < 4 || maxSize < 1) return 0;
  return WithDecoder(inBuf, inSize, [&](ppm::TPPMModel& model, ppm::TRangeDecoder& coder) {
    outBuf.resize(static_cast<size_t>(std::clamp(firstSize, 1, maxSize)));
    int64_t produced = model.DecodeBlock(outBuf.data(), outBuf.size(), coder);
    while (produced == static_cast<int64_t>(outBuf.size()) && outBuf.size() < size_t(maxSize)) {
      const size_t grown = std::min<size_t>(2 * outBuf.size(), static_cast<size_t>(maxSize));
      outBuf.resize(grown);
      const int64_t more =
          model.DecodeMore(outBuf.data() + produced, grown - static_cast<size_t>(produced), coder);
      produced = more < 0 ? -1 : produced + more;
    }
    outBuf.resize(static_cast<size_t>(std::max<int64_t>(produced, 0)));
    return static_cast<int32_t>(outBuf.size());
  });
}

}  // namespace brindel::sfs
