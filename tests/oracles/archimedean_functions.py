#!/usr/bin/env python3
"""Reference values for the Archimedean generators, their inverses and the
copula function (copula/archimedean.cpp).

Writes tests/data/archimedean_functions.csv.  Rows:
  gen,family,theta,u,value        phi(u) of the family (2 Clayton, 3 Gumbel, 4 Frank)
  inv,family,theta,t,value        psi(t)
  dist,family,theta,d,u_1..u_d,value   C(u) = psi(sum phi(u_i))
each computed with mpmath at 200 significant digits (enough for the
cancellations of the closed forms near u = 1, large t and small theta) from the closed forms at
the double arguments and rounded once to the nearest double.  At theta = 0
(Clayton and Frank) the value is the limit: phi(u) = -ln u, psi(t) = e^-t.
The points cover Clayton at its lower bound 1.053671212772351e-8, Frank on
both sides of 0 down to 1e-14, arguments near 0 and 1, and a Clayton case
whose terms u^-theta overflow a double.

    python3 tests/oracles/archimedean_functions.py > tests/data/archimedean_functions.csv
"""

import mpmath as mp

mp.mp.dps = 200


def f(x):
    return mp.mpf(float(x))


def gen(fam, th, u):
    th, u = f(th), f(u)
    if fam == 2:
        return -mp.log(u) if th == 0 else (u ** (-th) - 1) / th
    if fam == 3:
        return (-mp.log(u)) ** th
    if th == 0:
        return -mp.log(u)
    return -mp.log(mp.expm1(-th * u) / mp.expm1(-th))


def inv(fam, th, t):
    th, t = f(th), mp.mpf(t)
    if fam == 2:
        return mp.exp(-t) if th == 0 else (1 + th * t) ** (-1 / th)
    if fam == 3:
        return mp.exp(-t ** (1 / th))
    if th == 0:
        return mp.exp(-t)
    return -mp.log(1 - mp.exp(-t) * (1 - mp.exp(-th))) / th


def dist(fam, th, us):
    if 0.0 in us:  # phi(0) is infinite: C is 0
        return mp.mpf(0)
    return inv(fam, th, mp.fsum(gen(fam, th, u) for u in us))


def out(*cells):
    print(",".join(c if isinstance(c, str) else repr(float(c)) for c in cells))


def main():
    print(f"# Source: tests/oracles/archimedean_functions.py (mpmath {mp.__version__}, 200 digits), "
          "each value rounded once to the nearest double.")
    print("# Reference values for copula/archimedean.cpp.")
    print("kind,family,theta,arg,value")

    us = [1e-300, 1e-10, 1e-3, 0.05, 0.3, 0.5, 0.7, 0.9, 0.999999, 1 - 2.0 ** -40]
    ts = [1e-14, 1e-6, 0.01, 0.3, 1.0, 5.0, 30.0, 200.0]
    thetas = {
        2: [0.0, 1.053671212772351e-8, 1e-6, 0.01, 0.5, 2.0, 10.0, 100.0],
        3: [1.0000000105367122, 1.5, 2.0, 10.0, 100.0],
        4: [-100.0, -20.0, -2.0, -1e-3, -1e-8, -1e-14, 0.0, 1e-14, 1e-8, 1e-3, 0.5, 2.0, 20.0,
            100.0],
    }
    for fam, ths in thetas.items():
        for th in ths:
            for u in us:
                v = gen(fam, th, u)
                # Beyond the double range (Clayton and Gumbel at tiny u): not a test point.
                if abs(v) > 1e300:
                    continue
                out("gen", fam, th, u, v)
            for t in ts:
                out("inv", fam, th, t, inv(fam, th, t))

    cases = [
        # At the centre (0.5, 0.5), where the values have simple closed forms.
        (2, 2.0, [0.5, 0.5]), (3, 2.0, [0.5, 0.5]), (4, 1.0, [0.5, 0.5]), (4, -1.0, [0.5, 0.5]),
        # Higher dimensions.
        (2, 0.8, [0.2, 0.6, 0.9]), (3, 1.7, [0.2, 0.6, 0.9]), (4, 3.0, [0.2, 0.6, 0.9]),
        (2, 3.0, [0.1, 0.35, 0.6, 0.85]), (3, 4.0, [0.1, 0.35, 0.6, 0.85]),
        (4, 12.0, [0.1, 0.35, 0.6, 0.85]),
        (2, 1.5, [0.3, 0.4, 0.5, 0.6, 0.7, 0.8]), (3, 2.5, [0.3, 0.4, 0.5, 0.6, 0.7, 0.8]),
        (4, 6.0, [0.3, 0.4, 0.5, 0.6, 0.7, 0.8]),
        # Clayton with u^-theta beyond the double range.
        (2, 100.0, [1e-5, 0.5]), (2, 100.0, [2e-4, 3e-4, 0.9]), (2, 100.0, [0.0, 0.5]),
        # Strong dependence.
        (3, 50.0, [0.01, 0.02]), (4, 80.0, [0.99, 0.98]), (4, -80.0, [0.01, 0.98]),
    ]
    # Clayton at its lower bound and Frank on both sides of 0: near independence.
    for u2 in ([0.3, 0.7], [0.5, 0.5], [0.9, 0.2], [1e-6, 0.999]):
        for th in (1.053671212772351e-8, 1e-6):
            cases.append((2, th, u2))
        for th in (-1e-4, -1e-7, -1e-12, 0.0, 1e-12, 1e-7, 1e-4):
            cases.append((4, th, u2))
    for fam, th, u in cases:
        out("dist", fam, th, len(u), *u, dist(fam, th, u))


if __name__ == "__main__":
    main()
