// Magnitudes derived from the largest finite double, for the libraries that
// keep their values small enough to be multiplied together without overflow.
#pragma once

namespace zok::numeric {

// The square root of the largest finite double to 14 significant digits
// (2^512 and a little more, so its own square is not finite): values above it
// in magnitude are scaled or capped before they are squared.
inline constexpr double kSqrtMaxDouble = 1.3407807929943e154;

// The cube root of the largest finite double: the product of three values no
// larger than this in magnitude is finite.
inline constexpr double kCubeRootMaxDouble = 5.643803094122288e102;

}  // namespace zok::numeric
