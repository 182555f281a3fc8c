#!/usr/bin/python3
"""Draws the artwork of the two programs and writes it into resources/.

    /usr/bin/python3 resources/tools/make_artwork.py          # (re)write the files
    /usr/bin/python3 resources/tools/make_artwork.py --check  # fail if a committed file differs

Needs Debian's python3-pil and the DejaVu fonts (fonts-dejavu-core). Every
picture is drawn from fixed numbers, so running it again gives the same bytes.
Shapes are drawn at a multiple of the final size and reduced by area
averaging; edges placed on whole pixels stay sharp, the rest is smoothed.
"""

import io
import math
import os
import struct
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(HERE)
FONT_DIR = "/usr/share/fonts/truetype/dejavu"

ICON_SIZES = (16, 32, 48, 256)


def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def png_bytes(img):
    # No text chunks, no time stamp: the bytes depend on the pixels only.
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=False, compress_level=9)
    return buf.getvalue()


def lerp(a, b, t):
    return a + (b - a) * t


def mix(c1, c2, t):
    return tuple(int(round(lerp(a, b, t))) for a, b in zip(c1, c2))


def vgradient(size, top, bottom):
    """An RGBA image whose colour runs from top to bottom."""
    w, h = size
    col = Image.new("RGBA", (1, h))
    for y in range(h):
        t = y / max(1, h - 1)
        col.putpixel((0, y), mix(top, bottom, t))
    return col.resize((w, h), Image.NEAREST)


class Canvas:
    """Draws in final-pixel coordinates on an image S times larger."""

    def __init__(self, w, h, scale, background=(0, 0, 0, 0)):
        self.w, self.h, self.s = w, h, scale
        self.img = Image.new("RGBA", (w * scale, h * scale), background)

    def box(self, x0, y0, x1, y1):
        s = self.s
        return (round(x0 * s), round(y0 * s), round(x1 * s) - 1, round(y1 * s) - 1)

    def layer(self):
        return Image.new("RGBA", self.img.size, (0, 0, 0, 0))

    def put(self, layer):
        self.img = Image.alpha_composite(self.img, layer)

    def shape(self, kind, xy, fill, radius=0, outline=None, width=0):
        lay = self.layer()
        d = ImageDraw.Draw(lay)
        b = self.box(*xy)
        w = round(width * self.s)
        if kind == "rect":
            d.rectangle(b, fill=fill, outline=outline, width=w)
        elif kind == "rrect":
            d.rounded_rectangle(b, round(radius * self.s), fill=fill, outline=outline, width=w)
        elif kind == "ellipse":
            d.ellipse(b, fill=fill, outline=outline, width=w)
        self.put(lay)

    def rect(self, *xy, fill, **kw):
        self.shape("rect", xy, fill, **kw)

    def rrect(self, *xy, r, fill, **kw):
        self.shape("rrect", xy, fill, radius=r, **kw)

    def ellipse(self, *xy, fill, **kw):
        self.shape("ellipse", xy, fill, **kw)

    def circle(self, cx, cy, r, fill, **kw):
        self.shape("ellipse", (cx - r, cy - r, cx + r, cy + r), fill, **kw)

    def polygon(self, points, fill):
        lay = self.layer()
        d = ImageDraw.Draw(lay)
        d.polygon([(x * self.s, y * self.s) for x, y in points], fill=fill)
        self.put(lay)

    def arc(self, cx, cy, r, start, end, fill, width):
        lay = self.layer()
        d = ImageDraw.Draw(lay)
        d.arc(self.box(cx - r, cy - r, cx + r, cy + r), start, end, fill=fill,
              width=round(width * self.s))
        self.put(lay)

    def gradient_shape(self, kind, xy, top, bottom, radius=0):
        """A shape filled with a vertical gradient."""
        mask = Image.new("L", self.img.size, 0)
        d = ImageDraw.Draw(mask)
        b = self.box(*xy)
        if kind == "rrect":
            d.rounded_rectangle(b, round(radius * self.s), fill=255)
        elif kind == "ellipse":
            d.ellipse(b, fill=255)
        else:
            d.rectangle(b, fill=255)
        grad = vgradient((b[2] - b[0] + 1, b[3] - b[1] + 1), top, bottom)
        lay = self.layer()
        lay.paste(grad, (b[0], b[1]))
        clear = self.layer()
        self.put(Image.composite(lay, clear, mask))

    def result(self):
        return self.img.resize((self.w, self.h), Image.BOX)


# ---------------------------------------------------------------- icons

def icon_tile(c, n, top, bottom, edge):
    """The rounded square every icon stands on."""
    r = {16: 3, 32: 5, 48: 8}.get(n, n * 0.17)
    c.gradient_shape("rrect", (0, 0, n, n), top, bottom, radius=r)
    lw = 1 if n <= 48 else n / 128
    c.rrect(0, 0, n, n, r=r, fill=None, outline=edge, width=lw)
    # A faint light line just inside the top edge.
    if n >= 32:
        c.rrect(lw, lw, n - lw, n - lw, r=r - lw, fill=None,
                outline=(255, 255, 255, 60), width=lw)


def upgrader_icon(n):
    """A chip with an upward arrow over it, on a blue tile."""
    c = Canvas(n, n, 16 if n <= 48 else 4)
    icon_tile(c, n, (64, 136, 228, 255), (20, 64, 150, 255), (10, 34, 84, 255))

    # Small sizes are laid out by hand on whole pixels; 256 is drawn on a 32 grid.
    if n == 16:
        chip, pins, pin_len, pin_th = (4, 9, 12, 15), (10.5, 12.5), 1, 1
        head, shaft = (8, 1, 5, 7), (6, 10, 11)
    elif n == 32:
        chip, pins, pin_len, pin_th = (9, 17, 23, 30), (19.5, 23.5, 27.5), 2, 1
        head, shaft = (16, 3, 9, 13), (12, 20, 23)
    elif n == 48:
        chip, pins, pin_len, pin_th = (14, 26, 34, 44), (29, 35, 41), 3, 2
        head, shaft = (24, 4, 13, 19), (19, 29, 33)
    else:
        u = n / 32
        chip = (9 * u, 17 * u, 23 * u, 29 * u)
        pins = [chip[1] + (chip[3] - chip[1]) * (i + 0.5) / 4 for i in range(4)]
        pin_len, pin_th = 2 * u, 1.2 * u
        head, shaft = (16 * u, 3 * u, 9 * u, 13 * u), (12.5 * u, 19.5 * u, 22 * u)

    x0, y0, x1, y1 = chip
    pin_col = (214, 222, 232, 255)
    for py in pins:
        c.rect(x0 - pin_len, py - pin_th / 2, x0, py + pin_th / 2, fill=pin_col)
        c.rect(x1, py - pin_th / 2, x1 + pin_len, py + pin_th / 2, fill=pin_col)
    if n == 16:
        c.rect(x0, y0, x1, y1, fill=(24, 28, 36, 255))
    else:
        r = n / 64
        c.gradient_shape("rrect", chip, (58, 64, 76, 255), (22, 25, 32, 255), radius=r)
        c.rrect(*chip, r=r, fill=None, outline=(12, 14, 20, 255), width=max(1, n / 128))
        # Pin 1 mark.
        c.circle(x1 - 3 * n / 64, y1 - 3 * n / 64, n / 80, fill=(120, 130, 146, 255))

    tx, ty, hw, by = head
    sx0, sx1, sy = shaft
    arrow = [(tx, ty), (tx + hw, by), (sx1, by), (sx1, sy), (sx0, sy), (sx0, by), (tx - hw, by)]
    pts = [(x * c.s, y * c.s) for x, y in arrow]
    if n > 16:
        # A dark rim so the arrow stands off the chip and the tile.
        lay = c.layer()
        ImageDraw.Draw(lay).line(pts + pts[:1], fill=(8, 26, 64, 255),
                                 width=round(n / 20 * c.s), joint="curve")
        c.put(lay)
    mask = Image.new("L", c.img.size, 0)
    ImageDraw.Draw(mask).polygon(pts, fill=255)
    grad = vgradient(c.img.size, (255, 222, 120, 255), (245, 156, 24, 255))
    c.put(Image.composite(grad, c.layer(), mask))
    return c.result()


def asiopanel_icon(n):
    """Three channel faders at different levels, on a graphite tile."""
    c = Canvas(n, n, 16 if n <= 48 else 4)
    icon_tile(c, n, (86, 92, 102, 255), (34, 37, 43, 255), (14, 15, 18, 255))

    # Slot centres, slot ends, cap centres, slot width, cap size.
    if n == 16:
        xs, top, bottom, caps, slot_w, cap_w, cap_h = (4, 8, 12), 3, 14, (10.5, 5.5, 8.5), 2, 4, 3
    elif n == 32:
        xs, top, bottom, caps, slot_w, cap_w, cap_h = (9, 16, 23), 5, 28, (20, 11, 16), 2, 6, 4
    elif n == 48:
        xs, top, bottom, caps, slot_w, cap_w, cap_h = (13, 24, 35), 7, 42, (30, 16, 24), 2, 10, 6
    else:
        u = n / 32
        xs, top, bottom = (9 * u, 16 * u, 23 * u), 5 * u, 28 * u
        caps, slot_w, cap_w, cap_h = (20 * u, 11 * u, 16 * u), 1.5 * u, 6 * u, 3.5 * u

    light, mid, dark = (176, 250, 228, 255), (96, 232, 196, 255), (28, 150, 124, 255)
    for x, cy in zip(xs, caps):
        c.rect(x - slot_w / 2, top, x + slot_w / 2, bottom, fill=(8, 8, 10, 255))
        if n >= 48:
            # Scale marks beside each slot.
            for k in range(6):
                y = top + (bottom - top) * (k + 0.5) / 6
                y = round(y) if n == 48 else y
                c.rect(x - slot_w / 2 - 3 * n / 48, y, x - slot_w / 2 - n / 48,
                       y + max(1, n / 128), fill=(150, 158, 170, 150))
        cx0, cy0, cx1, cy1 = x - cap_w / 2, cy - cap_h / 2, x + cap_w / 2, cy + cap_h / 2
        if n <= 32:
            c.rect(cx0, cy0, cx1, cy1, fill=dark)
            c.rect(cx0, cy0, cx1, cy1 - 1, fill=mid)
            c.rect(cx0, cy0, cx1, cy0 + 1, fill=light)
        else:
            r = cap_h * 0.25
            c.rrect(cx0, cy0, cx1, cy1, r=r, fill=dark)
            c.gradient_shape("rrect", (cx0, cy0, cx1, cy1 - max(1, n / 64)), light, mid, radius=r)
            # The grip line across the cap.
            c.rect(cx0 + n / 64, cy - max(1, n / 256), cx1 - n / 64, cy + max(1, n / 256) - (n == 48),
                   fill=(20, 70, 60, 255))
    return c.result()


def write_ico(path, images):
    """An icon file: BMP entries for the small sizes, PNG for 256."""
    entries, blobs = [], []
    for img in images:
        w, h = img.size
        if w >= 256:
            data = png_bytes(img)
        else:
            header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
            px = img.load()
            rows = []
            for y in range(h - 1, -1, -1):
                rows.append(b"".join(struct.pack("BBBB", px[x, y][2], px[x, y][1],
                                                 px[x, y][0], px[x, y][3]) for x in range(w)))
            mask_stride = ((w + 31) // 32) * 4
            mask_rows = []
            for y in range(h - 1, -1, -1):
                bits = bytearray(mask_stride)
                for x in range(w):
                    if px[x, y][3] == 0:
                        bits[x // 8] |= 0x80 >> (x % 8)
                mask_rows.append(bytes(bits))
            data = header + b"".join(rows) + b"".join(mask_rows)
        entries.append((w % 256, h % 256, len(data)))
        blobs.append(data)
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (w, h, size) in entries:
        out += struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, size, offset)
        offset += size
    return out + b"".join(blobs)


# ---------------------------------------------------------------- output

def build():
    files = {}
    for name, draw in (("upgrader", upgrader_icon), ("asiopanel", asiopanel_icon)):
        images = [draw(n) for n in ICON_SIZES]
        files[name + ".ico"] = write_ico(name + ".ico", images)
        files[name + ".png"] = png_bytes(images[-1])
    return files


def main(argv):
    check = "--check" in argv[1:]
    files = build()
    stale = []
    for name, data in sorted(files.items()):
        path = os.path.join(RESOURCES, name)
        if check:
            try:
                with open(path, "rb") as f:
                    same = f.read() == data
            except OSError:
                same = False
            if not same:
                stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
            print("wrote", os.path.relpath(path, os.getcwd()))
    if stale:
        print("out of date:", ", ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
