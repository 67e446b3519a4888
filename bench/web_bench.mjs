// SPDX-License-Identifier: MIT
// dhtex.mjs's decoding in Node against the native decoder, in the same run:
// the 2000 x 2000 texture of each layout (decode_bench --write-textures)
// decoded through the module's API, over the checkerboard and with alpha,
// with the SIMD build and the plain one, each the median of its runs taken
// in turns; the native figures are decode_bench's JSON (DecodePicture and
// DecodePictureRgba, at the level the native build chooses, at ssse3, the
// level of the SIMD build, and at plain; each into a buffer used over and
// over, as the module's own buffers are).
//   node web_bench.mjs DHTEX_MJS TEXTURE_DIR NATIVE.json NATIVE_SSSE3.json NATIVE_PLAIN.json [RUNS]
// The module's time is a whole call: the texture copied in, decoded, the
// RGBA picture (the canvas turned to RGBA, without alpha) copied out into a
// fresh array, or for "into" into one array the caller keeps. A
// second table times the decoding alone: the C entry point of each build
// (web-simd/, web-plain/ beside DHTEX_MJS's folder) called straight, the
// texture already in the module's memory and nothing copied out. A third
// times what no decoder in the module can avoid, in the SIMD build: the
// texture copied in, the picture's bytes written in the module's memory once
// (a fill of the result, no decoding) and copied out into a fresh array or
// into a kept one.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [modulePath, textureDir, nativeJson, nativeSsse3Json, nativePlainJson, runsText] = process.argv.slice(2);
if (nativePlainJson === undefined) {
  console.error("usage: node web_bench.mjs DHTEX_MJS TEXTURE_DIR NATIVE.json NATIVE_SSSE3.json NATIVE_PLAIN.json [RUNS]");
  process.exit(2);
}
const runs = Number(runsText ?? 15);
const layouts = ["block", "block_alpha", "raw4", "raw3", "raw2"];

async function load(build) {
  const url = pathToFileURL(modulePath);
  url.searchParams.set("wasm", build);
  return import(url.href);
}
const builds = { simd: await load("simd"), plain: await load("plain") };

// Google Benchmark's JSON: the median of the repetitions, in milliseconds.
function nativeMilliseconds(file) {
  const report = JSON.parse(readFileSync(file, "utf8"));
  const times = {};
  for (const b of report.benchmarks) {
    if (b.aggregate_name !== "median") continue;
    const scale = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
    times[b.run_name] = b.real_time * scale;
  }
  return times;
}
const native = nativeMilliseconds(nativeJson);
const nativeSsse3 = nativeMilliseconds(nativeSsse3Json);
const nativePlain = nativeMilliseconds(nativePlainJson);
const nativeKey = (layout, alpha) => `${alpha ? "DecodePictureRgba" : "DecodePicture"}/${layout}/2000`;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}
const ms = (value, width = 6) => value.toFixed(2).padStart(width);
const times = (value, base) => `(${(value / base).toFixed(2)}x)`;
const what = (layout, alpha) => `${layout.padEnd(12)}  ${(alpha ? "alpha" : "canvas").padEnd(7)}`;

console.log(`dhtex.mjs in Node ${process.version} against the native decoder (${runs} runs each, medians, ms);`);
console.log(`the module's ${builds.simd.build} build runs ${builds.simd.instructions}, its plain build ${builds.plain.instructions}:`);
console.log(
  "layout        picture  native  native-ssse3  native-plain  wasm-simd (x native)  simd, into (x native)  " +
    "wasm-plain (x native)",
);
const kept = new Uint8Array(2000 * 2000 * 4);
for (const layout of layouts) {
  const texture = readFileSync(join(textureDir, `${layout}-2000.tex`));
  for (const alpha of [false, true]) {
    const taken = { simd: [], into: [], plain: [] };
    const calls = {
      simd: () => builds.simd.decode(texture, { alpha }),
      into: () => builds.simd.decode(texture, { alpha, into: kept }),
      plain: () => builds.plain.decode(texture, { alpha }),
    };
    // A warm-up call each, then the calls in turns.
    for (const call of Object.values(calls)) call();
    for (let run = 0; run < runs; ++run) {
      for (const [name, call] of Object.entries(calls)) {
        const start = performance.now();
        call();
        taken[name].push(performance.now() - start);
      }
    }
    const key = nativeKey(layout, alpha);
    const base = native[key];
    const simd = median(taken.simd), into = median(taken.into), plain = median(taken.plain);
    console.log(
      `${what(layout, alpha)}  ${ms(base)}  ${ms(nativeSsse3[key], 12)}  ${ms(nativePlain[key], 12)}  ` +
        `${ms(simd, 9)} ${times(simd, base).padEnd(10)} ${ms(into, 10)} ${times(into, base).padEnd(10)} ` +
        `${ms(plain, 9)} ${times(plain, base)}`,
    );
  }
}

const require = createRequire(import.meta.url);
const inside = {};
for (const build of ["simd", "plain"]) {
  const folder = resolve(dirname(modulePath), "..", `web-${build}`, "web");
  const create = require(join(folder, "dhtex-wasm.js"));
  inside[build] = await create({ wasmBinary: readFileSync(join(folder, "dhtex-wasm.wasm")) });
}

// `call` timed `runs` times after one to warm up.
function timed(call) {
  const taken = [];
  for (let run = 0; run <= runs; ++run) {
    const start = performance.now();
    call();
    if (run > 0) taken.push(performance.now() - start);
  }
  return median(taken);
}

console.log("\nThe decoding alone, inside the module, against the native decoder at the same level (medians, ms):");
console.log("layout        picture  wasm-simd (x native-ssse3)  wasm-plain (x native-plain)");
for (const layout of layouts) {
  const texture = readFileSync(join(textureDir, `${layout}-2000.tex`));
  for (const alpha of [false, true]) {
    const figures = [];
    for (const [build, base] of [["simd", nativeSsse3], ["plain", nativePlain]]) {
      const module = inside[build];
      const bytes = module._malloc(texture.length);
      module.HEAPU8.set(texture, bytes);
      const name = module._malloc(1);
      module.HEAPU8[name] = 0;
      const decoding = timed(() => module._dhtex_decode(bytes, texture.length, alpha ? 1 : 0, name));
      module._free(bytes);
      module._free(name);
      figures.push(`${ms(decoding, 9)} ${times(decoding, base[nativeKey(layout, alpha)]).padEnd(17)}`);
    }
    console.log(`${what(layout, alpha)}  ${figures.join(" ")}`);
  }
}

// The floor of a whole call in the SIMD build: the three steps that any
// decoder there takes, each timed on its own (the texture's bytes into the
// module's memory, the picture's bytes written once where the decoder
// writes them, those bytes out into an array the caller owns).
console.log("\nWhat a whole call cannot avoid in the SIMD build (medians, ms; x the native figure):");
console.log(
  "layout        picture  copy-in  write-out  copy-out (fresh)  copy-out (into)   floor (x native)  " +
    "floor, into (x native)",
);
{
  const module = inside.simd;
  const name = module._malloc(1);
  module.HEAPU8[name] = 0;
  for (const layout of layouts) {
    const texture = readFileSync(join(textureDir, `${layout}-2000.tex`));
    const bytes = module._malloc(texture.length);
    for (const alpha of [false, true]) {
      module.HEAPU8.set(texture, bytes);
      module._dhtex_decode(bytes, texture.length, alpha ? 1 : 0, name);
      const result = module._dhtex_result(), size = module._dhtex_result_size();
      const copyIn = timed(() => module.HEAPU8.set(texture, bytes));
      const writeOut = timed(() => module.HEAPU8.fill(alpha ? 1 : 2, result, result + size));
      const copyOut = timed(() => module.HEAPU8.slice(result, result + size));
      const copyInto = timed(() => kept.set(module.HEAPU8.subarray(result, result + size)));
      const base = native[nativeKey(layout, alpha)];
      const floor = copyIn + writeOut + copyOut, floorInto = copyIn + writeOut + copyInto;
      console.log(
        `${what(layout, alpha)}  ${ms(copyIn, 7)}  ${ms(writeOut, 9)}  ${ms(copyOut, 16)}  ${ms(copyInto, 15)}  ` +
          `${ms(floor, 7)} ${times(floor, base).padEnd(9)}  ${ms(floorInto, 11)} ${times(floorInto, base)}`,
      );
    }
    module._free(bytes);
  }
  module._free(name);
}
