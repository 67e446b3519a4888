# SPDX-License-Identifier: MIT
"""Just enough PNG for the page's tests: reads 8-bit grey, RGB and RGBA files
(not interlaced), as written by dhtex and by Chromium's screenshots, and
writes 8-bit RGBA. An oracle of its own, apart from the project's PNG code."""

import struct
import zlib


def read_png(data):
    """Answers (width, height, channels, rows): rows a list of bytes."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    pos = 8
    idat = b''
    width = height = channels = None
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if depth != 8 or interlace:
                raise ValueError(f'unsupported PNG: depth {depth}, interlace {interlace}')
            channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    pos = 0
    for _ in range(height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if kind == 1:
            for i in range(channels, stride):
                line[i] = (line[i] + line[i - channels]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + previous[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - channels] if i >= channels else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                a = line[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
        elif kind != 0:
            raise ValueError(f'bad filter {kind}')
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def pixel(png, x, y):
    """The pixel (x, y) of read_png's answer as RGBA."""
    width, height, channels, rows = png
    row = rows[y]
    p = row[x * channels:(x + 1) * channels]
    if channels == 1:
        return (p[0], p[0], p[0], 255)
    if channels == 2:
        return (p[0], p[0], p[0], p[1])
    if channels == 3:
        return (p[0], p[1], p[2], 255)
    return tuple(p)


def rgba_of(png):
    """All pixels of read_png's answer as RGBA bytes, top row first."""
    width, height, _, _ = png
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(pixel(png, x, y))
    return bytes(out)


def write_png(width, height, rgba):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\0' + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
