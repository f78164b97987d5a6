#!/bin/sh
# Writes Thudmore's icon to stdout: a 32 x 32 ICO of the window's knob (its
# ring, face, edge and pointer in the window's colours, ui/editor_layout.h),
# for the installer, the uninstaller and the Apps & features entry. Drawn
# here so that it needs no picture file and is the same bytes every time.
set -eu
LC_ALL=C awk 'function b(v, n,  i) { for (i = 0; i < n; i++) { printf "\\0%03o", v % 256; v = int(v / 256) } }
BEGIN {
    size = 32; c = 16
    # ICONDIR, one ICONDIRENTRY, then the image: a BITMAPINFOHEADER of twice
    # the height (colours and mask), BGRA rows bottom up, the mask (all shown:
    # the alpha decides).
    pixels = size * size * 4; mask = size * 4
    b(0, 2); b(1, 2); b(1, 2)
    b(size, 1); b(size, 1); b(0, 1); b(0, 1); b(1, 2); b(32, 2); b(40 + pixels + mask, 4); b(22, 4)
    b(40, 4); b(size, 4); b(size * 2, 4); b(1, 2); b(32, 2); b(0, 4); b(pixels + mask, 4)
    b(0, 4); b(0, 4); b(0, 4); b(0, 4)
    # The pointer towards the upper right, as at an amount a little under half.
    a = 3.14159265 / 6; px = cos(a); py = -sin(a)
    for (y = size - 1; y >= 0; y--) {
        for (x = 0; x < size; x++) {
            dx = x + 0.5 - c; dy = y + 0.5 - c; d = sqrt(dx * dx + dy * dy)
            t = dx * px + dy * py; along = (t < 0 ? 0 : (t > 11 ? 11 : t))
            ex = dx - along * px; ey = dy - along * py
            if (d > 15.5) { r = 0; g = 0; bl = 0; al = 0 }
            else if (d > 13.5) { r = 255; g = 60; bl = 150; al = 255 }
            else if (d > 12.5) { r = 90; g = 90; bl = 90; al = 255 }
            else if (ex * ex + ey * ey <= 1.7) { r = 255; g = 80; bl = 160; al = 255 }
            else { r = 40; g = 40; bl = 40; al = 255 }
            b(bl, 1); b(g, 1); b(r, 1); b(al, 1)
        }
    }
    for (i = 0; i < mask; i++) b(0, 1)
    printf "\n"
}' | { IFS= read -r bytes; printf '%b' "$bytes"; }
