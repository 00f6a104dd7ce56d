#!/usr/bin/python3
"""Draws the manager's pictures: the window icon, the six device pictures
(two models, three states each) and the title background.

Run from anywhere: /usr/bin/python3 images/make-pictures.py (needs Debian's
python3-pil).
The PNGs are written beside this script and committed; the build only
bundles them.

The models differ by shape and colour (Lumo: a wide dark-blue box,
Nimbo: a rounded orange one with a suction mount) and the states by what
the device's screen shows (running: a road with a green arrow; USB: a
cable plugged into its side, the USB sign and "Communication usb établie"; starting: a
power sign with a progress ring), so that model and state read at a glance.
"""

import math
import os

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
SCALE = 4  # drawn large, then reduced, for smooth edges
PICTURE_SIZE = (301, 191)  # the picture label of the window

FONT_PATHS = {
    False: "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    True: "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
}

MODELS = {
    "lumo": {
        "name": "Lumo",
        "body": (28, 52, 110),
        "edge": (12, 24, 60),
        "accent": (90, 150, 230),
    },
    "nimbo": {
        "name": "Nimbo",
        "body": (232, 120, 28),
        "edge": (130, 60, 10),
        "accent": (255, 200, 120),
    },
}

STATES = {
    "run": "en marche",
    "usb": "connecté par USB",
    "start": "démarrage",
}


def font(size, bold=False):
    try:
        return ImageFont.truetype(FONT_PATHS[bold], size * SCALE)
    except OSError:
        return ImageFont.load_default()


def s(*values):
    """Scales picture coordinates to the drawing canvas."""
    return [v * SCALE for v in values]


def centred_text(draw, centre_x, y, text, size, fill, bold=False):
    f = font(size, bold)
    width = draw.textlength(text, font=f)
    draw.text((centre_x * SCALE - width / 2, y * SCALE), text, font=f, fill=fill)


def draw_body(draw, model):
    """Draws the device and returns its screen rectangle (picture pixels)."""
    colours = MODELS[model]
    if model == "lumo":
        # Wide, square-cornered box with a speaker grille on the right.
        draw.rounded_rectangle(s(30, 22, 271, 152), radius=8 * SCALE,
                               fill=colours["body"], outline=colours["edge"],
                               width=3 * SCALE)
        for i in range(5):
            y = 50 + i * 16
            draw.line(s(248, y, 262, y), fill=colours["accent"], width=3 * SCALE)
        draw.ellipse(s(250, 132, 258, 140), fill=(80, 220, 90))  # power lamp
        return (44, 34, 236, 140)
    # Nimbo: rounder, narrower, on a windscreen suction mount.
    draw.rectangle(s(138, 8, 162, 26), fill=(90, 90, 90))
    draw.ellipse(s(118, 0, 182, 14), fill=(70, 70, 70))
    draw.rounded_rectangle(s(50, 22, 251, 156), radius=34 * SCALE,
                           fill=colours["body"], outline=colours["edge"],
                           width=3 * SCALE)
    draw.ellipse(s(142, 142, 158, 152), fill=colours["accent"])  # home button
    return (72, 38, 229, 136)


def draw_screen(draw, screen, state, model):
    x0, y0, x1, y1 = screen
    cx = (x0 + x1) / 2
    if state == "run":
        # Road in perspective under a sky, with a green heading arrow.
        horizon = y0 + (y1 - y0) * 0.38
        draw.rectangle(s(x0, y0, x1, horizon), fill=(150, 200, 245))
        draw.rectangle(s(x0, horizon, x1, y1), fill=(70, 150, 70))
        draw.polygon(s(cx - 6, horizon, cx + 6, horizon, x1 - 10, y1, x0 + 10, y1),
                     fill=(60, 60, 60))
        for i in range(4):
            t0, t1 = 0.1 + i * 0.24, 0.22 + i * 0.24
            ya, yb = horizon + (y1 - horizon) * t0, horizon + (y1 - horizon) * t1
            wa, wb = 0.8 + 3 * t0, 0.8 + 3 * t1
            draw.polygon(s(cx - wa, ya, cx + wa, ya, cx + wb, yb, cx - wb, yb),
                         fill=(250, 250, 250))
        ay = y1 - 12
        draw.polygon(s(cx, ay - 26, cx + 16, ay, cx, ay - 7, cx - 16, ay),
                     fill=(40, 220, 60), outline=(0, 90, 0))
        return
    # USB and starting screens share a dark background.
    draw.rectangle(s(x0, y0, x1, y1), fill=(20, 24, 32))
    if state == "usb":
        centre_y = y0 + 34
        white = (240, 240, 240)
        # The USB trident.
        draw.line(s(cx - 26, centre_y, cx + 26, centre_y), fill=white, width=3 * SCALE)
        draw.polygon(s(cx + 26, centre_y - 6, cx + 36, centre_y, cx + 26, centre_y + 6),
                     fill=white)
        draw.ellipse(s(cx - 34, centre_y - 6, cx - 22, centre_y + 6), fill=white)
        draw.line(s(cx - 10, centre_y, cx, centre_y - 12, cx + 12, centre_y - 12),
                  fill=white, width=3 * SCALE, joint="curve")
        draw.ellipse(s(cx + 10, centre_y - 16, cx + 18, centre_y - 8), fill=white)
        draw.line(s(cx - 2, centre_y, cx + 8, centre_y + 12, cx + 16, centre_y + 12),
                  fill=white, width=3 * SCALE, joint="curve")
        draw.rectangle(s(cx + 14, centre_y + 8, cx + 22, centre_y + 16), fill=white)
        centred_text(draw, cx, y1 - 38, "Communication usb", 10, (120, 220, 255), True)
        centred_text(draw, cx, y1 - 22, "établie", 10, (120, 220, 255), True)
        return
    # Starting: a power sign inside a partly drawn progress ring.
    centre_y = (y0 + y1) / 2 - 4
    radius = 30
    draw.ellipse(s(cx - radius, centre_y - radius, cx + radius, centre_y + radius),
                 outline=(70, 70, 90), width=6 * SCALE)
    draw.arc(s(cx - radius, centre_y - radius, cx + radius, centre_y + radius),
             start=-90, end=150, fill=(255, 210, 40), width=6 * SCALE)
    r = 14
    draw.arc(s(cx - r, centre_y - r, cx + r, centre_y + r), start=-60, end=240,
             fill=(240, 240, 240), width=4 * SCALE)
    draw.line(s(cx, centre_y - r - 4, cx, centre_y + 2), fill=(240, 240, 240),
              width=4 * SCALE)
    for i in range(3):
        dx = (i - 1) * 10
        draw.ellipse(s(cx + dx - 2, y1 - 12, cx + dx + 2, y1 - 8), fill=(255, 210, 40))


def draw_cable(draw, model):
    """The USB cable plugged into the device's side, for the USB state."""
    side = 271 if model == "lumo" else 251
    y = 112
    draw.rectangle(s(side - 2, y - 7, side + 10, y + 7), fill=(160, 160, 160),
                   outline=(60, 60, 60), width=SCALE)
    draw.line(s(side + 10, y, side + 16, y, 294, y + 20, 301, y + 22),
              fill=(40, 40, 40), width=5 * SCALE, joint="curve")


def device_picture(model, state):
    w, h = PICTURE_SIZE
    image = Image.new("RGBA", (w * SCALE, h * SCALE), (255, 255, 255, 255))
    draw = ImageDraw.Draw(image)
    screen = draw_body(draw, model)
    draw_screen(draw, screen, state, model)
    if state == "usb":
        draw_cable(draw, model)
    caption = "%s – %s" % (MODELS[model]["name"], STATES[state])
    centred_text(draw, w / 2, 168, caption, 11,
                 MODELS[model]["edge"], True)
    return image.resize(PICTURE_SIZE, Image.LANCZOS).convert("RGB")


def window_icon():
    size = 16
    image = Image.new("RGBA", (size * SCALE, size * SCALE), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle(s(0, 0, 15, 15), radius=3 * SCALE, fill=MODELS["lumo"]["body"])
    # A "K" over a green road stripe.
    draw.line(s(4, 3, 4, 13), fill=(255, 255, 255), width=2 * SCALE)
    draw.line(s(5, 8, 11, 3), fill=(255, 255, 255), width=2 * SCALE)
    draw.line(s(6, 7, 12, 13), fill=(255, 255, 255), width=2 * SCALE)
    draw.line(s(1, 14, 14, 14), fill=(40, 220, 60), width=SCALE)
    return image.resize((size, size), Image.LANCZOS)


def title_background():
    """Background named by the window's style sheet for titles: a road strip."""
    w, h = 491, 21
    image = Image.new("RGB", (w, h), (60, 60, 60))
    draw = ImageDraw.Draw(image)
    for x in range(0, w, 30):
        draw.rectangle((x, 9, x + 15, 11), fill=(250, 250, 250))
    draw.line((0, 0, w, 0), fill=(40, 220, 60))
    draw.line((0, h - 1, w, h - 1), fill=(40, 220, 60))
    return image


def save(image, name):
    path = os.path.join(HERE, name)
    # No time stamp or other text chunk, so the files only change with the drawing.
    image.save(path, "PNG", optimize=True)
    print(path, image.size)


def main():
    save(window_icon(), "favicon.png")
    save(title_background(), "kestrane_en_marche.png")
    for model in MODELS:
        for state in STATES:
            save(device_picture(model, state), "%s_%s.png" % (model, state))


if __name__ == "__main__":
    main()
