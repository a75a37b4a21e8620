// The extension "qkcdf": empirical distribution functions of samples.
//
// Extension methods, numbered from 1 as the other extensions' (method k is
// methods[k - 1]):
//   3  release (ext) -> 0: frees the extension and every object it created
//   11 create  (ext) -> a new, empty distribution object, or null when memory
//      is short
// Every other method answers QK_UNSUPPORTED.
//
// A distribution object is a record of five words: word 0 belongs to the
// extension, words 1 to 4 are routines that take the object first:
//   1 add          (obj, double x) -> 0, or QK_INVALID when the object is
//                  finished or x is not finite (a NaN or an infinity; the
//                  host's missing values are NaNs), or 0x80000803 when
//                  memory is short
//   2 finish       (obj) -> 0, or QK_INVALID when nothing was added or the
//                  object was finished already; sorts the sample
//   3 distribution (obj, double x) -> F(x)
//   4 quantile     (obj, double u, int32_t* ops) -> Q(u); *ops gets the number
//                  of comparison steps the search took (ops may be null)
//
// With x_(1) <= ... <= x_(n) the sorted sample, L(x) = #{i : x_i < x} and
// U(x) = #{i : x_i <= x}:
//   F(x) = (L + U + 1) / 2 / (n + 1) when x is a sample value: the average
//   of the ranks L + 1 .. U that its ties share, over n + 1 (tied values
//   take their average rank, as rank-based estimators of dependence
//   expect; giving them all the highest rank would make ties look like
//   concordance).  Between sample values F(x) = U / (n + 1), the count taken
//   as at least 1.  F is non-decreasing and lies in [1/(n+1), n/(n+1)],
//   strictly inside (0, 1); dividing by n + 1 rather than n keeps the
//   pseudo-observations of the sample itself away from 1 (Genest, Ghoudi and
//   Rivest 1995).
//   Q(u) = x_(k) for the smallest k with k/(n+1) >= u, k clamped to 1 .. n:
//   the generalised inverse of the step function U(x)/(n + 1), within the
//   sample's range.  A value whose ties take ranks L + 1 .. U is the answer
//   for every u in (L/(n+1), U/(n+1)], an interval of the value's share of
//   the sample whose midpoint is F(x): Q(F(x)) = x for every sample value,
//   and a uniform u gives each value about as often as the sample holds it.
//   The k is found by binary search over positions, not values.
// finish ranks the sample by one sort of the values with their places, and
// keeps F of every added value in the order of adding: a caller that asks
// for the distribution of the added values in that order (as the fitting
// side walks its rows) gets each from there without a search; any other
// argument is searched for in the sorted sample.
// Before finish, and for a NaN argument, both answer the host's missing
// value.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "qk/internal.h"
#include "zok/host.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

constexpr uint32_t kNoMemory = 0x80000803u;  // the host's short-of-memory status
constexpr int kCreate = 11;
constexpr int kMethods = 11;

double missing_value() { return host_missing_values[static_cast<unsigned char>('.')]; }

struct cdf_object;

// The record the product sees: word 0 then the four routines.
struct cdf_record {
  void* owner;
  int (*add)(cdf_object*, double);
  int (*finish)(cdf_object*);
  double (*distribution)(cdf_object*, double);
  double (*quantile)(cdf_object*, double, int32_t*);
};
static_assert(offsetof(cdf_record, add) == 8);
static_assert(offsetof(cdf_record, quantile) == 32);

struct cdf_object {
  cdf_record rec;  // must stay first: the product sees only this
  std::vector<double> sample;  // in the order added, sorted by finish
  std::vector<double> added;   // after finish: the values in the order added
  std::vector<double> ranked;  // after finish: F of each, in the same order
  size_t next = 0;             // the place of the value a caller walking in order asks for next
  bool finished = false;
};

struct cdf_ext {
  qk_extension base;  // must stay first: the product sees only this
  std::vector<cdf_object*> objects;
};

int cdf_add(cdf_object* obj, double x) {
  if (!obj || obj->finished || !std::isfinite(x)) return static_cast<int>(QK_INVALID);
  try {
    obj->sample.push_back(x);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(kNoMemory);
  }
  return 0;
}

struct placed {
  double x;
  uint32_t at;  // the place the value was added at
};

// The values x[0 .. n-1] with their places, sorted by value: distributed
// into about n/2 buckets over the range of the values (the bucket grows with
// the value, so equal values share one and the buckets read in order are
// sorted), each bucket then sorted on its own, which keeps the work near
// linear and every sort in cache for data spread over a range; a range too
// wide to scale is sorted whole.
void sort_with_places(const std::vector<double>& x, std::vector<placed>& out) {
  const size_t n = x.size();
  out.resize(n);
  const auto [lo_it, hi_it] = std::minmax_element(x.begin(), x.end());
  const double lo = *lo_it, width = *hi_it - *lo_it;
  const auto by_value = [](const placed& a, const placed& b) { return a.x < b.x; };
  if (!(width > 0.0) || !std::isfinite(width) || n < 64) {
    for (size_t i = 0; i < n; ++i) out[i] = {x[i], static_cast<uint32_t>(i)};
    std::sort(out.begin(), out.end(), by_value);
    return;
  }
  const size_t buckets = std::min<size_t>(n / 2, size_t{1} << 22);
  const double scale = static_cast<double>(buckets) / width;
  std::vector<uint32_t> bucket(n);
  std::vector<size_t> start(buckets + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    const double b = (x[i] - lo) * scale;
    bucket[i] = b >= static_cast<double>(buckets - 1) ? static_cast<uint32_t>(buckets - 1)
                                                     : static_cast<uint32_t>(b);
    ++start[bucket[i] + 1];
  }
  for (size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
  std::vector<size_t> fill(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) out[fill[bucket[i]]++] = {x[i], static_cast<uint32_t>(i)};
  for (size_t b = 0; b < buckets; ++b)
    if (start[b + 1] - start[b] > 1)
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(start[b]),
                out.begin() + static_cast<std::ptrdiff_t>(start[b + 1]), by_value);
}

// F of a value whose ties take the sorted places below .. through - 1.
double tied_rank(size_t below, size_t through, double n1) {
  return (static_cast<double>(below) + static_cast<double>(through) + 1.0) / 2.0 / n1;
}

int cdf_finish(cdf_object* obj) {
  if (!obj || obj->finished || obj->sample.empty()) return static_cast<int>(QK_INVALID);
  const size_t n = obj->sample.size();
  if (n > UINT32_MAX) return static_cast<int>(kNoMemory);
  try {
    std::vector<placed> order;
    sort_with_places(obj->sample, order);
    obj->ranked.resize(n);
    obj->added.swap(obj->sample);
    obj->sample.resize(n);
    const double n1 = static_cast<double>(n) + 1.0;
    for (size_t lo = 0; lo < n;) {
      size_t hi = lo + 1;
      while (hi < n && !(order[lo].x < order[hi].x)) ++hi;  // -0 ties with +0
      const double F = tied_rank(lo, hi, n1);
      for (size_t k = lo; k < hi; ++k) {
        obj->sample[k] = order[k].x;
        obj->ranked[order[k].at] = F;
      }
      lo = hi;
    }
  } catch (const std::bad_alloc&) {
    obj->sample.swap(obj->added);
    obj->added.clear();
    obj->ranked.clear();
    return static_cast<int>(kNoMemory);
  }
  obj->next = 0;
  obj->finished = true;
  return 0;
}

double cdf_distribution(cdf_object* obj, double x) {
  if (!obj || !obj->finished || std::isnan(x)) return missing_value();
  if (obj->next < obj->added.size() && obj->added[obj->next] == x) {
    const double F = obj->ranked[obj->next];
    obj->next = obj->next + 1 == obj->added.size() ? 0 : obj->next + 1;
    return F;
  }
  const std::vector<double>& s = obj->sample;
  const auto [lo, hi] = std::equal_range(s.begin(), s.end(), x);
  const auto below = static_cast<size_t>(lo - s.begin());
  const auto through = static_cast<size_t>(hi - s.begin());
  const double n1 = static_cast<double>(s.size()) + 1.0;
  if (through > below) return tied_rank(below, through, n1);
  return (through < 1 ? 1.0 : static_cast<double>(through)) / n1;
}

double cdf_quantile(cdf_object* obj, double u, int32_t* ops) {
  if (ops) *ops = 0;
  if (!obj || !obj->finished || std::isnan(u)) return missing_value();
  const std::vector<double>& s = obj->sample;
  const double scaled = u * (static_cast<double>(s.size()) + 1.0);
  // Smallest k in 1 .. n with k >= u (n + 1); n when there is none.
  uint64_t lo = 1, hi = s.size();
  int32_t steps = 0;
  while (lo < hi) {  // halves hi - lo every pass: at most 64 passes
    uint64_t mid = lo + (hi - lo) / 2;
    ++steps;
    if (static_cast<double>(mid) >= scaled)
      hi = mid;
    else
      lo = mid + 1;
  }
  if (ops) *ops = steps;
  return s[lo - 1];
}

int cdf_release(qk_extension* e) {
  auto* ext = reinterpret_cast<cdf_ext*>(e);
  if (!ext) return static_cast<int>(QK_INVALID);
  for (cdf_object* obj : ext->objects) delete obj;
  delete ext;
  return 0;
}

cdf_object* cdf_create(qk_extension* e) {
  auto* ext = reinterpret_cast<cdf_ext*>(e);
  if (!ext) return nullptr;
  auto* obj = new (std::nothrow) cdf_object{};
  if (!obj) return nullptr;
  obj->rec = {ext, cdf_add, cdf_finish, cdf_distribution, cdf_quantile};
  try {
    ext->objects.push_back(obj);
  } catch (const std::bad_alloc&) {
    delete obj;
    return nullptr;
  }
  return obj;
}

void* const cdf_methods[kMethods] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(cdf_release),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(cdf_create),
};
static_assert(kCreate == kMethods && QK_EXT_RELEASE == 3);

}  // namespace

namespace zok::qk {

qk_extension* cdf_load() {
  auto* ext = new (std::nothrow) cdf_ext{};
  if (ext) ext->base.methods = cdf_methods;
  return ext ? &ext->base : nullptr;
}

}  // namespace zok::qk
