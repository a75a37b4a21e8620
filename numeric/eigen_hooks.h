// Hooks for the eigen-solver's tests; product code never calls them.
#pragma once

#include <cstdint>

extern "C" {

// Sets the number of QL sweeps zimtqlv allows for each eigenvalue from
// index `from` on (50 normally; a negative limit restores that) and returns
// the previous limit.  A limit of 0 sends every matrix that needs a sweep
// there through the bisection fallback of zeigvals; with from > 0, QL first
// settles the eigenvalues before it, marking their splits in the
// tridiagonal form as it goes.
int32_t zeig_sweep_limit_for_tests(int32_t limit, int32_t from);

}  // extern "C"
