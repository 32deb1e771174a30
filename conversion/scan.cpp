#include "conversion/scan.h"

// The wide kernels are built for their own instruction sets alone, into any
// x86 build, and run only where the processor has them.
#if !defined(QUENLOW_SCALAR_SCAN) && defined(__GNUC__) && \
    (defined(__i386__) || defined(__x86_64__))
#define QUENLOW_SCAN_WIDE 1
#include <immintrin.h>
#else
#define QUENLOW_SCAN_WIDE 0
#endif

namespace quenlow::scan {

#if QUENLOW_SCAN_CHOOSES
namespace chosen {

Masks (*classify)(const char*, unsigned char, unsigned char) = portable::Classify;
const char* (*find)(const char*, const char*, unsigned char) = portable::Find;
ExportMasks (*classify_export)(const char*) = portable::ClassifyExport;

}  // namespace chosen
#endif

namespace {

#if QUENLOW_SCAN_CHOOSES
const char* path = "scalar";

// The processor is asked once: a test in the loops would cost more than the
// vector code saves on short values.
const bool kPicked = [] {
  // Static initialisers may run before the runtime has looked at the
  // processor itself.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) {
    chosen::classify = sse2::Classify;
    chosen::find = sse2::Find;
    chosen::classify_export = sse2::ClassifyExport;
    path = "sse2";
  }
  return true;
}();
#endif

void PortableChunks(const char* p, size_t chunks, ExportMasks* out) {
  for (size_t i = 0; i < chunks; ++i) out[i] = portable::ClassifyExport(p + 64 * i);
}

#if QUENLOW_SCAN_HAS_SSE2
QUENLOW_SSE2_CODE void Sse2Chunks(const char* p, size_t chunks, ExportMasks* out) {
  for (size_t i = 0; i < chunks; ++i) out[i] = sse2::ClassifyExport(p + 64 * i);
}
#endif

#if QUENLOW_SCAN_WIDE
// Few enough vectors that none is ever spilled: the 64-bit Windows compiler
// does not align the stack for them.
__attribute__((target("avx2"))) void Avx2Chunks(const char* p, size_t chunks,
                                                ExportMasks* out) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i comma = _mm256_set1_epi8(',');
  for (size_t i = 0; i < chunks; ++i, p += 64) {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto bits = [](int lo_bits, int hi_bits) {
      return static_cast<uint64_t>(static_cast<uint32_t>(lo_bits)) |
             static_cast<uint64_t>(static_cast<uint32_t>(hi_bits)) << 32;
    };
    const __m256i cr_lo = _mm256_cmpeq_epi8(lo, cr), cr_hi = _mm256_cmpeq_epi8(hi, cr);
    out[i].quotes = bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, quote)),
                         _mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, quote)));
    out[i].cr = bits(_mm256_movemask_epi8(cr_lo), _mm256_movemask_epi8(cr_hi));
    out[i].breaks =
        bits(_mm256_movemask_epi8(_mm256_or_si256(cr_lo, _mm256_cmpeq_epi8(lo, lf))),
             _mm256_movemask_epi8(_mm256_or_si256(cr_hi, _mm256_cmpeq_epi8(hi, lf))));
    out[i].commas = bits(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, comma)),
                         _mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, comma)));
    out[i].high = bits(_mm256_movemask_epi8(lo), _mm256_movemask_epi8(hi));
  }
}

__attribute__((target("avx512f,avx512bw"))) void Avx512Chunks(const char* p, size_t chunks,
                                                              ExportMasks* out) {
  const __m512i quote = _mm512_set1_epi8('"');
  const __m512i cr = _mm512_set1_epi8('\r');
  const __m512i lf = _mm512_set1_epi8('\n');
  const __m512i comma = _mm512_set1_epi8(',');
  for (size_t i = 0; i < chunks; ++i, p += 64) {
    const __m512i v = _mm512_loadu_si512(p);
    const uint64_t is_cr = _mm512_cmpeq_epi8_mask(v, cr);
    out[i].quotes = _mm512_cmpeq_epi8_mask(v, quote);
    out[i].cr = is_cr;
    out[i].breaks = is_cr | _mm512_cmpeq_epi8_mask(v, lf);
    out[i].commas = _mm512_cmpeq_epi8_mask(v, comma);
    out[i].high = _mm512_movepi8_mask(v);
  }
}
#endif

struct ChunkChoice {
  ChunkKernel kernel;
  ChunkChoice() : kernel{"scalar", PortableChunks} {
#if QUENLOW_SCAN_HAS_SSE2 || QUENLOW_SCAN_WIDE
    __builtin_cpu_init();
#endif
#if QUENLOW_SCAN_HAS_SSE2
    if (__builtin_cpu_supports("sse2")) kernel = {"sse2", Sse2Chunks};
#endif
#if QUENLOW_SCAN_WIDE
    if (__builtin_cpu_supports("avx2")) kernel = {"avx2", Avx2Chunks};
    if (__builtin_cpu_supports("avx512bw")) kernel = {"avx512", Avx512Chunks};
#endif
  }
};

// Chosen on first use, so that a static initialiser elsewhere that reads an
// export finds it chosen too.
const ChunkChoice& Chosen() {
  static const ChunkChoice choice;
  return choice;
}

}  // namespace

void ClassifyExportChunks(const char* p, size_t chunks, ExportMasks* out) {
  Chosen().kernel.classify(p, chunks, out);
}

const char* ChunkScanPath() { return Chosen().kernel.name; }

size_t ChunkKernels(ChunkKernel* out, size_t room) {
  ChunkKernel all[4];
  size_t n = 0;
  all[n++] = {"scalar", PortableChunks};
#if QUENLOW_SCAN_HAS_SSE2
  if (__builtin_cpu_supports("sse2")) all[n++] = {"sse2", Sse2Chunks};
#endif
#if QUENLOW_SCAN_WIDE
  if (__builtin_cpu_supports("avx2")) all[n++] = {"avx2", Avx2Chunks};
  if (__builtin_cpu_supports("avx512bw")) all[n++] = {"avx512", Avx512Chunks};
#endif
  const size_t kept = n < room ? n : room;
  for (size_t i = 0; i < kept; ++i) out[i] = all[i];
  return kept;
}

#if QUENLOW_SCAN_CHOOSES
const char* ScanPath() { return path; }
#elif QUENLOW_SCAN_HAS_SSE2
const char* ScanPath() { return "sse2"; }
#else
const char* ScanPath() { return "scalar"; }
#endif

}  // namespace quenlow::scan
