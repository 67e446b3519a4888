// SPDX-License-Identifier: MIT
// What the page and its workers share: how the module is loaded and how much
// of a file is read.

// The module, from a URL or (in a worker of the single-file page) from a Blob
// of its text: a worker there has an origin of its own and may load only
// blob: URLs it made itself.
export async function loadModule(source) {
  if (typeof source === 'string') return import(source);
  const url = URL.createObjectURL(source);
  try {
    return await import(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

// The bytes of a texture the user gave, as far as any picture reaches (the
// module's mostTextureBytes; the command line reads no more either).
export async function readTexture(file, dhtex) {
  let buffer;
  try {
    buffer = await file.slice(0, dhtex.mostTextureBytes).arrayBuffer();
  } catch (error) {
    throw new Error(`cannot be read (${error.name === 'NotFoundError' ? 'it is gone' : error.message})`);
  }
  return new Uint8Array(buffer);
}
