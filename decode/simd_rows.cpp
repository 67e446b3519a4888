#include "simd_rows.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define DHTEX_HAVE_SSSE3 1
#endif

namespace dhtex::simd {

bool PrepareRowMasks(RowMasks& masks) {
#ifdef DHTEX_HAVE_SSSE3
  if (!__builtin_cpu_supports("ssse3")) return false;
  for (uint32_t index = 0; index < 256; ++index) {
    uint8_t* mask = masks.masks[index];
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t entry = (index >> (2 * k)) & 3;
      for (uint32_t byte = 0; byte < 3; ++byte) mask[3 * k + byte] = static_cast<uint8_t>(4 * entry + byte);
    }
    std::memset(mask + 12, 0x80, 4);
  }
  return true;
#else
  (void)masks;
  return false;
#endif
}

#ifdef DHTEX_HAVE_SSSE3
__attribute__((target("ssse3")))
#endif
void StoreOpaqueBlock(uint8_t* first, intptr_t step, int32_t rows, const uint32_t palette[4],
                      const uint8_t* indices, const RowMasks& masks) {
#ifdef DHTEX_HAVE_SSSE3
  const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette));
  uint8_t* row = first;
  for (int32_t r = 0; r < rows; ++r, row += step) {
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.masks[indices[r]]));
    const __m128i pixels = _mm_shuffle_epi8(entries, mask);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), pixels);
    const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(pixels, 8)));
    std::memcpy(row + 8, &last, 4);
  }
#else
  (void)first, (void)step, (void)rows, (void)palette, (void)indices, (void)masks;
#endif
}

}  // namespace dhtex::simd
