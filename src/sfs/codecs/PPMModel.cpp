// SPDX-License-Identifier: MIT
#include "sfs/codecs/PPMModel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

namespace brindel::sfs::ppm {
namespace {

// Binary contexts code with 14-bit probabilities: a hit takes bs out of cBinScale = 16384, and
// GetMean and UpdateBin move bs by about 1/128 of its value (cPeriodBits = 7, cInterval = 128).
constexpr int cIntBits = 7;
constexpr int cPeriodBits = 7;
constexpr int cTotBits = cIntBits + cPeriodBits;
constexpr uint32_t cInterval = 1u << cIntBits;
constexpr uint32_t cBinScale = 1u << cTotBits;
// A frequency that passes 124 after an update sends the context through Rescale; UpdateModel also
// uses a quarter of it (31) as the limit for boosting the shorter context.
constexpr int cMaxFreq = 124;

// Starting binary estimates by column k; RestartModel sets row i to cBinScale - cInitBinEsc[k] /
// (i + 2), so rows of higher frequency start with less room for an escape.
constexpr uint16_t cInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                     0x64A1, 0x5ABC, 0x6632, 0x6051};
// Initial escape of a context made from a binary one, by the binary estimate's top bits.
constexpr uint8_t cExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Lookup tables built at compile time by MakeTables.
struct TTables {
  uint8_t NS2Indx[256];    // SEE row by the number of unmasked symbols
  uint8_t NS2BSIndx[256];  // binary estimate column by the suffix's number of symbols
  uint8_t HB2Flag[256];    // 8 for symbols from 0x40 up
};

// NS2Indx maps 0, 1 and 2 to themselves and then gives runs that grow by one: 3 once, 4 twice (4,
// 5), 5 three times (6..8) and so on, up to 24 at 255. NS2BSIndx gives 0 at index 0, 2 at 1, 4 for
// 2..10 and 6 from 11.
constexpr TTables MakeTables() {
  TTables t{};
  t.NS2BSIndx[0] = 0;
  t.NS2BSIndx[1] = 2;
  for (int i = 2; i < 11; ++i) t.NS2BSIndx[i] = 4;
  for (int i = 11; i < 256; ++i) t.NS2BSIndx[i] = 6;
  int i = 0;
  for (; i < 3; ++i) t.NS2Indx[i] = static_cast<uint8_t>(i);
  for (int m = i, k = 1, step = 1; i < 256; ++i) {
    t.NS2Indx[i] = static_cast<uint8_t>(m);
    if (--k == 0) {
      k = ++step;
      ++m;
    }
  }
  for (int s = 0; s < 256; ++s) t.HB2Flag[s] = s < 0x40 ? 0 : 0x08;
  return t;
}
constexpr TTables cTables = MakeTables();
// The last row must be 24, since RestartModel fills SEE rows 0..24 only.
static_assert(cTables.NS2Indx[255] == 24);

// Summ / 128, rounded: GetMean(16384) = (16384 + 32) >> 7 = 128.
constexpr uint32_t GetMean(uint32_t summ) {
  return (summ + (1u << (cPeriodBits - 2))) >> cPeriodBits;
}

// Takes the estimate Summ >> Shift out of Summ and returns at least 1; an escape adds the whole
// scale back. Example: a fresh row 0 has Shift 3 and Summ 80, so it gives 10 and keeps 70.
uint32_t SeeMean(TSee& see) {
  uint32_t r = see.Summ >> see.Shift;
  see.Summ = static_cast<uint16_t>(see.Summ - r);
  return r + (r == 0);
}

// Adapts until Shift reaches cPeriodBits: every Count-th hit doubles Summ and raises Shift, which
// keeps the mean, and the next period is 3 << old Shift hits (4, then 24, 48, 96, 192).
void SeeUpdate(TSee& see) {
  if (see.Shift < cPeriodBits && --see.Count == 0) {
    see.Summ = static_cast<uint16_t>(see.Summ + see.Summ);
    see.Count = static_cast<uint8_t>(3 << see.Shift++);
  }
}

// Counts restarts of every model in the process; relaxed order, as no other data is ordered by it.
std::atomic<uint64_t> gRestarts{0};

}  // namespace

uint64_t PPMRestartCount() { return gRestarts.load(std::memory_order_relaxed); }

TPPMModel::TPPMModel(TPPMSubAllocator& allocator) : FAlloc(allocator) {}

// Mask entries equal to FEscCount are masked; setting it to 1 over a zeroed mask unmasks every
// symbol, and later escapes unmask by raising FEscCount instead of clearing the array.
void TPPMModel::ClearMask() {
  FEscCount = 1;
  std::memset(FCharMask, 0, sizeof(FCharMask));
}

// Rebuilds the model from an empty allocator: one root context holding all 256 symbols at
// frequency 1, so every byte and the end-of-data escape can be coded.
void TPPMModel::RestartModel() {
  ClearMask();
  FAlloc.Init();
  // Negative run-length start, -min(order, 12) - 1: order 5 gives -6.
  FInitRL = -(FMaxOrder < 12 ? FMaxOrder : 12) - 1;
  FMinContext = FMaxContext = Ctx(FAlloc.AllocContext());
  FMinContext->Suffix = 0;
  FOrderFall = FMaxOrder;
  FMinContext->NumStats = 256;
  // 256 for the symbols plus 1 for the escape.
  FMinContext->SummFreq = 256 + 1;
  // Two states per unit, so 256 states take 128 units (the same rule as (n + 1) >> 1 elsewhere).
  FMinContext->Stats = FAlloc.AllocUnits(256 / 2);
  FFoundState = StatsOf(FMinContext);
  for (int i = 0; i < 256; ++i) {
    FFoundState[i].Symbol = static_cast<uint8_t>(i);
    FFoundState[i].Freq = 1;
    FFoundState[i].Successor = 0;
  }
  FRunLength = FInitRL;
  FPrevSuccess = 0;
  // Each of the 128 frequency rows repeats the eight starting values across its 64 columns.
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 8; ++k)
      for (int m = 0; m < 64; m += 8)
        FBinSumm[i][k + m] = static_cast<uint16_t>(cBinScale - cInitBinEsc[k] / (i + 2));
  // SEE row i starts with a mean of 5i + 10: Summ = (5i + 10) << 3 with Shift 3.
  for (int i = 0; i < 25; ++i)
    for (auto& see : FSee[i]) {
      see.Shift = cPeriodBits - 4;
      see.Summ = static_cast<uint16_t>((5 * i + 10) << see.Shift);
      see.Count = 4;
    }
}

// Reached when the model memory is full; encoder and decoder reach it at the same symbol, so both
// restart alike.
void TPPMModel::Restart() {
  gRestarts.fetch_add(1, std::memory_order_relaxed);
  RestartModel();
}

// Needed before each block: sets the base that Ctx and At offsets are taken from, the order, and a
// fresh model.
void TPPMModel::Start(int maxOrder) {
  FHeap = FAlloc.Base();
  FMaxOrder = maxOrder;
  FInitEsc = 0;
  FNumMasked = 0;
  FHiBitsFlag = 0;
  RestartModel();
  // Shift = cPeriodBits keeps SeeUpdate from changing it; it serves contexts where MakeEscFreq
  // fixes the escape at 1.
  FDummySee.Shift = cPeriodBits;
  FDummySee.Summ = 0;
  FDummySee.Count = 64;
}

// Halves the frequencies of the current context (found symbol first), drops symbols that reach
// zero and keeps the table sorted by frequency.
void TPPMModel::Rescale() {
  TContext* mc = FMinContext;
  TState* stats = StatsOf(mc);
  TState* s = FFoundState;
  {
    // Moves the found state to the front, shifting the ones before it back by one.
    TState tmp = *s;
    for (; s != stats; --s) s[0] = s[-1];
    *s = tmp;
  }
  int oldNS = mc->NumStats;
  // The escape count: SummFreq less each symbol's frequency, subtracted as the loop walks.
  uint32_t escFreq = mc->SummFreq - s->Freq;
  s->Freq = static_cast<uint8_t>(s->Freq + 4);
  // With adder 1 halving rounds up, so a frequency of 1 stays 1 and symbols drop to 0 only at
  // FOrderFall 0. Example: 7 becomes 4 with adder 1, 3 without.
  const uint32_t adder = FOrderFall != 0;
  s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
  uint32_t sumFreq = s->Freq;
  int i = oldNS - 1;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    // Insertion step that keeps the table sorted by falling frequency.
    if (s[0].Freq > s[-1].Freq) {
      TState* s1 = s;
      TState tmp = *s1;
      do s1[0] = s1[-1];
      while (--s1 != stats && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);
  // Zero frequencies sit at the end after sorting; i counts them and each adds 1 to the escape.
  if (s->Freq == 0) {
    do ++i;
    while ((--s)->Freq == 0);
    escFreq += static_cast<uint32_t>(i);
    mc->NumStats = static_cast<uint16_t>(mc->NumStats - i);
    // A single survivor becomes the context's one inline state; its frequency is halved, rounding
    // up, once per halving of the escape until that is at most 1.
    if (mc->NumStats == 1) {
      TState tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FAlloc.FreeUnits(mc->Stats, (oldNS + 1) >> 1);
      *(FFoundState = OneState(mc)) = tmp;
      return;
    }
    // Unit counts before and after, at two states per unit: 5 states take 3 units, 4 take 2.
    int n0 = (oldNS + 1) >> 1, n1 = (mc->NumStats + 1) >> 1;
    if (n0 != n1) mc->Stats = FAlloc.ShrinkUnits(mc->Stats, n0, n1);
  }
  // Keeps half the escape, rounded up: escFreq 9 adds 5.
  mc->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  FFoundState = StatsOf(mc);
}

// Makes the contexts for the found symbol below the current one that do not exist yet, each
// started with one state whose frequency is inherited from the shorter context.
TContext* TPPMModel::CreateSuccessors(bool skip) {
  // upBranch is the text position the found symbol still points at; each suffix whose state for
  // that symbol points there too needs a real context.
  TContext* c = FMinContext;
  const uint32_t upBranch = FFoundState->Successor;
  TState* ps[64];  // one per order at most
  int numPs = 0;
  // With skip, FFoundState is left out because the caller sets its successor itself.
  if (!skip) ps[numPs++] = FFoundState;
  while (c->Suffix != 0) {
    c = Ctx(c->Suffix);
    __builtin_prefetch(FHeap + c->Suffix);  // the next step's context, while this one is searched
    TState* s;
    if (c->NumStats != 1) {
      for (s = StatsOf(c); s->Symbol != FFoundState->Symbol; ++s) {
      }
    } else {
      s = OneState(c);
    }
    // A state pointing elsewhere already has its context; that context becomes the suffix of the
    // new chain, or is the result when no context is missing.
    if (s->Successor != upBranch) {
      c = Ctx(s->Successor);
      if (numPs == 0) return c;
      break;
    }
    ps[numPs++] = s;
  }
  // The new contexts predict the byte that followed in the text, with the next text position as
  // successor.
  TState upState;
  upState.Symbol = *At<uint8_t>(upBranch);
  upState.Successor = upBranch + 1;
  if (c->NumStats == 1) {
    upState.Freq = OneState(c)->Freq;
  } else {
    TState* s;
    for (s = StatsOf(c); s->Symbol != upState.Symbol; ++s) {
    }
    // The inherited frequency compares the symbol's extra count cf with the rest s0: cf 3 and s0
    // 20 give 1; cf 10 and s0 10 give 1 + 49 / 20 = 3.
    uint32_t cf = s->Freq - 1u;
    uint32_t s0 = c->SummFreq - c->NumStats - cf;
    if (s0 == 0) s0 = 1;  // an escape count of at least 1 keeps s0 positive; never divide by 0
    upState.Freq = static_cast<uint8_t>(
        1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }
  // Built from the shortest context up: ps is popped from its end, each new context's suffix is
  // the one made before, and its parent state now refers to it. A failed allocation gives null and
  // the caller restarts.
  do {
    uint32_t ref = FAlloc.AllocContext();
    if (ref == 0) return nullptr;
    TContext* c1 = Ctx(ref);
    c1->NumStats = 1;
    *OneState(c1) = upState;
    c1->Suffix = Ref(c);
    ps[--numPs]->Successor = ref;
    c = c1;
  } while (numPs != 0);
  return c;
}

void TPPMModel::UpdateModel() {
  TState* fs = FFoundState;
  const uint8_t fsSymbol = fs->Symbol;
  const uint32_t fsFreq = fs->Freq;
  uint32_t fSuccessor = fs->Successor;

  // A rare symbol (below 31) is also counted in the next shorter context: +1 up to 32 in a binary
  // one, else +2 up to 115, moved one place forward when it reaches its neighbour.
  if (fsFreq < cMaxFreq / 4 && FMinContext->Suffix != 0) {
    TContext* c = Ctx(FMinContext->Suffix);
    __builtin_prefetch(FHeap + c->Suffix);  // CreateSuccessors may walk on to it
    if (c->NumStats == 1) {
      TState* s = OneState(c);
      if (s->Freq < 32) ++s->Freq;
    } else {
      TState* s = StatsOf(c);
      if (s->Symbol != fsSymbol) {
        do ++s;
        while (s->Symbol != fsSymbol);
        if (s[0].Freq >= s[-1].Freq) {
          std::swap(s[0], s[-1]);
          --s;
        }
      }
      if (s->Freq < cMaxFreq - 9) {
        s->Freq = static_cast<uint8_t>(s->Freq + 2);
        c->SummFreq = static_cast<uint16_t>(c->SummFreq + 2);
      }
    }
  }

  // At full order the new contexts are made at once and the found state refers to the longest of
  // them.
  if (FOrderFall == 0) {
    FMinContext = FMaxContext = CreateSuccessors(true);
    if (FMinContext == nullptr) {
      Restart();
      return;
    }
    FFoundState->Successor = Ref(FMinContext);
    return;
  }

  *At<uint8_t>(FAlloc.Text++) = fsSymbol;
  // The position just after the stored byte; states may point here until a context is made for
  // them.
  uint32_t successor = FAlloc.Text;
  // The text has reached the unit area.
  if (FAlloc.Text >= FAlloc.UnitsStart) {
    Restart();
    return;
  }

  if (fSuccessor != 0) {
    if (fSuccessor <= successor) {  // still a text position: make the context now
      TContext* cs = CreateSuccessors(false);
      if (cs == nullptr) {
        Restart();
        return;
      }
      fSuccessor = Ref(cs);
    }
    // Back at full order, the new states refer to fSuccessor's context instead of the text, and
    // the byte just written is given back when the longest context differs from the one the symbol
    // was found in.
    if (--FOrderFall == 0) {
      successor = fSuccessor;
      FAlloc.Text -= (FMaxContext != FMinContext);
    }
  } else {
    // No successor yet: the found state points at the text, and coding goes on from FMinContext.
    FFoundState->Successor = successor;
    fSuccessor = Ref(FMinContext);
  }

  const uint32_t ns = FMinContext->NumStats;
  // The other symbols' counts above one each, used to size the new symbol's frequency.
  const uint32_t s0 = FMinContext->SummFreq - ns - (fsFreq - 1);

  // Adds the symbol to each longer context that escaped, from the longest down to the one where it
  // was found.
  for (TContext* c = FMaxContext; c != FMinContext; c = Ctx(c->Suffix)) {
    uint32_t ns1 = c->NumStats;
    if (ns1 != 1) {
      // An even count fills its units exactly, so one more unit is needed: 4 states in 2 units
      // become 3 units.
      if ((ns1 & 1) == 0) {
        uint32_t stats = FAlloc.ExpandUnits(c->Stats, static_cast<int>(ns1 >> 1));
        if (stats == 0) {
          Restart();
          return;
        }
        c->Stats = stats;
      }
      // SummFreq grows by 1 when this context has less than half as many symbols as FMinContext,
      // and by 2 more when it has at most a quarter and SummFreq is at most 8 × ns1.
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + (2 * ns1 < ns) +
                                          2 * ((4 * ns1 <= ns) & (c->SummFreq <= 8 * ns1)));
    } else {
      // A binary context becomes a table: one unit holds its old state and the new one; the old
      // frequency is doubled below 30, else set to 120.
      uint32_t ref = FAlloc.AllocUnits(1);
      if (ref == 0) {
        Restart();
        return;
      }
      TState* s = At<TState>(ref);
      *s = *OneState(c);
      c->Stats = ref;
      if (s->Freq < cMaxFreq / 4 - 1)
        s->Freq = static_cast<uint8_t>(s->Freq * 2);
      else
        s->Freq = cMaxFreq - 4;
      c->SummFreq = static_cast<uint16_t>(s->Freq + FInitEsc + (ns > 3));
    }
    // New frequency from the found symbol's share: below 6·sf it is 1 to 3 and SummFreq grows by
    // 3, else 4 to 7, added to SummFreq. Example: fsFreq 1, SummFreq 10 and s0 20 give cf 32, sf
    // 30 and frequency 2.
    uint32_t cf = 2 * fsFreq * (c->SummFreq + 6u);
    uint32_t sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + cf);
    }
    // Appended after the existing states, at index ns1.
    TState* s = StatsOf(c) + ns1;
    s->Successor = successor;
    s->Symbol = fsSymbol;
    s->Freq = static_cast<uint8_t>(cf);
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
  }
  FMaxContext = FMinContext = Ctx(fSuccessor);
}

// The most probable symbol comes first in a context (or is its only one). Its successor, and
// the symbol table and suffix that successor will ask for next, are fetched while the coder
// divides, so the next context is at hand more often than not. The successor may still be a
// text position: its "fields" are then text bytes, read unaligned, and fetching whatever they
// point at is harmless.
inline void TPPMModel::PrefetchLikelySuccessor() {
  TContext* mc = FMinContext;
  const TState* likely = mc->NumStats != 1 ? StatsOf(mc) : OneState(mc);
  const uint32_t next = likely->Successor;
  auto word = [this](uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, FHeap + offset, sizeof(w));
    return w;
  };
  auto prefetch = [this](uint32_t offset) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(FHeap) + offset));
  };
  prefetch(next);
  prefetch(word(next + offsetof(TContext, Stats)));
  prefetch(word(next + offsetof(TContext, Suffix)));
}

void TPPMModel::NextContext() {
  // At full order, with a successor above the text pointer, the structure stays as it is and
  // coding moves on to that context.
  if (FOrderFall == 0 && FFoundState->Successor > FAlloc.Text) {
    FMinContext = FMaxContext = Ctx(FFoundState->Successor);
  } else {
    __builtin_prefetch(FHeap +
                       FFoundState->Successor);  // the next context, while the model updates
    UpdateModel();
    // FEscCount has come round to 0, a value mask entries may hold, so the mask is cleared.
    if (FEscCount == 0) ClearMask();
  }
}

// The row is the state's frequency less 1; the column adds FPrevSuccess (0 or 1), the suffix's
// size class (0, 2, 4, 6), the previous symbol's high flag (0 or 8), the state's own (0 or 16) and
// 32 or 0 from FRunLength's high bits, at most 63.
uint16_t& TPPMModel::BinSumm() {
  TState* rs = OneState(FMinContext);
  FHiBitsFlag = cTables.HB2Flag[FFoundState->Symbol];
  return FBinSumm[rs->Freq - 1]
                 [FPrevSuccess + cTables.NS2BSIndx[Ctx(FMinContext->Suffix)->NumStats - 1] +
                  FHiBitsFlag + 2 * cTables.HB2Flag[rs->Symbol] + ((FRunLength >> 26) & 0x20)];
}

// A context with a suffix and fewer than 256 symbols takes its escape from a SEE cell: row by
// unmasked count; column 1 when the suffix has more new symbols than are unmasked here, 2 for a
// low SummFreq, 4 when more are masked than unmasked, plus 8 from FHiBitsFlag. Otherwise the
// escape is 1, with FDummySee.
TSee* TPPMModel::MakeEscFreq(int numUnmasked, uint32_t& escFreq) {
  TContext* mc = FMinContext;
  if (mc->NumStats != 256 && mc->Suffix != 0) {
    TSee* see = &FSee[cTables.NS2Indx[numUnmasked - 1]]
                     [(numUnmasked < int(Ctx(mc->Suffix)->NumStats) - int(mc->NumStats)) +
                      2 * (mc->SummFreq < 11 * mc->NumStats) + 4 * (FNumMasked > numUnmasked) +
                      FHiBitsFlag];
    escFreq = SeeMean(*see);
    return see;
  }
  escFreq = 1;
  return &FDummySee;
}

// A symbol after the first in the first context tried: +4, and one step forward when it passes its
// neighbour; Rescale is checked after that step.
void TPPMModel::Update1(TState* p) {
  FFoundState = p;
  p->Freq = static_cast<uint8_t>(p->Freq + 4);
  FMinContext->SummFreq = static_cast<uint16_t>(FMinContext->SummFreq + 4);
  if (p[0].Freq > p[-1].Freq) {
    std::swap(p[0], p[-1]);
    FFoundState = --p;
    if (p->Freq > cMaxFreq) Rescale();
  }
}

// A symbol found after an escape: FEscCount rises, which unmasks every symbol for the next byte,
// and the run length restarts.
void TPPMModel::Update2(TState* p) {
  FFoundState = p;
  p->Freq = static_cast<uint8_t>(p->Freq + 4);
  FMinContext->SummFreq = static_cast<uint16_t>(FMinContext->SummFreq + 4);
  if (p->Freq > cMaxFreq) Rescale();
  ++FEscCount;
  FRunLength = FInitRL;
}

// The encoder and the decoder share the model updates below, so that both sides keep the same
// model by construction; they differ only in how they talk to the range coder.

[[gnu::always_inline]] inline void TPPMModel::UpdateFirst(TState* p, uint32_t scale) {
  // FPrevSuccess marks a first symbol holding more than half the scale: frequency 60 of 100 sets
  // it.
  const uint32_t hi = p->Freq;
  FPrevSuccess = 2 * hi > scale;
  FRunLength += FPrevSuccess;
  FFoundState = p;
  p->Freq = static_cast<uint8_t>(hi + 4);
  FMinContext->SummFreq = static_cast<uint16_t>(FMinContext->SummFreq + 4);
  if (p->Freq > cMaxFreq) Rescale();
}

// Masks every symbol of the context; last is its final state, so the loop walks backward.
[[gnu::always_inline]] inline void TPPMModel::EscapeFirst(TState* last) {
  FHiBitsFlag = cTables.HB2Flag[FFoundState->Symbol];
  for (int i = FMinContext->NumStats; i > 0; --i, --last) FCharMask[last->Symbol] = FEscCount;
  FNumMasked = FMinContext->NumStats;
  FFoundState = nullptr;
}

// bs is the symbol's share; a hit raises it by 128 less its mean: 8192 becomes 8192 + 128 - 64 =
// 8256. The frequency stops at 128.
[[gnu::always_inline]] inline void TPPMModel::UpdateBin(TState* rs, uint16_t& bs) {
  FFoundState = rs;
  rs->Freq = static_cast<uint8_t>(rs->Freq + (rs->Freq < 128));
  bs = static_cast<uint16_t>(bs + cInterval - GetMean(bs));
  FPrevSuccess = 1;
  ++FRunLength;
}

// An escape lowers bs by its mean and takes FInitEsc from its top four bits: 8192 becomes 8128,
// index 7, value 4.
[[gnu::always_inline]] inline void TPPMModel::EscapeBin(TState* rs, uint16_t& bs) {
  bs = static_cast<uint16_t>(bs - GetMean(bs));
  FInitEsc = cExpEscape[bs >> 10];
  FNumMasked = 1;
  FCharMask[rs->Symbol] = FEscCount;
  FPrevSuccess = 0;
  FFoundState = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Encoding

[[gnu::always_inline]] inline void TPPMModel::EncodeSymbol1(int symbol, TRangeEncoder& coder) {
  // Cumulative ranges follow the table order; the escape gets [sum of frequencies, SummFreq).
  TContext* mc = FMinContext;
  const uint32_t scale = mc->SummFreq;
  TState* p = StatsOf(mc);
  if (p->Symbol == symbol) {
    coder.Encode(0, p->Freq, scale);
    UpdateFirst(p, scale);
    return;
  }
  FPrevSuccess = 0;
  uint32_t lo = p->Freq;
  for (int i = mc->NumStats - 1; i > 0; --i) {
    ++p;
    if (p->Symbol == symbol) {
      coder.Encode(lo, lo + p->Freq, scale);
      Update1(p);
      return;
    }
    lo += p->Freq;
  }
  coder.Encode(lo, scale, scale);
  EscapeFirst(p);
}

// A hit codes [0, bs) of 16384, an escape [bs, 16384).
[[gnu::always_inline]] inline void TPPMModel::EncodeBinSymbol(int symbol, TRangeEncoder& coder) {
  TState* rs = OneState(FMinContext);
  uint16_t& bs = BinSumm();
  if (rs->Symbol == symbol) {
    coder.EncodeShift(0, bs, cTotBits);
    UpdateBin(rs, bs);
  } else {
    coder.EncodeShift(bs, cBinScale, cTotBits);
    EscapeBin(rs, bs);
  }
}

[[gnu::always_inline]] inline void TPPMModel::EncodeSymbol2(int symbol, TRangeEncoder& coder) {
  TContext* mc = FMinContext;
  const int numUnmasked = mc->NumStats - FNumMasked;
  uint32_t escFreq;
  TSee* see = MakeEscFreq(numUnmasked, escFreq);
  // The first numUnmasked states not masked take part. Masked states count 0 rather than being
  // skipped by a branch: which symbols are masked follows no pattern a predictor could learn.
  TState* p = StatsOf(mc);
  TState* found = nullptr;
  uint32_t lo = 0, total = 0;
  const uint8_t* const mask = FCharMask;
  const uint8_t escCount = FEscCount;
  // Walks until numUnmasked unmasked states are seen; 0u - take is all ones for a taken state and
  // 0 for a masked one.
  for (int taken = 0; taken < numUnmasked; ++p) {
    const uint32_t take = mask[p->Symbol] != escCount;
    if (p->Symbol == symbol) {  // never a masked symbol: the coder escaped past those
      found = p;
      lo = total;
    }
    total += p->Freq & (0u - take);
    taken += int(take);
  }
  const uint32_t scale = escFreq + total;
  if (found != nullptr) {
    coder.Encode(lo, lo + found->Freq, scale);
    SeeUpdate(*see);
    Update2(found);
    return;
  }
  coder.Encode(total, scale, scale);
  // The SEE cell learns from the escape by adding the whole scale.
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  p = StatsOf(mc);
  for (int i = mc->NumStats; i > 0; --i, ++p) FCharMask[p->Symbol] = FEscCount;
  FNumMasked = mc->NumStats;
}

[[gnu::always_inline]] inline bool TPPMModel::EncodeSymbols(const uint8_t* in, size_t size,
                                                            TRangeEncoder& coder) {
  // -1 matches no state, so it escapes down to the root and out of it, which ends the block.
  for (size_t pos = 0;; ++pos) {
    const int symbol = pos < size ? in[pos] : -1;  // -1: the end-of-data symbol
    PrefetchLikelySuccessor();
    if (FMinContext->NumStats != 1)
      EncodeSymbol1(symbol, coder);
    else
      EncodeBinSymbol(symbol, coder);
    // Each escape moves to the suffix, skipping contexts whose symbols are all masked; escaping
    // from the root flushes the coder.
    while (FFoundState == nullptr) {
      coder.Normalize();
      do {
        ++FOrderFall;
        if (FMinContext->Suffix == 0) {
          coder.Flush();
          return !coder.Failed();
        }
        FMinContext = Ctx(FMinContext->Suffix);
      } while (FMinContext->NumStats == FNumMasked);
      EncodeSymbol2(symbol, coder);
    }
    // Advances the model, then brings out finished bytes.
    NextContext();
    coder.Normalize();
    if (coder.Failed()) return false;
  }
}

bool TPPMModel::EncodeBlock(const uint8_t* in, size_t size, TRangeEncoder& target) {
  // A local copy, as in DecodeBlock: its fields stay in registers.
  TRangeEncoder coder = target;
  const bool ok = EncodeSymbols(in, size, coder);
  target = coder;
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Decoding

[[gnu::always_inline]] inline bool TPPMModel::DecodeSymbol1(TRangeDecoder& coder) {
  // Mirrors EncodeSymbol1; a failing SetScale ends decoding with false.
  TContext* mc = FMinContext;
  const uint32_t scale = mc->SummFreq;
  TState* p = StatsOf(mc);
  if (!coder.SetScale(scale)) return false;
  uint32_t hi = p->Freq;
  if (coder.Below(hi)) {
    coder.Decode(0, hi);
    UpdateFirst(p, scale);
    return true;
  }
  FPrevSuccess = 0;
  for (int i = mc->NumStats - 1; i > 0; --i) {
    ++p;
    if (coder.Below(hi += p->Freq)) {
      coder.Decode(hi - p->Freq, hi);
      Update1(p);
      return true;
    }
  }
  coder.Decode(hi, scale);
  EscapeFirst(p);
  return true;
}

[[gnu::always_inline]] inline bool TPPMModel::DecodeBinSymbol(TRangeDecoder& coder) {
  TState* rs = OneState(FMinContext);
  uint16_t& bs = BinSumm();
  if (!coder.SetShift(cTotBits)) return false;
  if (coder.Below(bs)) {
    coder.Decode(0, bs);
    UpdateBin(rs, bs);
  } else {
    coder.Decode(bs, cBinScale);
    EscapeBin(rs, bs);
  }
  return true;
}

[[gnu::always_inline]] inline bool TPPMModel::DecodeSymbol2(TRangeDecoder& coder) {
  TContext* mc = FMinContext;
  const int numUnmasked = mc->NumStats - FNumMasked;
  uint32_t escFreq;
  TSee* see = MakeEscFreq(numUnmasked, escFreq);
  // Gathered without a branch on the mask (see EncodeSymbol2).
  TState* ps[256];
  TState* p = StatsOf(mc);
  uint32_t total = 0;
  const uint8_t* const mask = FCharMask;
  const uint8_t escCount = FEscCount;
  for (int taken = 0; taken < numUnmasked; ++p) {
    const uint32_t take = mask[p->Symbol] != escCount;
    // ps[taken] is overwritten by the next state when this one is masked, so ps ends holding only
    // unmasked states, in order.
    ps[taken] = p;
    total += p->Freq & (0u - take);
    taken += int(take);
  }
  const uint32_t scale = escFreq + total;
  if (!coder.SetScale(scale)) return false;
  if (coder.Below(total)) {
    uint32_t hi = 0;
    int k = 0;
    while (!coder.Below(hi += ps[k]->Freq)) ++k;
    p = ps[k];
    coder.Decode(hi - p->Freq, hi);
    SeeUpdate(*see);
    Update2(p);
    return true;
  }
  coder.Decode(total, scale);
  see->Summ = static_cast<uint16_t>(see->Summ + scale);
  // FNumMasked is set to the whole context's size, as in EncodeSymbol2.
  for (int i = 0; i < numUnmasked; ++i) FCharMask[ps[i]->Symbol] = FEscCount;
  FNumMasked = mc->NumStats;
  return true;
}

[[gnu::always_inline]] inline int64_t TPPMModel::DecodeSymbols(uint8_t* out, size_t capacity,
                                                               TRangeDecoder& coder) {
  size_t produced = 0;
  for (;;) {
    PrefetchLikelySuccessor();
    bool ok = FMinContext->NumStats != 1 ? DecodeSymbol1(coder) : DecodeBinSymbol(coder);
    if (!ok) return -1;
    while (FFoundState == nullptr) {
      coder.Normalize();
      do {
        ++FOrderFall;
        // An escape from the root is the end-of-data symbol.
        if (FMinContext->Suffix == 0) return coder.Failed() ? -1 : static_cast<int64_t>(produced);
        FMinContext = Ctx(FMinContext->Suffix);
      } while (FMinContext->NumStats == FNumMasked);
      if (!DecodeSymbol2(coder)) return -1;
    }
    // The decoded symbol stays in FFoundState with the model not yet advanced; DecodeMore writes
    // it and goes on from there.
    if (produced == capacity) return static_cast<int64_t>(produced);  // full: the rest stays
    out[produced++] = FFoundState->Symbol;
    NextContext();
    coder.Normalize();
    if (coder.Failed()) return -1;
  }
}

int64_t TPPMModel::DecodeBlock(uint8_t* out, size_t capacity, TRangeDecoder& source) {
  // A copy whose address stays here, so its fields can live in registers: the byte stores of
  // the model and the output could alias the caller's.
  TRangeDecoder coder = source;
  const int64_t produced = DecodeSymbols(out, capacity, coder);
  source = coder;
  return produced;
}

// Needs a capacity of at least 1 for the pending byte; the result counts that byte.
int64_t TPPMModel::DecodeMore(uint8_t* out, size_t capacity, TRangeDecoder& source) {
  // The block ended exactly where the last call's output was full: nothing is pending.
  if (FFoundState == nullptr) return 0;
  // The rest of DecodeSymbols' step that found the output full.
  TRangeDecoder coder = source;
  out[0] = FFoundState->Symbol;
  NextContext();
  coder.Normalize();
  const int64_t produced = coder.Failed() ? -1 : DecodeSymbols(out + 1, capacity - 1, coder);
  source = coder;
  return produced < 0 ? -1 : produced + 1;
}

}  // namespace brindel::sfs::ppm
