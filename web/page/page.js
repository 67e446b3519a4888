// SPDX-License-Identifier: MIT
// The page: opens textures the user gives it (files, folders, drops), shows
// them in a grid of thumbnails made by workers, views one, saves PNG files
// and zips of them, and puts an edited PNG back into its texture. Every
// picture and every PNG comes from the module; nothing leaves the machine.
// File names only ever reach the page as text (textContent), never as markup.
import {loadModule, readTexture} from './common.js';
import {ZipWriter} from './zip.js';

const ThumbnailSize = 128;
// Thumbnails held at once (each at most 128 x 128 x 4 bytes = 64 KiB, so at
// most 64 MiB); those furthest from sight are dropped first and made again
// when they come back into view.
const ThumbnailsKept = 1024;
// How many zip entries may be made ahead of the one written next, per worker.
const ZipAheadPerWorker = 2;
// The workers' memory: a worker's instance of the module keeps the memory its
// largest texture needed until the worker ends, so there are no more workers
// than a budget holds, as for the command line's batches: a quarter of the
// device's memory (where the browser tells it; else 2 GB is assumed), at most
// 1 GiB, half of it for the grid's workers and half for the zip's, which may
// run at the same time. The two sizes below are what one worker's instance
// grows to at most, making thumbnails and making PNG files of the largest
// textures, with a little room (measured: docs/performance.md).
const MiB = 1 << 20;
const WorkerBudget = Math.min(1024 * MiB, ((navigator.deviceMemory || 2) * 1024 * MiB) / 4);
const ThumbnailWorkerBytes = 40 * MiB;
const PngWorkerBytes = 96 * MiB;
const cores = Math.max(1, navigator.hardwareConcurrency || 4);
const workersWithin = (bytes) => Math.max(1, Math.min(cores, Math.floor(WorkerBudget / 2 / bytes)));

const $ = (id) => document.getElementById(id);
const grid = $('grid');
const statusLine = $('status');
const viewer = $('viewer');
const stage = $('stage');
const picture = $('picture');

// The module and the workers' script. In the single-file page they are
// inlined as text (globalThis.dhtexInlined) and loaded from blob: URLs, since
// a page opened from disk may load nothing else; in the folder they sit
// beside the page. The workers are classic ones: a page opened from disk
// cannot start module workers.
const inlined = globalThis.dhtexInlined;
const moduleSource = inlined ? new Blob([inlined['dhtex.mjs']], {type: 'text/javascript'})
                             : new URL('dhtex.mjs', import.meta.url).href;
const workerUrl = inlined ? URL.createObjectURL(new Blob([inlined['worker.js']], {type: 'text/javascript'}))
                          : new URL('worker.js', import.meta.url).href;
const dhtexReady = loadModule(moduleSource);

let items = [];  // {file, path, cell, canvas, reason, info, near, state}
let generation = 0;
let zipName = 'textures.zip';
let alpha = false;

function say(text, bad = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('bad', bad);
}

function messageOf(error) { return String((error && error.message) || error); }

function plural(n, one, many) { return `${n} ${n === 1 ? one : many}`; }

// ---- workers ----------------------------------------------------------------

class WorkerPool {
  constructor(count) {
    this.workers = [];
    this.jobs = [];  // explicit jobs (the zip's), served before thumbnails
    this.nextThumbnail = null;  // () => a thumbnail job or null
    this.waiting = new Map();
    this.nextId = 1;
    this.failed = null;
    for (let i = 0; i < count; i++) {
      const worker = new Worker(workerUrl, {name: `dhtex ${i + 1}`});
      const slot = {worker, busy: true, job: null};
      worker.onmessage = ({data}) => this.answer(slot, data);
      worker.onerror = (event) => {
        event.preventDefault();
        this.fail(slot, `a worker stopped: ${event.message || 'it could not start'}`);
      };
      worker.postMessage({type: 'init', module: moduleSource});
      this.workers.push(slot);
    }
  }

  // Ends the workers, and with them their memory; jobs not done are refused.
  close() {
    for (const slot of this.workers) {
      slot.worker.terminate();
      if (slot.job) slot.job.reject(new Error('stopped'));
      slot.job = null;
      slot.busy = true;
    }
    for (const job of this.jobs.splice(0)) job.reject(new Error('stopped'));
  }

  get size() { return this.workers.length; }

  run(message) {
    return new Promise((resolve, reject) => {
      this.jobs.push({message, resolve, reject});
      this.pump();
    });
  }

  answer(slot, data) {
    if (data.type === 'ready') {
      slot.busy = false;
    } else if (data.type === 'failed') {
      this.fail(slot, `the decoder could not start: ${data.message}`);
      return;
    } else if (data.type === 'done') {
      const job = slot.job;
      slot.job = null;
      slot.busy = false;
      if (data.error !== undefined) job.reject(new Error(data.error));
      else job.resolve(data);
    }
    this.pump();
  }

  fail(slot, message) {
    this.failed = message;
    say(message, true);
    if (slot.job) slot.job.reject(new Error(message));
    slot.job = null;
    slot.busy = true;  // never given work again
  }

  pump() {
    for (const slot of this.workers) {
      if (slot.busy) continue;
      let job = this.jobs.shift();
      if (!job && this.nextThumbnail) job = this.nextThumbnail();
      if (!job) return;
      slot.busy = true;
      slot.job = job;
      job.message.id = this.nextId++;
      slot.worker.postMessage(job.message);
    }
  }
}

// The grid's workers, for the page's life; the zip starts workers of its own
// (which need more memory each) and ends them when it is made.
const pool = new WorkerPool(workersWithin(ThumbnailWorkerBytes));

// ---- the grid ---------------------------------------------------------------

// Cells within a screen's height of the view are "near": only they get
// thumbnails, those that came near last first (where the view is going).
const nearObserver = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const item = items[Number(entry.target.dataset.index)];
    if (!item) continue;
    item.near = entry.isIntersecting;
    if (item.near) item.touched = ++touchClock;
  }
  pool.pump();
}, {rootMargin: '100% 0px'});
let touchClock = 0;
let kept = 0;

pool.nextThumbnail = () => {
  let best = null;
  for (const item of items) {
    if (item.near && item.state === 'none' && (!best || item.touched > best.touched)) best = item;
  }
  if (!best) return null;
  best.state = 'busy';
  const item = best;
  const itemGeneration = generation;
  return {
    message: {type: 'thumbnail', file: item.file, size: ThumbnailSize},
    resolve: ({info, bitmap}) => {
      if (itemGeneration !== generation) return bitmap.close();
      item.info = info;
      showThumbnail(item, bitmap);
    },
    reject: (error) => {
      if (itemGeneration !== generation) return;
      showReason(item, messageOf(error));
    },
  };
};

function showThumbnail(item, bitmap) {
  item.canvas.width = bitmap.width;
  item.canvas.height = bitmap.height;
  item.canvas.getContext('bitmaprenderer').transferFromImageBitmap(bitmap);
  item.state = 'shown';
  item.cell.title = `${item.path}\n${describeBrief(item.info)}`;
  if (!item.info.complete) item.reasonLine.textContent = 'cut short';
  kept++;
  if (kept > ThumbnailsKept) dropFarThumbnails();
}

function showReason(item, reason) {
  item.state = 'bad';
  item.reason = reason;
  item.cell.classList.add('bad');
  item.reasonLine.textContent = reason;
  item.cell.title = `${item.path}\n${reason}`;
}

// Drops the thumbnails seen longest ago until a tenth of the room is free.
function dropFarThumbnails() {
  const shown = items.filter((item) => item.state === 'shown' && !item.near);
  shown.sort((a, b) => a.touched - b.touched);
  const drop = Math.min(shown.length, kept - Math.floor(ThumbnailsKept * 0.9));
  for (let i = 0; i < drop; i++) {
    const item = shown[i];
    item.canvas.width = 0;
    item.canvas.height = 0;
    item.state = 'none';
    kept--;
  }
}

function describeBrief(info) {
  return `${info.width} x ${info.height}, ${layoutText(info.kind)}, FormatWord ${info.format_word}`;
}

function layoutText(kind) {
  return {
    'block-colour': 'block, colour only',
    'block-alpha': 'block, explicit alpha',
    'raw4': 'raw, 4 bytes a pixel',
    'raw3': 'raw, 3 bytes a pixel',
    'raw2': 'raw, 2 bytes a pixel',
  }[kind] || kind;
}

function makeCell(item, index) {
  const cell = document.createElement('button');
  cell.type = 'button';
  cell.className = 'cell';
  cell.dataset.index = String(index);
  const thumb = document.createElement('div');
  thumb.className = 'thumb';
  const canvas = document.createElement('canvas');
  canvas.width = 0;
  canvas.height = 0;
  thumb.append(canvas);
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = item.path;
  const reason = document.createElement('span');
  reason.className = 'reason';
  cell.append(thumb, name, reason);
  item.cell = cell;
  item.canvas = canvas;
  item.reasonLine = reason;
}

function showFiles(found, from) {
  generation++;
  nearObserver.disconnect();
  for (const item of items) if (item.state === 'shown') item.canvas.width = 0;
  kept = 0;
  closeViewer();
  found.sort((a, b) => a.path.localeCompare(b.path, undefined, {numeric: true}));
  items = found.map(({file, path}) => ({file, path, state: 'none', near: false, touched: 0}));
  const cells = document.createDocumentFragment();
  items.forEach((item, index) => {
    makeCell(item, index);
    cells.append(item.cell);
  });
  grid.replaceChildren(cells);
  for (const item of items) nearObserver.observe(item.cell);
  $('save-zip').disabled = items.length === 0;
  if (items.length === 0) say(`No textures (*.tex) in ${from}.`, true);
  else say(`${plural(items.length, 'file', 'files')} from ${from}.`);
}

grid.addEventListener('click', (event) => {
  const cell = event.target.closest('.cell');
  if (cell) openViewer(Number(cell.dataset.index));
});

// ---- opening files ----------------------------------------------------------

const isTextureName = (name) => /\.tex$/i.test(name);
const isPngName = (name) => /\.png$/i.test(name);

$('pick-files').addEventListener('change', (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  if (!files.length) return;
  zipName = 'textures.zip';
  showFiles(files.map((file) => ({file, path: file.name})), plural(files.length, 'file', 'files') + ' picked');
});

$('pick-folder').addEventListener('change', (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  if (!files.length) return;
  const top = (files[0].webkitRelativePath || files[0].name).split('/')[0];
  zipName = `${top}.zip`;
  showFiles(files.filter((file) => isTextureName(file.name))
                 .map((file) => ({file, path: file.webkitRelativePath || file.name})),
            `the folder ${top}`);
});

// Everything a drop holds: files as they are, folders searched for *.tex.
// The drop's items can be read only while its event runs, so each is taken
// (as a file, or as a folder's entry) before anything is awaited.
async function droppedFiles(dataTransfer) {
  const taken = [...dataTransfer.items].filter((item) => item.kind === 'file').map((item) => {
    const entry = item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    return entry && entry.isDirectory ? {entry} : {file: item.getAsFile()};
  });
  const found = [];
  const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
  const walk = async (entry) => {
    if (entry.isFile) {
      if (isTextureName(entry.name)) found.push({file: await fileOf(entry), path: entry.fullPath.replace(/^\//, '')});
      return;
    }
    const reader = entry.createReader();
    for (;;) {
      const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
      if (!batch.length) break;
      for (const child of batch) await walk(child);
    }
  };
  for (const {entry, file} of taken) {
    if (entry) await walk(entry);
    else if (file) found.push({file, path: file.name, loose: true});
  }
  return found;
}

let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  if (++dragDepth === 1) document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove('dragging');
  }
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  const cell = event.target.closest && event.target.closest('.cell');
  for (const other of grid.querySelectorAll('.cell.target')) if (other !== cell) other.classList.remove('target');
  if (cell) cell.classList.add('target');
});
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  for (const other of grid.querySelectorAll('.cell.target')) other.classList.remove('target');
  const cell = !viewer.hidden ? null : event.target.closest && event.target.closest('.cell');
  let found;
  try {
    found = await droppedFiles(event.dataTransfer);
  } catch (error) {
    say(`The drop could not be read: ${messageOf(error)}`, true);
    return;
  }
  const pngs = found.filter((f) => f.loose && isPngName(f.path));
  if (pngs.length === 1 && found.length === 1 && (cell || !viewer.hidden)) {
    putBack(cell ? Number(cell.dataset.index) : viewing, pngs[0].file);
    return;
  }
  const textures = found.filter((f) => !(f.loose && isPngName(f.path)));
  if (!textures.length) {
    if (pngs.length) say('To put an edited PNG back, drop it onto its texture (one PNG at a time).');
    else say('Nothing to open in that drop.', true);
    return;
  }
  zipName = textures[0].loose ? 'textures.zip' : `${textures[0].path.split('/')[0]}.zip`;
  showFiles(textures.map(({file, path}) => ({file, path})), 'the drop');
});

// ---- saving -----------------------------------------------------------------

function pngName(path) {
  return isTextureName(path) ? path.replace(/\.tex$/i, '.png') : `${path}.png`;
}

function baseName(path) { return path.slice(path.lastIndexOf('/') + 1); }

function download(bytesOrBlob, name, type) {
  const blob = bytesOrBlob instanceof Blob ? bytesOrBlob : new Blob([bytesOrBlob], {type});
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  // The download has its own hold on the bytes once it has started.
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

let zipping = false;
$('save-zip').addEventListener('click', async () => {
  if (zipping || !items.length) return;
  zipping = true;
  $('save-zip').disabled = true;
  const ours = items;
  const zip = new ZipWriter();
  const skipped = [];
  const renamed = [];
  let written = 0;
  const withAlpha = alpha;
  const zipPool = new WorkerPool(workersWithin(PngWorkerBytes));
  try {
    const ahead = zipPool.size * ZipAheadPerWorker;
    const pending = [];
    let next = 0;
    const start = () => {
      const item = ours[next++];
      pending.push(zipPool.run({type: 'png', file: item.file, alpha: withAlpha})
                        .then((answer) => ({item, answer}), (error) => ({item, error})));
    };
    while (next < ours.length && pending.length < ahead) start();
    while (pending.length) {
      const {item, answer, error} = await pending.shift();
      if (next < ours.length) start();
      if (ours !== items) throw new Error('other files were opened');
      if (error) {
        skipped.push(`${item.path}: ${messageOf(error)}`);
      } else {
        let name = pngName(item.path);
        if (zip.has(name)) {
          // a.tex and a.TEX side by side: the second keeps its whole name.
          let other = `${item.path}.png`;
          for (let n = 2; zip.has(other); n++) other = `${item.path}.${n}.png`;
          renamed.push(`${item.path} as ${other}`);
          name = other;
        }
        zip.add(name, answer.png, answer.crc, item.file.lastModified);
        written++;
      }
      say(`Making ${zipName}: ${written + skipped.length} of ${ours.length}…`);
    }
    download(zip.finish(), zipName, 'application/zip');
    let text = `Saved ${plural(written, 'picture', 'pictures')} in ${zipName}`;
    if (skipped.length) {
      const some = skipped.slice(0, 3).join('; ') + (skipped.length > 3 ? '; …' : '');
      text += `; ${plural(skipped.length, 'file', 'files')} left out (${some})`;
    }
    if (renamed.length) text += `; saved ${renamed.join(', ')} (the name was taken)`;
    say(text + '.', skipped.length > 0);
  } catch (error) {
    say(`No zip made: ${messageOf(error)}`, true);
  } finally {
    zipPool.close();
    zipping = false;
    $('save-zip').disabled = items.length === 0;
  }
});

// ---- the viewer ---------------------------------------------------------------

let viewing = -1;
let viewBytes = null;
let view = {width: 0, height: 0, scale: 1, x: 0, y: 0, fit: true};
const ZoomSteps = [1 / 32, 1 / 16, 1 / 8, 1 / 6, 1 / 4, 1 / 3, 1 / 2, 2 / 3, 1,
                   1.5, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64];

function setAlpha(on) {
  alpha = on;
  $('alpha').checked = on;
  $('view-alpha').checked = on;
  if (viewing >= 0 && viewBytes) drawPicture();
}
$('alpha').addEventListener('change', (event) => setAlpha(event.target.checked));
$('view-alpha').addEventListener('change', (event) => setAlpha(event.target.checked));

function infoRows(info, fileSize) {
  const [kind, layout] = layoutText(info.kind).split(', ');
  const rows = [
    ['kind', kind === 'block' ? 'block-compressed' : 'raw pixels'],
    ['layout', layout],
    ['size', `${info.width} x ${info.height}`],
    ['FormatWord', info.format_word],
    ['pixel data', `${plural(info.data_bytes, 'byte', 'bytes')} present, ${info.data_needed} needed`],
  ];
  if (!info.complete) rows.push(['', 'cut short']);
  rows.push(['file', plural(fileSize, 'byte', 'bytes')]);
  rows.push(['put back writes', `${info.encode_bytes} bytes, ${info.keeps_alpha ? 'alpha kept' : 'no alpha'}`]);
  return rows;
}

async function openViewer(index) {
  const item = items[index];
  if (!item) return;
  viewing = index;
  viewBytes = null;
  viewer.hidden = false;
  $('view-name').textContent = item.path;
  $('view-info').replaceChildren();
  $('view-error').textContent = '';
  $('put-back').textContent = '';
  picture.width = 0;
  picture.height = 0;
  stage.focus();
  const ourGeneration = generation;
  try {
    const dhtex = await dhtexReady;
    const bytes = await readTexture(item.file, dhtex);
    if (viewing !== index || ourGeneration !== generation) return;
    const info = dhtex.info(bytes, {size: item.file.size});
    item.info = info;
    const list = $('view-info');
    for (const [term, value] of infoRows(info, item.file.size)) {
      const dt = document.createElement('dt');
      dt.textContent = term;
      const dd = document.createElement('dd');
      dd.textContent = value;
      if (value === 'cut short') dd.className = 'short';
      list.append(dt, dd);
    }
    viewBytes = bytes;
    view.fit = true;
    drawPicture();
  } catch (error) {
    if (viewing !== index) return;
    $('view-error').textContent = messageOf(error);
    if (item.state !== 'shown') showReason(item, messageOf(error));
  }
}

async function drawPicture() {
  const dhtex = await dhtexReady;
  const {width, height, rgba} = dhtex.decode(viewBytes, {alpha});
  picture.width = width;
  picture.height = height;
  if (width && height) {
    const pixels = new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, height);
    picture.getContext('2d').putImageData(pixels, 0, 0);
  }
  const sameSize = view.width === width && view.height === height;
  view.width = width;
  view.height = height;
  if (view.fit || !sameSize) fit();
  else place();
}

function closeViewer() {
  if (viewer.hidden) return;
  viewer.hidden = true;
  const item = items[viewing];
  viewing = -1;
  viewBytes = null;
  if (item) item.cell.focus();
}

function step(delta) {
  if (viewing < 0 || !items.length) return;
  const next = viewing + delta;
  if (next >= 0 && next < items.length) openViewer(next);
}

// Zoom: `scale` is screen pixels per texture pixel; the picture's top-left
// corner sits at (x, y) CSS pixels in the stage.
function place() {
  const ratio = window.devicePixelRatio || 1;
  picture.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale / ratio})`;
  $('zoom').textContent = `${Math.round(view.scale * 1000) / 10}%`;
}

function fit() {
  const ratio = window.devicePixelRatio || 1;
  const box = stage.getBoundingClientRect();
  view.fit = true;
  if (!view.width || !view.height) {
    view.scale = 1;
  } else {
    view.scale = Math.min((box.width - 16) * ratio / view.width, (box.height - 16) * ratio / view.height);
    if (!(view.scale > 0)) view.scale = 1;
  }
  view.x = (box.width - view.width * view.scale / ratio) / 2;
  view.y = (box.height - view.height * view.scale / ratio) / 2;
  place();
}

// Zooms to `scale`, keeping the texture pixel under (cx, cy) where it is.
function zoomTo(scale, cx, cy) {
  const ratio = window.devicePixelRatio || 1;
  const box = stage.getBoundingClientRect();
  if (cx === undefined) {
    cx = box.width / 2;
    cy = box.height / 2;
  }
  const px = (cx - view.x) * ratio / view.scale;
  const py = (cy - view.y) * ratio / view.scale;
  view.scale = scale;
  view.fit = false;
  view.x = cx - px * scale / ratio;
  view.y = cy - py * scale / ratio;
  place();
}

function zoomStep(direction, cx, cy) {
  const steps = direction > 0 ? ZoomSteps.filter((s) => s > view.scale * 1.001)
                              : ZoomSteps.filter((s) => s < view.scale / 1.001);
  if (!steps.length) return;
  zoomTo(direction > 0 ? steps[0] : steps[steps.length - 1], cx, cy);
}

$('fit').addEventListener('click', fit);
$('actual').addEventListener('click', () => zoomTo(1));
$('zoom-in').addEventListener('click', () => zoomStep(1));
$('zoom-out').addEventListener('click', () => zoomStep(-1));
$('previous').addEventListener('click', () => step(-1));
$('next').addEventListener('click', () => step(1));
$('close').addEventListener('click', closeViewer);
window.addEventListener('resize', () => { if (!viewer.hidden && view.fit) fit(); });

stage.addEventListener('wheel', (event) => {
  event.preventDefault();
  const box = stage.getBoundingClientRect();
  zoomStep(event.deltaY < 0 ? 1 : -1, event.clientX - box.left, event.clientY - box.top);
}, {passive: false});

let pan = null;
stage.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  pan = {id: event.pointerId, x: event.clientX - view.x, y: event.clientY - view.y};
  stage.setPointerCapture(event.pointerId);
  stage.classList.add('panning');
});
stage.addEventListener('pointermove', (event) => {
  if (!pan || event.pointerId !== pan.id) return;
  view.x = event.clientX - pan.x;
  view.y = event.clientY - pan.y;
  view.fit = false;
  place();
});
const endPan = () => {
  pan = null;
  stage.classList.remove('panning');
};
stage.addEventListener('pointerup', endPan);
stage.addEventListener('pointercancel', endPan);

document.addEventListener('keydown', (event) => {
  if (viewer.hidden || event.ctrlKey || event.metaKey || event.altKey) return;
  const keys = {
    ArrowRight: () => step(1), ArrowDown: () => step(1),
    ArrowLeft: () => step(-1), ArrowUp: () => step(-1),
    '+': () => zoomStep(1), '=': () => zoomStep(1),
    '-': () => zoomStep(-1), '_': () => zoomStep(-1),
    '0': () => zoomTo(1), f: fit, Escape: closeViewer,
  };
  const action = keys[event.key];
  if (action) {
    event.preventDefault();
    action();
  }
});

$('save-png').addEventListener('click', async () => {
  if (!viewBytes) return;
  try {
    const dhtex = await dhtexReady;
    download(dhtex.toPng(viewBytes, {alpha}), baseName(pngName(items[viewing].path)), 'image/png');
  } catch (error) {
    $('view-error').textContent = messageOf(error);
  }
});

// ---- putting an edited picture back -------------------------------------------

async function putBack(index, pngFile) {
  const item = items[index];
  if (!item) return;
  const inViewer = !viewer.hidden && viewing === index;
  const tell = (text, bad) => {
    if (inViewer) {
      $('put-back').textContent = text;
      $('put-back').classList.toggle('bad', bad);
    }
    say(text, bad);
  };
  try {
    const dhtex = await dhtexReady;
    const png = new Uint8Array(await pngFile.arrayBuffer());
    const original = await readTexture(item.file, dhtex);
    const name = baseName(item.path);
    const made = dhtex.encodeLikeSummary(png, original, {pngName: pngFile.name, originalName: name});
    download(made.texture, name, 'application/octet-stream');
    let text = `Saved ${name} (${plural(made.texture.length, 'byte', 'bytes')}) made from ${pngFile.name}: ` +
               `${made.unitsNew} changed, ${made.unitsKept} kept as they were`;
    if (made.warning) text += `; ${made.warning}`;
    tell(text + '.', false);
  } catch (error) {
    // The module's refusals name the picture and the texture as the command
    // line does.
    tell(messageOf(error), true);
  }
}

$('pick-png').addEventListener('change', (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (file && viewing >= 0) putBack(viewing, file);
});

dhtexReady.catch((error) => say(`The decoder could not start: ${messageOf(error)}`, true));
