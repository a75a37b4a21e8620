// Small numeric and hashing helpers.
#pragma once

#include <cstdint>

struct host_var_attr;

extern "C" {

int zhash(const char* key, int buckets, int length);
void zputfmt(host_var_attr* record, const char* format);
double zpower(int* status, double base, double exponent);

}  // extern "C"

// Maximum and minimum.  These carry the generic names the product uses, so they
// live in their own namespace and can never stand in for the C library's fmax
// and fmin, which treat NaN differently.
namespace zrt {
inline int max(int a, int b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
// x when x > y, else y: a NaN in either place, or equal values, give y.
inline double fmax(double x, double y) { return x > y ? x : y; }
// x when x < y, else y.
inline double fmin(double x, double y) { return x < y ? x : y; }
}  // namespace zrt
