"""Upright 1-bit pictures of a document's sides."""

from __future__ import annotations

import struct
from dataclasses import dataclass
from typing import Any

from .errors import Error


@dataclass(frozen=True)
class Picture:
    """One side, upright as a person sees it: ``height`` rows of ``width``
    pixels, each row ``stride`` bytes, most significant bit first, a set bit
    black."""

    width: int
    height: int
    stride: int
    rows: bytes

    def pixel(self, x: int, y: int) -> bool:
        """True where the pixel at column x, row y is black."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError("pixel outside the picture")
        return bool(self.rows[y * self.stride + x // 8] & (0x80 >> (x % 8)))

    def black_pixels(self) -> int:
        """How many pixels are black (the padding bits of each row are clear)."""
        return sum(bin(b).count("1") for b in self.rows)

    def to_pil(self) -> Any:
        """A PIL.Image in mode "1" (needs Pillow: python3-pil)."""
        try:
            from PIL import Image
        except ImportError as e:
            raise Error("to_pil() needs Pillow (Debian: python3-pil)") from e
        # "1;I": packed bits, a set bit black.
        return Image.frombytes("1", (self.width, self.height), self.rows, "raw", "1;I", self.stride)


_TAGS = {256: "width", 257: "height", 258: "bits", 259: "compression", 262: "photometric", 273: "offsets",
         278: "rows_per_strip", 279: "counts"}
_TYPE_SIZES = {3: 2, 4: 4}


def read_uncompressed_tiff(data: bytes) -> Picture:
    """The picture of a little-endian, uncompressed 1-bit TIFF file.

    Only what the library's own uncompressed TIFF writer makes is taken; the
    package reads these files back itself so that it needs no imaging
    library.
    """
    try:
        if data[:4] != b"II*\0":
            raise Error("not a little-endian TIFF file")
        (ifd,) = struct.unpack_from("<I", data, 4)
        (count,) = struct.unpack_from("<H", data, ifd)
        tags: dict[str, list[int]] = {}
        for i in range(count):
            tag, kind, n, value = struct.unpack_from("<HHII", data, ifd + 2 + 12 * i)
            if tag not in _TAGS or kind not in _TYPE_SIZES:
                continue
            size = _TYPE_SIZES[kind]
            where = ifd + 2 + 12 * i + 8 if n * size <= 4 else value
            fmt = "<" + ("H" if size == 2 else "I") * n
            tags[_TAGS[tag]] = list(struct.unpack_from(fmt, data, where))
        width, height = tags["width"][0], tags["height"][0]
        if tags.get("bits", [1])[0] != 1 or tags.get("compression", [1])[0] != 1:
            raise Error("not an uncompressed 1-bit TIFF file")
        stride = (width + 7) // 8
        rows = b"".join(data[o:o + c] for o, c in zip(tags["offsets"], tags["counts"]))
        if len(rows) < stride * height:
            raise Error("the TIFF file's strips are shorter than its picture")
        rows = rows[:stride * height]
        if tags.get("photometric", [0])[0] == 1:  # min-is-black: a set bit white
            rows = bytes(b ^ 0xFF for b in rows)
            if width % 8:
                pad = (0xFF << (8 - width % 8)) & 0xFF
                rows = b"".join(bytes(rows[r * stride:(r + 1) * stride - 1]) + bytes([rows[(r + 1) * stride - 1] & pad])
                                for r in range(height))
        return Picture(width=width, height=height, stride=stride, rows=rows)
    except (struct.error, KeyError, IndexError) as e:
        raise Error(f"the TIFF file cannot be read: {e}") from e
