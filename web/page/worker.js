// SPDX-License-Identifier: MIT
// One of the page's workers: its own instance of the module, which makes the
// grid's thumbnails and the zip's pictures from File objects it is handed, so
// that the page itself never waits on a decoder. It runs as a classic worker,
// joined with the scripts it imports into one (build_page.mjs).
import {crc32} from './zip.js';
import {loadModule, readTexture} from './common.js';

let dhtex = null;

async function thumbnailJob({file, size}) {
  const bytes = await readTexture(file, dhtex);
  const info = dhtex.info(bytes, {size: file.size});
  const picture = dhtex.thumbnail(bytes, size);
  const image = new ImageData(new Uint8ClampedArray(picture.rgba.buffer, picture.rgba.byteOffset, picture.rgba.length),
                              picture.width, picture.height);
  const bitmap = await createImageBitmap(image);
  return [{info, bitmap}, [bitmap]];
}

async function pngJob({file, alpha}) {
  const bytes = await readTexture(file, dhtex);
  const png = dhtex.toPng(bytes, {alpha});
  return [{png, crc: crc32(png)}, [png.buffer]];
}

const jobs = {thumbnail: thumbnailJob, png: pngJob};

let ready = null;
self.onmessage = async ({data}) => {
  if (data.type === 'init') {
    ready = loadModule(data.module).then((module) => { dhtex = module; });
    try {
      await ready;
      self.postMessage({type: 'ready'});
    } catch (error) {
      self.postMessage({type: 'failed', message: String(error && error.message || error)});
    }
    return;
  }
  try {
    await ready;
    const [answer, transfer] = await jobs[data.type](data);
    self.postMessage({type: 'done', id: data.id, ...answer}, transfer);
  } catch (error) {
    self.postMessage({type: 'done', id: data.id, error: String(error && error.message || error)});
  }
};
