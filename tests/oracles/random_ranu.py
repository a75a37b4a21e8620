#!/usr/bin/env python3
"""Combined multiplicative congruential generator of L'Ecuyer (1988) with a
Bays-Durham (1976) shuffle table of 50 entries, in exact integer arithmetic
(plain modular products, not Schrage's method).

Components: x1 <- 40014 x1 mod 2147483563, x2 <- 40692 x2 mod 2147483399.
Start: x1 = x2 = seed; x1 advanced 60 times, the first 10 values discarded and
the next 50 filling table[0..49]; y = table[0].  Each output: advance both,
j = y div 42949672, y = table[j] - x2, table[j] = x1, y += 2147483562 when
y <= 0, output y / 2147483563.

Writes tests/data/random_ranu.txt: lines "seed position y", position from 1.
"""
import os

M1, A1 = 2147483563, 40014
M2, A2 = 2147483399, 40692
SEEDS = [1, 12345, 2147483398]
POSITIONS = list(range(1, 21)) + [1000, 1001, 100000]


def stream(seed, count):
    x1 = x2 = seed
    table = []
    for i in range(60):
        x1 = A1 * x1 % M1
        if i >= 10:
            table.append(x1)
    y = table[0]
    out = []
    for _ in range(count):
        x1 = A1 * x1 % M1
        x2 = A2 * x2 % M2
        j = y // (1 + (M1 - 1) // 50)
        y = table[j] - x2
        table[j] = x1
        if y <= 0:
            y += M1 - 1
        out.append(y)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "random_ranu.txt")
    lines = ["# made by tests/oracles/random_ranu.py",
             "# seed position y (the uniform is y / 2147483563)"]
    for seed in SEEDS:
        s = stream(seed, max(POSITIONS))
        for pos in POSITIONS:
            lines.append("%d %d %d" % (seed, pos, s[pos - 1]))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
