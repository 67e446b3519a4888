// SPDX-License-Identifier: MIT
// A zip writer for files that are already compressed (PNG): every entry is
// stored as it is, with UTF-8 names, so that folders and any file name come
// out as they went in. Past 4 GiB or 65535 entries the archive carries the
// zip64 records that unzip, 7-Zip and every current system's own zip reader
// take; smaller archives are plain zip.

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const Max32 = 0xffffffff;
const Max16 = 0xffff;
const Utf8Names = 1 << 11;
const PendingBytes = 64 << 20;

// MS-DOS date and time of a moment, local time as zip readers expect;
// moments before 1980 (which MS-DOS cannot hold) become 1 January 1980.
function dosDateTime(ms) {
  const d = new Date(ms);
  if (!(d.getFullYear() >= 1980 && d.getFullYear() <= 2107)) return {date: (1 << 5) | 1, time: 0};
  return {
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
  };
}

// Collects entries and makes the archive as a Blob (held by the browser, which
// may keep large ones on disk rather than in memory).
export class ZipWriter {
  constructor() {
    this.blobs = [];
    this.parts = [];
    this.pending = 0;
    this.central = [];
    this.offset = 0;
    this.names = new Set();
  }

  has(name) { return this.names.has(name); }

  // name: a path with "/" between folders; bytes: a Uint8Array; crc: its
  // crc32 when the caller has it already; modified: milliseconds since 1970.
  add(name, bytes, crc = crc32(bytes), modified = Date.now()) {
    if (this.names.has(name)) throw new Error(`${name} is in the zip twice`);
    if (bytes.length >= Max32) throw new Error(`${name} is too large for one zip entry`);
    this.names.add(name);
    const nameBytes = new TextEncoder().encode(name);
    const {date, time} = dosDateTime(modified);

    const local = new DataView(new ArrayBuffer(30));
    local.setUint32(0, 0x04034b50, true);
    local.setUint16(4, 20, true);  // version needed: 2.0
    local.setUint16(6, Utf8Names, true);
    local.setUint16(8, 0, true);  // stored
    local.setUint16(10, time, true);
    local.setUint16(12, date, true);
    local.setUint32(14, crc, true);
    local.setUint32(18, bytes.length, true);
    local.setUint32(22, bytes.length, true);
    local.setUint16(26, nameBytes.length, true);
    local.setUint16(28, 0, true);
    this.parts.push(local, nameBytes, bytes);
    this.central.push({nameBytes, crc, size: bytes.length, date, time, offset: this.offset});
    this.offset += 30 + nameBytes.length + bytes.length;
    // Hand what has gathered to a Blob now and then, so that the pictures do
    // not all stay on the script's own heap until the end.
    this.pending += bytes.length;
    if (this.pending >= PendingBytes) this.flush();
  }

  flush() {
    if (this.parts.length) this.blobs.push(new Blob(this.parts));
    this.parts = [];
    this.pending = 0;
  }

  finish() {
    const directoryStart = this.offset;
    let directorySize = 0;
    for (const entry of this.central) {
      const far = entry.offset >= Max32;
      const extra = far ? 12 : 0;
      const record = new DataView(new ArrayBuffer(46 + extra));
      record.setUint32(0, 0x02014b50, true);
      record.setUint16(4, (3 << 8) | 45, true);  // made by: Unix, 4.5
      record.setUint16(6, far ? 45 : 20, true);
      record.setUint16(8, Utf8Names, true);
      record.setUint16(10, 0, true);
      record.setUint16(12, entry.time, true);
      record.setUint16(14, entry.date, true);
      record.setUint32(16, entry.crc, true);
      record.setUint32(20, entry.size, true);
      record.setUint32(24, entry.size, true);
      record.setUint16(28, entry.nameBytes.length, true);
      record.setUint16(30, extra, true);
      record.setUint16(32, 0, true);  // comment
      record.setUint16(34, 0, true);  // disk
      record.setUint16(36, 0, true);  // internal attributes
      record.setUint32(38, (0o100644 << 16) >>> 0, true);  // a regular file, rw-r--r--
      record.setUint32(42, far ? Max32 : entry.offset, true);
      this.parts.push(record, entry.nameBytes);
      if (far) {
        const zip64 = new DataView(new ArrayBuffer(12));
        zip64.setUint16(0, 0x0001, true);
        zip64.setUint16(2, 8, true);
        zip64.setBigUint64(4, BigInt(entry.offset), true);
        this.parts.push(zip64);
      }
      directorySize += 46 + extra + entry.nameBytes.length;
    }

    const count = this.central.length;
    const needs64 = count > Max16 || directoryStart >= Max32 || directorySize >= Max32;
    if (needs64) {
      const end64 = new DataView(new ArrayBuffer(56 + 20));
      end64.setUint32(0, 0x06064b50, true);
      end64.setBigUint64(4, 44n, true);
      end64.setUint16(12, (3 << 8) | 45, true);
      end64.setUint16(14, 45, true);
      end64.setUint32(16, 0, true);
      end64.setUint32(20, 0, true);
      end64.setBigUint64(24, BigInt(count), true);
      end64.setBigUint64(32, BigInt(count), true);
      end64.setBigUint64(40, BigInt(directorySize), true);
      end64.setBigUint64(48, BigInt(directoryStart), true);
      // the locator
      end64.setUint32(56, 0x07064b50, true);
      end64.setUint32(60, 0, true);
      end64.setBigUint64(64, BigInt(directoryStart + directorySize), true);
      end64.setUint32(72, 1, true);
      this.parts.push(end64);
    }
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, Math.min(count, Max16), true);
    end.setUint16(10, Math.min(count, Max16), true);
    end.setUint32(12, Math.min(directorySize, Max32), true);
    end.setUint32(16, Math.min(directoryStart, Max32), true);
    this.parts.push(end);
    this.flush();
    return new Blob(this.blobs, {type: 'application/zip'});
  }
}
