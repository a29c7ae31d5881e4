#!/usr/bin/python3
"""Draws the held pictures of the item checks' tests: cheque sides at 200 dpi
as PBM (P4) files, upright, as the scanner's files show them (the paper at
the top of an 832-row sensor's picture below its trimmed band, a light
background below and beside it), or on a dark background all round.

Each defect side differs from a good one by its defect alone. Run it from
anywhere; it rewrites the .pbm files beside itself. Deterministic."""

import math
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


class Canvas:
    def __init__(self, width, height, black=False):
        self.w, self.h = width, height
        self.px = bytearray([1 if black else 0]) * (width * height)

    def set(self, r, c, v=1):
        if 0 <= r < self.h and 0 <= c < self.w:
            self.px[r * self.w + c] = v

    def fill(self, top, left, rows, cols, v=1):
        for r in range(max(0, top), min(self.h, top + rows)):
            base = r * self.w
            for c in range(max(0, left), min(self.w, left + cols)):
                self.px[base + c] = v

    def box(self, top, left, rows, cols, t=2):
        self.fill(top, left, t, cols)
        self.fill(top + rows - t, left, t, cols)
        self.fill(top, left, rows, t)
        self.fill(top, left + cols - t, rows, t)

    def save(self, name):
        row_bytes = (self.w + 7) // 8
        out = bytearray()
        for r in range(self.h):
            row = bytearray(row_bytes)
            base = r * self.w
            for c in range(self.w):
                if self.px[base + c]:
                    row[c >> 3] |= 0x80 >> (c & 7)
            out += row
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(b"P4\n# item checks fixture: %s\n%d %d\n" % (name.encode(), self.w, self.h))
            f.write(out)


def text(cv, rnd, top, left, count, hollow=False, scale=3):
    """A line of glyph-like marks: blocks of 5 x 7 dots with gaps, `scale`
    pixels a dot; hollow ones are only outlines one pixel wide."""
    x = left
    for _ in range(count):
        if rnd.random() < 0.15:
            x += 6 * scale
            continue
        gw, gh = 5 * scale, 7 * scale
        if hollow:
            cv.box(top, x, gh, gw, 1)
            cv.fill(top + gh // 2, x, 1, gw)
        else:
            # A letter: two strokes and a bar, like a crude 'H', 'L' or 'T'.
            kind = rnd.randrange(3)
            if kind == 0:
                cv.fill(top, x, gh, scale)
                cv.fill(top, x + gw - scale, gh, scale)
                cv.fill(top + 3 * scale, x, scale, gw)
            elif kind == 1:
                cv.fill(top, x, gh, scale)
                cv.fill(top + gh - scale, x, scale, gw)
            else:
                cv.fill(top, x, scale, gw)
                cv.fill(top, x + 2 * scale, gh, scale)
        x += 6 * scale


def pen(cv, r0, c0, r1, c1, width):
    steps = int(max(abs(r1 - r0), abs(c1 - c0)) * 2) + 1
    for i in range(steps + 1):
        t = i / steps
        r = round(r0 + (r1 - r0) * t)
        c = round(c0 + (c1 - c0) * t)
        cv.fill(r - width // 2, c - width // 2, width, width)


def scribble(cv, base, left, right, height, loops, width):
    prev = None
    x = left
    while x < right:
        t = (x - left) / (right - left)
        ph = t * loops * 2 * math.pi
        r = base - height * (0.5 + 0.5 * math.sin(ph)) * (0.6 + 0.4 * math.sin(t * 7))
        c = x + 0.7 * height * math.cos(ph)
        if prev:
            pen(cv, prev[0], prev[1], r, c, width)
        prev = (r, c)
        x += 1.5


def front(cv, top, left, w, h, seed, hollow=False):
    """A cheque's front: bank name, number, date, payee, amount box and
    words, memo and signature, the MICR line in the clear band. Hollow: the
    print faded to outlines one pixel wide, and much of it gone."""
    rnd = random.Random(seed)
    def rule(top, left, rows, cols):
        if not hollow:
            cv.fill(top, left, rows, cols)

    def write(cv, rnd, top, left, count, hollow=False, scale=3):
        text(cv, rnd, top, left, count // 3 if hollow else count, hollow, scale)

    pw = 1 if hollow else 2
    cv.box(top, left, h, w)
    write(cv, rnd, top + 26, left + 40, 18 + seed % 5, hollow)
    write(cv, rnd, top + 60, left + 40, 24, hollow, 2)
    write(cv, rnd, top + 26, left + w - 120, 4, hollow)
    write(cv, rnd, top + 124, left + w - 350, 10, hollow)
    rule(top + 152, left + w - 370, pw, 330)
    write(cv, rnd, top + 200, left + 40, 8, hollow, 2)
    write(cv, rnd, top + 208, left + 180, 10 + seed % 7, hollow)
    rule(top + 240, left + 160, pw, w - 460)
    if not hollow:
        cv.box(top + 190, left + w - 270, 60, 230, pw)
    write(cv, rnd, top + 204, left + w - 250, 7, hollow)
    write(cv, rnd, top + 296, left + 50, 30 + seed % 9, hollow)
    rule(top + 322, left + 40, pw, w - 200)
    write(cv, rnd, top + 400, left + 40, 4, hollow, 2)
    if not hollow:
        scribble(cv, top + 412, left + 110, left + 420, 14, 9 + seed % 4, pw)
    rule(top + 418, left + 100, pw, 400)
    scribble(cv, top + 410, left + w - 480, left + w - 70, 34, 7 + seed % 3, 1 if hollow else 3)
    rule(top + 418, left + w - 500, pw, 460)
    write(cv, rnd, top + h - 70, left + 60, 40, hollow)


def back(cv, top, left, w, h, seed):
    """A cheque's back: the endorsement area and a bank's stamp."""
    rnd = random.Random(seed + 1000)
    cv.box(top, left, h, w)
    text(cv, rnd, top + 30, left + 40, 12, False, 2)
    for r in (110, 160, 210):
        cv.fill(top + r, left + 40, 2, 380)
    scribble(cv, top + 104, left + 60, left + 330, 28, 6 + seed % 3, 3)
    text(cv, rnd, top + 130, left + 60, 16, False, 2)
    text(cv, rnd, top + 240, left + 40, 40, False, 1)
    cv.fill(top + 252, left + 40, 2, 380)
    cv.box(top + 180, left + w - 440, 80, 360, 3)
    text(cv, rnd, top + 196, left + w - 420, 19, False, 2)
    text(cv, rnd, top + 222, left + w - 420, 16, False, 2)


# The scanner's picture: 832 sensor rows, the top 40 (its black backing)
# trimmed, so 792; the paper from the top, 16 columns in.
ROWS = 792
LEFT = 16


def scanner_side(draw, w=1200, h=550, columns=None, seed=1):
    cv = Canvas(columns or w + 2 * LEFT, ROWS)
    draw(cv, 0, LEFT, w, h, seed)
    return cv


def rotated(src, degrees, width, height):
    """src turned by `degrees` about its paper's centre, into a light canvas."""
    out = Canvas(width, height)
    a = math.radians(degrees)
    ca, sa = math.cos(a), math.sin(a)
    cy, cx = 275, LEFT + 600
    oy, ox = height / 2 - 60, width / 2
    for r in range(height):
        for c in range(width):
            y, x = r - oy, c - ox
            sy = ca * y - sa * x + cy
            sx = sa * y + ca * x + cx
            iy, ix = int(round(sy)), int(round(sx))
            if 0 <= iy < src.h and 0 <= ix < src.w and src.px[iy * src.w + ix]:
                out.px[r * width + c] = 1
    return out


def main():
    # Good cheques: a personal cheque on the scanner's light background, a
    # business cheque (8.5 x 3.5 inches), a personal cheque on a dark
    # background all round.
    scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 1)).save("good_a_front.pbm")
    scanner_side(lambda cv, t, l, w, h, s: back(cv, t, l, w, h, 1)).save("good_a_back.pbm")
    scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 2), 1700, 700, 1760).save("good_b_front.pbm")
    scanner_side(lambda cv, t, l, w, h, s: back(cv, t, l, w, h, 2), 1700, 700, 1760).save("good_b_back.pbm")
    for side, draw in (("front", front), ("back", back)):
        cv = Canvas(1280, 680, black=True)
        cv.fill(60, 40, 560, 1200, 0)
        draw(cv, 60, 40, 1200, 560, 3)
        cv.save("good_c_%s.pbm" % side)

    # One defect each.
    scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 1, hollow=True)).save("too_light_front.pbm")

    dark = scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 1))
    for r in range(4, 546):  # a security pattern of broad diagonal stripes
        for c in range(LEFT + 4, LEFT + 1196):
            if (r + c) % 12 < 8:
                dark.set(r, c)
    dark.save("too_dark_front.pbm")

    streak = scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 1))
    streak.fill(300, 0, 4, streak.w)  # a dirty sensor pixel: black the whole travel
    streak.save("streak_front.pbm")

    spots = scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 1))
    rnd = random.Random(7)
    placed = 0
    while placed < 1500:
        r, c = rnd.randrange(20, 530), rnd.randrange(LEFT + 20, LEFT + 1180)
        if all(not spots.px[(r + dy) * spots.w + c + dx] for dy in (-2, -1, 0, 1, 2) for dx in (-2, -1, 0, 1, 2)):
            spots.set(r, c)
            placed += 1
    spots.save("spot_noise_front.pbm")

    for side, draw, turn in (("front", front, 5.0), ("back", back, -5.0)):
        flat = scanner_side(lambda cv, t, l, w, h, s: draw(cv, t, l, w, h, 1))
        rotated(flat, turn, 1300, ROWS).save("skew_%s.pbm" % side)

    # A short document: 4.5 inches long.
    scanner_side(lambda cv, t, l, w, h, s: front(cv, t, l, w, h, 4), 900, 550).save("short_front.pbm")
    scanner_side(lambda cv, t, l, w, h, s: back(cv, t, l, w, h, 4), 900, 550).save("short_back.pbm")

    # Two documents overlapping: the second 2 inches along and 0.3 inch
    # lower, its paper over the first's.
    for side, draw in (("front", front), ("back", back)):
        cv = Canvas(1640, ROWS)
        draw(cv, 0, LEFT, 1200, 550, 1)
        cv.fill(60, LEFT + 400, 550, 1200, 0)
        draw(cv, 60, LEFT + 400, 1200, 550, 5)
        cv.save("piggyback_%s.pbm" % side)

    blank = Canvas(1232, ROWS)
    blank.box(0, LEFT, 550, 1200)
    blank.save("blank_back.pbm")

    folded = Canvas(1280, 680, black=True)
    folded.fill(60, 40, 560, 1200, 0)
    front(folded, 60, 40, 1200, 560, 3)
    for i in range(120):  # the top right corner folded under: a triangle of background
        folded.fill(60 + i, 40 + 1200 - 120 + i, 1, 120 - i)
    folded.save("folded_corner_front.pbm")


if __name__ == "__main__":
    main()
