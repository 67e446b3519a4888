#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""dhtex.mjs and the page in headless Chromium against the native build, in
the same run:

1. decoding the 2000 x 2000 texture of each layout (decode_bench
   --write-textures) through the module in a page, SIMD build and plain,
   over the checkerboard and with alpha, against decode_bench's DecodePicture
   and DecodePictureRgba medians (its JSON, measured just before);
   and how far one instance's memory grows with each kind of work;
2. the page's grid filling in with thumbnails of the benchmark batch (16
   copies of the 2000 x 2000 DXT1 texture) on every core, from the folder
   input to the last thumbnail shown, against `dhtex convert -q -d` of the
   same folder.

  web_page_bench.py --module dhtex.mjs --page dhtex.html --dhtex dhtex --textures DIR --native NATIVE.json [--runs N]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'web'))
from devtools import Chromium, Page, serve  # noqa: E402

Layouts = ['block', 'block_alpha', 'raw4', 'raw3', 'raw2']
BatchFiles = 16

# The page that times the module: both builds, the textures fetched once,
# then each call timed in turns (a warm-up call each first).
BenchPage = """<!DOCTYPE html><meta charset="utf-8"><title>dhtex.mjs timing</title>
<script type="module">
const builds = {simd: await import('./dhtex.mjs?wasm=simd'), plain: await import('./dhtex.mjs?wasm=plain')};
const textures = {};
for (const layout of %(layouts)s) {
  textures[layout] = new Uint8Array(await (await fetch(`${layout}-2000.tex`)).arrayBuffer());
}
const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
window.timeDecoding = (runs) => {
  const out = {};
  for (const layout of Object.keys(textures)) {
    for (const alpha of [false, true]) {
      const times = {simd: [], plain: []};
      for (const m of Object.values(builds)) m.decode(textures[layout], {alpha});
      for (let run = 0; run < runs; run++) {
        for (const [name, m] of Object.entries(builds)) {
          const start = performance.now();
          m.decode(textures[layout], {alpha});
          times[name].push(performance.now() - start);
        }
      }
      out[`${layout}/${alpha ? 'alpha' : 'canvas'}`] = {simd: median(times.simd), plain: median(times.plain)};
    }
  }
  return out;
};
// What moving the bytes costs alone: the largest texture's bytes copied once
// (as into the module's memory) and a 2000 x 2000 RGBA picture copied once
// (as out of it).
window.timeCopies = (runs) => {
  const rgba = new Uint8Array(2000 * 2000 * 4).fill(7);
  const into = new Uint8Array(textures.raw4.length);
  const copyIn = [], copyOut = [];
  for (let run = 0; run < runs + 1; run++) {
    let start = performance.now();
    into.set(textures.raw4);
    copyIn.push(performance.now() - start);
    start = performance.now();
    rgba.slice();
    copyOut.push(performance.now() - start);
  }
  return {in: median(copyIn.slice(1)), out: median(copyOut.slice(1))};
};
// How far one fresh instance's memory grows (MiB) with what a grid worker
// does (info and thumbnails), then what a zip worker does (PNG files with and
// without alpha), then what the page does besides (decode, encodeLike).
window.measureMemory = async () => {
  const m = await import('./dhtex.mjs?wasm=simd&instance=memory');
  const size = () => m.memoryBytes() / 2 ** 20;
  const out = {loaded: size()};
  for (const t of Object.values(textures)) { m.info(t); m.thumbnail(t, 128); }
  out.thumbnails = size();
  for (const t of Object.values(textures)) { m.toPng(t, {alpha: true}); m.toPng(t); }
  out.pngs = size();
  for (const t of Object.values(textures)) { m.decode(t); m.decode(t, {alpha: true}); }
  for (const t of Object.values(textures)) m.encodeLike(m.toPng(t, {alpha: true}), t);
  out.everything = size();
  return out;
};
window.ready = true;
</script>
""" % {'layouts': json.dumps(Layouts)}


def native_medians(path):
    report = json.load(open(path))
    scale = {'ns': 1e-6, 'us': 1e-3, 'ms': 1, 's': 1e3}
    return {b['run_name']: b['real_time'] * scale[b['time_unit']] for b in report['benchmarks']
            if b.get('aggregate_name') == 'median'}


def time_decoding(browser, args, work):
    folder = os.path.join(work, 'decode')
    os.makedirs(folder)
    shutil.copy(args.module, os.path.join(folder, 'dhtex.mjs'))
    for layout in Layouts:
        shutil.copy(os.path.join(args.textures, f'{layout}-2000.tex'), folder)
    with open(os.path.join(folder, 'index.html'), 'w') as f:
        f.write(BenchPage)
    server = serve(folder)
    try:
        page = Page(browser, work)
        page.navigate(f'http://127.0.0.1:{server.server_address[1]}/index.html')
        page.wait_for('window.ready === true', timeout=60, what='the module and the textures')
        simd = page.evaluate("(async () => (await import('./dhtex.mjs?wasm=simd')).build)()")
        figures = page.evaluate(f'timeDecoding({args.runs})', timeout=600)
        copies = page.evaluate(f'timeCopies({args.runs})', timeout=120)
        memory = page.evaluate('measureMemory()', timeout=300)
    finally:
        server.shutdown()
        server.server_close()
    native = native_medians(args.native)
    print(f'dhtex.mjs in {browser.version} against the native decoder ({args.runs} runs each, medians, ms; '
          f'the SIMD build loads as "{simd}"):')
    print('layout        picture  native  wasm-simd (x native)  wasm-plain (x native)')
    for layout in Layouts:
        for picture, bench in (('canvas', 'DecodePicture'), ('alpha', 'DecodePictureRgba')):
            n = native[f'{bench}/{layout}/2000']
            f = figures[f'{layout}/{picture}']
            print(f'{layout:<13} {picture:<8} {n:6.2f}  {f["simd"]:7.2f} ({f["simd"] / n:4.2f}x)'
                  f'       {f["plain"]:7.2f} ({f["plain"] / n:4.2f}x)')
    print(f'moving bytes alone in the page: 16 MB copied in {copies["in"]:.2f} ms (the raw4 texture), '
          f'a 2000 x 2000 RGBA picture copied out {copies["out"]:.2f} ms')
    print(f'one instance\'s memory, MiB: loaded {memory["loaded"]:.1f}; after info and thumbnails of the five '
          f'textures {memory["thumbnails"]:.1f}; after their PNG files {memory["pngs"]:.1f}; after decode and '
          f'encodeLike too {memory["everything"]:.1f}')


def time_thumbnails(browser, args, work):
    batch = os.path.join(work, 'batch')
    os.makedirs(batch)
    for i in range(BatchFiles):
        shutil.copy(os.path.join(args.textures, 'block-2000.tex'), os.path.join(batch, f'{i}.tex'))
    out = os.path.join(work, 'out')
    native = []
    for _ in range(args.batch_runs):
        shutil.rmtree(out, ignore_errors=True)
        start = time.monotonic()
        subprocess.run([args.dhtex, 'convert', '-q', '-d', out, batch], check=True)
        native.append((time.monotonic() - start) * 1000)

    page = Page(browser, work)
    since = len(browser.events)
    page.navigate('file://' + os.path.abspath(args.page))
    cores = page.evaluate('navigator.hardwareConcurrency')
    browser.pump(2)  # the workers load their instances
    workers = sum(1 for e in browser.events[since:] if e['method'] == 'Target.attachedToTarget'
                  and e['params']['targetInfo']['type'] == 'worker')
    grid = []
    for _ in range(args.batch_runs):
        page.evaluate("window.benchStart = null; document.getElementById('pick-folder').addEventListener("
                      "'change', () => { window.benchStart = performance.now(); }, {once: true, capture: true})")
        page.set_files('#pick-folder', [batch])
        elapsed = page.evaluate(f"""new Promise((resolve) => {{
          const poll = () => {{
            const cells = [...document.querySelectorAll('.cell')];
            if (window.benchStart !== null && cells.length === {BatchFiles} &&
                cells.every((c) => c.querySelector('canvas').width > 0 || c.classList.contains('bad'))) {{
              resolve(performance.now() - window.benchStart);
            }} else setTimeout(poll, 2);
          }};
          poll();
        }})""", timeout=120)
        bad = page.evaluate("document.querySelectorAll('.cell.bad').length")
        if bad:
            raise SystemExit(f'{bad} thumbnails failed')
        grid.append(elapsed)
    n, g = statistics.median(native), statistics.median(grid)
    print(f'\nThe benchmark batch ({BatchFiles} copies of the 2000 x 2000 DXT1 texture), medians of '
          f'{args.batch_runs} runs, ms:')
    print(f'native `dhtex convert -q -d` (every core): {n:8.1f} (runs {min(native):.1f} to {max(native):.1f})')
    print(f'the page\'s grid, thumbnails by {workers} workers ({cores} cores): {g:8.1f} ({g / n:4.2f}x native; '
          f'runs {min(grid):.1f} to {max(grid):.1f})')


def main():
    parser = argparse.ArgumentParser()
    for name in ('module', 'page', 'dhtex', 'textures', 'native'):
        parser.add_argument(f'--{name}', required=True)
    parser.add_argument('--runs', type=int, default=15)
    parser.add_argument('--batch-runs', type=int, default=7)
    parser.add_argument('--chromium', default=shutil.which('chromium'))
    args = parser.parse_args()
    if not args.chromium:
        raise SystemExit('web_page_bench: Chromium is missing (bash scripts/setup.sh installs it)')
    work = tempfile.mkdtemp(prefix='web-page-bench-')
    try:
        with Chromium(args.chromium, os.path.join(work, 'profile')) as browser:
            browser.version = browser.send('Browser.getVersion')['product']
            time_decoding(browser, args, work)
            time_thumbnails(browser, args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
