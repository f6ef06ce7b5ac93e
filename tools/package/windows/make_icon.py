#!/usr/bin/python3
"""The installer's and the uninstall entry's icon: the logo's three arcs, cut from the skin.

    make_icon.py <skin.png> <icon.ico>
"""

import sys

from PIL import Image

# The arcs' square in the 1600 x 1200 skin, clear of the lines before them and the title after.
ARCS = (180, 16, 298, 146)

skin = Image.open(sys.argv[1]).convert("RGB")
arcs = skin.crop(ARCS)
side = max(arcs.size)
icon = Image.new("RGB", (side, side), skin.getpixel((ARCS[0] + 2, ARCS[1] + 2)))
icon.paste(arcs, ((side - arcs.width) // 2, (side - arcs.height) // 2))
icon.resize((256, 256), Image.LANCZOS).save(sys.argv[2], sizes=[(16, 16), (32, 32), (48, 48), (256, 256)])
