// Constants and small helpers shared by the special-function sources of the
// statistical library (gamma family, quadrature, incomplete gamma and beta,
// bivariate normal, noncentral t), and kBig with the sweep and the copula
// library as well.  Nothing here is part of a library interface.
#pragma once

#include <cstdint>
#include <cstring>

#include "numeric/double_limits.h"

namespace zspecial {

inline constexpr double kEps = 1.110223024625157e-16;          // 2^-53
inline constexpr double kTol0 = 5.551115123125785e-16;         // 5 eps: series and fractions
inline constexpr double kTolBeta = 8.881784197001256e-16;      // 8 eps
inline constexpr double kRootEps = 1.053671212772351e-08;      // sqrt(eps), roughly
inline constexpr double kTiny = 2.225073858507202e-308;        // just above the smallest normal
inline constexpr double kDMax = 1.7976931348623157e308;        // largest double
inline constexpr double kBig = zok::numeric::kSqrtMaxDouble;  // sqrt of the largest double
inline constexpr double kSmall = 1.491668147e-154;             // sqrt of the smallest normal
inline constexpr double kExpUnderflow = -708.3964185;          // e^x below this is taken as 0
inline constexpr double kExpOverflow = 709.782712893384;       // ln of the largest double
inline constexpr double kTwo53 = 9007199254740992.0;           // 2^53
inline constexpr double kLnSqrt2Pi = 0.9189385332046728;       // ln sqrt(2 pi)
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kLnPi = 1.1447298858494002;
inline constexpr double kE = 2.718281828459045;
inline constexpr int32_t kExpFloor = -2147483647;              // 0x80000001: "no exponent yet"
inline constexpr double kIntMax = 2147483647.0;

// The host's ordinary missing value '.' (bit pattern 0xFFFFFE0000000000).
inline double missing() {
  const uint64_t bits = 0xFFFFFE0000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace zspecial
