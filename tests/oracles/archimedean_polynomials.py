#!/usr/bin/env python3
"""Exact coefficient tables of the Gumbel and Frank derivative polynomials
(copula/archimedean.cpp), in Python's unbounded integers.

Writes tests/data/archimedean_polynomials.csv.  Rows:
  gumbel,count,r,T[r][0],...,T[r][count-1]   the table for count = 1 .. 20
  frankA,d,a_0,...,a_d                      A_d(y) for d = 1 .. 20
  frankB,d,b_0,...,b_d                      the same around y = 1
  gumbelmax,count,largest |T| for count = 2 .. 20

The Gumbel table is obtained here from the polynomial recursion itself,
  A_1 = 1,  A_(k+1)(x) = (k - alpha + alpha x) A_k(x) - alpha x A_k'(x),
with every coefficient held as a polynomial in alpha, so that T[r][c] is the
coefficient of x^r alpha^c of A_count.  The Frank polynomials follow
  A_1(y) = y - 1,  A_(k+1)(y) = y (1 - y) A_k'(y),
and B_i = sum_(k >= i) a_k binomial(k, i).  The gumbelmax rows show where
the table stops fitting a signed 64-bit integer (2^63 - 1 = 9223372036854775807).

    python3 tests/oracles/archimedean_polynomials.py > tests/data/archimedean_polynomials.csv
"""

from math import comb


def padd(p, q):
    n = max(len(p), len(q))
    return [(p[i] if i < len(p) else 0) + (q[i] if i < len(q) else 0) for i in range(n)]


def pscale(p, s):
    return [s * c for c in p]


def shift(p):  # times alpha
    return [0] + p


def gumbel(count):
    # A as a list over powers of x of polynomials in alpha (lists over powers of alpha).
    A = [[1]]
    for k in range(1, count):
        new = [[0] for _ in range(len(A) + 1)]
        for r, a in enumerate(A):
            # (k - alpha) a x^r
            new[r] = padd(new[r], padd(pscale(a, k), pscale(shift(a), -1)))
            # alpha x * a x^r
            new[r + 1] = padd(new[r + 1], shift(a))
            # - alpha x * r a x^(r-1)
            if r > 0:
                new[r] = padd(new[r], pscale(shift(a), -r))
        A = new
    T = [[0] * count for _ in range(count)]
    for r, a in enumerate(A):
        for c, v in enumerate(a):
            T[r][c] = v
    return T


def frank(d):
    A = [-1, 1]
    for _ in range(1, d):
        D = [i * A[i] for i in range(1, len(A))]
        new = [0] * (len(D) + 2)
        for i, c in enumerate(D):
            new[i + 1] += c
            new[i + 2] -= c
        A = new
    B = [sum(A[k] * comb(k, i) for k in range(i, len(A))) for i in range(len(A))]
    return A, B


def main():
    print("# Source: tests/oracles/archimedean_polynomials.py (exact integer arithmetic).")
    print("# Coefficient tables for copula/archimedean.cpp.")
    print("kind,n,values")
    for count in range(1, 21):
        T = gumbel(count)
        for r in range(count):
            print(",".join(["gumbel", str(count), str(r)] + [str(v) for v in T[r]]))
    for count in range(2, 21):
        T = gumbel(count)
        big = max(abs(v) for row in T for v in row)
        print(f"gumbelmax,{count},{big}")
    for d in range(1, 21):
        A, B = frank(d)
        print(",".join(["frankA", str(d)] + [str(v) for v in A]))
        print(",".join(["frankB", str(d)] + [str(v) for v in B]))


if __name__ == "__main__":
    main()
