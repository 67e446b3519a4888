// SPDX-License-Identifier: MIT
// dhtex.mjs in Node against the native command line: every sample, every
// shared test file (tests/data/, by its manifest) and random textures of the
// decoder's tests decode to the expected pictures and to the native
// canvas and --alpha pixels, make the native PNG bytes at several levels and
// the native thumbnails, tell what `dhtex info --json` tells, and are
// refused with the native messages; edited pictures give the textures
// `dhtex encode --like` writes; the native fuzzers' corpus runs through with
// no trap.
//   node module_test.mjs DHTEX_MJS BUILD DHTEX MAKE_TEXTURE SAMPLES_DIR DATA_DIR FUZZ_CORPUS_DIR WORK_DIR
// BUILD is simd or plain: the build of dhtex.mjs to load.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import test from "node:test";
import { pathToFileURL } from "node:url";
import { deflateSync, inflateSync } from "node:zlib";

const [modulePath, buildName, dhtex, makeTexture, samplesDir, dataDir, corpusDir, workDir] = process.argv.slice(2);
if (workDir === undefined) {
  console.error("usage: node module_test.mjs DHTEX_MJS BUILD DHTEX MAKE_TEXTURE SAMPLES DATA FUZZ_CORPUS WORK");
  process.exit(2);
}
const url = pathToFileURL(modulePath);
url.searchParams.set("wasm", buildName);
const dhtexModule = await import(url.href);
rmSync(workDir, { recursive: true, force: true });
mkdirSync(workDir, { recursive: true });

// ---- The native command line ---------------------------------------------

function native(args) {
  const run = spawnSync(dhtex, args, { maxBuffer: 1 << 30, env: { ...process.env, LC_ALL: "C.UTF-8" } });
  if (run.error) throw run.error;
  return { status: run.status, stdout: run.stdout, stderr: run.stderr.toString() };
}

function nativeBytes(args) {
  const run = native(args);
  assert.equal(run.status, 0, `dhtex ${args.join(" ")} failed: ${run.stderr}`);
  return new Uint8Array(run.stdout);
}

function nativeInfo(path) {
  return JSON.parse(Buffer.from(nativeBytes(["info", "--json", path])).toString());
}

// The one line a refusal prints, without "dhtex: ".
function nativeRefusal(args) {
  const run = native(args);
  assert.equal(run.status, 1, `dhtex ${args.join(" ")} should fail with 1, gave ${run.status}: ${run.stderr}`);
  const lines = run.stderr.split("\n").filter((line) => line !== "");
  assert.equal(lines.length, 1, `dhtex ${args.join(" ")} printed more than one line: ${run.stderr}`);
  assert.ok(lines[0].startsWith("dhtex: "), lines[0]);
  return lines[0].slice("dhtex: ".length);
}

// ---- PNG, read and written here (an oracle apart from the project's) -----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// 8-bit grey, RGB or RGBA, not interlaced, to top-down RGBA.
function readPng(png) {
  const view = new DataView(png.buffer, png.byteOffset, png.byteLength);
  let width = 0, height = 0, colourType = 0;
  const idat = [];
  for (let at = 8; at < png.length; ) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...png.subarray(at + 4, at + 8));
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      assert.equal(data[8], 8, "8 bits a channel");
      colourType = data[9];
      assert.equal(data[12], 0, "not interlaced");
    } else if (type === "IDAT") {
      idat.push(data);
    }
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 6: 4 }[colourType];
  assert.ok(channels, `colour type ${colourType}`);
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0;
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0;
      let predictor;
      if (filter === 0) predictor = 0;
      else if (filter === 1) predictor = a;
      else if (filter === 2) predictor = b;
      else if (filter === 3) predictor = (a + b) >> 1;
      else {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      rows[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgba = new Uint8Array(width * height * 4);
  for (let i = 0; i < width * height; ++i) {
    const p = rows.subarray(i * channels, (i + 1) * channels);
    rgba.set(channels === 1 ? [p[0], p[0], p[0], 255] : channels === 3 ? [p[0], p[1], p[2], 255] : p, i * 4);
  }
  return { width, height, rgba };
}

function chunk(type, data) {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  out.set([...type].map((c) => c.charCodeAt(0)), 4);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
  return out;
}

// RGBA to a PNG of 8 or 16 bits a channel, every row unfiltered.
function writePng(width, height, rgba, bits = 8) {
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([bits, 6, 0, 0, 0], 8);
  const sample = bits / 8;
  const stride = width * 4 * sample;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; ++y) {
    for (let i = 0; i < width * 4; ++i) {
      const value = rgba[y * width * 4 + i];
      const at = y * (stride + 1) + 1 + i * sample;
      if (bits === 8) raw[at] = value;
      else raw.set([value, value], at);  // v * 257
    }
  }
  const signature = new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())]);
}

// The canvas as decode() gives it: opaque, alpha dropped from a 24-bit PNG.
function samePixels(actual, expected, what) {
  assert.equal(actual.width, expected.width, `${what}: width`);
  assert.equal(actual.height, expected.height, `${what}: height`);
  assert.equal(actual.rgba.length, expected.rgba.length, `${what}: length`);
  const at = actual.rgba.findIndex((v, i) => v !== expected.rgba[i]);
  assert.equal(at, -1, `${what}: pixel ${at >> 2} differs (${actual.rgba.subarray(at & ~3, (at & ~3) + 4)} against ${expected.rgba.subarray(at & ~3, (at & ~3) + 4)})`);
}

function sameBytes(actual, expected, what) {
  assert.ok(actual instanceof Uint8Array, `${what}: a Uint8Array`);
  assert.equal(actual.length, expected.length, `${what}: ${actual.length} bytes against ${expected.length}`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: the bytes differ`);
}

function refusalOf(call) {
  try {
    call();
  } catch (error) {
    assert.ok(!(error instanceof WebAssembly.RuntimeError), `a trap: ${error.message}`);
    assert.ok(error instanceof Error, `not an Error: ${error}`);
    return error.message;
  }
  assert.fail("no refusal");
}

// ---- The textures ------------------------------------------------------------

const manifest = readFileSync(join(dataDir, "manifest.tsv"), "utf8")
  .split("\n")
  .filter((line) => line !== "" && !line.startsWith("#"))
  .map((line) => {
    const [file, expectation, reason] = line.split("\t");
    return { path: join(dataDir, file), name: file.replace(/\.tex$/, ""), expectation, reason };
  });
const samples = readdirSync(samplesDir)
  .filter((f) => f.endsWith(".tex"))
  .map((f) => ({ path: join(samplesDir, f), expectation: "sample" }));
const randomDir = join(workDir, "random");
mkdirSync(randomDir);
const made = spawnSync(makeTexture, ["random", "2027", "48", randomDir]);
assert.equal(made.status, 0, `make_texture random: ${made.stderr}`);
// Random textures with a side of 0 have no picture, as raw-0x5.tex.
const randoms = readdirSync(randomDir).map((f) => {
  const path = join(randomDir, f);
  const { width, height } = nativeInfo(path);
  return width > 0 && height > 0 ? { path, expectation: "random" } : { path, expectation: "refused", reason: "no-pixels" };
});
assert.equal(randoms.length, 48);
const shown = [...manifest, ...samples, ...randoms].filter((e) => e.expectation !== "refused");
const refused = [...manifest, ...randoms].filter((e) => e.expectation === "refused");
assert.ok(shown.length > 60 && refused.length > 8, "the manifest, the samples and the random textures are there");

test(`the ${buildName} build is loaded, at its instruction level`, () => {
  assert.equal(dhtexModule.build, buildName);
  assert.equal(dhtexModule.instructions, buildName === "simd" ? "ssse3" : "plain");
});

test("every texture decodes to the native canvas and --alpha pixels, and to the expected pictures", () => {
  for (const entry of shown) {
    const bytes = readFileSync(entry.path);
    const canvas = dhtexModule.decode(bytes);
    const own = dhtexModule.decode(bytes, { alpha: true });
    samePixels(canvas, readPng(nativeBytes(["convert", "--png-level", "0", entry.path, "-o", "-"])), `${entry.path} canvas`);
    samePixels(own, readPng(nativeBytes(["convert", "--alpha", "--png-level", "0", entry.path, "-o", "-"])), `${entry.path} alpha`);
    if (entry.name !== undefined) {
      samePixels(canvas, readPng(readFileSync(join(dataDir, "expected", `${entry.name}.png`))), `${entry.path} expected`);
      samePixels(own, readPng(readFileSync(join(dataDir, "expected", `${entry.name}-alpha.png`))), `${entry.path} expected alpha`);
    }
  }
});

test("toPng writes the very bytes of dhtex convert, with and without alpha, at levels 0, 1, 4 and 9", () => {
  for (const entry of shown) {
    const bytes = readFileSync(entry.path);
    for (const alpha of [false, true]) {
      for (const level of [0, 1, 4, 9]) {
        const args = ["convert", ...(alpha ? ["--alpha"] : []), "--png-level", String(level), entry.path, "-o", "-"];
        sameBytes(dhtexModule.toPng(bytes, { alpha, level }), nativeBytes(args), args.join(" "));
      }
    }
    // The default level is the command line's default.
    sameBytes(dhtexModule.toPng(bytes), nativeBytes(["convert", entry.path, "-o", "-"]), `${entry.path} default level`);
  }
});

test("thumbnails are dhtex thumbnail's, as PNG and as pixels", () => {
  for (const entry of shown) {
    const bytes = readFileSync(entry.path);
    for (const size of [1, 16, 128, 2000]) {
      const output = join(workDir, "thumbnail.png");
      rmSync(output, { force: true });
      const run = native(["thumbnail", "-s", String(size), "--png-level", "1", entry.path, output]);
      assert.equal(run.status, 0, run.stderr);
      const expected = readFileSync(output);
      sameBytes(dhtexModule.thumbnail(bytes, size, { png: true, level: 1 }), expected, `${entry.path} thumbnail ${size}`);
      samePixels(dhtexModule.thumbnail(bytes, size), readPng(expected), `${entry.path} thumbnail pixels ${size}`);
    }
    if (entry.name !== undefined) {
      samePixels(dhtexModule.thumbnail(bytes, 4096),
                 readPng(readFileSync(join(dataDir, "expected", `${entry.name}-thumbnail.png`))),
                 `${entry.path} expected thumbnail`);
    }
  }
});

test("info is what dhtex info --json prints, and the same without file when no name is given", () => {
  const withPixels = [...shown, ...refused.filter((e) => e.reason === "no-pixels")];
  for (const entry of withPixels) {
    const bytes = readFileSync(entry.path);
    const expected = nativeInfo(entry.path);
    assert.deepEqual(dhtexModule.info(bytes, { name: entry.path }), expected, entry.path);
    delete expected.file;
    assert.deepEqual(dhtexModule.info(bytes), expected, `${entry.path} without a name`);
  }
});

test("info counts the bytes of a file longer than any texture reads", () => {
  const base = readFileSync(join(dataDir, "ring-bgra.tex"));
  const long = new Uint8Array(dhtexModule.mostTextureBytes + 12345);
  long.set(base);
  const path = join(workDir, "long.tex");
  writeFileSync(path, long);
  assert.deepEqual(dhtexModule.info(long, { name: path }), nativeInfo(path));
  // Only the part any picture reaches, as the page reads a file, with the
  // whole length given apart.
  const head = long.subarray(0, dhtexModule.mostTextureBytes);
  assert.deepEqual(dhtexModule.info(head, { name: path, size: long.length }), nativeInfo(path));
  assert.throws(() => dhtexModule.info(head, { size: head.length - 1 }), RangeError);
  sameBytes(dhtexModule.toPng(long), nativeBytes(["convert", path, "-o", "-"]), "a long file's PNG");
});

test("refused textures give the command line's message, with a name and without", () => {
  for (const entry of refused) {
    const bytes = readFileSync(entry.path);
    const message = nativeRefusal(["convert", entry.path, "-o", join(workDir, "refused.png")]);
    const reason = message.slice(entry.path.length + 2);
    for (const call of [
      (name) => dhtexModule.decode(bytes, { name }),
      (name) => dhtexModule.decode(bytes, { alpha: true, name }),
      (name) => dhtexModule.toPng(bytes, { name }),
      (name) => dhtexModule.thumbnail(bytes, 64, { name }),
    ]) {
      assert.equal(refusalOf(() => call(entry.path)), message, entry.path);
      assert.equal(refusalOf(() => call(undefined)), reason, `${entry.path} without a name`);
    }
    if (entry.reason !== "no-pixels") {
      assert.equal(refusalOf(() => dhtexModule.info(bytes, { name: entry.path })),
                   nativeRefusal(["info", entry.path]), `${entry.path} info`);
    }
    assert.equal(refusalOf(() => dhtexModule.thumbnail(bytes, 64, { name: entry.path })),
                 nativeRefusal(["thumbnail", entry.path, join(workDir, "refused-thumbnail.png")]), `${entry.path} thumbnail`);
  }
});

test("bad arguments are thrown as TypeError and RangeError, not passed on", () => {
  const bytes = readFileSync(join(dataDir, "ring-dxt1.tex"));
  assert.throws(() => dhtexModule.decode("not bytes"), TypeError);
  assert.throws(() => dhtexModule.toPng(bytes, { level: 10 }), RangeError);
  assert.throws(() => dhtexModule.toPng(bytes, { level: 1.5 }), RangeError);
  assert.throws(() => dhtexModule.thumbnail(bytes, 0), RangeError);
  assert.throws(() => dhtexModule.info(bytes, { name: 7 }), TypeError);
  // An ArrayBuffer and a view into a larger buffer read the same bytes.
  const padded = new Uint8Array(bytes.length + 10);
  padded.set(bytes, 5);
  sameBytes(dhtexModule.toPng(padded.subarray(5, 5 + bytes.length)), dhtexModule.toPng(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), "views");
});

test("decode into the caller's array gives the same picture there, and leaves the array alone on a refusal", () => {
  const ring = readFileSync(join(dataDir, "ring-dxt3.tex"));
  const odd = readFileSync(join(dataDir, "odd-37x23-dxt3.tex"));
  for (const alpha of [false, true]) {
    const fresh = dhtexModule.decode(ring, { alpha });
    const size = fresh.rgba.length;
    // An ImageData's kind of array, of exactly the size, and a larger Uint8Array
    // at an offset into its buffer, filled with a byte to show what is written.
    const exact = new Uint8ClampedArray(size).fill(0xa5);
    const backing = new Uint8Array(size + 40).fill(0xa5);
    const larger = backing.subarray(8, size + 32);
    for (const into of [exact, larger]) {
      const got = dhtexModule.decode(ring, { alpha, into });
      samePixels(got, fresh, `into ${into.constructor.name}`);
      assert.ok(got.rgba instanceof Uint8Array && got.rgba.buffer === into.buffer && got.rgba.byteOffset === into.byteOffset);
    }
    assert.ok(backing.subarray(0, 8).every((v) => v === 0xa5) && backing.subarray(8 + size).every((v) => v === 0xa5),
              "nothing written outside the picture's bytes");
    // A smaller picture into the same array, then one too large for it.
    const small = dhtexModule.decode(odd, { alpha, into: exact });
    samePixels(small, dhtexModule.decode(odd, { alpha }), "a smaller picture");
    const before = Uint8Array.from(exact);
    const tooSmall = new Uint8Array(size - 1).fill(7);
    assert.throws(() => dhtexModule.decode(ring, { alpha, into: tooSmall }), RangeError);
    assert.ok(tooSmall.every((v) => v === 7), "too small an array is left as it was");
    assert.equal(refusalOf(() => dhtexModule.decode(readFileSync(join(dataDir, "latex.tex")), { into: exact })),
                 refusalOf(() => dhtexModule.decode(readFileSync(join(dataDir, "latex.tex")))));
    assert.deepEqual(Uint8Array.from(exact), before, "a refusal leaves the array as it was");
  }
  assert.throws(() => dhtexModule.decode(ring, { into: new Uint16Array(4096) }), TypeError);
  assert.throws(() => dhtexModule.decode(ring, { into: new ArrayBuffer(4096) }), TypeError);
});

// ---- The way back ------------------------------------------------------------

// A picture changed in its top left corner, up to `across` pixels each way:
// random pixels, alpha included, so that blocks there are encoded anew, each
// with many colours and weights (the colour fit's hardest).
function edited(width, height, rgba, seed, across) {
  const out = Uint8Array.from(rgba);
  let state = seed >>> 0 || 1;
  const next = () => ((state = (Math.imul(state, 1664525) + 1013904223) >>> 0) >>> 24);
  for (let y = 0; y < Math.min(height, across); ++y) {
    for (let x = 0; x < Math.min(width, across); ++x) {
      for (let c = 0; c < 4; ++c) out[(y * width + x) * 4 + c] = next();
    }
  }
  return out;
}

function nativeEncode(pngPath, originalPath) {
  const run = native(["encode", pngPath, "--like", originalPath, "-o", "-"]);
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stderr.split("\n").filter((line) => line !== "");
  const warning = lines.length === 0 ? undefined : lines[0].replace(/^dhtex: warning: /, "");
  return { texture: new Uint8Array(run.stdout), warning };
}

test("encodeLike writes the very texture of dhtex encode --like: unchanged, edited, 16-bit, with the same warning", () => {
  let edits = 0;
  for (const [index, entry] of shown.entries()) {
    const original = readFileSync(entry.path);
    const { width, height, rgba } = dhtexModule.decode(original, { alpha: true });
    const unchanged = dhtexModule.toPng(original, { alpha: true });
    const cases = [
      ["unchanged", unchanged],
      ["edited", writePng(width, height, edited(width, height, rgba, index + 1, 256))],
      ["16-bit", writePng(width, height, edited(width, height, rgba, index + 101, 9), 16)],
    ];
    for (const [what, png] of cases) {
      const pngPath = join(workDir, `${what}.png`);
      writeFileSync(pngPath, png);
      const expected = nativeEncode(pngPath, entry.path);
      const summary = dhtexModule.encodeLikeSummary(png, original, { pngName: pngPath, originalName: entry.path });
      sameBytes(summary.texture, expected.texture, `${entry.path} ${what}`);
      assert.equal(summary.warning, expected.warning, `${entry.path} ${what} warning`);
      assert.equal(summary.alphaDropped, expected.warning !== undefined);
      sameBytes(dhtexModule.encodeLike(png, original), expected.texture, `${entry.path} ${what} without names`);
      if (what !== "unchanged") edits += summary.unitsNew > 0 ? 1 : 0;
    }
  }
  assert.ok(edits > shown.length, "edited pictures made new blocks and pixels");
});

test("encodeLike refuses as dhtex encode --like does", () => {
  const ring = join(dataDir, "ring-dxt3.tex");
  const ringBytes = readFileSync(ring);
  const ringPng = dhtexModule.toPng(ringBytes, { alpha: true });
  const otherSize = dhtexModule.toPng(readFileSync(join(dataDir, "odd-37x23-dxt3.tex")), { alpha: true });
  const cases = [
    ["another size", otherSize, ringBytes],
    ["not a PNG", ringBytes, ringBytes],
    ["empty", new Uint8Array(), ringBytes],
    ["cut short", ringPng.subarray(0, ringPng.length >> 1), ringBytes],
    ["one byte larger than the most", new Uint8Array(dhtexModule.mostPngBytes + 1), ringBytes],
    ["much larger than the most", new Uint8Array(dhtexModule.mostPngBytes + 65536), ringBytes],
    ...refused.map((entry) => [`original ${entry.path}`, ringPng, readFileSync(entry.path), entry.path]),
  ];
  for (const [what, png, original, originalPath] of cases) {
    const pngPath = join(workDir, "refused.png");
    const texturePath = originalPath ?? ring;
    writeFileSync(pngPath, png);
    const message = nativeRefusal(["encode", pngPath, "--like", texturePath, "-o", join(workDir, "refused.tex")]);
    assert.equal(refusalOf(() => dhtexModule.encodeLike(png, original, { pngName: pngPath, originalName: texturePath })),
                 message, what);
  }
  // Without names: said of "the picture" and "the original".
  assert.equal(refusalOf(() => dhtexModule.encodeLike(otherSize, ringBytes)),
               "the picture is 37 x 23, the original is 96 x 64: a texture keeps its size");
});

// ---- The fuzzers' corpus -------------------------------------------------

function corpusFiles(name) {
  const dir = join(corpusDir, name);
  return readdirSync(dir).map((f) => join(dir, f)).filter((f) => statSync(f).isFile());
}

test("the fuzzers' corpus runs through with no trap, as the command line answers it", () => {
  let files = 0;
  for (const name of readdirSync(corpusDir)) {
    for (const path of corpusFiles(name)) {
      const bytes = readFileSync(path);
      ++files;
      for (const call of [
        () => dhtexModule.info(bytes),
        () => dhtexModule.decode(bytes),
        () => dhtexModule.decode(bytes, { alpha: true }),
        () => dhtexModule.toPng(bytes, { level: 1 }),
        () => dhtexModule.thumbnail(bytes, 32),
      ]) {
        try {
          call();
        } catch (error) {
          assert.ok(!(error instanceof WebAssembly.RuntimeError), `${path}: a trap: ${error.message}`);
          assert.ok(error instanceof Error, `${path}: ${error}`);
        }
      }
    }
  }
  // The encoder's inputs: 4 bytes of PNG length (modulo what follows), the
  // PNG, the original; through the module and the command line alike.
  for (const path of corpusFiles("encode")) {
    const bytes = readFileSync(path);
    if (bytes.length < 4) continue;
    const rest = bytes.length - 4;
    const pngSize = rest === 0 ? 0 : bytes.readUInt32LE(0) % (rest + 1);
    const png = bytes.subarray(4, 4 + pngSize), original = bytes.subarray(4 + pngSize);
    const pngPath = join(workDir, "corpus.png"), texturePath = join(workDir, "corpus.tex");
    writeFileSync(pngPath, png);
    writeFileSync(texturePath, original);
    const run = native(["encode", pngPath, "--like", texturePath, "-o", "-"]);
    const options = { pngName: pngPath, originalName: texturePath };
    if (run.status === 0) {
      sameBytes(dhtexModule.encodeLike(png, original, options), new Uint8Array(run.stdout), path);
    } else {
      assert.equal(refusalOf(() => dhtexModule.encodeLike(png, original, options)),
                   run.stderr.trim().replace(/^dhtex: /, ""), path);
    }
  }
  assert.ok(files > 50, `the corpus is there (${files} files)`);
});

test("an instance's memory stays as it was over calls once it has met the size, refusals included", () => {
  const bigPath = join(workDir, "raw4-2000.tex");
  assert.equal(spawnSync(makeTexture, ["raw4", "2000", "2000", "all", bigPath]).status, 0);
  const big = readFileSync(bigPath);  // 16 MB: a copy that stayed would show
  const ring = readFileSync(join(dataDir, "ring-dxt3.tex"));
  const ringPng = dhtexModule.toPng(ring, { alpha: true });
  const round = () => {
    dhtexModule.decode(big);
    dhtexModule.decode(big, { alpha: true });
    dhtexModule.toPng(big, { level: 1 });
    dhtexModule.thumbnail(big, 128);
    dhtexModule.encodeLike(ringPng, ring);
    for (const entry of refused) refusalOf(() => dhtexModule.decode(readFileSync(entry.path), { name: entry.path }));
    refusalOf(() => dhtexModule.encodeLike(ring, ring));
  };
  round();
  const held = dhtexModule.memoryBytes();
  for (let i = 0; i < 20; ++i) round();
  assert.equal(dhtexModule.memoryBytes(), held);
});

test("names of any characters come back in messages and info as the command line gives them", () => {
  const odd = join(workDir, `<img src=x onerror=alert(1)> "é" \\ ${String.fromCodePoint(0x1f600)}.tex`);
  for (const [source, good] of [["ring-bgr.tex", true], ["latex.tex", false], ["raw-0x5.tex", false]]) {
    writeFileSync(odd, readFileSync(join(dataDir, source)));
    const bytes = readFileSync(odd);
    if (good) {
      assert.deepEqual(dhtexModule.info(bytes, { name: odd }), nativeInfo(odd), source);
    } else {
      assert.equal(refusalOf(() => dhtexModule.toPng(bytes, { name: odd })),
                   nativeRefusal(["convert", odd, "-o", join(workDir, "odd.png")]), source);
    }
  }
});
