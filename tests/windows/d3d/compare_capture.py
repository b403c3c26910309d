#!/usr/bin/env python3
"""compare_capture.py - a decoded screenshot against the pattern drawn: PSNR, and the mean
colour of every cell of the 16 x 12 grid (which also proves the red/blue order)."""
import math
import sys

CELLS_X, CELLS_Y = 16, 12
MIN_PSNR = 30.0
MAX_CELL_ERROR = 10


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError(f"{path}: not an 8-bit P6 file")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def main():
    name, expected_path, decoded_path = sys.argv[1:4]
    w, h, want = read_ppm(expected_path)
    dw, dh, got = read_ppm(decoded_path)
    if (dw, dh) != (w, h):
        print(f"FAIL {name}: decoded {dw}x{dh}, drawn {w}x{h}")
        return 1
    se = sum((a - b) * (a - b) for a, b in zip(want, got))
    mse = se / (w * h * 3)
    psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)

    worst, where = 0, None
    for cy in range(CELLS_Y):
        y0, y1 = (cy * h + CELLS_Y - 1) // CELLS_Y, ((cy + 1) * h + CELLS_Y - 1) // CELLS_Y
        for cx in range(CELLS_X):
            x0, x1 = (cx * w + CELLS_X - 1) // CELLS_X, ((cx + 1) * w + CELLS_X - 1) // CELLS_X
            # the inner half of the cell, away from the edges the encoder blurs
            ix0, ix1 = x0 + (x1 - x0) // 4, x1 - (x1 - x0) // 4
            iy0, iy1 = y0 + (y1 - y0) // 4, y1 - (y1 - y0) // 4
            sums_w, sums_g, n = [0, 0, 0], [0, 0, 0], 0
            for y in range(iy0, iy1):
                for x in range(ix0, ix1):
                    i = (y * w + x) * 3
                    for c in range(3):
                        sums_w[c] += want[i + c]
                        sums_g[c] += got[i + c]
                    n += 1
            err = max(abs(sums_w[c] - sums_g[c]) // n for c in range(3))
            if err > worst:
                worst, where = err, (cx, cy, [s // n for s in sums_w], [s // n for s in sums_g])
    ok = psnr >= MIN_PSNR and worst <= MAX_CELL_ERROR
    print(f"{'ok' if ok else 'FAIL'} {name}: {w}x{h}, PSNR {psnr:.1f} dB, worst cell error {worst}"
          + (f" at cell {where[0]},{where[1]}: drawn {where[2]}, decoded {where[3]}" if where and not ok else ""))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
