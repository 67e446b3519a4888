// SPDX-License-Identifier: MIT
// Instruction levels: the one enum and the one chooser that the decoder, the
// encoder and the PNG writer share, modelled on libjpeg-turbo's simd/ (one
// dispatch, an override).
//
// A process runs at the widest level its processor has, or lower where the
// environment asks: DHTEX_SIMD=plain, ssse3 or avx2 (any letter case). An
// override never raises the level above what the processor has. A value that
// names no level is no override (the DLLs cannot tell anyone, so they stay
// silent; the command line says so once, see UnknownOverride). The level is
// chosen once, on first use, and is the same for every thread after that.
//
// What each level runs:
//   plain  the plain C++ paths everywhere: the decoder's cores, the colour
//          block fit one candidate at a time, the PNG filters and the
//          red-blue swap byte by byte. (The fit's refinement is written in
//          SSE2 only, which every x86-64 has: it runs so at every level.)
//   ssse3  the decoder's SSSE3 kernels, the fit in SSE2's four lanes, the PNG
//          filters in SSE2 and the swap in SSSE3.
//   avx2   the decoder's AVX2 kernels and the fit in AVX's eight lanes; the
//          PNG code as at ssse3.
// Every level gives the same bytes; the tests hold each to the plain one.
//
// WebAssembly has no processor to ask: its level is fixed when it is built.
// The build for WebAssembly SIMD (-msimd128 -mssse3) runs the ssse3 level,
// its SSE to SSSE3 intrinsics translated by emscripten's own headers into
// WebAssembly's 128-bit instructions; every other WebAssembly build is plain.
// (The script that loads a module picks one build or the other by what the
// engine has.) AVX2 is x86's alone.
//
// Tests and the benchmark ask for a level in-process by passing it to the
// functions that take one; those cap it at what the processor has too.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define DHTEX_X86 1
#else
#define DHTEX_X86 0
#endif

// The SSSE3 level's code (its intrinsics) compiles here: on x86, or for
// WebAssembly SIMD with emscripten's SSSE3 headers. AVX2's needs DHTEX_X86.
#if defined(__EMSCRIPTEN__) && defined(__wasm_simd128__) && defined(__SSSE3__)
#define DHTEX_WASM_SSSE3 1
#else
#define DHTEX_WASM_SSSE3 0
#endif
#if DHTEX_X86 || DHTEX_WASM_SSSE3
#define DHTEX_SSSE3_CODE 1
#else
#define DHTEX_SSSE3_CODE 0
#endif

namespace dhtex::simd {

// Narrowest first, so that levels compare as numbers.
enum class Instructions { Plain, Ssse3, Avx2 };

// The widest level this processor has (in WebAssembly, the build's level).
Instructions ProcessorInstructions();

// The level of this process: ProcessorInstructions lowered by DHTEX_SIMD,
// read once.
Instructions ChosenInstructions();

// `most`, lowered to what the processor has.
Instructions Within(Instructions most);

// The level that an override value (null when DHTEX_SIMD is unset) gives on a
// processor whose widest level is `processor`: the value's level if it names
// one and the processor has it, `processor` otherwise.
Instructions LevelForOverride(const char* value, Instructions processor);

// The level `text` names ("plain", "ssse3", "avx2", any letter case); false
// for anything else.
bool ParseInstructions(const char* text, Instructions* level);

// "plain", "ssse3" or "avx2".
const char* InstructionsName(Instructions level);

// DHTEX_SIMD's value when it is set, not empty, and names no level (so that
// a program can say it was ignored); null otherwise.
const char* UnknownOverride();

}  // namespace dhtex::simd

// A region of a level file whose functions are all compiled for `isa`
// ("ssse3", "avx2"), whatever the flags of the build: the i686 DLL is built
// for SSE2 only. Headers included before the region keep the build's own
// instructions, so an inline function of theirs that the linker keeps from
// this file is still safe to call anywhere.
#define DHTEX_PRAGMA(tokens) _Pragma(#tokens)
#if DHTEX_WASM_SSSE3
// The whole WebAssembly SIMD build is compiled for its one level.
#define DHTEX_BEGIN_TARGET(isa)
#define DHTEX_END_TARGET
#elif defined(__clang__)
#define DHTEX_BEGIN_TARGET(isa) DHTEX_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define DHTEX_END_TARGET        DHTEX_PRAGMA(clang attribute pop)
#else
#define DHTEX_BEGIN_TARGET(isa) DHTEX_PRAGMA(GCC push_options) DHTEX_PRAGMA(GCC target(isa))
#define DHTEX_END_TARGET        DHTEX_PRAGMA(GCC pop_options)
#endif

// For the one body of a loop that each level compiles as its own.
#define DHTEX_ALWAYS_INLINE inline __attribute__((always_inline))
