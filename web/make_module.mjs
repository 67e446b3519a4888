// SPDX-License-Identifier: MIT
// Makes dhtex.mjs: the template with both builds of the module put in, each
// emscripten's factory and its WebAssembly in base64.
//   node make_module.mjs TEMPLATE SIMD.js SIMD.wasm PLAIN.js PLAIN.wasm OUTPUT
import { readFileSync, renameSync, writeFileSync } from "node:fs";

const [template, simdJs, simdWasm, plainJs, plainWasm, output] = process.argv.slice(2);
if (output === undefined) {
  console.error("usage: node make_module.mjs TEMPLATE SIMD.js SIMD.wasm PLAIN.js PLAIN.wasm OUTPUT");
  process.exit(2);
}
let text = readFileSync(template, "utf8");
const parts = {
  "/* @SIMD_FACTORY@ */": readFileSync(simdJs, "utf8"),
  "@SIMD_WASM@": readFileSync(simdWasm).toString("base64"),
  "/* @PLAIN_FACTORY@ */": readFileSync(plainJs, "utf8"),
  "@PLAIN_WASM@": readFileSync(plainWasm).toString("base64"),
};
for (const [mark, part] of Object.entries(parts)) {
  const at = text.indexOf(mark);
  if (at < 0 || text.indexOf(mark, at + 1) >= 0) {
    console.error(`make_module: ${template} must hold ${mark} once`);
    process.exit(1);
  }
  // By position, not String.replace, whose "$" patterns the parts may hold.
  text = text.slice(0, at) + part + text.slice(at + mark.length);
}
// Written whole, then renamed, so that a build stopped half way leaves no
// half module behind.
writeFileSync(`${output}.part`, text);
renameSync(`${output}.part`, output);
