#!/usr/bin/env python3
"""Faure (1982) points in exact rational arithmetic.

Base b: the smallest prime >= max(dimension, 2).  Digits per index:
d = trunc(45 / ln b - 1).  The index of the first point is skip + 1 with
skip = b^4 - 2 (b <= 255) or 2^53 - 2 (b > 255); indices are taken modulo b^d
(a d-digit counter).  Coordinate 0 is the radical inverse of the index's d
digits; coordinate j applies the generator matrix C(l, k) mod b (l >= k) to the
digits of coordinate j - 1.

Writes tests/data/random_faure.txt: lines "dimension point coordinate value",
value printed with 17 significant digits.
"""
import math
import os
from fractions import Fraction

CASES = [(1, 4), (2, 6), (3, 6), (5, 4), (12, 3), (40, 3), (256, 2), (281, 2), (300, 2)]


def is_prime(n):
    if n < 2:
        return False
    i = 2
    while i * i <= n:
        if n % i == 0:
            return False
        i += 1
    return True


def faure_points(dim, count):
    b = max(dim, 2)
    while not is_prime(b):
        b += 1
    d = int(45 / math.log(b) - 1)
    skip = b ** 4 - 2 if b <= 255 else 2 ** 53 - 2
    points = []
    for n in range(skip + 1, skip + 1 + count):
        n %= b ** d
        digits = [(n // b ** k) % b for k in range(d)]
        point = []
        for _ in range(dim):
            point.append(sum(Fraction(digits[k], b ** (k + 1)) for k in range(d)))
            digits = [sum(math.comb(l, k) * digits[l] for l in range(k, d)) % b
                      for k in range(d)]
        points.append(point)
    return points


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "random_faure.txt")
    lines = ["# made by tests/oracles/random_faure.py",
             "# dimension point coordinate value (points counted from 1)"]
    for dim, count in CASES:
        for i, point in enumerate(faure_points(dim, count), start=1):
            for j, x in enumerate(point):
                lines.append("%d %d %d %.17g" % (dim, i, j, float(x)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
