// Ranks and concordance counts.
#include "statlib/ranks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "runtime/strings.h"

namespace {

// Slots of index and count arrays hold int64 bits in double storage.
inline int64_t get_slot(const double* a, int64_t k) { return std::bit_cast<int64_t>(a[k]); }
inline void set_slot(double* a, int64_t k, int64_t v) { a[k] = std::bit_cast<double>(v); }

// Missing values and NaN sort before every number (class 0); this keeps the
// order strict and weak whatever the data hold.
inline int value_class(double v) { return std::isnan(v) ? 0 : 1; }

inline bool value_less(double a, double b) {
  const int ca = value_class(a), cb = value_class(b);
  if (ca != cb) return ca < cb;
  return ca == 1 && a < b;
}

struct KeyedIndex {
  uint64_t key;
  int64_t index;
  bool operator<(const KeyedIndex& o) const {
    return key != o.key ? key < o.key : index < o.index;
  }
};

// In-place most-significant-digit radix sort of (key, index) records by key,
// equal keys by index: the American flag sort of McIlroy, Bostic and McIlroy
// (1993), eight bits a digit, each digit starting at the highest bit in
// which the bucket's keys differ.  Each level counts its bucket sizes, then
// moves every record straight to its bucket by following cycles, so the sort
// needs no room beyond the records themselves (a bucket small enough for
// the caller's scratch goes through it instead, keeping equal keys in the
// order they came).  Buckets of a few dozen records are finished by
// insertion sort, buckets of equal keys by a sort on the index unless they
// are in index order already.
constexpr int64_t kSmallBucket = 48;
// Buckets of zrankl2's distribution pass (their bounds live on the stack).
constexpr int64_t kBuckets = 2048;

void insertion_sort(KeyedIndex* a, int64_t m) {
  for (int64_t i = 1; i < m; ++i) {
    const KeyedIndex r = a[i];
    int64_t j = i;
    for (; j > 0 && r < a[j - 1]; --j) a[j] = a[j - 1];
    a[j] = r;
  }
}

// Records a bucket may have for the stable distribution through scratch.
constexpr int64_t kScratch = 2048;

// scratch: room for kScratch records, or null.  A bucket that fits goes
// through it by a stable distribution, which keeps equal keys in the order
// they came in (index order, from zrankl2's distribution pass).
void flag_sort(KeyedIndex* a, int64_t m, KeyedIndex* scratch) {
  while (m > kSmallBucket) {
    // The digit is the byte below the highest bit in which the keys differ:
    // the leading bits that all keys share would give one bucket.
    const uint64_t first = a[0].key;
    uint64_t differ = 0;
    for (int64_t i = 1; i < m; ++i) differ |= a[i].key ^ first;
    if (differ == 0) {
      // Every key of the bucket is the same: order by index.
      if (!std::is_sorted(a, a + m)) std::sort(a, a + m);
      return;
    }
    const int high = 63 - std::countl_zero(differ);
    const int shift = high >= 7 ? high - 7 : 0;
    int64_t count[256] = {};
    for (int64_t i = 0; i < m; ++i) ++count[(a[i].key >> shift) & 0xFF];
    if (scratch && m <= kScratch) {
      int64_t next[256];
      int64_t at = 0;
      for (int d = 0; d < 256; ++d) {
        next[d] = at;
        at += count[d];
      }
      for (int64_t i = 0; i < m; ++i) scratch[next[(a[i].key >> shift) & 0xFF]++] = a[i];
      std::copy(scratch, scratch + m, a);
    } else {
      int64_t next[256], end[256];
      int64_t at = 0;
      for (int d = 0; d < 256; ++d) {
        next[d] = at;
        at += count[d];
        end[d] = at;
      }
      for (int d = 0; d < 256; ++d) {
        while (next[d] < end[d]) {
          KeyedIndex r = a[next[d]];
          int rd = static_cast<int>((r.key >> shift) & 0xFF);
          while (rd != d) {
            std::swap(r, a[next[rd]++]);
            rd = static_cast<int>((r.key >> shift) & 0xFF);
          }
          a[next[d]++] = r;
        }
      }
    }
    // Every bucket but the largest recursively, the largest by the loop: each
    // level consumes at least one bit, and the stack stays shallow because
    // a recursive bucket holds at most half the records.
    int64_t begin = 0, largest = -1, largest_begin = 0;
    for (int d = 0; d < 256; ++d) {
      if (count[d] > largest) {
        largest = count[d];
        largest_begin = begin;
      }
      begin += count[d];
    }
    begin = 0;
    for (int d = 0; d < 256; ++d) {
      if (count[d] > 1 && begin != largest_begin) flag_sort(a + begin, count[d], scratch);
      begin += count[d];
    }
    a += largest_begin;
    m = largest;
  }
  insertion_sort(a, m);
}

}  // namespace

int64_t zrankl2(const double* x, int64_t n, double* area, int32_t skip) {
  if (!x || !area || n <= 0) return 0;
  // Sorted by (value, index): the keys are unique, so this is the one order
  // whatever the sort; a radix sort on integer keys that order as the values
  // do.  The keys live in the area, 16 bytes (two slots) each.
  static_assert(sizeof(KeyedIndex) == 2 * sizeof(double) && alignof(KeyedIndex) <= alignof(double));
  KeyedIndex* keys = reinterpret_cast<KeyedIndex*>(area);
  // A distribution pass first (Dobosiewicz 1978): the values, scaled
  // linearly between the smallest and the largest finite one, go straight
  // from x into up to kBuckets buckets in index order (the scaling only
  // needs to keep the order; missing values, NaN and -inf go to the first
  // bucket, +inf to the last).  Each bucket is then finished on the keys,
  // by insertion or the radix sort above.  Data spread over no finite range
  // are sorted by the radix sort alone.
  int64_t m = 0;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (int64_t i = 0; i < n; ++i) {
    const double v = x[i];
    if (skip && wzmis(v)) continue;
    ++m;
    if (std::isfinite(v)) {
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  const int64_t buckets = m / 4 < kBuckets ? m / 4 : kBuckets;
  const double range = hi - lo;
  const double scale = static_cast<double>(buckets - 1) / range;
  if (m <= kSmallBucket || !(range > 0) || !std::isfinite(range) || !std::isfinite(scale)) {
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i) {
      if (skip && wzmis(x[i])) continue;
      new (keys + k++) KeyedIndex{zrank_key(x[i]), i};
    }
    keys = std::launder(keys);
    flag_sort(keys, m, nullptr);
  } else {
    auto bucket = [lo, hi, scale, buckets](double v) -> int64_t {
      if (!(v >= lo)) return 0;
      if (v > hi) return buckets - 1;
      const auto b = static_cast<int64_t>((v - lo) * scale);
      return b < buckets ? b : buckets - 1;
    };
    int64_t start[kBuckets];
    std::fill(start, start + buckets, int64_t{0});
    KeyedIndex scratch[kScratch];
    for (int64_t i = 0; i < n; ++i) {
      if (skip && wzmis(x[i])) continue;
      ++start[bucket(x[i])];
    }
    int64_t at = 0;
    for (int64_t d = 0; d < buckets; ++d) {
      const int64_t c = start[d];
      start[d] = at;
      at += c;
    }
    for (int64_t i = 0; i < n; ++i) {
      const double v = x[i];
      if (skip && wzmis(v)) continue;
      new (keys + start[bucket(v)]++) KeyedIndex{zrank_key(v), i};
    }
    keys = std::launder(keys);
    // start[d] is now the end of bucket d.
    at = 0;
    for (int64_t d = 0; d < buckets; ++d) {
      flag_sort(keys + at, start[d] - at, scratch);
      at = start[d];
    }
  }
  // Slot k is rewritten only after key k (at slots 2k, 2k+1) has been read.
  for (int64_t k = 0; k < m; ++k) {
    const int64_t index = keys[k].index;
    set_slot(area, k, index);
  }
  return m;
}

// Natural two-way merge sort (Knuth, TAOCP vol. 3, 5.2.4, Algorithm N): runs
// are taken from both ends of one half and merged into the other half,
// alternating direction, until a pass finds a single run.
int64_t zrankl(const double* x, int64_t n, double* index, int32_t skip) {
  if (!x || !index || n <= 0) return 0;
  int64_t m = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (skip && wzmis(x[i])) continue;
    set_slot(index, m++, i);
  }
  if (m < 2) return m;

  auto K = [&](int64_t slot) { return x[get_slot(index, slot)]; };
  auto greater = [&](int64_t a, int64_t b) { return value_less(K(b), K(a)); };
  auto move = [&](int64_t to, int64_t from) { set_slot(index, to, get_slot(index, from)); };

  int s = 0;
  for (;;) {
    int64_t i, j, k, l;
    if (s == 0) {
      i = 0, j = m - 1, k = m, l = 2 * m - 1;
    } else {
      i = m, j = 2 * m - 1, k = 0, l = m - 1;
    }
    int64_t d = 1;
    bool single_run = true;
    for (;;) {
      // N3
      if (greater(i, j)) {
        // N8, N9: transmit from the right end while its run lasts.
        move(k, j), k += d, --j;
        if (!greater(j + 1, j)) continue;
        // N10, N11: then the rest of the left run.
        for (;;) {
          move(k, i), k += d, ++i;
          if (i > j) goto pass_done;  // defensive: every record sent
          if (greater(i - 1, i)) break;
        }
      } else {
        if (i == j) {
          move(k, i);
          goto pass_done;
        }
        // N4, N5
        move(k, i), k += d, ++i;
        if (!greater(i - 1, i)) continue;
        // N6, N7
        for (;;) {
          move(k, j), k += d, --j;
          if (j < i) goto pass_done;  // defensive: every record sent
          if (greater(j + 1, j)) break;
        }
      }
      // N12: switch sides.
      single_run = false;
      d = -d;
      std::swap(k, l);
    }
  pass_done:
    if (single_run) break;
    s = 1 - s;
  }
  if (s == 0) std::memmove(index, index + m, static_cast<size_t>(m) * sizeof(double));
  return m;
}

int64_t zbrpair(const double* x, const double* y, double* ranks, int64_t m, const double* order,
                double* ties) {
  if (ties) ties[0] = ties[1] = ties[2] = ties[3] = 0.0;
  if (!x || !y || !ranks || !order || m <= 0) return 0;
  // One pass over each run of equal x counts its complete members, a second
  // (over values just read, so cached) gives them their midrank.
  int64_t r = 0;
  int64_t p = 0;
  while (p < m) {
    int64_t i = get_slot(order, p);
    double xi = x[i];
    int64_t t = wzmis(y[i]) ? 0 : 1;
    int64_t q = p + 1;
    for (; q < m; ++q) {
      const int64_t j = get_slot(order, q);
      const double xj = x[j];
      if (xj > xi) break;
      xi = xj;
      t += wzmis(y[j]) ? 0 : 1;
    }
    if (t > 1 && ties) {
      const double td = static_cast<double>(t);
      ties[0] += td * (td - 1) * (2 * td + 5);
      ties[1] += td * (td - 1);
      ties[2] += td * (td - 1) * (td - 2);
      ties[3] += td * (td - 1) * (td + 1);
    }
    const double rank = static_cast<double>(r) + (1.0 + static_cast<double>(t)) / 2.0;
    for (int64_t a = p; a < q; ++a) {
      i = get_slot(order, a);
      if (!wzmis(y[i])) ranks[i] = rank;
    }
    r += t;
    p = q;
  }
  return r;
}

int64_t zbrsort(const double* x, const double* y, int64_t n, int64_t g, double* index) {
  if (!x || !y || !index || n <= 0) return 0;
  int64_t k = 0;
  for (int64_t i = 0; i < n; ++i)
    if (g >= n || (x[i] > 0 && y[i] > 0)) set_slot(index, k++, i);
  // By (x, y), then index: points equal in both keep the order of the data.
  auto before = [x, y](int64_t a, int64_t b) {
    if (value_less(x[a], x[b])) return true;
    if (value_less(x[b], x[a])) return false;
    if (value_less(y[a], y[b])) return true;
    if (value_less(y[b], y[a])) return false;
    return a < b;
  };
  // Points that come in (x, y) order (the correlation engine hands them so)
  // cost one pass.
  int64_t a = 1;
  while (a < k && before(get_slot(index, a - 1), get_slot(index, a))) ++a;
  if (a >= k) return k;
  // Otherwise the indexes are sorted in place as integers.
  static_assert(sizeof(int64_t) == sizeof(double));
  int64_t* order = reinterpret_cast<int64_t*>(index);
  for (int64_t b = 0; b < k; ++b) new (order + b) int64_t{get_slot(index, b)};
  order = std::launder(order);
  std::sort(order, order + k, before);
  for (int64_t b = 0; b < k; ++b) {
    const int64_t i = order[b];
    set_slot(index, b, i);
  }
  return k;
}

// Points sorted by insertion before zbredf's merges begin.
constexpr int64_t kCountBlock = 16;

namespace {

// zbredf on points whose (x, y) order is their data order and whose y are
// multiples of 1/2 below 2^31 (midranks, as the correlation engine hands
// them): the merge sort runs on 64-bit words (2y above, the position below),
// which compare as the points do, y first and ties in (x, y) order; the
// counts travel with their points in 32-bit words held in xorder, and reach
// their observations once at the end.  The merges then read memory in
// sequence, not y through the indexes.  Returns false, with nothing
// written, when the points do not qualify.
bool count_packed(const double* y, int64_t n, double* xorder, double* yorder, double* buffer,
                  double* counts) {
  if (n < 2 || n >= (int64_t{1} << 31)) return false;
  for (int64_t a = 0; a < n; ++a) {
    if (get_slot(buffer, a) != a) return false;
    const double t = 2 * y[a];
    if (!(t >= 0 && t < 4294967296.0) || static_cast<double>(static_cast<uint64_t>(t)) != t)
      return false;
  }
  static_assert(sizeof(uint64_t) == sizeof(double) && 2 * sizeof(uint32_t) == sizeof(double));
  uint64_t* src = reinterpret_cast<uint64_t*>(buffer);
  uint64_t* dst = reinterpret_cast<uint64_t*>(yorder);
  uint32_t* csrc = reinterpret_cast<uint32_t*>(xorder);
  uint32_t* cdst = csrc + n;
  for (int64_t a = 0; a < n; ++a) {
    const auto key = static_cast<uint64_t>(2 * y[a]);
    new (src + a) uint64_t{key << 32 | static_cast<uint64_t>(a)};
    new (csrc + a) uint32_t{1};
    new (cdst + a) uint32_t{0};
    new (dst + a) uint64_t{0};
  }
  src = std::launder(src);
  dst = std::launder(dst);
  csrc = std::launder(csrc);
  cdst = std::launder(cdst);

  for (int64_t lo = 0; lo < n; lo += kCountBlock) {
    const int64_t hi = lo + kCountBlock < n ? lo + kCountBlock : n;
    for (int64_t b = lo + 1; b < hi; ++b) {
      const uint64_t w = src[b];
      int64_t a = b;
      for (; a > lo && src[a - 1] > w; --a) {
        src[a] = src[a - 1];
        csrc[a] = csrc[a - 1];
      }
      src[a] = w;
      csrc[a] = static_cast<uint32_t>(a - lo + 1);
    }
  }
  for (int64_t width = kCountBlock; width < n; width *= 2) {
    for (int64_t lo = 0; lo < n; lo += 2 * width) {
      const int64_t mid = lo + width < n ? lo + width : n;
      const int64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      int64_t a = lo, b = mid, out = lo;
      // Without branches: which run goes next is data, not a pattern a
      // branch predictor could learn.
      while (a < mid && b < hi) {
        const uint64_t wa = src[a], wb = src[b];
        const uint32_t ca = csrc[a], cb = csrc[b] + static_cast<uint32_t>(a - lo);
        const bool right = wb < wa;
        dst[out] = right ? wb : wa;
        cdst[out] = right ? cb : ca;
        ++out;
        a += !right;
        b += right;
      }
      for (; a < mid; ++a, ++out) {
        dst[out] = src[a];
        cdst[out] = csrc[a];
      }
      const auto left = static_cast<uint32_t>(a - lo);
      for (; b < hi; ++b, ++out) {
        dst[out] = src[b];
        cdst[out] = csrc[b] + left;
      }
    }
    std::swap(src, dst);
    std::swap(csrc, cdst);
  }
  // The points in y order: their counts, the y order, then the (x, y) order
  // (the data order), which overwrites the counts last.
  for (int64_t k = 0; k < n; ++k) {
    const auto pos = static_cast<int64_t>(src[k] & 0xFFFFFFFFu);
    set_slot(counts, pos, csrc[k]);
  }
  for (int64_t k = 0; k < n; ++k) {
    const auto pos = static_cast<int64_t>(src[k] & 0xFFFFFFFFu);
    set_slot(yorder, k, pos);
  }
  for (int64_t k = 0; k < n; ++k) set_slot(xorder, k, k);
  return true;
}

}  // namespace


void zbredf(const double* x, const double* y, int64_t n, int64_t g, double* xorder,
            double* yorder, double* buffer, double* counts) {
  if (!x || !y || !xorder || !yorder || !buffer || !counts || n <= 0) return;
  const int64_t listed = zbrsort(x, y, n, g, buffer);
  if (listed == n && count_packed(y, n, xorder, yorder, buffer, counts)) return;
  std::memcpy(xorder, buffer, static_cast<size_t>(listed) * sizeof(double));
  for (int64_t i = 0; i < n; ++i) set_slot(counts, i, 0);
  for (int64_t a = 0; a < listed; ++a) set_slot(counts, get_slot(buffer, a), 1);

  // Bottom-up merge sort by y over the (x, y) order.  A right-run element
  // that goes out has every left-run element already out before it in the
  // (x, y) order with a y not greater than its own: that is its count.
  // Blocks of kCountBlock points are sorted by y by insertion first: a point
  // inserted after every earlier point of its block whose y is not greater
  // than its own passes exactly those, the count the merges would give it.
  double* src = buffer;
  double* dst = yorder;
  for (int64_t lo = 0; lo < listed; lo += kCountBlock) {
    const int64_t hi = lo + kCountBlock < listed ? lo + kCountBlock : listed;
    for (int64_t b = lo + 1; b < hi; ++b) {
      const int64_t ib = get_slot(src, b);
      const double yb = y[ib];
      int64_t a = b;
      for (; a > lo && y[get_slot(src, a - 1)] > yb; --a) src[a] = src[a - 1];
      set_slot(src, a, ib);
      set_slot(counts, ib, get_slot(counts, ib) + (a - lo));
    }
  }
  for (int64_t width = kCountBlock; width < listed; width *= 2) {
    for (int64_t lo = 0; lo < listed; lo += 2 * width) {
      const int64_t mid = lo + width < listed ? lo + width : listed;
      const int64_t hi = lo + 2 * width < listed ? lo + 2 * width : listed;
      int64_t a = lo, b = mid, out = lo;
      // The heads of both runs and their y stay in registers: every store
      // below could alias y for the compiler.
      if (a < mid && b < hi) {
        int64_t ia = get_slot(src, a), ib = get_slot(src, b);
        double ya = y[ia], yb = y[ib];
        for (;;) {
          if (!(ya > yb)) {
            set_slot(dst, out++, ia);
            if (++a == mid) break;
            ia = get_slot(src, a);
            ya = y[ia];
          } else {
            set_slot(counts, ib, get_slot(counts, ib) + (a - lo));
            set_slot(dst, out++, ib);
            if (++b == hi) break;
            ib = get_slot(src, b);
            yb = y[ib];
          }
        }
      }
      const int64_t left_out = a - lo;
      while (a < mid) set_slot(dst, out++, get_slot(src, a++));
      while (b < hi) {
        const int64_t ib = get_slot(src, b++);
        set_slot(counts, ib, get_slot(counts, ib) + left_out);
        set_slot(dst, out++, ib);
      }
    }
    double* t = src;
    src = dst;
    dst = t;
  }
  if (src != yorder) std::memcpy(yorder, src, static_cast<size_t>(listed) * sizeof(double));
}

int64_t zbrank(const double* x, const double* y, double* R, double* S, double* Q, int64_t n,
               double* work) {
  if (!x || !y || !R || !S || !Q || !work || n <= 0) return 0;
  const size_t bytes = static_cast<size_t>(n) * sizeof(double);
  std::memset(work, 0, 4 * bytes);
  std::memset(R, 0, bytes);
  std::memset(S, 0, bytes);
  std::memset(Q, 0, bytes);

  const int64_t mx = zrankl(x, n, work, 1);
  const int64_t my = zrankl(y, n, work + 2 * n, 1);
  const int64_t g = zbrpair(x, y, R, mx, work, nullptr);
  zbrpair(y, x, S, my, work + 2 * n, nullptr);

  std::memset(work, 0, 4 * bytes);
  double* const xorder = work;
  double* const yorder = work + n;
  double* const counts = work + 3 * n;
  zbredf(R, S, n, g, xorder, yorder, work + 2 * n, counts);
  for (int64_t i = 0; i < n; ++i) Q[i] = static_cast<double>(get_slot(counts, i));

  // Tie credits: a predecessor tied in one coordinate counted 1 where phi
  // gives 1/2.  Within a run of equal values the k-th member after the
  // first has k such predecessors.
  auto credit = [&](const double* order, const double* key) {
    for (int64_t p = 0; p < g;) {
      int64_t q = p + 1;
      while (q < g && key[get_slot(order, q)] == key[get_slot(order, p)]) {
        Q[get_slot(order, q)] -= static_cast<double>(q - p) / 2.0;
        ++q;
      }
      p = q;
    }
  };
  credit(xorder, R);
  credit(yorder, S);
  // Identical points: each of t members counts the others 1/4.
  for (int64_t p = 0; p < g;) {
    const int64_t ip = get_slot(xorder, p);
    int64_t q = p + 1;
    double lowest = Q[ip];
    while (q < g && R[get_slot(xorder, q)] == R[ip] && S[get_slot(xorder, q)] == S[ip]) {
      lowest = std::fmin(lowest, Q[get_slot(xorder, q)]);
      ++q;
    }
    const int64_t t = q - p;
    if (t > 1)
      for (int64_t a = p; a < q; ++a) Q[get_slot(xorder, a)] = lowest + static_cast<double>(t - 1) / 4.0;
    p = q;
  }

  if (g < n) {
    double dot;
    const uint64_t bits = 0xFFFFFE0000000000ull;
    std::memcpy(&dot, &bits, sizeof dot);
    for (int64_t i = 0; i < n; ++i) {
      if (!(R[i] > 0)) R[i] = dot;
      if (!(S[i] > 0)) S[i] = dot;
      if (!(Q[i] > 0)) Q[i] = dot;
    }
  }
  return g;
}
