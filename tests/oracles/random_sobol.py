#!/usr/bin/env python3
"""Sobol (1967) points, 62 bits, in Gray-code order (Antonov & Saleev 1979),
with direction numbers from primitive polynomials over GF(2) (Bratley & Fox
1988), computed here from scratch.

Polynomials: all primitive polynomials by degree, then by the code c of their
inner coefficients (the polynomial is 2^s + 2c + 1 as bits), the k-th giving
dimension k.  Primitivity: the polynomial is irreducible (no factor of degree
<= s/2, by trial division over GF(2)) and x^((2^s - 1)/q) != 1 modulo it for
every prime q dividing 2^s - 1.

Initial numbers m_i for i < s: 2^(i+1) - 1 when i < 8 and bit 7 - i of c is
set, else 1; v_i = m_i 2^(61 - i); then v_i = v_(i-s) ^ (v_(i-s) >> s) ^ the
XOR of v_(i-l) over the coefficients a_l = bit s - 1 - l of c that are 1.

Writes tests/data/random_sobol.txt: lines "dimension point value", the first
POINTS points of the listed dimensions (counting from 0), values exact.
"""
import os

DIMENSIONS = [0, 1, 2, 3, 4, 5, 6, 9, 17, 100, 1000, 3664, 3665, 3666, 3999]
POINTS = 40


def pmod(a, f):
    df = f.bit_length() - 1
    while a and a.bit_length() - 1 >= df:
        a ^= f << (a.bit_length() - 1 - df)
    return a


def pmul(a, b, f):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        b >>= 1
    return pmod(r, f)


def ppow(a, e, f):
    r = 1
    while e:
        if e & 1:
            r = pmul(r, a, f)
        a = pmul(a, a, f)
        e >>= 1
    return r


def irreducible(f):
    s = f.bit_length() - 1
    for g in range(2, 1 << (s // 2 + 1)):
        if g.bit_length() - 1 <= s // 2 and pmod(f, g) == 0:
            return False
    return True


def primes_of(n):
    out, q = set(), 2
    while q * q <= n:
        while n % q == 0:
            out.add(q)
            n //= q
        q += 1
    if n > 1:
        out.add(n)
    return out


def polynomials(count):
    out, s = [], 1
    while len(out) < count:
        order = (1 << s) - 1
        for c in range(1 << (s - 1)):
            f = (1 << s) | (c << 1) | 1
            if s == 1 or (irreducible(f) and all(ppow(2, order // q, f) != 1
                                                 for q in primes_of(order))):
                out.append((s, c))
                if len(out) == count:
                    break
        s += 1
    return out


def directions(s, c):
    v = []
    for i in range(min(s, 62)):
        m = (1 << (i + 1)) - 1 if i < 8 and (c >> (7 - i)) & 1 else 1
        v.append(m << (61 - i))
    for i in range(s, 62):
        x = v[i - s] ^ (v[i - s] >> s)
        for l in range(1, s):
            if (c >> (s - 1 - l)) & 1:
                x ^= v[i - l]
        v.append(x)
    return v


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "data", "random_sobol.txt")
    polys = polynomials(max(DIMENSIONS) + 1)
    lines = ["# made by tests/oracles/random_sobol.py",
             "# dimension point value (both counted from 0)"]
    for k in DIMENSIONS:
        v = directions(*polys[k])
        x = 0
        for n in range(POINTS):
            i = 0
            while (n >> i) & 1:
                i += 1
            x ^= v[i]
            lines.append("%d %d %r" % (k, n, x / 2 ** 62))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
