#!/usr/bin/env python3
"""Draws Cormadil's bitmaps and its icon into resources/bitmaps/.

Pure Python 3 standard library, so the pictures can be regenerated on any
machine:  python3 tools/draw-bitmaps.py [output-folder]

Every picture is built from filled regions (polygons, ellipses, rounded
rectangles, thick strokes and a small stroke font), rasterised with 4 x 4
supersampling so edges are smooth. Pictures that sit on a dialog are drawn on
the dialog face colour; the slot tree images are drawn on pure white, which
the slot page's image list treats as transparent. The output is
deterministic: running the script twice gives identical files.

The launcher pictures are laid out for the launcher's geometry under the
"System" dialog font (6 x 12 base units at 8 points): the balls land on flat
parts of the emblem's two halves and the titles end where the circle begins.
"""

import math
import os
import struct
import sys

SS = 4  # supersampling per axis

# Dialog face colour (COLOR_3DFACE of the default Wine prefix; Windows uses
# 240, which is indistinguishable beside it).
FACE = (245, 245, 245)
WHITE = (255, 255, 255)
NAVY = (35, 57, 91)
LIGHT_HALF = (214, 229, 243)
DARK_HALF = NAVY
RING = (98, 116, 138)
ORANGE = (240, 146, 30)
GREEN = (56, 168, 88)


# ---------------------------------------------------------------------------
# Regions: a region answers, for a horizontal line at height y, the sorted
# list of disjoint x intervals [x0, x1) that lie inside it.

class Region:
    def __init__(self, ymin, ymax, rows):
        self.ymin, self.ymax, self._rows = ymin, ymax, rows

    def rows(self, y):
        if y < self.ymin or y >= self.ymax:
            return []
        return self._rows(y)


def _merge(intervals):
    intervals.sort()
    out = []
    for a, b in intervals:
        if b <= a:
            continue
        if out and a <= out[-1][1]:
            if b > out[-1][1]:
                out[-1][1] = b
        else:
            out.append([a, b])
    return out


def union(*regions):
    regions = [r for r in regions if r is not None]
    if not regions:
        return Region(0, 0, lambda y: [])
    ymin = min(r.ymin for r in regions)
    ymax = max(r.ymax for r in regions)

    def rows(y):
        acc = []
        for r in regions:
            if r.ymin <= y < r.ymax:
                acc.extend(r._rows(y))
        return _merge([list(i) for i in acc])
    return Region(ymin, ymax, rows)


def intersect(a, b):
    def rows(y):
        ra, rb = a.rows(y), b.rows(y)
        out, i, j = [], 0, 0
        while i < len(ra) and j < len(rb):
            lo = max(ra[i][0], rb[j][0])
            hi = min(ra[i][1], rb[j][1])
            if lo < hi:
                out.append([lo, hi])
            if ra[i][1] < rb[j][1]:
                i += 1
            else:
                j += 1
        return out
    return Region(max(a.ymin, b.ymin), min(a.ymax, b.ymax), rows)


def subtract(a, b):
    def rows(y):
        out = []
        cut = b.rows(y)
        for x0, x1 in a.rows(y):
            cur = x0
            for c0, c1 in cut:
                if c1 <= cur or c0 >= x1:
                    continue
                if c0 > cur:
                    out.append([cur, c0])
                cur = max(cur, c1)
            if cur < x1:
                out.append([cur, x1])
        return out
    return Region(a.ymin, a.ymax, rows)


def polygon(points):
    """Non-zero winding fill of a closed polygon."""
    pts = [(float(x), float(y)) for x, y in points]
    edges = []
    for i in range(len(pts)):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % len(pts)]
        if y0 != y1:
            edges.append((x0, y0, x1, y1))
    ys = [p[1] for p in pts]

    def rows(y):
        cross = []
        for x0, y0, x1, y1 in edges:
            if (y0 <= y < y1) or (y1 <= y < y0):
                x = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
                cross.append((x, 1 if y1 > y0 else -1))
        cross.sort()
        out, wind = [], 0
        for k, (x, d) in enumerate(cross):
            before = wind
            wind += d
            if before == 0 and wind != 0:
                start = x
            elif before != 0 and wind == 0:
                out.append([start, x])
        return out
    return Region(min(ys), max(ys), rows)


def rect(x0, y0, x1, y1):
    return Region(y0, y1, lambda y: [[x0, x1]])


def ellipse(cx, cy, rx, ry):
    def rows(y):
        d = (y - cy) / ry
        if d * d >= 1:
            return []
        w = rx * math.sqrt(1 - d * d)
        return [[cx - w, cx + w]]
    return Region(cy - ry, cy + ry, rows)


def circle(cx, cy, r):
    return ellipse(cx, cy, r, r)


def rounded_rect(x0, y0, x1, y1, r):
    r = min(r, (x1 - x0) / 2, (y1 - y0) / 2)

    def rows(y):
        if y < y0 + r:
            d = y0 + r - y
        elif y > y1 - r:
            d = y - (y1 - r)
        else:
            return [[x0, x1]]
        if d >= r:
            return []
        inset = r - math.sqrt(r * r - d * d)
        return [[x0 + inset, x1 - inset]]
    return Region(y0, y1, rows)


def stroke(points, width, closed=False):
    """A polyline drawn with a round pen of the given width."""
    pts = [(float(x), float(y)) for x, y in points]
    if closed:
        pts.append(pts[0])
    h = width / 2
    parts = [circle(x, y, h) for x, y in pts]
    for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
        dx, dy = x1 - x0, y1 - y0
        n = math.hypot(dx, dy)
        if n == 0:
            continue
        nx, ny = -dy / n * h, dx / n * h
        parts.append(polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny),
                              (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]))
    return union(*parts)


def arc(cx, cy, rx, ry, a0, a1, step=8.0):
    """Points of an elliptic arc; angles in degrees, y grows downwards, so
    increasing angles run clockwise on screen."""
    n = max(2, int(abs(a1 - a0) / step) + 1)
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n)))
            for i in range(n + 1)]


# ---------------------------------------------------------------------------
# Stroke font: capitals, digits and a few signs on a grid 10 units high
# (0 at the top, 10 on the base line). Each glyph is (advance width, strokes).

def _glyphs():
    g = {}
    g['A'] = (6.4, [[(0, 10), (3.2, 0), (6.4, 10)], [(1.1, 6.6), (5.3, 6.6)]])
    g['B'] = (5.8, [[(0, 10), (0, 0), (3, 0)] + arc(3, 2.5, 2.5, 2.5, -90, 90) + [(0, 5)],
                    [(0, 5), (3.3, 5)] + arc(3.3, 7.5, 2.5, 2.5, -90, 90) + [(0, 10)]])
    g['C'] = (6.0, [arc(3.4, 5, 3.4, 5, -40, -320)])
    g['D'] = (6.0, [[(0, 10), (0, 0), (2, 0)] + arc(2, 5, 4, 5, -90, 90) + [(0, 10)]])
    g['E'] = (5.4, [[(5.4, 0), (0, 0), (0, 10), (5.4, 10)], [(0, 5), (4.6, 5)]])
    g['F'] = (5.2, [[(5.2, 0), (0, 0), (0, 10)], [(0, 5), (4.4, 5)]])
    g['G'] = (6.8, [arc(3.4, 5, 3.4, 5, -45, -360) + [(4, 5)]])
    g['H'] = (6.0, [[(0, 0), (0, 10)], [(6, 0), (6, 10)], [(0, 5), (6, 5)]])
    g['I'] = (0.0, [[(0, 0), (0, 10)]])
    g['J'] = (5.0, [[(5, 0), (5, 7)] + arc(2.5, 7, 2.5, 3, 0, 180)])
    g['K'] = (5.8, [[(0, 0), (0, 10)], [(5.6, 0), (0, 6.2)], [(1.9, 4.1), (5.8, 10)]])
    g['L'] = (5.0, [[(0, 0), (0, 10), (5, 10)]])
    g['M'] = (7.4, [[(0, 10), (0, 0), (3.7, 7.5), (7.4, 0), (7.4, 10)]])
    g['N'] = (6.0, [[(0, 10), (0, 0), (6, 10), (6, 0)]])
    g['O'] = (7.0, [arc(3.5, 5, 3.5, 5, 0, 360)])
    g['P'] = (5.6, [[(0, 10), (0, 0), (3, 0)] + arc(3, 2.7, 2.6, 2.7, -90, 90) + [(0, 5.4)]])
    g['Q'] = (7.0, [arc(3.5, 5, 3.5, 5, 0, 360), [(4.2, 7.2), (7, 10.2)]])
    g['R'] = (5.8, g['P'][1] + [[(2.8, 5.4), (5.8, 10)]])
    g['S'] = (5.8, [arc(2.9, 2.6, 2.8, 2.6, -25, -270) + arc(2.9, 7.6, 2.9, 2.4, -90, 155)])
    g['T'] = (6.0, [[(0, 0), (6, 0)], [(3, 0), (3, 10)]])
    g['U'] = (6.0, [[(0, 0), (0, 6.8)] + arc(3, 6.8, 3, 3.2, 180, 0) + [(6, 0)]])
    g['V'] = (6.4, [[(0, 0), (3.2, 10), (6.4, 0)]])
    g['W'] = (8.8, [[(0, 0), (2.2, 10), (4.4, 2.5), (6.6, 10), (8.8, 0)]])
    g['X'] = (6.0, [[(0, 0), (6, 10)], [(6, 0), (0, 10)]])
    g['Y'] = (6.2, [[(0, 0), (3.1, 5.2), (6.2, 0)], [(3.1, 5.2), (3.1, 10)]])
    g['Z'] = (5.8, [[(0, 0), (5.8, 0), (0, 10), (5.8, 10)]])
    g['0'] = (6.0, [arc(3, 5, 3, 5, 0, 360)])
    g['1'] = (3.0, [[(0, 2.2), (3, 0), (3, 10)]])
    g['2'] = (5.9, [arc(2.9, 2.9, 2.9, 2.9, -165, 20) + [(0, 10), (5.9, 10)]])
    g['3'] = (5.8, [arc(2.9, 2.6, 2.8, 2.6, -160, 90) + arc(2.9, 7.6, 2.95, 2.4, -90, 160)])
    g['4'] = (6.2, [[(4.6, 10), (4.6, 0), (0, 7), (6.2, 7)]])
    g['5'] = (5.8, [[(5.4, 0), (0.8, 0), (0.4, 4.7)] + arc(2.9, 7, 2.9, 3, -130, 150)])
    six = [arc(3, 7, 3, 3, 0, 360), arc(5.2, 7, 5.2, 7, 180, 255)]
    g['6'] = (6.0, six)
    g['9'] = (6.0, [[(6 - x, 10 - y) for x, y in s] for s in six])
    g['7'] = (5.8, [[(0, 0), (5.8, 0), (2, 10)]])
    g['8'] = (6.0, [arc(3, 2.6, 2.6, 2.6, 0, 360), arc(3, 7.5, 3, 2.5, 0, 360)])
    g[' '] = (3.0, [])
    g['-'] = (3.6, [[(0, 6), (3.6, 6)]])
    g['.'] = (0.0, [[(0, 10), (0, 10)]])
    g[':'] = (0.0, [[(0, 3.5), (0, 3.5)], [(0, 10), (0, 10)]])
    g['x'] = (4.6, [[(0, 4), (4.6, 10)], [(4.6, 4), (0, 10)]])
    g['/'] = (4.0, [[(0, 10.5), (4, -0.5)]])
    return g


GLYPHS = _glyphs()


def text_width(s, cap, weight, gap=2.2):
    k = cap / 10.0
    if not s:
        return 0
    units = sum(GLYPHS[c][0] for c in s) + gap * (len(s) - 1)
    return units * k + weight * len(s)


def text(s, x, baseline, cap, weight, gap=2.2):
    """Region of the text whose ink starts at x; cap is the height of the
    capitals in pixels, weight the pen width."""
    k = cap / 10.0
    h = weight / 2
    parts = []
    cx = x + h
    for c in s:
        w, strokes = GLYPHS[c]
        for st in strokes:
            parts.append(stroke([(cx + px * k, baseline - cap + py * k) for px, py in st], weight))
        cx += w * k + weight + gap * k
    return union(*parts)


def text_centered(s, cx, baseline, cap, weight, gap=2.2):
    return text(s, cx - text_width(s, cap, weight, gap) / 2, baseline, cap, weight, gap)


# ---------------------------------------------------------------------------
# Canvas with premultiplied RGBA pixels.

def mix(c0, c1, t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Canvas:
    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        if background is None:
            self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]
        else:
            self.px = [[float(background[0]), float(background[1]), float(background[2]), 1.0]
                       for _ in range(w * h)]

    def fill(self, region, paint, alpha=1.0):
        """Paints the region with a colour or with paint(x, y) -> colour."""
        w, h = self.w, self.h
        full = SS * SS
        y0 = max(0, int(math.floor(region.ymin)))
        y1 = min(h, int(math.ceil(region.ymax)))
        solid = not callable(paint)
        for py in range(y0, y1):
            part = [0] * (w + 1)
            runs = [0] * (w + 2)
            for s in range(SS):
                for a, b in region.rows(py + (s + 0.5) / SS):
                    i0 = max(0, math.ceil(a * SS - 0.5))
                    i1 = min(w * SS, math.ceil(b * SS - 0.5))
                    if i1 <= i0:
                        continue
                    p0, p1 = i0 // SS, (i1 - 1) // SS
                    if p0 == p1:
                        part[p0] += i1 - i0
                    else:
                        part[p0] += (p0 + 1) * SS - i0
                        part[p1] += i1 - p1 * SS
                        if p1 > p0 + 1:
                            runs[p0 + 1] += SS
                            runs[p1] -= SS
            acc = 0
            row = py * w
            for px in range(w):
                acc += runs[px]
                cov = part[px] + acc
                if cov <= 0:
                    continue
                a = alpha * cov / full
                c = paint if solid else paint(px + 0.5, py + 0.5)
                p = self.px[row + px]
                keep = 1.0 - a
                p[0] = p[0] * keep + c[0] * a
                p[1] = p[1] * keep + c[1] * a
                p[2] = p[2] * keep + c[2] * a
                p[3] = p[3] * keep + a

    def rgb(self, x, y):
        p = self.px[y * self.w + x]
        return tuple(min(255, max(0, int(round(v)))) for v in p[:3])

    def rgba(self, x, y):
        p = self.px[y * self.w + x]
        a = p[3]
        if a <= 0:
            return (0, 0, 0, 0)
        return tuple(min(255, max(0, int(round(v / a)))) for v in p[:3]) + (int(round(a * 255)),)


def bmp_bytes(canvas, bpp):
    """A bottom-up BI_RGB bitmap file of 24 or 32 bits per pixel (opaque)."""
    w, h = canvas.w, canvas.h
    stride = (w * bpp // 8 + 3) & ~3
    rows = []
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = canvas.rgb(x, y)
            row += bytes((b, g, r)) if bpp == 24 else bytes((b, g, r, 255))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    data = b''.join(rows)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, bpp, 0, len(data), 2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(info) + len(data), 0, 0, 14 + len(info))
    return head + info + data


def ico_bytes(canvases):
    """An icon file with one 32-bit image (alpha plus AND mask) per canvas."""
    images = []
    for c in canvases:
        w, h = c.w, c.h
        xor = bytearray()
        mask_stride = ((w + 31) // 32) * 4
        mask = bytearray()
        for y in range(h - 1, -1, -1):
            bits = bytearray(mask_stride)
            for x in range(w):
                r, g, b, a = c.rgba(x, y)
                xor += bytes((b, g, r, a))
                if a == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bits
        info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
        images.append((w, h, info + bytes(xor) + bytes(mask)))
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for w, h, blob in images:
        out += struct.pack('<BBBBHHII', w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    return out + b''.join(blob for _, _, blob in images)


# ---------------------------------------------------------------------------
# Shared motifs.

def vgradient(top, bottom, y0, y1):
    return lambda x, y: mix(top, bottom, (y - y0) / (y1 - y0))


def radial(inner, outer, cx, cy, r):
    return lambda x, y: mix(inner, outer, math.hypot(x - cx, y - cy) / r)


def shadow(c, region_at, steps=4, strength=0.05):
    """A soft drop shadow: the region grown step by step, faintly dark."""
    for i in range(steps, 0, -1):
        c.fill(region_at(i), (0, 0, 0), strength)


def emblem_disc(c, cx, cy, r, ring):
    """The launcher's two-tone disc: a ring, light upper and dark lower half
    split by a thin band."""
    c.fill(circle(cx, cy, r), vgradient((150, 166, 186), (70, 86, 108), cy - r, cy + r))
    inner = circle(cx, cy, r - ring)
    c.fill(intersect(inner, rect(cx - r, cy - r, cx + r, cy)), LIGHT_HALF)
    c.fill(intersect(inner, rect(cx - r, cy, cx + r, cy + r)), DARK_HALF)
    band = max(1.0, ring * 0.5)
    c.fill(intersect(inner, rect(cx - r, cy - band / 2, cx + r, cy + band / 2)), RING)


def ball(bg, lit_colour, dark_colour, lit):
    """A 48 x 48 ball on a flat background: a lit or an unlit lamp."""
    c = Canvas(48, 48, bg)
    cx, cy, r = 24.0, 24.0, 16.5
    base = lit_colour if lit else dark_colour
    if lit:
        for i in range(6, 0, -1):
            c.fill(circle(cx, cy, r + i * 1.1), lit_colour, 0.06)
    else:
        c.fill(circle(cx, cy + 1.0, r + 1.2), (0, 0, 0), 0.25)
    rim = mix(base, (0, 0, 0), 0.45)
    c.fill(circle(cx, cy, r), rim)
    hi = mix(base, WHITE, 0.55 if lit else 0.3)
    lo = mix(base, (0, 0, 0), 0.35)
    c.fill(circle(cx, cy, r - 1.2), radial(hi, lo, cx - 5, cy - 6, r * 1.7))
    c.fill(ellipse(cx - 4.5, cy - 7.5, 7.0, 4.2), WHITE, 0.75 if lit else 0.35)
    return c


# ---------------------------------------------------------------------------
# The pictures.

# Launcher geometry in the emblem's own pixels (see module docstring): the
# upper ball covers x 85..133, y 29..77, the lower one x 91..139, y 149..197.
EMBLEM_CX, EMBLEM_CY, EMBLEM_R = 112.0, 113.0, 98.0

INFO_COLOURS = ((96, 222, 120), (30, 96, 52))      # green lamp: lit, unlit
CONFIG_COLOURS = ((255, 178, 52), (132, 66, 12))   # amber lamp: lit, unlit


def draw_emblem():
    c = Canvas(256, 256, FACE)
    cx, cy, r = EMBLEM_CX, EMBLEM_CY, EMBLEM_R
    shadow(c, lambda i: circle(cx + 1, cy + 2, r + i), steps=4, strength=0.05)
    emblem_disc(c, cx, cy, r, 4.5)
    c.fill(text_centered('CORMADIL', cx, 98, 9, 1.8), NAVY)
    c.fill(text_centered('KV7700', cx, 139, 11, 2.2), (225, 233, 243))
    return c


def draw_small_emblem(size, background):
    c = Canvas(size, size, background)
    k = size / 32.0
    cx = cy = size / 2.0
    emblem_disc(c, cx, cy, 14.8 * k, 2.0 * k)
    c.fill(circle(cx - 0.5 * k, cy - 6.5 * k, 3.6 * k), INFO_COLOURS[0])
    c.fill(circle(cx + 0.5 * k, cy + 6.5 * k, 3.6 * k), CONFIG_COLOURS[0])
    return c


def draw_title(word, w, h, centre_x, baseline):
    c = Canvas(w, h, FACE)
    c.fill(text_centered(word, centre_x + 1, baseline + 1, 17, 3.0, gap=1.8), (0, 0, 0), 0.12)
    c.fill(text_centered(word, centre_x, baseline, 17, 3.0, gap=1.8), vgradient((58, 88, 132), NAVY, baseline - 17, baseline))
    return c


def draw_logo_banner():
    c = Canvas(682, 60, FACE)
    # Mark: a rounded square with the initial.
    shadow(c, lambda i: rounded_rect(6 - i / 2 + 1, 6 - i / 2 + 2, 54 + i / 2 + 1, 54 + i / 2 + 2, 10), 3, 0.06)
    c.fill(rounded_rect(6, 6, 54, 54, 10), vgradient((62, 94, 140), NAVY, 6, 54))
    c.fill(text_centered('N', 30, 43, 26, 5.6), WHITE)
    c.fill(rect(14, 47, 46, 49.5), ORANGE)
    # Name and line of business.
    c.fill(text('NORVEX', 68, 44, 30, 6.2, gap=2.0), vgradient((58, 88, 132), NAVY, 14, 44))
    name_end = 68 + text_width('NORVEX', 30, 6.2, gap=2.0)
    tag_x = name_end + 16
    c.fill(text('INDUSTRIAL CONTROLLERS', tag_x, 44, 8, 1.5), (104, 116, 130))
    tag_end = tag_x + text_width('INDUSTRIAL CONTROLLERS', 8, 1.5)
    # An accent line that fades out towards the buttons on the right.
    x0 = tag_end + 14
    c.fill(rect(x0, 38.5, 676, 40.5), lambda x, y: mix(ORANGE, FACE, (x - x0) / (676 - x0)))
    c.fill(rect(x0, 42.5, 676, 43.5), lambda x, y: mix(NAVY, FACE, (x - x0) / (676 - x0)))
    return c


def draw_floppy():
    c = Canvas(32, 32, FACE)
    body = polygon([(3, 3), (26, 3), (29, 6), (29, 29), (3, 29)])
    c.fill(body, vgradient((60, 86, 140), (30, 46, 86), 3, 29))
    c.fill(rect(9, 3, 23, 13), vgradient((222, 226, 232), (170, 176, 186), 3, 13))
    c.fill(rect(17, 5, 20.5, 11), (60, 66, 76))
    c.fill(rect(7, 17, 25, 29), (250, 250, 244))
    for y in (20.5, 23.5, 26.5):
        c.fill(rect(9, y, 23, y + 1), (120, 140, 190))
    return c


def draw_screen(res_w, res_h):
    c = Canvas(143, 129, FACE)
    # Monitor with stand.
    shadow(c, lambda i: rounded_rect(4 - i / 2, 3 - i / 2 + 1, 139 + i / 2, 98 + i / 2 + 1, 6), 3, 0.05)
    c.fill(rounded_rect(4, 2, 139, 98, 6), vgradient((92, 98, 108), (44, 48, 56), 2, 98))
    c.fill(polygon([(62, 98), (81, 98), (84, 108), (59, 108)]), (70, 76, 86))
    c.fill(rounded_rect(40, 106, 103, 112, 3), vgradient((110, 116, 126), (60, 64, 72), 106, 112))
    sx0, sy0, sx1, sy1 = 9.0, 7.0, 134.0, 93.0
    sw, sh = sx1 - sx0, sy1 - sy0
    c.fill(rect(sx0, sy0, sx1, sy1), vgradient((46, 132, 182), (22, 70, 124), sy0, sy1))
    # The same window and icons at every resolution: the more pixels the
    # screen has, the smaller they look.
    k = sw / res_w
    icon = 32 * k
    for i in range(4):
        y = sy0 + 6 * k + i * (icon + 14 * k)
        if y + icon > sy1 - 10:
            break
        c.fill(rect(sx0 + 8 * k, y, sx0 + 8 * k + icon, y + icon), (238, 208, 96))
    ww, wh = 240 * k, 160 * k
    wx, wy = sx0 + (sw - ww) / 2 + 12 * k, sy0 + (sh - wh) / 2 - 6 * k
    c.fill(rect(wx + 1, wy + 1, wx + ww + 1, wy + wh + 1), (0, 0, 0), 0.25)
    c.fill(rect(wx, wy, wx + ww, wy + wh), (244, 246, 250))
    c.fill(rect(wx, wy, wx + ww, wy + max(1.5, 18 * k)), (40, 84, 160))
    # Task bar.
    bar = max(2.0, 24 * k)
    c.fill(rect(sx0, sy1 - bar, sx1, sy1), (206, 210, 218))
    c.fill(rect(sx0 + 1, sy1 - bar + 0.5, sx0 + 1 + 3 * bar, sy1 - 0.5), GREEN)
    c.fill(text_centered('%d x %d' % (res_w, res_h), 71.5, 125, 9, 1.7), NAVY)
    return c


def draw_memory():
    c = Canvas(90, 90, FACE)
    # A memory module.
    shadow(c, lambda i: rounded_rect(5 - i / 2, 17 - i / 2 + 1, 85 + i / 2, 49 + i / 2 + 1, 3), 3, 0.06)
    c.fill(rounded_rect(5, 17, 85, 49, 3), vgradient((44, 142, 78), (24, 98, 52), 17, 49))
    for x in (10, 28, 46, 64):
        c.fill(rect(x, 21, x + 15, 37), vgradient((66, 68, 76), (24, 25, 30), 21, 37))
        c.fill(rect(x + 1.5, 22.5, x + 13.5, 23.5), (120, 124, 132))
    for i in range(24):
        x = 8 + i * 3.1
        if 50 <= x <= 53:
            continue
        c.fill(rect(x, 42, x + 2, 48), (226, 180, 70))
    # The division of RAM: storage on the left, programs on the right.
    c.fill(rounded_rect(5, 62, 85, 74, 4), (60, 120, 206))
    c.fill(intersect(rounded_rect(5, 62, 85, 74, 4), rect(52, 62, 85, 74)), ORANGE)
    c.fill(rounded_rect(48.5, 57, 55.5, 79, 2), vgradient((250, 250, 250), (176, 180, 188), 57, 79))
    c.fill(rect(51.5, 61, 52.5, 75), (120, 124, 132))
    return c


def draw_touch_rs232():
    c = Canvas(24, 24, FACE)
    c.fill(polygon([(1.5, 6.5), (22.5, 6.5), (19.5, 17.5), (4.5, 17.5)]), (84, 90, 102))
    c.fill(polygon([(3.2, 8), (20.8, 8), (18.4, 16), (5.6, 16)]), (36, 38, 46))
    for i in range(5):
        c.fill(circle(6.8 + i * 2.6, 10.6, 0.95), (236, 196, 96))
    for i in range(4):
        c.fill(circle(8.1 + i * 2.6, 13.4, 0.95), (236, 196, 96))
    return c


def draw_touch_usb():
    c = Canvas(24, 24, FACE)
    ink = (34, 40, 56)
    c.fill(stroke([(12, 20), (12, 5)], 1.8), ink)
    c.fill(polygon([(12, 1.5), (15, 6), (9, 6)]), ink)
    c.fill(stroke([(12, 15.5), (6.5, 12), (6.5, 9)], 1.6), ink)
    c.fill(circle(6.5, 8, 2.0), ink)
    c.fill(stroke([(12, 13), (17, 10), (17, 8.5)], 1.6), ink)
    c.fill(rect(15.4, 5.4, 18.8, 8.8), ink)
    c.fill(circle(12, 20, 2.6), ink)
    return c


def draw_os_update():
    c = Canvas(128, 120, FACE)
    # An image file ...
    shadow(c, lambda i: polygon([(10 - i / 2, 5), (34 + i / 2, 5), (46 + i / 2, 17), (46 + i / 2, 51 + i / 2), (10 - i / 2, 51 + i / 2)]), 3, 0.05)
    c.fill(polygon([(10, 4), (34, 4), (46, 16), (46, 50), (10, 50)]), (250, 250, 252))
    c.fill(subtract(polygon([(10, 4), (34, 4), (46, 16), (46, 50), (10, 50)]),
                    polygon([(11, 5), (33.6, 5), (45, 16.4), (45, 49), (11, 49)])), (130, 136, 150))
    c.fill(polygon([(34, 4), (34, 16), (46, 16)]), (200, 206, 218))
    c.fill(text_centered('BIN', 28, 38, 9, 1.8), NAVY)
    # ... goes through an arrow ...
    arrow = union(rect(67, 8, 81, 34), polygon([(56, 32), (92, 32), (74, 52)]))
    c.fill(arrow, vgradient((112, 210, 120), (40, 140, 64), 8, 52))
    # ... into the flash chip.
    for i in range(6):
        y = 66 + i * 8
        c.fill(rect(26, y, 34, y + 3.5), (170, 176, 186))
        c.fill(rect(94, y, 102, y + 3.5), (170, 176, 186))
    shadow(c, lambda i: rounded_rect(32 - i / 2, 60 - i / 2 + 1, 96 + i / 2, 116 + i / 2 + 1, 4), 3, 0.06)
    c.fill(rounded_rect(32, 60, 96, 116, 4), vgradient((70, 72, 82), (28, 29, 34), 60, 116))
    c.fill(circle(40, 68, 2.2), (90, 94, 104))
    c.fill(text_centered('OS', 64, 95, 16, 3.0), (236, 240, 246))
    c.fill(text_centered('FLASH', 64, 107, 5, 1.1), (160, 166, 178))
    return c


def draw_auto_execute():
    c = Canvas(128, 120, FACE)
    for i, (x, y) in enumerate(((6, 6), (18, 20), (30, 34))):
        shadow(c, lambda g, x=x, y=y: rect(x - g / 2 + 1, y - g / 2 + 2, x + 80 + g / 2 + 1, y + 56 + g / 2 + 2), 3, 0.05)
        c.fill(rect(x, y, x + 80, y + 56), (120, 128, 142))
        c.fill(rect(x + 1, y + 1, x + 79, y + 55), (252, 252, 254))
        c.fill(rect(x + 1, y + 1, x + 79, y + 10), vgradient((70, 104, 160), NAVY, y, y + 10))
        c.fill(rect(x + 70, y + 3, x + 76, y + 8), (220, 90, 80))
        if i == 2:
            for j in range(4):
                c.fill(rect(x + 7, y + 17 + j * 8, x + 56 - j * 7, y + 20 + j * 8), (170, 180, 198))
    # Start: a round green play button.
    cx, cy, r = 96.0, 88.0, 24.0
    shadow(c, lambda g: circle(cx + 1, cy + 2, r + g), 4, 0.05)
    c.fill(circle(cx, cy, r), vgradient((120, 214, 128), (34, 136, 60), cy - r, cy + r))
    c.fill(circle(cx, cy, r - 2.5), vgradient((96, 200, 108), (40, 150, 70), cy - r, cy + r))
    c.fill(polygon([(cx - 7, cy - 12), (cx + 13, cy), (cx - 7, cy + 12)]), WHITE)
    return c


def draw_network():
    c = Canvas(128, 120, FACE)
    cx, cy, r = 64.0, 50.0, 40.0
    # Bus with three stations.
    c.fill(rect(14, 106, 114, 109), (90, 98, 112))
    c.fill(rect(62.5, 88, 65.5, 107), (90, 98, 112))
    for x in (22, 64, 106):
        c.fill(rect(x - 1.5, 100, x + 1.5, 107), (90, 98, 112))
        shadow(c, lambda g, x=x: rounded_rect(x - 10 - g / 2 + 1, 92 - g / 2 + 1, x + 10 + g / 2 + 1, 104 + g / 2 + 1, 2), 2, 0.06)
        c.fill(rounded_rect(x - 10, 92, x + 10, 104, 2), vgradient((70, 104, 160), NAVY, 92, 104))
        c.fill(rect(x - 7, 95, x + 7, 101), (140, 200, 240))
    # Globe.
    shadow(c, lambda g: circle(cx + 1, cy + 2, r + g), 4, 0.05)
    globe = circle(cx, cy, r)
    c.fill(globe, radial((120, 190, 240), (26, 84, 160), cx - 14, cy - 16, r * 1.8))
    lines = union(
        stroke(arc(cx, cy, 14, r, 0, 360), 1.8),
        stroke(arc(cx, cy, 28, r, 0, 360), 1.8),
        stroke([(cx, cy - r), (cx, cy + r)], 1.8),
        stroke([(cx - r, cy), (cx + r, cy)], 1.8),
        stroke([(cx - r, cy - 20), (cx + r, cy - 20)], 1.8),
        stroke([(cx - r, cy + 20), (cx + r, cy + 20)], 1.8))
    c.fill(intersect(lines, globe), WHITE, 0.7)
    c.fill(subtract(globe, circle(cx, cy, r - 1.5)), (20, 60, 120))
    return c


# Slot tree images: 32 x 32 on white.

RS232_INK = (30, 84, 200)
RS485_INK = (214, 104, 16)


def tree_base(selected):
    c = Canvas(32, 32, WHITE)
    if selected:
        c.fill(rounded_rect(0.5, 0.5, 31.5, 31.5, 4), (64, 140, 230))
        c.fill(rounded_rect(1.5, 1.5, 30.5, 30.5, 3.2), (206, 228, 252))
    return c


def draw_module(label, ink, ports, registered, selected, board=(40, 136, 72)):
    c = tree_base(selected)
    c.fill(rect(6, 26, 20, 29.5), (212, 170, 60))
    for x in range(7, 20, 2):
        c.fill(rect(x, 26.5, x + 1, 29.5), (240, 206, 110))
    c.fill(rounded_rect(3, 3, 23, 27, 1.6), mix(board, (0, 0, 0), 0.35))
    c.fill(rounded_rect(4, 4, 22, 26, 1.0), vgradient(mix(board, WHITE, 0.15), board, 4, 26))
    c.fill(rect(5.5, 6, 20.5, 13.5), WHITE)
    c.fill(text_centered(label, 13, 12, 5, 1.05, gap=1.6), ink)
    slots = {0: [], 2: [(6.5, 16.5), (14, 16.5)],
             4: [(6.5, 15.5), (14, 15.5), (6.5, 20.5), (14, 20.5)]}[ports]
    for x, y in slots:
        c.fill(polygon([(x, y), (x + 5.5, y), (x + 4.8, y + 3.4), (x + 0.7, y + 3.4)]), (34, 36, 44))
    if registered:
        c.fill(circle(24.5, 24.5, 6.8), WHITE)
        c.fill(circle(24.5, 24.5, 5.8), vgradient((96, 200, 108), (34, 136, 60), 18.7, 30.3))
        c.fill(stroke([(21.8, 24.6), (23.9, 26.8), (27.4, 22.2)], 1.6), WHITE)
    return c


def draw_tree_port():
    c = Canvas(32, 32, WHITE)
    c.fill(polygon([(2, 8), (30, 8), (26, 24), (6, 24)]), vgradient((150, 164, 190), (84, 96, 122), 8, 24))
    c.fill(polygon([(4.5, 10.5), (27.5, 10.5), (24.3, 21.5), (7.7, 21.5)]), (30, 34, 46))
    for i in range(5):
        c.fill(circle(9 + i * 3.5, 14, 1.2), (236, 196, 96))
    for i in range(4):
        c.fill(circle(10.75 + i * 3.5, 18, 1.2), (236, 196, 96))
    return c


def draw_tree_detail():
    c = Canvas(32, 32, WHITE)
    page = polygon([(8, 4), (19, 4), (25, 10), (25, 28), (8, 28)])
    c.fill(page, (120, 130, 146))
    c.fill(polygon([(9, 5), (18.6, 5), (24, 10.4), (24, 27), (9, 27)]), (250, 251, 253))
    c.fill(polygon([(19, 4), (19, 10), (25, 10)]), (196, 204, 218))
    for i, w in enumerate((10, 12, 8, 11)):
        c.fill(rect(11, 13 + i * 3.5, 11 + w, 14.3 + i * 3.5), RS232_INK if i % 2 == 0 else (150, 160, 178))
    return c


def pictures():
    """(file name, bits per pixel, canvas factory) for every picture."""
    light, dark = LIGHT_HALF, DARK_HALF
    out = [
        ('emblem.bmp', 24, draw_emblem),
        ('ball-configuration-dark.bmp', 32, lambda: ball(dark, *CONFIG_COLOURS, lit=False)),
        ('ball-configuration-light.bmp', 32, lambda: ball(dark, *CONFIG_COLOURS, lit=True)),
        ('ball-information-light.bmp', 32, lambda: ball(light, *INFO_COLOURS, lit=True)),
        ('ball-information-dark.bmp', 32, lambda: ball(light, *INFO_COLOURS, lit=False)),
        # The titles are centred on the emblem's circle, which lies left of
        # the title pictures' own centres.
        ('title-information.bmp', 24, lambda: draw_title('INFORMATION', 204, 39, 89.5, 30)),
        ('title-configuration.bmp', 24, lambda: draw_title('CONFIGURATION', 215, 39, 99.5, 27)),
        ('emblem-small.bmp', 24, lambda: draw_small_emblem(32, FACE)),
        ('logo-banner.bmp', 24, draw_logo_banner),
        ('floppy.bmp', 24, draw_floppy),
        ('screen-800x600.bmp', 24, lambda: draw_screen(800, 600)),
        ('screen-1024x768.bmp', 24, lambda: draw_screen(1024, 768)),
        ('screen-320x240.bmp', 24, lambda: draw_screen(320, 240)),
        ('screen-640x480.bmp', 24, lambda: draw_screen(640, 480)),
        ('memory.bmp', 24, draw_memory),
        ('touch-rs232.bmp', 24, draw_touch_rs232),
        ('touch-usb.bmp', 24, draw_touch_usb),
        ('os-update.bmp', 24, draw_os_update),
        ('auto-execute.bmp', 24, draw_auto_execute),
        ('network.bmp', 24, draw_network),
        ('tree-detail.bmp', 24, draw_tree_detail),
        ('tree-port.bmp', 24, draw_tree_port),
        ('tree-other.bmp', 24, lambda: draw_module('I/O', (70, 74, 84), 0, False, False, board=(128, 134, 146))),
        ('tree-other-selected.bmp', 24, lambda: draw_module('I/O', (70, 74, 84), 0, False, True, board=(128, 134, 146))),
    ]
    for line, ink in (('rs232', RS232_INK), ('rs485', RS485_INK)):
        for ports in (2, 4):
            for registered in (False, True):
                for selected in (False, True):
                    name = 'tree-%s-%dport%s%s.bmp' % (line, ports, '-registered' if registered else '',
                                                        '-selected' if selected else '')
                    out.append((name, 24, lambda l=line[2:], i=ink, p=ports, r=registered, s=selected:
                                draw_module(l, i, p, r, s)))
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, 'resources', 'bitmaps')
    os.makedirs(folder, exist_ok=True)
    for name, bpp, make in pictures():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(bmp_bytes(make(), bpp))
    with open(os.path.join(folder, 'app.ico'), 'wb') as f:
        f.write(ico_bytes([draw_small_emblem(32, None), draw_small_emblem(16, None)]))
    print('draw-bitmaps: wrote %d pictures and app.ico to %s' % (len(pictures()), folder))


if __name__ == '__main__':
    main()
