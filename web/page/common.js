// SPDX-License-Identifier: MIT
// What the page and its workers share: how the module is loaded and how much
// of a file is read.

// No picture needs more of a file than this (the largest raw picture of 4
// bytes a pixel, after its header); the command line reads no more either.
export const MaxUsefulTextureLength = 86 + 2000 * 2000 * 4;

// The module, from a URL or (in a worker of the single-file page) from a Blob
// of its text: a worker there has an origin of its own and may load only
// blob: URLs it made itself.
export async function loadModule(source) {
  const module = await import(typeof source === 'string' ? source : URL.createObjectURL(source));
  if (module.ready) await module.ready;
  return module;
}

// The bytes of a texture the user gave, as far as any picture reaches.
export async function readTexture(file) {
  let buffer;
  try {
    buffer = await file.slice(0, MaxUsefulTextureLength).arrayBuffer();
  } catch (error) {
    throw new Error(`cannot be read (${error.name === 'NotFoundError' ? 'it is gone' : error.message})`);
  }
  return new Uint8Array(buffer);
}
