// The one choice of a level: what the processor has, capped by the caller.
#include "row_kernels.h"

namespace dhtex::simd {

const RowKernels* ChooseRowKernels(Instructions most) {
#if DHTEX_X86
  if (most == Instructions::Plain || !__builtin_cpu_supports("ssse3")) return nullptr;
  if (most == Instructions::Avx2 && __builtin_cpu_supports("avx2")) return &kAvx2Kernels;
  return &kSsse3Kernels;
#else
  (void)most;
  return nullptr;
#endif
}

}  // namespace dhtex::simd
