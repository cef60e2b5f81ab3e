#!/usr/bin/env python3
"""Draws the program's built-in images into gui/app/images (standard library only).

Every shape is a signed distance field; its edge is antialiased over one pixel.
Run again after changing a drawing: python3 scripts/make-images.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui", "app", "images")


def write_png(path, width, height, pixels):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            r, g, b, a = pixels[y * width + x]
            rows += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


# Distance functions: negative inside.
def polygon(points):
    n = len(points)

    def sdf(x, y):
        d = float("inf")
        inside = False
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            dx, dy = wx - ex * t, wy - ey * t
            d = min(d, dx * dx + dy * dy)
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        d = math.sqrt(d)
        return -d if inside else d

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sdf, (min(xs), min(ys), max(xs), max(ys))


def rounded(shape, radius):
    sdf, (x0, y0, x1, y1) = shape
    return (lambda x, y: sdf(x, y) - radius), (x0 - radius, y0 - radius, x1 + radius, y1 + radius)


def inset(points, r):
    # Shrinks a convex-ish outline so that rounding it by r keeps the original size.
    cx = sum(p[0] for p in points) / len(points)
    cy = sum(p[1] for p in points) / len(points)
    out = []
    for x, y in points:
        dx, dy = cx - x, cy - y
        length = math.hypot(dx, dy)
        out.append((x + dx / length * r, y + dy / length * r))
    return out


def rect(x0, y0, x1, y1, r=0.0):
    return rounded(polygon(inset([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], r * math.sqrt(2))), r) if r else \
        polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def stroke(points, width):
    half = width / 2.0

    def sdf(x, y):
        d = float("inf")
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
        return d - half

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sdf, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half)


def hexcolor(text, alpha=1.0):
    return (int(text[1:3], 16) / 255, int(text[3:5], 16) / 255, int(text[5:7], 16) / 255, alpha)


def render(width, height, layers, scale=1.0):
    # The drawing's units times scale give pixels; a distance scales alike.
    pixels = [(0.0, 0.0, 0.0, 0.0)] * (width * height)
    for (sdf, (x0, y0, x1, y1)), color in layers:
        r, g, b, a = color
        x0, y0, x1, y1 = x0 * scale, y0 * scale, x1 * scale, y1 * scale
        for y in range(max(0, int(y0) - 1), min(height, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0) - 1), min(width, int(math.ceil(x1)) + 1)):
                cover = max(0.0, min(1.0, 0.5 - sdf((x + 0.5) / scale, (y + 0.5) / scale) * scale)) * a
                if cover <= 0.0:
                    continue
                i = y * width + x
                pr, pg, pb, pa = pixels[i]
                oa = cover + pa * (1 - cover)
                pixels[i] = ((r * cover + pr * pa * (1 - cover)) / oa, (g * cover + pg * pa * (1 - cover)) / oa,
                             (b * cover + pb * pa * (1 - cover)) / oa, oa)
    return pixels


BODY = hexcolor("#2d3e50")
EDGE = hexcolor("#1b2631")
LABEL = hexcolor("#e9eef3")
ACCENT = hexcolor("#007af4")
GOLD = hexcolor("#d4a537")


def sd_card(w, h):
    s = w / 261.0
    outline = [(4 * s, 4 * s), (190 * s, 4 * s), (257 * s, 64 * s), (257 * s, h - 4 * s), (4 * s, h - 4 * s),
               (4 * s, 150 * s), (0, 150 * s), (0, 110 * s), (4 * s, 110 * s)]
    inner = [(12 * s, 12 * s), (186 * s, 12 * s), (249 * s, 68 * s), (249 * s, h - 12 * s), (12 * s, h - 12 * s)]
    layers = [(rounded(polygon(outline), 4 * s), EDGE), (rounded(polygon(inner), 3 * s), BODY)]
    for i in range(8):
        x = (26 + i * 24) * s
        top = 22 * s if i < 7 else 40 * s
        layers.append((rect(x, top, x + 14 * s, top + 40 * s, 2 * s), GOLD))
    layers.append((rect(30 * s, 120 * s, 231 * s, 300 * s, 8 * s), LABEL))
    layers.append((rect(30 * s, 120 * s, 231 * s, 150 * s, 0), ACCENT))
    layers.append((rect(50 * s, 175 * s, 211 * s, 185 * s, 4 * s), hexcolor("#9aa7b4")))
    layers.append((rect(50 * s, 200 * s, 170 * s, 210 * s, 4 * s), hexcolor("#9aa7b4")))
    layers.append((rect(50 * s, 250 * s, 110 * s, 280 * s, 4 * s), ACCENT))
    return render(w, h, layers)


def micro_sd_card(w, h):
    s = w / 800.0
    outline = [(20 * s, 20 * s), (600 * s, 20 * s), (600 * s, 90 * s), (650 * s, 160 * s), (780 * s, 160 * s),
               (780 * s, 520 * s), (740 * s, 560 * s), (780 * s, 600 * s), (780 * s, h - 20 * s),
               (20 * s, h - 20 * s)]
    layers = [(rounded(polygon(outline), 18 * s), EDGE)]
    body = [(44 * s, 44 * s), (576 * s, 44 * s), (576 * s, 100 * s), (636 * s, 184 * s), (756 * s, 184 * s),
            (756 * s, h - 44 * s), (44 * s, h - 44 * s)]
    layers.append((rounded(polygon(body), 10 * s), BODY))
    for i in range(8):
        x = (70 + i * 64) * s
        top = 70 * s if i not in (2, 5) else 110 * s
        layers.append((rect(x, top, x + 40 * s, top + 150 * s, 6 * s), GOLD))
    layers.append((rect(90 * s, 420 * s, 710 * s, 900 * s, 24 * s), LABEL))
    layers.append((rect(90 * s, 420 * s, 710 * s, 500 * s, 0), ACCENT))
    layers.append((rect(140 * s, 580 * s, 660 * s, 610 * s, 12 * s), hexcolor("#9aa7b4")))
    layers.append((rect(140 * s, 650 * s, 520 * s, 680 * s, 12 * s), hexcolor("#9aa7b4")))
    layers.append((rect(140 * s, 780 * s, 320 * s, 850 * s, 12 * s), ACCENT))
    return render(w, h, layers)


def arrow_left(w, h, scale=1):
    return render(w * scale, h * scale, [(stroke([(48, 12), (16, 48), (48, 84)], 12), (0, 0, 0, 1))], scale)


def check_circle(size, scale=1):
    c = size / 2
    return render(size * scale, size * scale, [(circle(c, c, c - 1), hexcolor("#2e9e4f")),
                                               (stroke([(16, 31), (26, 41), (45, 21)], 6), (1, 1, 1, 1))], scale)


def attention_circle(size, scale=1):
    c = size / 2
    return render(size * scale, size * scale,
                  [(circle(c, c, c - 1), hexcolor("#e0752d")), (stroke([(c, 14), (c, 35)], 7), (1, 1, 1, 1)),
                   (circle(c, 45, 4), (1, 1, 1, 1))], scale)


# The application icon, drawn on a 48 unit square, as layers and as SVG.
ICON_CARD = [(13, 6), (31, 6), (38, 13), (38, 42), (13, 42)]


def app_icon(size):
    return render(size, size, [(rect(1, 1, 47, 47, 9), ACCENT), (rounded(polygon(ICON_CARD), 1.5), (1, 1, 1, 1)),
                               (rect(17, 9, 20, 16, 1), GOLD), (rect(22, 9, 25, 16, 1), GOLD),
                               (rect(27, 9, 30, 16, 1), GOLD), (circle(25.5, 27, 4.5), BODY),
                               (stroke([(25.5, 29), (25.5, 36)], 4), BODY)], size / 48.0)


def svg_color(color):
    return "#%02x%02x%02x" % tuple(round(c * 255) for c in color[:3])


def app_icon_svg():
    # Rounding an outline by r is a stroke of width 2r with round joins.
    card = " ".join("%g,%g" % p for p in ICON_CARD)
    gold = "".join('<rect x="%d" y="9" width="3" height="7" rx="1" fill="%s"/>' % (x, svg_color(GOLD))
                   for x in (17, 22, 27))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">'
            '<rect x="1" y="1" width="46" height="46" rx="9" fill="%s"/>'
            '<polygon points="%s" fill="#ffffff" stroke="#ffffff" stroke-width="3" stroke-linejoin="round"/>%s'
            '<circle cx="25.5" cy="27" r="4.5" fill="%s"/>'
            '<line x1="25.5" y1="29" x2="25.5" y2="36" stroke="%s" stroke-width="4" stroke-linecap="round"/>'
            '</svg>\n') % (svg_color(ACCENT), card, gold, svg_color(BODY), svg_color(BODY))


# The desktop's icon theme sizes.
HICOLOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "packaging", "icons", "hicolor")
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The sizes Windows picks from for Explorer, the Start menu and the task bar.
ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)


def write_ico(path, pngs):
    """An icon file whose images are PNG files, as Windows reads them since Vista (sizes ascending)."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    entries = b""
    offset = len(header) + 16 * len(pngs)
    for size, data in pngs:
        # 0 stands for 256; no palette; one plane of 32 bits per pixel.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(header + entries + b"".join(data for _, data in pngs))


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {
        "app_icon.png": (48, 48, lambda: app_icon(48)),
        "sd_card.png": (261, 332, lambda: sd_card(261, 332)),
        "micro_sd_card.png": (800, 1018, lambda: micro_sd_card(800, 1018)),
        "arrow_left_black_64x96.png": (64, 96, lambda: arrow_left(64, 96)),
        "check_circle_60x60.png": (60, 60, lambda: check_circle(60)),
        "attention_circle_60x60.png": (60, 60, lambda: attention_circle(60)),
        # Found by Qt next to the plain ones on a screen scaled by 2.
        "app_icon@2x.png": (96, 96, lambda: app_icon(96)),
        "arrow_left_black_64x96@2x.png": (128, 192, lambda: arrow_left(64, 96, 2)),
        "check_circle_60x60@2x.png": (120, 120, lambda: check_circle(60, 2)),
        "attention_circle_60x60@2x.png": (120, 120, lambda: attention_circle(60, 2)),
    }
    for name, (w, h, draw) in images.items():
        write_png(os.path.join(OUT, name), w, h, draw())
        print(name, w, "x", h)
    for size in HICOLOR_SIZES:
        folder = os.path.join(HICOLOR, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "oxiv.png"), size, size, app_icon(size))
        print("hicolor", size, "x", size)
    folder = os.path.join(HICOLOR, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "oxiv.svg"), "w") as f:
        f.write(app_icon_svg())
    print("hicolor scalable")
    pngs = []
    for size in ICO_SIZES:
        with open(os.path.join(HICOLOR, "%dx%d" % (size, size), "apps", "oxiv.png"), "rb") as f:
            pngs.append((size, f.read()))
    write_ico(os.path.join(OUT, "Oxiv.ico"), pngs)
    print("Oxiv.ico", ", ".join(str(size) for size in ICO_SIZES))


if __name__ == "__main__":
    main()
