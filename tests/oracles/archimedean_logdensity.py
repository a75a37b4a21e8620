#!/usr/bin/env python3
"""Reference log densities of the Gumbel and Frank copulas in 2 to 6
dimensions, for the derivative polynomials of copula/archimedean.cpp.

Writes tests/data/archimedean_logdensity.csv.  Rows:
  kind,family,theta,d,u_1..u_d,value
with kind "logc" for points on a spread of the unit cube and "zone" for
Frank points near y = 1 (the generator sum S at which
y = 1/(1 - (1 - e^-theta) e^-S) equals 1.0001 and 1.001, and S = 19 and
25); a zone point has all u_i equal to psi(S/d), rounded to a double.

The density is the mixed partial derivative d^d C / du_1 ... du_d of the
closed-form copula C(u) = psi(sum phi(u_i)), taken by mpmath's numerical
differentiation at 60 working digits; as a check the script also forms it
from the d-th derivative of psi, c = |psi^(d)(sum phi(u_i))| prod |phi'(u_i)|,
and stops unless the two agree to 25 digits.  Each value is ln c rounded
once to the nearest double.

    python3 tests/oracles/archimedean_logdensity.py > tests/data/archimedean_logdensity.csv

The mixed partials in six variables make this slow: about twenty minutes.
"""

import random

import mpmath as mp

mp.mp.dps = 60


def f(x):
    return mp.mpf(float(x))


def family(fam, th):
    th = f(th)
    if fam == 3:
        phi = lambda u: (-mp.log(u)) ** th
        psi = lambda t: mp.exp(-t ** (1 / th))
    else:
        phi = lambda u: -mp.log(mp.expm1(-th * u) / mp.expm1(-th))
        psi = lambda t: -mp.log(1 - mp.exp(-t) * (1 - mp.exp(-th))) / th
    return phi, psi


def log_density(fam, th, us):
    phi, psi = family(fam, th)
    d = len(us)
    x = [f(u) for u in us]
    with mp.workdps(90):
        C = lambda *v: psi(mp.fsum(phi(vi) for vi in v))
        mixed = mp.diff(C, x, [1] * d)
        t = mp.fsum(phi(xi) for xi in x)
        chain = abs(mp.diff(psi, t, d))
        for xi in x:
            chain *= abs(mp.diff(phi, xi))
    if abs(mixed - chain) > mp.mpf(10) ** -25 * abs(chain):
        raise SystemExit(f"density check failed: {fam} {th} {us}: {mixed} {chain}")
    return mp.log(mixed)


def out(*cells):
    print(",".join(c if isinstance(c, str) else repr(float(c)) for c in cells))


def main():
    print(f"# Source: tests/oracles/archimedean_logdensity.py (mpmath {mp.__version__}, "
          "60 digits), each value rounded once to the nearest double.")
    print("# Reference log densities for the polynomials of copula/archimedean.cpp.")
    print("kind,family,theta,d,u,value")
    rng = random.Random(20131024)
    thetas = {3: [1.2, 2.0, 5.0, 15.0], 4: [0.5, 3.0, 10.0, 30.0]}
    for d in range(2, 7):
        for fam, ths in thetas.items():
            extra = [-8.0, -0.7] if fam == 4 and d == 2 else []
            for th in ths + extra:
                points = [[rng.uniform(0.02, 0.98) for _ in range(d)] for _ in range(3)]
                points.append([0.02 + 0.96 * i / (d - 1) for i in range(d)])
                for u in points:
                    u = [float(repr(v)) for v in u]
                    out("logc", fam, th, d, *u, log_density(fam, th, u))

    # Frank points at the switches of the density's form.
    for d in (3, 4, 6):
        for th in (2.0, 8.0):
            phi, psi = family(4, th)
            one_minus_E = 1 - mp.exp(-f(th))
            targets = []
            for y in (mp.mpf("1.0001"), mp.mpf("1.001")):
                # y = 1/(1 - (1 - E) e^-S)  <=>  e^-S = (1 - 1/y)/(1 - E)
                targets.append(-mp.log((1 - 1 / y) / one_minus_E))
            targets += [mp.mpf(19), mp.mpf(25)]
            for S in targets:
                u = float(psi(S / d))
                out("zone", 4, th, d, *([u] * d), log_density(4, th, [u] * d))


if __name__ == "__main__":
    main()
