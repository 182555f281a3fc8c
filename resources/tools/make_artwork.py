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

from PIL import Image, ImageDraw, ImageFilter, ImageFont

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


# ---------------------------------------------------------------- main window

WIDTH, HEIGHT = 450, 370
HEADER_H = 88                        # rows 0..87
PANEL = (18, 106, 433, 353)          # inclusive corners
PANEL_EDGE = (207, 210, 216)
PANEL_MID = (194, 198, 206)
RULE_Y, RULE_X = 198, (32, 418)
RULE = (153, 156, 162)
TAB = (75, 75, 75)
TABS = (("Device Desc.", (30, 118, 122, 133)), ("Update File", (30, 210, 122, 225)))
CAPTION_BOX = (222, 54, 431, 71)
ACCENT = (245, 160, 36)


def panel_colour(x, y):
    """The panel's fill: light at its edges, darker towards the middle."""
    x0, y0, x1, y1 = PANEL
    tx = abs(x - (x0 + x1) / 2) / ((x1 - x0) / 2)
    ty = abs(y - (y0 + y1) / 2) / ((y1 - y0) / 2)
    t = min(1.0, (tx ** 4 + ty ** 4) ** 0.25)
    return mix(PANEL_MID, PANEL_EDGE, t ** 3)


def panel_fill(box):
    """The panel's fill over box (x0, y0, x1, y1 exclusive) as an RGB image."""
    x0, y0, x1, y1 = box
    img = Image.new("RGB", (x1 - x0, y1 - y0))
    img.putdata([panel_colour(x, y) for y in range(y0, y1) for x in range(x0, x1)])
    return img


def text_size(f, s):
    l, t, r, b = f.getbbox(s)
    return r - l, b - t, l, t


def draw_text(img, xy, s, f, fill, spacing=0):
    """Text at 1:1 so the hinted glyphs stay sharp; spacing adds pixels between letters."""
    d = ImageDraw.Draw(img)
    x, y = xy
    if not spacing:
        d.text((x, y), s, font=f, fill=fill)
        return
    for ch in s:
        d.text((x, y), ch, font=f, fill=fill)
        x += f.getlength(ch) + spacing


def spaced_width(s, f, spacing):
    return sum(f.getlength(ch) for ch in s) + spacing * (len(s) - 1)


def brand_mark(size):
    """Our maker's mark: a platter with a lit arc and a cue notch."""
    c = Canvas(size, size, 8)
    m = size / 2
    c.circle(m, m, m, fill=(236, 238, 242, 255))
    c.circle(m, m, m - size * 0.09, fill=(18, 19, 23, 255))
    c.arc(m, m, m - size * 0.2, 200, 340, fill=ACCENT + (255,), width=size * 0.1)
    c.arc(m, m, m - size * 0.2, 20, 160, fill=(90, 150, 235, 255), width=size * 0.1)
    c.circle(m, m, size * 0.11, fill=(236, 238, 242, 255))
    c.rect(m - size * 0.035, size * 0.09, m + size * 0.035, size * 0.27, fill=(236, 238, 242, 255))
    return c.result()


def background():
    img = Image.new("RGB", (WIDTH, HEIGHT))
    # Surround: dark grey, a touch lighter under the header.
    surround = vgradient((WIDTH, HEIGHT - HEADER_H), (41, 41, 43), (25, 25, 27))
    img.paste(surround.convert("RGB"), (0, HEADER_H))

    # Header band with a soft glow behind the mark.
    header = vgradient((WIDTH, HEADER_H), (34, 36, 42), (10, 11, 14)).convert("RGB")
    glow = Image.new("L", (WIDTH, HEADER_H), 0)
    ImageDraw.Draw(glow).ellipse((-60, -40, 200, 130), fill=70)
    glow = glow.filter(ImageFilter.GaussianBlur(30))
    header = Image.composite(Image.new("RGB", header.size, (46, 70, 110)), header, glow)
    img.paste(header, (0, 0))
    d = ImageDraw.Draw(img)
    d.line((0, HEADER_H - 2, WIDTH, HEADER_H - 2), fill=(58, 61, 68))
    d.line((0, HEADER_H - 1, WIDTH, HEADER_H - 1), fill=(6, 6, 8))

    mark = brand_mark(44)
    img.paste(mark, (22, 18), mark)
    draw_text(img, (78, 18), "KALDO", font("DejaVuSans-Bold.ttf", 26), (240, 242, 246), spacing=3)
    draw_text(img, (80, 50), "DIGITAL DJ SYSTEMS", font("DejaVuSans.ttf", 9), (150, 156, 168), spacing=2)

    model = "KL-RV2900"
    f = font("DejaVuSans-Bold.ttf", 24)
    w, h, l, t = text_size(f, model)
    draw_text(img, (CAPTION_BOX[2] + 1 - w - l, 22 - t), model, f, (240, 242, 246))

    x0, y0, x1, y1 = CAPTION_BOX
    box = vgradient((x1 - x0 + 1, y1 - y0 + 1), (226, 229, 234), (196, 201, 209)).convert("RGB")
    img.paste(box, (x0, y0))
    d.rectangle(CAPTION_BOX, outline=(120, 124, 132))
    f = font("DejaVuSans-Bold.ttf", 11)
    s = "Upgrade program"
    w, h, l, t = text_size(f, s)
    draw_text(img, (x0 + (x1 - x0 + 1 - w) // 2 - l, y0 + (y1 - y0 + 1 - h) // 2 - t), s, f, (28, 30, 36))

    # Panel with its shading, a thin dark outline and a light inner edge.
    x0, y0, x1, y1 = PANEL
    img.paste(panel_fill((x0, y0, x1 + 1, y1 + 1)), (x0, y0))
    d.rectangle((x0 - 1, y0 - 1, x1 + 1, y1 + 1), outline=(14, 14, 16))
    d.rectangle(PANEL, outline=(96, 98, 104))
    d.line((x0 + 1, y0 + 1, x1 - 1, y0 + 1), fill=(232, 234, 238))

    # Rule between the device and file sections, etched.
    d.line((RULE_X[0], RULE_Y, RULE_X[1], RULE_Y), fill=RULE)
    d.line((RULE_X[0], RULE_Y + 1, RULE_X[1], RULE_Y + 1), fill=(226, 229, 234))

    f = font("DejaVuSans-Bold.ttf", 10)
    for caption, (tx0, ty0, tx1, ty1) in TABS:
        d.rectangle((tx0, ty0, tx1, ty1), fill=TAB)
        d.rectangle((tx0, ty0, tx0 + 2, ty1), fill=ACCENT)
        w, h, l, t = text_size(f, caption)
        draw_text(img, (tx0 + 9 - l, ty0 + (ty1 - ty0 + 1 - h) // 2 - t), caption, f, (255, 255, 255))
    return img


# ---------------------------------------------------------------- connection pictures

ICON_POS = (300, 123)          # where the window puts the picture
ICON_SIZE = (126, 128)

# A 3 x 5 dot font for the device's display.
DOTS = {
    "K": ("101", "110", "100", "110", "101"),
    "L": ("100", "100", "100", "100", "111"),
    "R": ("110", "101", "110", "101", "101"),
    "V": ("101", "101", "101", "101", "010"),
    "-": ("000", "000", "111", "000", "000"),
    "2": ("111", "001", "111", "100", "111"),
    "9": ("111", "101", "111", "001", "111"),
    "0": ("111", "101", "101", "101", "111"),
    "1": ("010", "110", "010", "010", "111"),
    ".": ("000", "000", "000", "000", "010"),
    " ": ("000", "000", "000", "000", "000"),
}


def dot_text(c, x, y, s, fill):
    for ch in s:
        for row, bits in enumerate(DOTS[ch]):
            for col, bit in enumerate(bits):
                if bit == "1":
                    c.rect(x + col, y + row, x + col + 1, y + row + 1, fill=fill)
        x += 4


def smoothstep(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def control_surface(lit):
    """The device's top plate seen from above, as RGBA on transparent."""
    c = Canvas(170, 104, 4)
    # Body: front edge below the plate, then the plate itself.
    c.gradient_shape("rrect", (6, 20, 170, 100), (70, 72, 78, 255), (22, 23, 26, 255), radius=6)
    c.gradient_shape("rrect", (6, 20, 170, 94), (62, 64, 71, 255), (33, 34, 39, 255), radius=6)
    c.rrect(6, 20, 170, 94, r=6, fill=None, outline=(16, 17, 20, 255), width=0.75)
    c.rect(10, 20.75, 166, 21.5, fill=(120, 124, 134, 160))

    # A row of round buttons along the top.
    colours = [(255, 186, 70), (90, 160, 255), (90, 160, 255), (255, 255, 255), (255, 86, 70),
               (120, 230, 120), (255, 186, 70), (90, 160, 255), (255, 255, 255), (90, 160, 255),
               (255, 86, 70), (120, 230, 120), (255, 186, 70)]
    for k, col in enumerate(colours):
        x = 15 + 9.5 * k
        c.circle(x, 28, 3.1, fill=(14, 15, 18, 255))
        if lit and k % 3 != 2:
            c.circle(x, 28, 2.3, fill=col + (255,))
            c.circle(x - 0.6, 27.4, 0.9, fill=(255, 255, 255, 170))
        else:
            c.circle(x, 28, 2.3, fill=(74, 77, 84, 255))

    # The display.
    c.rect(11, 35, 53, 50, fill=(10, 10, 12, 255))
    if lit:
        c.rect(12, 36, 52, 49, fill=(46, 26, 6, 255))
        dot_text(c, 14, 37, "KL-RV", (255, 184, 56, 255))
        dot_text(c, 14, 43, "V1.00", (255, 184, 56, 255))
    else:
        c.rect(12, 36, 52, 49, fill=(30, 31, 34, 255))

    # Three knobs under the display.
    for x in (17, 32, 47):
        c.circle(x, 58, 4.6, fill=(12, 12, 14, 255))
        c.gradient_shape("ellipse", (x - 3.9, 54.1, x + 3.9, 61.9), (120, 124, 132, 255), (56, 58, 64, 255))
        c.rect(x - 0.45, 54.6, x + 0.45, 57.5, fill=(240, 240, 240, 255))

    # Two channel faders with a level meter between them.
    for x, cap in ((15, 74), (29, 82)):
        c.rect(x - 0.75, 66, x + 0.75, 90, fill=(6, 6, 8, 255))
        c.rrect(x - 3.5, cap - 2.2, x + 3.5, cap + 2.2, r=1, fill=(12, 12, 14, 255))
        c.gradient_shape("rrect", (x - 3, cap - 1.8, x + 3, cap + 1.8), (210, 212, 218, 255), (120, 122, 130, 255), radius=0.8)
        c.rect(x - 3, cap - 0.25, x + 3, cap + 0.25, fill=(40, 40, 44, 255))
    for i in range(8):
        y = 67 + i * 3
        col = (255, 80, 60) if i < 2 else (255, 190, 60) if i < 4 else (110, 230, 110)
        on = lit and i >= 2
        c.rect(21, y, 23, y + 2, fill=(col + (255,)) if on else (58, 60, 66, 255))

    # Cue and play.
    for y, col in ((74, (255, 176, 40)), (85, (110, 230, 110))):
        c.circle(44, y, 4.2, fill=(12, 12, 14, 255))
        c.circle(44, y, 3.4, fill=(col + (255,)) if lit else (84, 87, 94, 255))
        if lit:
            c.circle(43.2, y - 0.9, 1.3, fill=(255, 255, 255, 150))

    # Jog wheel.
    cx, cy, r = 88, 62, 27.5
    c.circle(cx, cy, r + 1.2, fill=(10, 10, 12, 255))
    c.gradient_shape("ellipse", (cx - r, cy - r, cx + r, cy + r), (196, 200, 208, 255), (92, 96, 104, 255))
    c.gradient_shape("ellipse", (cx - r + 3.2, cy - r + 3.2, cx + r - 3.2, cy + r - 3.2), (40, 42, 47, 255), (18, 19, 22, 255))
    for g in (6, 10, 14):
        c.circle(cx, cy, r - g, fill=None, outline=(58, 60, 66, 255), width=0.5)
    if lit:
        c.arc(cx, cy, r - 1.6, 25, 155, fill=(70, 150, 255, 255), width=2.4)
        c.arc(cx, cy, r - 1.6, 45, 135, fill=(170, 215, 255, 255), width=1.2)
    c.circle(cx, cy, 7.5, fill=(14, 14, 16, 255))
    c.gradient_shape("ellipse", (cx - 6.5, cy - 6.5, cx + 6.5, cy + 6.5), (150, 154, 162, 255), (70, 72, 80, 255))
    c.rect(cx - 0.6, cy - r + 3.8, cx + 0.6, cy - r + 10, fill=(255, 255, 255, 230) if lit else (150, 152, 158, 255))
    return c.result()


def connection_picture(lit):
    w, h = ICON_SIZE
    px, py = ICON_POS
    ground = panel_fill((px, py, px + w, py + h)).convert("RGBA")
    d = ImageDraw.Draw(ground)
    d.line((0, RULE_Y - py, RULE_X[1] - px, RULE_Y - py), fill=RULE)
    d.line((0, RULE_Y + 1 - py, RULE_X[1] - px, RULE_Y + 1 - py), fill=(226, 229, 234))

    body = control_surface(lit).crop((0, 0, w, 104))
    if not lit:
        # Drained of colour and light: pale greys with the shapes still readable.
        grey = body.convert("LA")
        lum = grey.getchannel("L").point(lambda v: int(150 + v * 0.42))
        body = Image.merge("RGBA", (lum, lum, lum.point(lambda v: min(255, v + 3)), grey.getchannel("A")))

    # Soft shadow, the body, and a faint mirror image below it.
    pic = ground.copy()
    shadow = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    a = body.getchannel("A").point(lambda v: v * 70 // 255)
    shadow.paste((20, 24, 34, 255), (0, 2), a)
    shadow = shadow.filter(ImageFilter.GaussianBlur(2.5))
    pic = Image.alpha_composite(pic, shadow)
    layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    layer.paste(body, (0, 0))
    pic = Image.alpha_composite(pic, layer)
    mirror = body.crop((0, 64, w, 100)).transpose(Image.FLIP_TOP_BOTTOM)
    fade = Image.new("L", mirror.size)
    fade.putdata([int(mirror.getpixel((x, y))[3] * 0.28 * (1 - y / mirror.size[1]) ** 2)
                  for y in range(mirror.size[1]) for x in range(mirror.size[0])])
    mirror.putalpha(fade)
    layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    layer.paste(mirror, (0, 102))
    pic = Image.alpha_composite(pic, layer)

    # Fade into the panel towards the right and bottom edges.
    mask = Image.new("L", (w, h))
    mask.putdata([int(255 * max(smoothstep((x - 98) / 28), smoothstep((y - 104) / 24)))
                  for y in range(h) for x in range(w)])
    return Image.composite(ground, pic, mask).convert("RGB")


# ---------------------------------------------------------------- output

def build():
    files = {}
    for name, draw in (("upgrader", upgrader_icon), ("asiopanel", asiopanel_icon)):
        images = [draw(n) for n in ICON_SIZES]
        files[name + ".ico"] = write_ico(name + ".ico", images)
        files[name + ".png"] = png_bytes(images[-1])
    files["background.png"] = png_bytes(background())
    files["connection_on.png"] = png_bytes(connection_picture(True))
    files["connection_off.png"] = png_bytes(connection_picture(False))
    return files


def verify(files):
    """The program decodes these at fixed sizes: refuse to write anything else."""
    expect = {"background.png": ((WIDTH, HEIGHT), "RGB"),
              "connection_on.png": (ICON_SIZE, "RGB"),
              "connection_off.png": (ICON_SIZE, "RGB")}
    for name, (size, mode) in expect.items():
        img = Image.open(io.BytesIO(files[name]))
        assert (img.size, img.mode) == (size, mode), (name, img.size, img.mode)
    for name in ("upgrader.ico", "asiopanel.ico"):
        ico = Image.open(io.BytesIO(files[name]))
        assert sorted(ico.info["sizes"]) == [(n, n) for n in ICON_SIZES], (name, ico.info["sizes"])
    bg = Image.open(io.BytesIO(files["background.png"]))
    assert bg.getpixel((100, RULE_Y)) == RULE
    for _, (x0, y0, x1, y1) in TABS:
        assert bg.getpixel((x1, y0)) == TAB and bg.getpixel((x1, y1)) == TAB


def main(argv):
    check = "--check" in argv[1:]
    files = build()
    verify(files)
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
