// Magnitudes derived from the largest finite double, for the libraries that
// keep their values small enough to be multiplied together without overflow.
#pragma once

namespace zok::numeric {

// The cube root of the largest finite double: the product of three values no
// larger than this in magnitude is finite.
inline constexpr double kCubeRootMaxDouble = 5.643803094122288e102;

}  // namespace zok::numeric
