// SPDX-License-Identifier: MIT
// dhtex.mjs's decoding in Node against the native decoder, in the same run:
// the 2000 x 2000 texture of each layout (decode_bench --write-textures)
// decoded through the module's API, over the checkerboard and with alpha,
// with the SIMD build and the plain one, each the median of its runs taken
// in turns; the native figures are decode_bench's JSON (DecodePicture and
// DecodePictureRgba, at the level the native build chooses and at plain).
//   node web_bench.mjs DHTEX_MJS TEXTURE_DIR NATIVE.json NATIVE_PLAIN.json [RUNS]
// The module's time is a whole call: the texture copied in, decoded, the
// RGBA picture (the canvas turned to RGBA, without alpha) copied out. A
// second table times the decoding alone: the C entry point of each build
// (web-simd/, web-plain/ beside DHTEX_MJS's folder) called straight, the
// texture already in the module's memory and nothing copied out.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const [modulePath, textureDir, nativeJson, nativePlainJson, runsText] = process.argv.slice(2);
if (nativePlainJson === undefined) {
  console.error("usage: node web_bench.mjs DHTEX_MJS TEXTURE_DIR NATIVE.json NATIVE_PLAIN.json [RUNS]");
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
const nativePlain = nativeMilliseconds(nativePlainJson);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

console.log(`dhtex.mjs in Node ${process.version} against the native decoder (${runs} runs each, medians, ms):`);
console.log("layout        picture  native  native-plain  wasm-simd (x native)  wasm-plain (x native)");
for (const layout of layouts) {
  const texture = readFileSync(join(textureDir, `${layout}-2000.tex`));
  for (const alpha of [false, true]) {
    const times = { simd: [], plain: [] };
    // A warm-up call each, then the builds in turns.
    for (const module of Object.values(builds)) module.decode(texture, { alpha });
    for (let run = 0; run < runs; ++run) {
      for (const [name, module] of Object.entries(builds)) {
        const start = performance.now();
        module.decode(texture, { alpha });
        times[name].push(performance.now() - start);
      }
    }
    const key = `${alpha ? "DecodePictureRgba" : "DecodePicture"}/${layout}/2000`;
    const base = native[key], plainBase = nativePlain[key];
    const simd = median(times.simd), plain = median(times.plain);
    console.log(
      `${layout.padEnd(12)}  ${(alpha ? "alpha" : "canvas").padEnd(7)}  ${base.toFixed(2).padStart(6)}  ` +
        `${plainBase.toFixed(2).padStart(12)}  ${simd.toFixed(2).padStart(9)} (${(simd / base).toFixed(2)}x)` +
        `${"".padStart(8)}${plain.toFixed(2).padStart(9)} (${(plain / base).toFixed(2)}x)`,
    );
  }
}

console.log("\nThe decoding alone, inside the module (medians, ms):");
console.log("layout        picture  wasm-simd  wasm-plain");
const require = createRequire(import.meta.url);
const inside = {};
for (const build of ["simd", "plain"]) {
  const folder = resolve(dirname(modulePath), "..", `web-${build}`, "web");
  const create = require(join(folder, "dhtex-wasm.js"));
  inside[build] = await create({ wasmBinary: readFileSync(join(folder, "dhtex-wasm.wasm")) });
}
for (const layout of layouts) {
  const texture = readFileSync(join(textureDir, `${layout}-2000.tex`));
  for (const alpha of [0, 1]) {
    const figures = [];
    for (const build of ["simd", "plain"]) {
      const module = inside[build];
      const bytes = module._malloc(texture.length);
      module.HEAPU8.set(texture, bytes);
      const name = module._malloc(1);
      module.HEAPU8[name] = 0;
      const times = [];
      for (let run = 0; run <= runs; ++run) {
        const start = performance.now();
        module._dhtex_decode(bytes, texture.length, alpha, name);
        if (run > 0) times.push(performance.now() - start);  // the first warms up
      }
      module._free(bytes);
      module._free(name);
      figures.push(median(times).toFixed(2).padStart(9));
    }
    console.log(`${layout.padEnd(12)}  ${(alpha ? "alpha" : "canvas").padEnd(7)}  ${figures.join("   ")}`);
  }
}
