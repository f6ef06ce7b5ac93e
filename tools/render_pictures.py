#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Vorn Lo-Fi Convolution Reverb - renders the space pictures, the window skin
# and the contact sheet from the SVG sources in tools/pictures/.
#
#   /usr/bin/python3 tools/render_pictures.py                # writes the repo files
#   /usr/bin/python3 tools/render_pictures.py --check        # renders to a temp dir, compares
#   /usr/bin/python3 tools/render_pictures.py --layout-preview /tmp/vorn-preview
#
# Needs (Debian): librsvg2-bin (rsvg-convert), python3-pil, fonts-dejavu-core.
# Output is byte-for-byte reproducible: every PNG is re-encoded by Pillow as
# 8-bit RGB (colour type 2), non-interlaced, with no text or time chunks.

import argparse
import filecmp
import io
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "tools", "pictures")

# Display names in preset order; the picture for index i is
# resources/spaces/pictures/<name>.png, drawn from tools/pictures/<ii>-<slug>.svg.
SPACES = [
    "Shallow Cave", "Glacier Cathedral", "Abandoned Shipyard", "Airship Hangar",
    "Desert Church Hall", "Flooded Subway Platform", "Empty Grain Silo",
    "Old Water Reservoir", "Concrete Stadium Tunnel", "Graffiti Skate Bowl",
    "Brick Alleyway", "Rooftop Atrium", "Railway Car Interior", "Cargo Container",
    "Boiler Room", "Maintenance Shaft", "Vinyl Listening Booth", "Motel Bathroom",
    "Carpeted Closet", "Foam Whisper Room", "Cardboard Box Fort",
    "Shoe Box Practice Amp", "Coffee Can Echo", "Metal Lunch Pail", "Plastic Bucket",
    "Ceramic Pitcher", "Glass Vase", "Tin Can Telephone", "Altoids Tin",
    "Matchbox Chamber",
]

# Each raster is drawn at the window's size (1x) and at twice it (2x, as "<name>@2x.png"): the
# editor shows whichever matches the screen's pixels without enlarging it.
PICTURE_SIZE = 326          # square, the picture frame's side in the 800 x 600 window
SKIN_SIZE = (800, 600)
SCALES = (1, 2)
SHEET_COLUMNS = 6
BACKDROP = (22, 31, 39)     # ink; anything transparent ends up on this


def slug(name):
    return re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")


def scaled_name(name, scale):
    return name + (".png" if scale == 1 else "@%dx.png" % scale)


def source_for(index, name):
    return os.path.join(SRC, "%02d-%s.svg" % (index, slug(name)))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def shared_parts(kind="print"):
    """The shared defs ("print" for full size, "flat" for thumbnails) and finish group."""
    text = re.sub(r"<!--.*?-->", "", read(os.path.join(SRC, "_shared.svg")), flags=re.S)
    defs = re.search(r'<defs id="%s">.*?</defs>' % kind, text, re.S).group(0)
    defs = defs.replace(' id="%s"' % kind, "", 1)
    finish = re.search(r'<g id="finish">.*?</g>', text, re.S).group(0)
    return defs, finish


def svg_body(text, path):
    """The inside of a source's outer <svg> element, plus its viewBox."""
    m = re.search(r"<svg\b([^>]*)>(.*)</svg>\s*$", text, re.S)
    if not m:
        sys.exit("%s: no <svg> element" % path)
    vb = re.search(r'viewBox="([^"]+)"', m.group(1))
    if not vb:
        sys.exit("%s: the <svg> element needs a viewBox" % path)
    return vb.group(1), m.group(2)


def compose(path, defs, finish=""):
    viewbox, body = svg_body(read(path), path)
    return ('<svg xmlns="http://www.w3.org/2000/svg" '
            'xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="%s">\n%s\n%s\n%s\n</svg>\n'
            % (viewbox, defs, body, finish))


def rasterise(svg_text, width, height):
    png = subprocess.run(
        ["rsvg-convert", "--format=png", "-w", str(width), "-h", str(height)],
        input=svg_text.encode("utf-8"), stdout=subprocess.PIPE, check=True).stdout
    img = Image.open(io.BytesIO(png))
    img.load()
    return flatten(img)


def flatten(img):
    img = img.convert("RGBA")
    base = Image.new("RGBA", img.size, BACKDROP + (255,))
    return Image.alpha_composite(base, img).convert("RGB")


def save_rgb(img, path):
    """8-bit RGB, non-interlaced, IHDR/IDAT/IEND only."""
    assert img.mode == "RGB"
    os.makedirs(os.path.dirname(path), exist_ok=True)
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=True)
    data = buf.getvalue()
    with open(path, "wb") as f:
        f.write(data)


def font(bold=False, size=16):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    for d in ("/usr/share/fonts/truetype/dejavu",):
        p = os.path.join(d, name)
        if os.path.exists(p):
            return ImageFont.truetype(p, size)
    pattern = "DejaVu Sans:bold" if bold else "DejaVu Sans"
    p = subprocess.run(["fc-match", "-f", "%{file}", pattern],
                       stdout=subprocess.PIPE, check=True).stdout.decode()
    return ImageFont.truetype(p, size)


def rounded_mask(side, radius, scale=4):
    big = Image.new("L", (side * scale, side * scale), 0)
    ImageDraw.Draw(big).rounded_rectangle(
        (0, 0, side * scale - 1, side * scale - 1), radius * scale, fill=255)
    return big.resize((side, side), Image.LANCZOS)


def contact_sheet(path, scale=2):
    """6 x 5 grid of thumbnails, drawn straight from the sources at thumbnail size; at twice
    the size the README shows it, so that it is sharp on a high-density screen."""
    flat_defs, finish = shared_parts("flat")
    cols = SHEET_COLUMNS
    rows = (len(SPACES) + cols - 1) // cols
    margin, cell, thumb, label_h, head, gap = (v * scale for v in (30, 240, 212, 38, 78, 12))
    width = margin * 2 + cols * cell
    height = head + rows * (thumb + label_h + gap) + margin - gap
    sheet = Image.new("RGB", (width, height), BACKDROP)
    draw = ImageDraw.Draw(sheet)
    draw.text((margin + 14 * scale, 26 * scale), "Vorn Lo-Fi Convolution Reverb \u2014 spaces",
              font=font(True, 26 * scale), fill=(243, 230, 200))
    small = font(False, 15 * scale)
    mask = rounded_mask(thumb, round(thumb * 0.04))
    for i, name in enumerate(SPACES):
        r, c = divmod(i, cols)
        x = margin + c * cell + (cell - thumb) // 2
        y = head + r * (thumb + label_h + gap)
        img = rasterise(compose(source_for(i, name), flat_defs, finish), thumb, thumb)
        sheet.paste(img, (x, y), mask)
        label = "%d  %s" % (i, name)
        w = draw.textlength(label, font=small)
        draw.text((x + (thumb - w) / 2, y + thumb + 9 * scale), label, font=small,
                  fill=(215, 230, 218))
    save_rgb(sheet, path)


# Editor element rectangles, in 800 x 600 window coordinates: the controls where the editor
# places them (editor/WindowLayout.h), the rest where the skin paints them.
def window_layout():
    text = read(os.path.join(ROOT, "editor", "WindowLayout.h"))
    numbers = {name: float(value) for name, value in re.findall(r"(\w+) = (-?[\d.]+)f?\b", text)}
    lists = {name: [int(v) for v in values.split(",")]
             for name, values in re.findall(r"(\w+)(?:\[\])? \{ ([-\d, ]+) \}", text)}
    half = 0.5  # the skin's pixels to the window's
    frame = (numbers["frameLeft"] * half, numbers["frameTop"] * half, numbers["frameSize"] * half)
    layout = {
        "title zone": (0, 0, 800, 100),
        "selector": tuple(lists["selector"]),
        "picture": (frame[0], frame[1], frame[2], frame[2]),
    }
    value_width, value_height = numbers["largeValueWidth"], numbers["largeValueHeight"]
    for name, key in (("Reverb", "reverbKnob"), ("Lo-Fi", "lofiKnob")):
        x, y, w, h = lists[key]
        layout["knob " + name] = (x, y, w, h)
        layout["value " + name] = (x + w / 2 - value_width / 2, numbers["largeValueTop"], value_width, value_height)
        layout["name " + name] = (x, y + h + 5, w, 27)
    top, size = numbers["smallKnobTop"], numbers["smallKnobSize"]
    small_width, small_height = numbers["smallValueWidth"], numbers["smallValueHeight"]
    for x, name in zip(lists["smallKnobLefts"], ("Input", "PreDelay", "Length", "Width",
                                                 "Preamp", "Noise", "Flutter", "Output")):
        layout["knob " + name] = (x, top, size, size)
        layout["value " + name] = (x + size / 2 - small_width / 2, top - small_height, small_width, small_height)
        layout["name " + name] = (x + size / 2 - 38, top + 42, 76, 30)
    return layout


def layout_preview(skin, pictures, out_dir):
    """Throw-away check image: skin at window size with the editor's parts drawn on."""
    os.makedirs(out_dir, exist_ok=True)
    win = skin.resize((800, 600), Image.LANCZOS)
    for variant, pic in (("empty", None), ("picture", pictures[0][1])):
        im = win.copy()
        if pic is not None:
            side = 326
            im.paste(pic.resize((side, side), Image.LANCZOS), (237, 175),
                     rounded_mask(side, 13))
        d = ImageDraw.Draw(im)
        small = font(False, 11)
        for key, (x, y, w, h) in window_layout().items():
            if key.startswith("knob"):
                big = w > 100
                if big:
                    d.ellipse((x, y, x + w, y + h), fill=(0, 0, 0), outline=(255, 255, 255), width=3)
                else:
                    d.ellipse((x, y, x + w, y + h), outline=(255, 255, 255), width=1)
                    d.line((x + w / 2, y + h / 2, x + w / 2, y + 4), fill=(255, 255, 255), width=2)
            elif key.startswith("value"):
                d.text((x + w / 2, y + h / 2), "50.00 %", font=font(False, 12 if w < 100 else 15),
                       fill=(255, 255, 255), anchor="mm")
                d.rectangle((x, y, x + w, y + h), outline=(255, 80, 80))
            elif key == "selector":
                d.rounded_rectangle((x, y, x + w, y + h), 6, fill=(255, 255, 255))
                d.text((x + 10, y + h / 2), "Shallow Cave", font=font(False, 15),
                       fill=(0, 0, 0), anchor="lm")
            else:
                d.rectangle((x, y, x + w, y + h), outline=(80, 200, 255))
        im.save(os.path.join(out_dir, "layout-%s.png" % variant))


def render_all(out_root, preview_dir=None):
    defs, finish = shared_parts()
    pictures = []
    for i, name in enumerate(SPACES):
        src = source_for(i, name)
        for scale in SCALES:
            img = rasterise(compose(src, defs, finish), PICTURE_SIZE * scale, PICTURE_SIZE * scale)
            save_rgb(img, os.path.join(out_root, "resources", "spaces", "pictures", scaled_name(name, scale)))
        pictures.append((name, img))
        print("picture %2d %s" % (i, name))
    for scale in SCALES:
        skin = rasterise(compose(os.path.join(SRC, "skin.svg"), defs), SKIN_SIZE[0] * scale, SKIN_SIZE[1] * scale)
        save_rgb(skin, os.path.join(out_root, "resources", "skin", scaled_name("Vorn Skin", scale)))
    print("skin")
    contact_sheet(os.path.join(out_root, "docs", "spaces.png"))
    print("contact sheet")
    if preview_dir:
        layout_preview(skin, pictures, preview_dir)
        print("layout preview in", preview_dir)


OUTPUTS = (["resources/spaces/pictures/" + scaled_name(n, s) for n in SPACES for s in SCALES]
           + ["resources/skin/" + scaled_name("Vorn Skin", s) for s in SCALES] + ["docs/spaces.png"])


def main():
    ap = argparse.ArgumentParser(description="Render the Vorn space pictures, skin and contact sheet.")
    ap.add_argument("--check", action="store_true",
                    help="render into a temporary folder and compare with the repo files")
    ap.add_argument("--layout-preview", metavar="DIR",
                    help="also write skin layout check images to DIR (not for the repo)")
    args = ap.parse_args()
    if args.check:
        with tempfile.TemporaryDirectory() as tmp:
            render_all(tmp, args.layout_preview)
            bad = [p for p in OUTPUTS
                   if not os.path.exists(os.path.join(ROOT, p))
                   or not filecmp.cmp(os.path.join(tmp, p), os.path.join(ROOT, p), shallow=False)]
        if bad:
            print("out of date:\n  " + "\n  ".join(bad))
            return 1
        print("all %d files up to date" % len(OUTPUTS))
        return 0
    render_all(ROOT, args.layout_preview)
    return 0


if __name__ == "__main__":
    sys.exit(main())
