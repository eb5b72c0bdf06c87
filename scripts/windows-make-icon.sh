#!/usr/bin/env bash
# Draws the program's icon (resources/Velastro.ico): a download arrow over a
# row of boards, at 16, 32 and 48 pixels, 32-bit colour with alpha. The output
# is the same on every run; ./scripts/windows-make-icon.sh --check fails when
# the committed icon differs from what this script draws.
set -euo pipefail
cd "$(dirname "$0")/.."
out=resources/Velastro.ico
target=$out
[ "${1:-}" = "--check" ] && target=$(mktemp)
python3 - "$target" <<'PY'
import struct, sys

def shade(size, x, y):
    """RGBA of pixel (x, y) of an icon `size` wide, from 4x4 samples."""
    acc = [0.0, 0.0, 0.0, 0.0]
    n = 4
    for sy in range(n):
        for sx in range(n):
            u = (x + (sx + 0.5) / n) / size  # 0..1 across
            v = (y + (sy + 0.5) / n) / size  # 0..1 down
            c = sample(u, v)
            a = c[3] / 255.0
            for i in range(3):
                acc[i] += c[i] * a
            acc[3] += a
    alpha = acc[3] / (n * n)
    if alpha == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha * 255)),)

def inside_round_rect(u, v, x0, y0, x1, y1, r):
    if not (x0 <= u <= x1 and y0 <= v <= y1):
        return False
    cx = min(max(u, x0 + r), x1 - r)
    cy = min(max(v, y0 + r), y1 - r)
    return (u - cx) ** 2 + (v - cy) ** 2 <= r * r

def sample(u, v):
    # Four boards along the bottom, green with a light edge.
    for i in range(4):
        bx = 0.08 + i * 0.23
        if inside_round_rect(u, v, bx, 0.74, bx + 0.18, 0.92, 0.03):
            edge = not inside_round_rect(u, v, bx + 0.025, 0.765, bx + 0.155, 0.895, 0.02)
            return (120, 220, 140, 255) if edge else (30, 150, 70, 255)
    # A white arrow pointing down at them.
    if 0.40 <= u <= 0.60 and 0.08 <= v <= 0.42:
        return (255, 255, 255, 255)
    if 0.40 <= v <= 0.68 and abs(u - 0.5) <= (0.68 - v) * 0.95:
        return (255, 255, 255, 255)
    # A blue rounded tile behind everything.
    if inside_round_rect(u, v, 0.02, 0.02, 0.98, 0.98, 0.16):
        return (28, 78, 160, 255)
    return (0, 0, 0, 0)

def image(size):
    rows = []
    for y in range(size - 1, -1, -1):  # bottom-up
        row = b""
        for x in range(size):
            r, g, b, a = shade(size, x, y)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    mask_stride = ((size + 31) // 32) * 4
    and_mask = b"\0" * (mask_stride * size)  # alpha decides; the mask shows all
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask

sizes = [16, 32, 48]
images = [image(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
out += b"".join(images)
with open(sys.argv[1], "wb") as f:
    f.write(out)
PY
if [ "$target" != "$out" ]; then
  trap 'rm -f "$target"' EXIT
  cmp -s "$target" "$out" || { echo "$out is not what scripts/windows-make-icon.sh draws" >&2; exit 1; }
fi
