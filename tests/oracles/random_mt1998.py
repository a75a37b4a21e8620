#!/usr/bin/env python3
"""MT19937 outputs for the 1998 seeding (Matsumoto & Nishimura 1998): state
word 0 = seed, word i = 69069 * word(i - 1) mod 2^32.  The 624 words are loaded
into Python's own MT19937 (random.setstate, position 624 so that the first
draw regenerates), and getrandbits(32) gives the tempered outputs.  Zero
outputs are skipped, as the generators under test do.

Writes tests/data/random_mt1998.txt: lines "seed position output", position
counting the non-zero outputs from 1.
"""
import os
import random

SEEDS = [1, 4357, 5489, 123456789, 4294967295]
POSITIONS = list(range(1, 11)) + list(range(620, 630)) + [1248, 1249, 10000]


def stream(seed, count):
    words = [seed & 0xFFFFFFFF]
    for _ in range(623):
        words.append((69069 * words[-1]) & 0xFFFFFFFF)
    r = random.Random()
    r.setstate((3, tuple(words + [624]), None))
    out = []
    while len(out) < count:
        y = r.getrandbits(32)
        if y:
            out.append(y)
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "random_mt1998.txt")
    lines = ["# made by tests/oracles/random_mt1998.py",
             "# seed position output (MT19937, 1998 seeding, zero outputs skipped)"]
    for seed in SEEDS:
        s = stream(seed, max(POSITIONS))
        for pos in POSITIONS:
            lines.append("%d %d %d" % (seed, pos, s[pos - 1]))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
