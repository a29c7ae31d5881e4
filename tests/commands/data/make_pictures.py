#!/usr/bin/env python3
"""Writes the cheque-like PBM pictures of the command tests (832 rows high).

Each side has a black top band, a frame of strokes and a few bars whose
positions depend on the side, so a column out of place or a side mirrored
the wrong way shows. Run from this folder; the output is deterministic.
"""

ROWS = 832


def picture(width, seed, back):
    rows = [[0] * width for _ in range(ROWS)]
    band = 12 + seed % 5
    for r in range(band):
        rows[r] = [1] * width
    # Text-like strokes: short vertical and horizontal runs on a grid.
    for k in range(0, width, 9 + seed % 4):
        top = 100 + (k * 7 + seed * 13) % 500
        for r in range(top, top + 20 + k % 30):
            rows[r][k] = 1
        for x in range(k, min(width, k + 5)):
            rows[top][x] = 1
    # An unsymmetric mark near one edge tells a mirrored side from a plain one.
    edge = width - 9 if back else 2
    for r in range(700, 780):
        for x in range(edge, edge + 6):
            rows[r][x] = 1
    return rows


def write_pbm(name, rows):
    width = len(rows[0])
    out = bytearray(b"P4\n%d %d\n" % (width, len(rows)))
    for row in rows:
        for i in range(0, width, 8):
            byte = 0
            for b, v in enumerate(row[i:i + 8]):
                byte |= v << (7 - b)
            out.append(byte)
    with open(name, "wb") as f:
        f.write(out)


for name, width, seed in (("cheque_301", 301, 1), ("cheque_200", 200, 2), ("cheque_67", 67, 3)):
    write_pbm(name + "_front.pbm", picture(width, seed, False))
    write_pbm(name + "_back.pbm", picture(width, seed + 10, True))
