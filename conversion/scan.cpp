#include "conversion/scan.h"

namespace quenlow::scan {

#if QUENLOW_SCAN_CHOOSES
namespace chosen {

Masks (*classify)(const char*, unsigned char, unsigned char) = portable::Classify;
const char* (*find)(const char*, const char*, unsigned char) = portable::Find;
ExportMasks (*classify_export)(const char*) = portable::ClassifyExport;

}  // namespace chosen

namespace {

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

}  // namespace

const char* ScanPath() { return path; }
#elif QUENLOW_SCAN_HAS_SSE2
const char* ScanPath() { return "sse2"; }
#else
const char* ScanPath() { return "scalar"; }
#endif

}  // namespace quenlow::scan
