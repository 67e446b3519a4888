#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The web page in headless Chromium, as a user drives it: opened from disk
(file://), a folder of textures given to its folder input, the grid, the
viewer, saving a PNG and a zip, putting an edited PNG back, bad files and a
file name made of markup. Every file the page hands over is held to what the
native command line writes for the same input. The client watches the network
(only file:, blob: and data: URLs may be asked for), dialogs and uncaught
errors for the whole run, and writes screenshots of the grid and the viewer
into the output folder.

  page_test.py --page dhtex.html --dhtex PATH/TO/dhtex --samples DIR --data DIR --out DIR [--chromium PATH]
  page_test.py --serve dhtex-web ...   (the folder form, from a server on 127.0.0.1 that this test runs)

Exits 77 (skipped) with a message where Chromium is missing.
"""

import argparse
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import traceback
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_io  # noqa: E402

Skip = 77
MarkupName = '<img src=x onerror=alert(1)>.tex'


def parse_args():
    parser = argparse.ArgumentParser()
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument('--page', help='the single-file page, opened from disk')
    source.add_argument('--serve', help='the page\'s folder, served on 127.0.0.1 for the test')
    parser.add_argument('--dhtex', required=True)
    parser.add_argument('--samples', required=True)
    parser.add_argument('--data', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--chromium', default=shutil.which('chromium') or '')
    return parser.parse_args()


class Failures:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, ok, what):
        if ok:
            self.passed += 1
        else:
            self.failed.append(what)
            print(f'FAILED: {what}', flush=True)
        return ok


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, check=check)


def main():
    args = parse_args()
    if not args.chromium or not os.access(args.chromium, os.X_OK):
        print('skipped: Chromium is missing (Debian package chromium; bash scripts/setup.sh installs it)')
        return Skip
    try:
        import websocket  # noqa: F401
    except ImportError:
        print('skipped: the WebSocket client for Python is missing (Debian package python3-websocket)')
        return Skip
    from devtools import Chromium, Page, serve

    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix='page-test-', dir=args.out)
    results = Failures()
    server = None
    allowed = ('file:', 'blob:', 'data:')
    try:
        if args.serve:
            server = serve(args.serve)
            origin = f'http://127.0.0.1:{server.server_address[1]}/'
            args.url = origin + 'index.html'
            allowed += (origin,)
        else:
            args.url = 'file://' + os.path.abspath(args.page)
        with Chromium(args.chromium, os.path.join(work, 'profile')) as browser:
            downloads = os.path.join(work, 'downloads')
            os.makedirs(downloads)
            page = Page(browser, downloads)
            drive(page, args, work, results)
            watched(page, allowed, results)
    except Exception:
        traceback.print_exc()
        results.failed.append('the run stopped on an error (above)')
    finally:
        if server:
            server.shutdown()
            server.server_close()
        shutil.rmtree(work, ignore_errors=True)
    print(f'{results.passed} passed, {len(results.failed)} failed')
    return 1 if results.failed else 0


def make_folder(args, work):
    """The folder the user opens: the samples, a sub-folder with a name in
    capitals, bad files, the markup name, and a file that is no texture by
    its name (left out)."""
    top = os.path.join(work, 'textures')
    os.makedirs(os.path.join(top, 'sub'))
    os.makedirs(os.path.join(top, 'bad'))
    for name in sorted(os.listdir(args.samples)):
        if name.lower().endswith('.tex'):
            shutil.copy(os.path.join(args.samples, name), os.path.join(top, name))
    shutil.copy(os.path.join(args.samples, 'ring-dxt3.tex'), os.path.join(top, 'sub', 'RING-UPPER.TEX'))
    shutil.copy(os.path.join(args.samples, 'ring-bgra.tex'), os.path.join(top, MarkupName))
    for name in ('latex.tex', 'empty.tex', 'raw-65535-wide.tex', 'header-95-bytes.tex', 'raw-0x5.tex'):
        shutil.copy(os.path.join(args.data, name), os.path.join(top, 'bad', name))
    with open(os.path.join(top, 'notes.txt'), 'w') as f:
        f.write('not a texture by its name\n')
    return top


def cli_reason(dhtex, path):
    """The reason `dhtex info --json` or `dhtex convert` gives for a file that
    has no picture, or None for a picture."""
    record = json.loads(run(dhtex, 'info', '--json', path, check=False).stdout.decode().splitlines()[0])
    if 'error' in record:
        return record['error']
    converted = run(dhtex, 'convert', path, '-o', '-', check=False)
    if converted.returncode != 0:
        line = converted.stderr.decode().strip().splitlines()[-1]
        return line.split(': ', 2)[2]
    return None


def drive(page, args, work, results):
    check = results.check
    top = make_folder(args, work)
    textures = sorted(os.path.relpath(os.path.join(d, f), top)
                      for d, _, files in os.walk(top) for f in files if f.lower().endswith('.tex'))

    page.navigate(args.url)
    page.set_files('#pick-folder', [top])
    page.wait_for("document.querySelectorAll('.cell').length > 0", timeout=30, what='the grid')
    # Every cell gets its thumbnail or its reason (bounded: 60 s).
    page.wait_for("[...document.querySelectorAll('.cell')].every(c => c.querySelector('canvas').width > 0 "
                  "|| c.classList.contains('bad'))", timeout=60, what='every thumbnail or reason')
    names = page.evaluate("[...document.querySelectorAll('.cell .name')].map(n => n.textContent)")
    check(sorted(names) == sorted(f'textures/{t}' for t in textures),
          f'the grid shows the folder\'s *.tex files in any letter case, and nothing else: {names}')
    page.screenshot(os.path.join(args.out, 'grid.png'))

    # The markup name is text: no element made of it, no dialog (watched below).
    check(f'textures/{MarkupName}' in names, 'the markup file name shows as text')
    check(page.evaluate("document.querySelectorAll('img').length") == 0, 'no img element came from a file name')

    # Bad files: the command line's reason, in the grid.
    shown = page.evaluate("Object.fromEntries([...document.querySelectorAll('.cell')].map("
                          "c => [c.querySelector('.name').textContent, c.querySelector('.reason').textContent]))")
    for texture in textures:
        reason = cli_reason(args.dhtex, os.path.join(top, texture))
        if reason is not None:
            check(shown.get(f'textures/{texture}') == reason,
                  f'{texture} shows the command line\'s reason "{reason}": "{shown.get("textures/" + texture)}"')
    check(shown.get('textures/cut-short-dxt1.tex') == 'cut short', 'a texture cut short says so in the grid')

    # A thumbnail of an opaque texture, read back from the page, equals `dhtex thumbnail`.
    native_thumb = os.path.join(work, 'thumb.png')
    run(args.dhtex, 'thumbnail', '-s', '128', os.path.join(top, 'ring-dxt1.tex'), native_thumb)
    expected = png_io.read_png(open(native_thumb, 'rb').read())
    got = page.evaluate("""(() => {
      const cell = [...document.querySelectorAll('.cell')].find(
          c => c.querySelector('.name').textContent === 'textures/ring-dxt1.tex');
      const source = cell.querySelector('canvas');
      const copy = new OffscreenCanvas(source.width, source.height);
      const context = copy.getContext('2d');
      context.drawImage(source, 0, 0);
      return {width: source.width, height: source.height,
              rgba: Array.from(context.getImageData(0, 0, source.width, source.height).data)};
    })()""")
    check((got['width'], got['height']) == expected[:2] and bytes(got['rgba']) == png_io.rgba_of(expected),
          'the grid\'s thumbnail of ring-dxt1 has the pixels of `dhtex thumbnail -s 128`')

    view_texture(page, args, work, top, results)
    put_back(page, args, work, top, results)
    save_zip(page, args, work, top, textures, results)
    many_files(page, args, work, results)
    drop_files(page, args, results)


def cell_selector_click(page, name):
    page.evaluate(f"""[...document.querySelectorAll('.cell')].find(
        c => c.querySelector('.name').textContent === {json.dumps(name)}).click()""")


def canvas_pixels(page):
    return page.evaluate("""(() => {
      const c = document.getElementById('picture');
      return {width: c.width, height: c.height,
              rgba: Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data)};
    })()""")


def view_texture(page, args, work, top, results):
    check = results.check
    texture = os.path.join(top, 'ring-dxt3.tex')
    cell_selector_click(page, 'textures/ring-dxt3.tex')
    page.wait_for("!document.getElementById('viewer').hidden && document.getElementById('picture').width > 0",
                  timeout=30, what='the viewer')
    info = json.loads(run(args.dhtex, 'info', '--json', texture).stdout)
    panel = page.evaluate("document.getElementById('view-info').textContent")
    for part in (f"{info['width']} x {info['height']}", info['format_word'], f"{info['data_bytes']} bytes present",
                 f"{info['data_needed']} needed", 'block-compressed', 'explicit alpha'):
        check(part in panel, f'the info panel shows "{part}": {panel}')
    check('cut short' not in panel, 'a whole texture is not called cut short')

    # Over the checkerboard: exactly `dhtex convert`'s pixels.
    native = os.path.join(work, 'ring-dxt3.png')
    run(args.dhtex, 'convert', texture, native)
    native_png = png_io.read_png(open(native, 'rb').read())
    shown = canvas_pixels(page)
    check(bytes(shown['rgba']) == png_io.rgba_of(native_png), 'the viewer shows `dhtex convert`\'s pixels')

    # The switch: the texture's own alpha (`dhtex convert --alpha`).
    native_alpha = os.path.join(work, 'ring-dxt3-alpha.png')
    run(args.dhtex, 'convert', '--alpha', texture, native_alpha)
    alpha_png = png_io.read_png(open(native_alpha, 'rb').read())
    page.click('#view-alpha')
    page.wait_for("document.getElementById('view-alpha').checked", timeout=10)
    own = bytes(canvas_pixels(page)['rgba'])
    expected = png_io.rgba_of(alpha_png)
    # A canvas keeps premultiplied colours: compare alpha everywhere and the
    # colours of the opaque pixels.
    same_alpha = all(own[i + 3] == expected[i + 3] for i in range(0, len(expected), 4))
    same_opaque = all(own[i:i + 3] == expected[i:i + 3] for i in range(0, len(expected), 4) if expected[i + 3] == 255)
    check(len(own) == len(expected) and same_alpha and same_opaque, 'the alpha switch shows `--alpha`\'s pixels')
    check(any(expected[i + 3] < 255 for i in range(0, len(expected), 4)), 'the test texture has transparent pixels')

    # Save as shown (with alpha now): the bytes `dhtex convert --alpha` writes.
    name, data = page.download(lambda: page.click('#save-png'))
    check(name == 'ring-dxt3.png' and data == open(native_alpha, 'rb').read(),
          f'Save PNG with alpha gives `dhtex convert --alpha`\'s bytes ({name}, {len(data)} bytes)')
    page.click('#view-alpha')
    page.wait_for("!document.getElementById('view-alpha').checked", timeout=10)
    name, data = page.download(lambda: page.click('#save-png'))
    check(name == 'ring-dxt3.png' and data == open(native, 'rb').read(),
          f'Save PNG over the checkerboard gives `dhtex convert`\'s bytes ({name}, {len(data)} bytes)')

    # Zoom: keys, sharp pixels, and what the screen shows at 400%.
    check(page.evaluate("getComputedStyle(document.getElementById('picture')).imageRendering") == 'pixelated',
          'the picture is drawn without smoothing')
    page.send('Runtime.evaluate', {'expression': "document.getElementById('stage').focus()"})
    page.key('0')
    check(page.evaluate("document.getElementById('zoom').textContent") == '100%', '0 zooms to 1:1')
    page.key('+')
    page.key('+')
    page.key('+')
    check(page.evaluate("document.getElementById('zoom').textContent") == '300%', '+ zooms in step by step')
    page.key('+')
    page.key('-')
    page.key('+')
    zoom = page.evaluate("document.getElementById('zoom').textContent")
    check(zoom == '400%', f'- zooms out: {zoom}')
    shot = png_io.read_png(open(page.screenshot(os.path.join(args.out, 'viewer.png')), 'rb').read())
    box = page.evaluate("(() => { const r = document.getElementById('picture').getBoundingClientRect();"
                        " const s = document.getElementById('stage').getBoundingClientRect();"
                        " return [r.left, r.top, r.width, r.height, s.left, s.top, s.right, s.bottom]; })()")
    left, top_edge, width, height, s_left, s_top, s_right, s_bottom = box
    scale = width / native_png[0]
    check(abs(scale - 4) < 1e-6, f'at 400% a texture pixel takes 4 screen pixels: {scale}')
    compared = differing = 0
    for ty in range(0, native_png[1], 3):
        for tx in range(0, native_png[0], 3):
            sx, sy = int(left + (tx + 0.5) * scale), int(top_edge + (ty + 0.5) * scale)
            if not (s_left <= sx < s_right and s_top <= sy < s_bottom):
                continue
            compared += 1
            if png_io.pixel(shot, sx, sy)[:3] != png_io.pixel(native_png, tx, ty)[:3]:
                differing += 1
    check(compared > 100 and differing == 0,
          f'the screenshot of the viewer shows the texture\'s colours ({compared} pixels compared, {differing} differ)')

    # Pan by dragging, zoom with the wheel at the pointer (the pixel under it
    # stays), and fit to the window.
    rect = ("(() => { const r = document.getElementById('picture').getBoundingClientRect();"
            " return [r.left, r.top, r.width]; })()")
    before = page.evaluate(rect)
    page.mouse_drag(500, 400, 560, 430)
    after = page.evaluate(rect)
    check(abs(after[0] - before[0] - 60) < 0.01 and abs(after[1] - before[1] - 30) < 0.01,
          f'dragging pans the picture: {before} to {after}')
    px = (500 - after[0]) / after[2]
    page.send('Input.dispatchMouseEvent', {'type': 'mouseWheel', 'x': 500, 'y': 400, 'deltaX': 0, 'deltaY': -100})
    page.wait_for("document.getElementById('zoom').textContent === '600%'", timeout=10, what='the wheel zooming in')
    wheeled = page.evaluate(rect)
    check(abs((500 - wheeled[0]) / wheeled[2] - px) < 1e-6, 'the wheel zooms about the pointer')
    page.click('#fit')
    fitted = page.evaluate("(() => { const r = document.getElementById('picture').getBoundingClientRect();"
                           " const s = document.getElementById('stage').getBoundingClientRect();"
                           " return [r.left - s.left, s.right - r.right, r.top - s.top, s.bottom - r.bottom]; })()")
    check(min(fitted) >= 0 and abs(fitted[0] - fitted[1]) < 1 and abs(fitted[2] - fitted[3]) < 1 and
          min(fitted[0], fitted[2]) < 9, f'Fit shows the whole picture centred in the window: {fitted}')

    # Arrows: the next and the previous texture.
    before = page.evaluate("document.getElementById('view-name').textContent")
    page.key('ArrowRight')
    page.wait_for(f"document.getElementById('view-name').textContent !== {json.dumps(before)}", timeout=10)
    after = page.evaluate("document.getElementById('view-name').textContent")
    check(after == 'textures/sub/RING-UPPER.TEX', f'the right arrow opens the next texture: {after}')
    page.key('ArrowLeft')
    page.wait_for(f"document.getElementById('view-name').textContent === {json.dumps(before)}", timeout=10,
                  what='the left arrow going back')

    # A bad file opened: its reason in the viewer.
    page.key('Escape')
    check(page.evaluate("document.getElementById('viewer').hidden"), 'Escape closes the viewer')
    cell_selector_click(page, 'textures/bad/latex.tex')
    page.wait_for("document.getElementById('view-error').textContent !== ''", timeout=20, what='the reason')
    check(page.evaluate("document.getElementById('view-error').textContent") ==
          cli_reason(args.dhtex, os.path.join(top, 'bad', 'latex.tex')), 'a bad file opened shows its reason')
    page.key('Escape')


def put_back(page, args, work, top, results):
    check = results.check
    texture = os.path.join(top, 'ring-dxt3.tex')
    native_alpha = os.path.join(work, 'ring-dxt3-alpha.png')
    width, height, _, _ = picture = png_io.read_png(open(native_alpha, 'rb').read())
    rgba = bytearray(png_io.rgba_of(picture))
    for y in range(4, 12):  # an edit of a few blocks
        for x in range(8, 20):
            rgba[(y * width + x) * 4:(y * width + x) * 4 + 4] = bytes((250, 20, 30, 255))
    edited = os.path.join(work, 'edited.png')
    with open(edited, 'wb') as f:
        f.write(png_io.write_png(width, height, bytes(rgba)))
    expected = os.path.join(work, 'expected.tex')
    run(args.dhtex, 'encode', edited, '--like', texture, '-o', expected)

    cell_selector_click(page, 'textures/ring-dxt3.tex')
    page.wait_for("document.getElementById('picture').width > 0", timeout=30)
    name, data = page.download(lambda: page.set_files('#pick-png', [edited]))
    check(name == 'ring-dxt3.tex' and data == open(expected, 'rb').read(),
          f'putting the edited PNG back gives `dhtex encode --like`\'s bytes ({name}, {len(data)} bytes)')
    page.wait_for("document.getElementById('put-back').textContent.startsWith('Saved')", timeout=10)

    # A picture of another size: the command line's refusal, one line, no download.
    wrong = os.path.join(work, 'odd-37x23-dxt3.png')
    run(args.dhtex, 'convert', os.path.join(top, 'odd-37x23-dxt3.tex'), wrong)
    refused = run(args.dhtex, 'encode', wrong, '--like', texture, '-o', os.path.join(work, 'never.tex'), check=False)
    cli_line = refused.stderr.decode().strip().splitlines()[0]
    starts = len(page.browser.events)
    page.set_files('#pick-png', [wrong])
    page.wait_for("document.getElementById('put-back').classList.contains('bad')", timeout=10)
    shown = page.evaluate("document.getElementById('put-back').textContent")
    # The command line names the files by the paths it was given; the page by their names.
    expected_line = (cli_line.removeprefix('dhtex: ').replace(wrong, 'odd-37x23-dxt3.png')
                     .replace(texture, 'ring-dxt3.tex'))
    check(refused.returncode != 0 and shown == expected_line,
          f'a picture of another size is refused in the command line\'s words: "{shown}" vs "{expected_line}"')
    page.browser.pump(1)
    check(not any(e['method'] == 'Browser.downloadWillBegin' for e in page.browser.events[starts:]),
          'a refused picture downloads nothing')
    page.key('Escape')

    # Dropped onto its texture in the grid: the same texture again.
    x, y = page.evaluate("""(() => { const cell = [...document.querySelectorAll('.cell')].find(
        c => c.querySelector('.name').textContent === 'textures/ring-dxt3.tex');
        const r = cell.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()""")
    name, data = page.download(lambda: page.drop_files([edited], x, y))
    check(name == 'ring-dxt3.tex' and data == open(expected, 'rb').read(),
          f'an edited PNG dropped onto its texture gives `dhtex encode --like`\'s bytes ({name}, {len(data)} bytes)')


def many_files(page, args, work, results):
    """Thousands of files: only the thumbnails near the view are made, at
    most ThumbnailsKept are held, and those dropped come back in view."""
    check = results.check
    count, kept = 3000, 1024
    folder = os.path.join(work, 'many')
    os.makedirs(folder)
    texture = open(os.path.join(args.samples, 'ring-dxt1.tex'), 'rb').read()
    for i in range(count):
        with open(os.path.join(folder, f'{i:04}.tex'), 'wb') as f:
            f.write(texture)
    shown = "[...document.querySelectorAll('.cell canvas')].filter(c => c.width > 0).length"
    page.set_files('#pick-folder', [folder])
    page.wait_for(f"document.querySelectorAll('.cell').length === {count}", timeout=30, what='the cells')
    first = "[...document.querySelectorAll('.cell')].slice(0, 16).every(c => c.querySelector('canvas').width > 0)"
    page.wait_for(first, timeout=30, what='the first thumbnails')
    page.browser.pump(1)
    at_top = page.evaluate(shown)
    check(0 < at_top < count / 10, f'only thumbnails near the view are made: {at_top} of {count}')
    for step in range(41):
        page.evaluate(f'window.scrollTo(0, {step / 40} * document.body.scrollHeight)')
        page.browser.pump(0.1)
    last = "[...document.querySelectorAll('.cell')].slice(-8).every(c => c.querySelector('canvas').width > 0)"
    page.wait_for(last, timeout=60, what='the last thumbnails')
    at_end = page.evaluate(shown)
    check(at_end <= kept, f'at most {kept} thumbnails are held: {at_end}')
    page.evaluate('window.scrollTo(0, 0)')
    page.wait_for(first, timeout=30, what='the first thumbnails again')


def drop_files(page, args, results):
    # Files dropped onto the page replace the grid; every file dropped is
    # tried, whatever its name.
    page.drop_files([os.path.join(args.samples, 'ring-dxt1.tex'), os.path.join(args.data, 'latex.tex'),
                     os.path.join(args.data, 'expected', 'ring-dxt1.png')], 300, 500)
    page.wait_for("document.querySelectorAll('.cell').length === 2", timeout=20, what='the dropped files')
    page.wait_for("[...document.querySelectorAll('.cell')].every(c => c.querySelector('canvas').width > 0 "
                  "|| c.classList.contains('bad'))", timeout=30, what='their thumbnails')
    names = page.evaluate("[...document.querySelectorAll('.cell .name')].map(n => n.textContent)")
    results.check(names == ['latex.tex', 'ring-dxt1.tex'], f'dropped files fill the grid, a PNG aside: {names}')
    bad = page.evaluate("[...document.querySelectorAll('.cell.bad .name')].map(n => n.textContent)")
    results.check(bad == ['latex.tex'], f'of the dropped files only latex.tex has no picture: {bad}')
    # Their zip: named for no folder, the one picture at its top.
    name, data = page.download(lambda: page.click('#save-zip'), timeout=60)
    entries = zipfile.ZipFile(io.BytesIO(data)).namelist()
    results.check(name == 'textures.zip' and entries == ['ring-dxt1.png'],
                  f'the zip of loose files is textures.zip with their pictures: {name} {entries}')


def live_workers(page):
    """Workers running now, and workers started so far."""
    started = {e['params']['targetInfo']['targetId'] for e in page.browser.events
               if e['method'] == 'Target.attachedToTarget' and e['params']['targetInfo']['type'] == 'worker'}
    ended = {e['params']['targetId'] for e in page.browser.events if e['method'] == 'Target.detachedFromTarget'}
    return len(started - ended), len(started)


def save_zip(page, args, work, top, textures, results):
    check = results.check
    native = os.path.join(work, 'native')
    run(args.dhtex, 'convert', '-q', '-d', native, top, check=False)  # the bad files fail there too
    expected = {}
    for d, _, files in os.walk(native):
        for f in files:
            expected['textures/' + os.path.relpath(os.path.join(d, f), native)] = open(os.path.join(d, f), 'rb').read()
    live_before, started_before = live_workers(page)
    name, data = page.download(lambda: page.click('#save-zip'), timeout=120)
    check(name == 'textures.zip', f'the zip is named after the folder: {name}')
    page.wait_for("document.getElementById('status').textContent.startsWith('Saved')", timeout=10)
    page.browser.pump(1)
    live_after, started_after = live_workers(page)
    check(started_after > started_before and live_after == live_before,
          f'the zip\'s workers end with it ({live_before} live before, {started_after - started_before} '
          f'started, {live_after} live after)')
    archive = zipfile.ZipFile(io.BytesIO(data))
    check(archive.testzip() is None, 'the zip reads back whole (every CRC right)')
    # Readers that stream a zip go by the local headers: each must agree with
    # the central directory.
    agree = True
    for entry in archive.infolist():
        signature, _, flags, method, _, _, crc, packed, size, name_length = struct.unpack(
            '<IHHHHHIIIH', data[entry.header_offset:entry.header_offset + 28])
        name = data[entry.header_offset + 30:entry.header_offset + 30 + name_length].decode()
        agree &= (signature == 0x04034b50 and flags & 0x800 and method == 0 and crc == entry.CRC and
                  packed == size == entry.file_size and name == entry.filename)
    check(agree, 'every local header agrees with the central directory (UTF-8 names, stored)')
    got = {entry: archive.read(entry) for entry in archive.namelist()}
    check(sorted(got) == sorted(expected), f'the zip holds a PNG for each picture, folders kept: {sorted(got)}')
    check(all(got.get(k) == v for k, v in expected.items()), 'every PNG in the zip is `dhtex convert -d`\'s bytes')
    status = page.evaluate("document.getElementById('status').textContent")
    check('left out' in status and 'latex.tex' in status, f'the status line names what was left out: {status}')


def watched(page, allowed, results):
    check = results.check
    page.browser.pump(0.5)
    requests = page.requests()
    outside = [u for u in requests if not u.startswith(allowed)]
    check(len(requests) > 0, 'the client saw the page\'s own requests')
    check(not outside, f'no request left the page: {outside}')
    check(not page.dialogs(), f'no dialog opened: {page.dialogs()}')
    exceptions = [e.get('exception', {}).get('description', e.get('text')) for e in page.exceptions()]
    check(not exceptions, f'no uncaught error: {exceptions}')
    # The policy itself: the page may not reach the network even when asked.
    blocked = page.evaluate("""new Promise((resolve) => {
      let violations = 0;
      document.addEventListener('securitypolicyviolation', () => violations++);
      fetch('http://127.0.0.1:9/').then(() => resolve('fetched'), () => setTimeout(() => resolve(violations), 200));
    })""")
    check(isinstance(blocked, int) and blocked >= 1, f'the page\'s policy blocks a fetch: {blocked}')


if __name__ == '__main__':
    sys.exit(main())
