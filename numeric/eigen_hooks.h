// Hooks for the eigen-solver's tests; product code never calls them.
#pragma once

#include <cstdint>

extern "C" {

// Sets the number of QL sweeps zimtqlv allows per eigenvalue (50 normally;
// a negative limit restores that) and returns the previous limit.  A limit of
// 0 sends every matrix with a non-negligible coupling through the bisection
// fallback of zeigvals.
int32_t zeig_sweep_limit_for_tests(int32_t limit);

}  // extern "C"
