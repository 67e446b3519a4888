// SPDX-License-Identifier: MIT
// dhtex.mjs: the project's texture decoder, PNG writer and reader and encoder
// in WebAssembly, as one ES module for Node and browsers (web/README.md).
// web/make_module.mjs makes it from this file and the two builds of
// web/module.cpp: one for WebAssembly SIMD, one without, chosen on loading.

// ---- The two builds (filled in by make_module.mjs) -----------------------

const createSimdBuild = (() => {
  /* @SIMD_FACTORY@ */
  return createDhtexWasm;
})();
const simdWasm = "@SIMD_WASM@";

const createPlainBuild = (() => {
  /* @PLAIN_FACTORY@ */
  return createDhtexWasm;
})();
const plainWasm = "@PLAIN_WASM@";

// ---- Loading -------------------------------------------------------------

// A module whose one function splats a constant into a 128-bit vector: it
// validates only where the engine has WebAssembly SIMD.
const simdProbe = new Uint8Array([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,  // magic, version
  0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b,        // type: () -> v128
  0x03, 0x02, 0x01, 0x00,                          // one function of that type
  0x0a, 0x08, 0x01, 0x06, 0x00,                    // its code, no locals:
  0x41, 0x00, 0xfd, 0x0f, 0x0b,                    // i32.const 0, i8x16.splat, end
]);

/** True where this engine runs WebAssembly SIMD. */
export const simdSupported = WebAssembly.validate(simdProbe);

// "?wasm=plain" or "?wasm=simd" on the module's URL asks for one build (the
// tests run both); without it the engine's best is taken.
function chosenBuild() {
  let asked = null;
  try {
    asked = new URL(import.meta.url).searchParams.get("wasm");
  } catch {
    // A URL that does not parse asks for nothing.
  }
  if (asked === "plain") return "plain";
  if (asked === "simd") {
    if (!simdSupported) throw new Error("dhtex.mjs?wasm=simd: this engine has no WebAssembly SIMD");
    return "simd";
  }
  return simdSupported ? "simd" : "plain";
}

function bytesOfBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The build this instance runs: "simd" or "plain". */
export const build = chosenBuild();

const wasm = await (build === "simd" ? createSimdBuild : createPlainBuild)({
  wasmBinary: bytesOfBase64(build === "simd" ? simdWasm : plainWasm),
  // The C++ side prints nothing; anything it did would not be for the user.
  print: () => {},
  printErr: () => {},
});

/** The bytes of WebAssembly memory this instance holds now (it grows, never shrinks). */
export function memoryBytes() {
  return wasm.HEAPU8.length;
}

// ---- Between JavaScript and the module's memory --------------------------

/** The most bytes of a texture any picture reads; the rest of a file only counts for its size. */
export const mostTextureBytes = wasm._dhtex_most_texture_bytes();
/** The largest PNG encodeLike takes, as `dhtex encode` does. */
export const mostPngBytes = wasm._dhtex_most_png_bytes();
/** The PNG levels: 0 stores the rows as they are, 1 to 9 filter and compress harder with each. */
export const defaultPngLevel = 4;
export const maxPngLevel = 9;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function asBytes(value, what) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new TypeError(`${what} must be a Uint8Array, an ArrayBuffer or another typed array`);
}

function nameBytes(name, what) {
  if (name === undefined) return new Uint8Array([0]);
  if (typeof name !== "string") throw new TypeError(`${what} must be a string`);
  const utf8 = encoder.encode(name);
  const bytes = new Uint8Array(utf8.length + 1);
  bytes.set(utf8);
  return bytes;
}

function wholeNumberIn(value, low, high, what) {
  if (!Number.isInteger(value) || value < low || value > high) {
    throw new RangeError(`${what} ${value} is not a whole number from ${low} to ${high}`);
  }
  return value;
}

function stringAt(pointer) {
  const heap = wasm.HEAPU8;
  let end = pointer;
  while (heap[end] !== 0) ++end;
  return decoder.decode(heap.subarray(pointer, end));
}

// Copies `inputs` (byte arrays) into the module's memory, runs
// `call(...pointers)`, and frees them again on every path. A refusal
// becomes an Error whose message is the command line's; memory running out
// inside the module (its C++ throws, which this build does not catch: the
// throw unwinds to here) becomes "out of memory", said of `name` as the
// command line says it, with the module's stack put back where the call
// found it, so that the next call starts as this one did.
function run(inputs, name, call) {
  const pointers = [];
  try {
    for (const bytes of inputs) {
      const pointer = wasm._malloc(Math.max(bytes.length, 1));
      if (pointer === 0) throw new Error(refusal(name, "out of memory"));
      pointers.push(pointer);
      wasm.HEAPU8.set(bytes, pointer);
    }
    let answer;
    const stack = wasm.stackSave();
    try {
      answer = call(...pointers);
    } catch (error) {
      wasm.stackRestore(stack);
      if (typeof error === "number") throw new Error(refusal(name, "out of memory"));
      throw error;
    }
    if (answer === 0) throw new Error(stringAt(wasm._dhtex_message()));
    return answer;
  } finally {
    for (const pointer of pointers) wasm._free(pointer);
  }
}

/** The decoder's instruction level in this build: "ssse3" (WebAssembly SIMD) or "plain". */
export const instructions = stringAt(wasm._dhtex_instructions());

function refusal(name, reason) {
  return name === undefined || name === "" ? reason : `${name}: ${reason}`;
}

function result() {
  const pointer = wasm._dhtex_result();
  return wasm.HEAPU8.slice(pointer, pointer + wasm._dhtex_result_size());
}

function picture() {
  return { width: wasm._dhtex_result_width(), height: wasm._dhtex_result_height(), rgba: result() };
}

// A texture's bytes as the command line reads a file: the part any picture
// uses, and the whole length apart.
function textureInput(bytes) {
  const texture = asBytes(bytes, "the texture");
  return { head: texture.subarray(0, Math.min(texture.length, mostTextureBytes)), size: texture.length };
}

// ---- The API ---------------------------------------------------------------

/**
 * What `dhtex info --json NAME` prints for the texture, as an object; without
 * a name, the same without "file". `size`, when given, is the whole file's
 * length where `bytes` is only its beginning (at least mostTextureBytes).
 */
export function info(bytes, { name, size } = {}) {
  const texture = textureInput(bytes);
  // A caller that read only the first mostTextureBytes of a larger file says
  // how long the file is, so that data_bytes counts it all, as on the
  // command line.
  if (size !== undefined) texture.size = wholeNumberIn(size, texture.size, Number.MAX_SAFE_INTEGER, "file size");
  run([texture.head, nameBytes(name ?? "", "name")], name, (head, file) =>
    wasm._dhtex_info(head, texture.head.length, texture.size, file),
  );
  const record = JSON.parse(decoder.decode(result()));
  if (name === undefined) delete record.file;
  return record;
}

// The caller's array that decode() writes into: bytes of its own, a
// Uint8Array or a Uint8ClampedArray (an ImageData's data), from its start.
function intoBytes(into) {
  if (into === undefined) return undefined;
  if (into instanceof Uint8Array || into instanceof Uint8ClampedArray) {
    return new Uint8Array(into.buffer, into.byteOffset, into.byteLength);
  }
  throw new TypeError("into must be a Uint8Array or a Uint8ClampedArray");
}

/**
 * The picture, top-down, 4 bytes a pixel (red, green, blue, alpha): the one
 * the viewer shows, over the grey checkerboard and opaque, or with `alpha`
 * the texture's own pixels (what a file cut short lacks is 0, 0, 0, 0), as
 * `dhtex convert [--alpha]` writes them. With `into`, an array of the
 * caller's kept from one call to the next, the pixels go there (`rgba` is a
 * view of its first bytes) instead of into a fresh array, whose first
 * writing costs more than the copy itself (docs/performance.md).
 */
export function decode(bytes, { alpha = false, name, into } = {}) {
  const target = intoBytes(into);
  const texture = textureInput(bytes);
  run([texture.head, nameBytes(name, "name")], name, (head, file) =>
    wasm._dhtex_decode(head, texture.head.length, alpha ? 1 : 0, file),
  );
  if (target === undefined) return picture();
  const width = wasm._dhtex_result_width(), height = wasm._dhtex_result_height();
  const pointer = wasm._dhtex_result(), size = wasm._dhtex_result_size();
  if (target.length < size) {
    throw new RangeError(`into holds ${target.length} bytes; the ${width} x ${height} picture needs ${size}`);
  }
  target.set(wasm.HEAPU8.subarray(pointer, pointer + size));
  return { width, height, rgba: target.subarray(0, size) };
}

/** The very PNG bytes `dhtex convert [--alpha] --png-level LEVEL` writes. */
export function toPng(bytes, { alpha = false, level = defaultPngLevel, name } = {}) {
  wholeNumberIn(level, 0, maxPngLevel, "PNG level");
  const texture = textureInput(bytes);
  run([texture.head, nameBytes(name, "name")], name, (head, file) =>
    wasm._dhtex_to_png(head, texture.head.length, alpha ? 1 : 0, level, file),
  );
  return result();
}

/**
 * The thumbnail `dhtex thumbnail -s SIZE` makes (longest side `size`, never
 * larger than the picture): the texture's own alpha, and the checkerboard
 * where a file cut short holds no pixels; `{width, height, rgba}` top-down,
 * or with `png` the very PNG it writes at `level`.
 */
export function thumbnail(bytes, size = 128, { png = false, level = defaultPngLevel, name } = {}) {
  wholeNumberIn(size, 1, 4096, "thumbnail size");
  wholeNumberIn(level, 0, maxPngLevel, "PNG level");
  const texture = textureInput(bytes);
  run([texture.head, nameBytes(name, "name")], name, (head, file) =>
    wasm._dhtex_thumbnail(head, texture.head.length, size, png ? 1 : 0, level, file),
  );
  return png ? result() : picture();
}

/**
 * `encodeLike` with what the encoding did: `{texture, unitsKept, unitsNew,
 * alphaDropped, warning}`; `warning` is the command line's warning (without
 * "warning: ") when the original's layout dropped the picture's alpha.
 */
export function encodeLikeSummary(pngBytes, originalBytes, { pngName, originalName = "the original" } = {}) {
  // One byte more than the most is copied in, as the command line reads
  // one more, so that the module tells a larger file from one of the most.
  const wholePng = asBytes(pngBytes, "the picture");
  const png = wholePng.subarray(0, Math.min(wholePng.length, mostPngBytes + 1));
  const original = textureInput(originalBytes);
  run(
    [png, original.head, nameBytes(pngName, "pngName"), nameBytes(originalName, "originalName")],
    pngName ?? "the picture",
    (picturePointer, originalPointer, pictureName, textureName) =>
      wasm._dhtex_encode_like(picturePointer, png.length, originalPointer, original.head.length, pictureName,
                              textureName),
  );
  const warning = stringAt(wasm._dhtex_message());
  return {
    texture: result(),
    unitsKept: wasm._dhtex_result_width(),
    unitsNew: wasm._dhtex_result_height(),
    alphaDropped: warning !== "",
    warning: warning === "" ? undefined : warning,
  };
}

/**
 * The very texture `dhtex encode EDITED.png --like ORIGINAL.tex` writes: the
 * original's header and layout, and the original's bytes for every block or
 * raw pixel the picture did not change. Names only go into messages.
 */
export function encodeLike(pngBytes, originalBytes, options = {}) {
  return encodeLikeSummary(pngBytes, originalBytes, options).texture;
}
