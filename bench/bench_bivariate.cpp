// The bivariate normal distribution function Phi2(h, k; rho) and Owen's T
// beside a peer: Genz's (2004) method, written here from the paper (A. Genz,
// "Numerical computation of rectangular bivariate and trivariate normal and
// t probabilities", Statistics and Computing 14, 251-260): the
// Drezner-Wesolowsky integral over asin(rho) by a 6-, 12- or 20-point
// Gauss-Legendre rule by |rho|, and for |rho| >= 0.925 the integral from
// the rho = +-1 end with its singular part taken in closed form.  Both run on
// the same grid: h, k in [-4, 4], rho in [-0.98, 0.98].  Owen's T is timed on
// the (h, a_h) pairs of the same grid, the first of the two T's a Phi2 needs.
// After the Google Benchmark table the program prints the peer's time over
// ours (above 1: we are faster) and the largest difference between the two
// over the grid.
//
//   build/release/bin/bench_bivariate
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/ratio_reporter.h"
#include "numeric/normal.h"
#include "statlib/bivariate_normal.h"

namespace {

constexpr int kCount = 1024;
constexpr double kTwoPi = 6.283185307179586;

double unit(int i) { return (i + 0.5) / kCount; }

struct Grid {
  std::vector<double> h, k, rho, a;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid r;
    for (int i = 0; i < kCount; ++i) {
      const double h = -4.0 + 8.0 * unit(i);
      const double k = -4.0 + 8.0 * unit((i * 37) % kCount);
      const double rho = -0.98 + 1.96 * unit((i * 101) % kCount);
      r.h.push_back(h);
      r.k.push_back(k);
      r.rho.push_back(rho);
      r.a.push_back((k - rho * h) / (h * std::sqrt(1 - rho * rho)));
    }
    return r;
  }();
  return g;
}

// ---- Genz (2004) ----

// Phi(x) for the peer.
double phi_peer(double x) { return 0.5 * std::erfc(-x * 0.7071067811865476); }

// Gauss-Legendre rules on [-1, 1], the positive half of the nodes (the rules
// are symmetric).
constexpr double kX6[] = {0.93246951420315203, 0.66120938646626451, 0.23861918608319691};
constexpr double kW6[] = {0.17132449237917035, 0.36076157304813861, 0.46791393457269105};
constexpr double kX12[] = {0.98156063424671925, 0.90411725637047486, 0.76990267419430469,
                           0.58731795428661745, 0.36783149899818019, 0.12523340851146892};
constexpr double kW12[] = {0.047175336386511827, 0.10693932599531843, 0.16007832854334623,
                           0.20316742672306592,  0.23349253653835481, 0.24914704581340279};
constexpr double kX20[] = {0.99312859918509492, 0.96397192727791379, 0.91223442825132591,
                           0.83911697182221882, 0.74633190646015079, 0.63605368072651503,
                           0.5108670019508271,  0.37370608871541956, 0.22778585114164508,
                           0.076526521133497334};
constexpr double kW20[] = {0.017614007139152118, 0.040601429800386941, 0.062672048334109064,
                           0.083276741576704749, 0.10193011981724044,  0.11819453196151842,
                           0.13168863844917663,  0.14209610931838205,  0.14917298647260375,
                           0.15275338713072585};

// P(X > h, Y > k) for standard normals with correlation r.
double genz_upper(double h, double k, double r) {
  const double* x;
  const double* w;
  int n;
  if (std::fabs(r) < 0.3) {
    x = kX6, w = kW6, n = 3;
  } else if (std::fabs(r) < 0.75) {
    x = kX12, w = kW12, n = 6;
  } else {
    x = kX20, w = kW20, n = 10;
  }
  double hk = h * k;
  if (std::fabs(r) < 0.925) {
    // Phi(-h) Phi(-k) + (1/2pi) integral_0^asin r of
    // exp(-(h^2 + k^2 - 2hk sin t) / (2 cos^2 t)) dt.
    const double hs = (h * h + k * k) / 2;
    const double asr = std::asin(r);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      for (double sign : {-1.0, 1.0}) {
        const double sn = std::sin(asr * (sign * x[i] + 1) / 2);
        sum += w[i] * std::exp((sn * hk - hs) / (1 - sn * sn));
      }
    }
    return sum * asr / (2 * kTwoPi) + phi_peer(-h) * phi_peer(-k);
  }
  // |r| near 1: for r < 0 reflect Y (k -> -k) to a positive correlation.
  // The probability is its r = 1 limit Phi(-max(h, k)) less
  // (1/2pi) integral_0^sqrt(1-r^2) exp(-((h-k)^2/x^2 + hk)/2) g(x) dx with
  // g(x) = exp(-hk x^2 / (2 (1 + sqrt(1 - x^2))^2)) / sqrt(1 - x^2); the
  // part 1 + c x^2 (1 + d x^2) of g's expansion is integrated in closed form,
  // the rest by the Gauss rule.
  if (r < 0) {
    k = -k;
    hk = -hk;
  }
  double sum = 0;
  if (std::fabs(r) < 1) {
    const double as = (1 - r) * (1 + r);
    double a = std::sqrt(as);
    const double bs = (h - k) * (h - k);
    const double c = (4 - hk) / 8;
    const double d = (12 - hk) / 16;
    const double e0 = -(bs / as + hk) / 2;
    if (e0 > -100)
      sum = a * std::exp(e0) * (1 - c * (bs - as) * (1 - d * bs / 5) / 3 + c * d * as * as / 5);
    if (-hk < 100) {
      const double b = std::sqrt(bs);
      sum -= std::exp(-hk / 2) * std::sqrt(kTwoPi) * phi_peer(-b / a) * b *
             (1 - c * bs * (1 - d * bs / 5) / 3);
    }
    a /= 2;
    for (int i = 0; i < n; ++i) {
      for (double sign : {-1.0, 1.0}) {
        const double xs = (a * (sign * x[i] + 1)) * (a * (sign * x[i] + 1));
        const double rs = std::sqrt(1 - xs);
        const double e = -(bs / xs + hk) / 2;
        if (e > -100)
          sum += a * w[i] * std::exp(e) *
                 (std::exp(-hk * xs / (2 * (1 + rs) * (1 + rs))) / rs - (1 + c * xs * (1 + d * xs)));
      }
    }
    sum = -sum / kTwoPi;
  }
  if (r > 0) return sum + phi_peer(-std::max(h, k));
  // Undo the reflection: P(X > h, Y > k) = Phi(-h) - P(X > h, -Y > -k).
  sum = -sum;
  if (k > h) sum += phi_peer(k) - phi_peer(h);
  return sum;
}

double genz_phi2(double h, double k, double r) { return genz_upper(-h, -k, r); }

void BM_zprbbnr(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    int32_t st;
    return zprbbnr(&st, grid().h[i], grid().k[i], grid().rho[i]);
  });
}
void BM_genz_bvn(benchmark::State& s) {
  run_over(s, kCount, [](int i) { return genz_phi2(grid().h[i], grid().k[i], grid().rho[i]); });
}
void BM_ztfn(benchmark::State& s) {
  run_over(s, kCount, [](int i) {
    int32_t halves;
    return ztfn(&halves, grid().h[i], std::fabs(grid().a[i])) + halves;
  });
}

BENCHMARK(BM_zprbbnr);
BENCHMARK(BM_genz_bvn);
BENCHMARK(BM_ztfn);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // The two methods over the grid: the largest relative difference where
  // Phi2 >= 1e-6 (Genz's method aims at an absolute accuracy, so smaller
  // probabilities are compared absolutely), and the largest absolute one.
  double rel = 0, abs = 0;
  int worst = 0;
  for (int i = 0; i < kCount; ++i) {
    int32_t st;
    const double ours = zprbbnr(&st, grid().h[i], grid().k[i], grid().rho[i]);
    const double peer = genz_phi2(grid().h[i], grid().k[i], grid().rho[i]);
    const double d = std::fabs(ours - peer);
    abs = std::max(abs, d);
    if (ours >= 1e-6 && d / ours > rel) {
      rel = d / ours;
      worst = i;
    }
  }
  std::printf("\nzprbbnr against Genz over the %d grid points: largest relative difference %.2e"
              " where Phi2 >= 1e-6 (h %.4g, k %.4g, rho %.4g), largest absolute %.2e\n",
              kCount, rel, grid().h[worst], grid().k[worst], grid().rho[worst], abs);
  const double ours = reporter.time("BM_zprbbnr"), peer = reporter.time("BM_genz_bvn");
  if (ours > 0 && peer > 0)
    std::printf("Genz time / zprbbnr time: %.2f (%.0f ns against %.0f ns a call)\n", peer / ours,
                peer / kCount, ours / kCount);
  const double t = reporter.time("BM_ztfn");
  if (t > 0) std::printf("Owen's T (ztfn): %.0f ns a call\n", t / kCount);
  benchmark::Shutdown();
  return 0;
}
