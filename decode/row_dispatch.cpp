// SPDX-License-Identifier: MIT
// The one choice of a level's kernels: the level asked for, capped at what
// the processor has (simd/instructions.h chooses the process's level).
#include "row_kernels.h"

namespace dhtex::simd {

const RowKernels* ChooseRowKernels(Instructions most) {
#if DHTEX_X86
  switch (Within(most)) {
    case Instructions::Avx2:
      return &kAvx2Kernels;
    case Instructions::Ssse3:
      return &kSsse3Kernels;
    case Instructions::Plain:
      break;
  }
#elif DHTEX_SSSE3_CODE
  // WebAssembly SIMD: Within never answers more than this build's ssse3.
  if (Within(most) >= Instructions::Ssse3) return &kSsse3Kernels;
#else
  (void)most;
#endif
  return nullptr;
}

}  // namespace dhtex::simd
