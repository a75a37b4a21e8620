// Points with named dimensions, bracketing on ascending nodes, and linear
// and bilinear interpolation on grids.
#include "riskengine/points.h"

#include <algorithm>
#include <cstring>

#include "runtime/messages.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace {

constexpr int kGroup = 598;
constexpr int kMsgDimensions = 1600;  // the number of dimensions
constexpr int kMsgOutside = 1607;     // x1, y1, x2, y2, x
constexpr int kMsgConflict = 1608;    // x1, y1, x2, y2

double missing() { return host_missing_values[static_cast<unsigned char>('.')]; }

bool is_missing(double x) { return wzmis(x) != 0; }

}  // namespace

// ---- dimensions ------------------------------------------------------------------------

zpoint_dimension* get_dimension(zpoint* point, const char* name, int32_t length) {
  if (!point || !name) return nullptr;
  if (length == -1) length = static_cast<int32_t>(std::min<size_t>(std::strlen(name), INT16_MAX + 1u));
  if (length < 0) return nullptr;
  for (zpoint_node* n = point->head; n; n = n->next) {
    const zpoint_dimension& d = n->dimension;
    if (d.name_length == length && (length == 0 || (d.name && wzbcup(d.name, name, length) == 0)))
      return &n->dimension;
  }
  return nullptr;
}

double* get_dimension_value_addr(zpoint* point, const char* name, int32_t length) {
  zpoint_dimension* d = get_dimension(point, name, length);
  return d ? &d->value : nullptr;
}

zpoint_dimension* get_first_dimension_in_point(zpoint* point) {
  if (!point || !point->head) return nullptr;
  point->cursor = point->head;
  return &point->cursor->dimension;
}

zpoint_dimension* get_next_dimension_in_point(zpoint* point) {
  if (!point || !point->cursor || !point->cursor->next) return nullptr;
  point->cursor = point->cursor->next;
  return &point->cursor->dimension;
}

int32_t num_dimensions_in_point(const zpoint* point) {
  int32_t n = 0;
  for (const zpoint_node* d = point ? point->head : nullptr; d; d = d->next) ++n;
  return n;
}

// ---- bracketing and interpolation ------------------------------------------------------

// Bracketing is a scan (for i = 0, 1, ...: on node i when x < v[i] + tol,
// else between i and i+1 when x < v[i+1] - tol) that stops at the first i
// where either test holds.  Both tests are monotone in i over
// ascending nodes, so each first index is a binary search with the very
// same comparison, and the scan's answer is the smaller of the two.
void find_index(const double* v, int32_t count, int32_t* lo, int32_t* hi, double x) {
  *lo = *hi = -1;
  if (!v || count < 1) return;
  // A missing coordinate lies on no grid.
  if (is_missing(x)) return;
  const double tol = ZPOINT_TOLERANCE;
  // Written so that any other NaN, which fails every comparison, is outside too.
  if (!(x >= v[0] - tol) || !(x <= v[count - 1] + tol)) return;
  if (count == 1) {
    *lo = *hi = 0;
    return;
  }
  const double* end = v + count;
  // First node with x < node + tol: x sits on it or below it.
  const auto on = static_cast<int32_t>(std::partition_point(v, end, [&](double n) { return !(x < n + tol); }) - v);
  // First i (0 .. count-2) with x < v[i+1] - tol: x lies strictly inside
  // (v[i], v[i+1]); count-1 when there is none.
  const auto between =
      static_cast<int32_t>(std::partition_point(v + 1, end, [&](double n) { return !(x < n - tol); }) - v) - 1;
  if (on <= between) {
    *lo = *hi = on;
  } else if (between < count - 1) {
    *lo = between;
    *hi = between + 1;
  } else {
    // Within the tolerance of the last node: x sits on it, as it would on
    // any other node, and takes its value as stored.
    *lo = *hi = count - 1;
  }
}

double linear_interpolation(double x1, double y1, double x2, double y2, double x) {
  if (is_missing(y1) || is_missing(y2)) return missing();
  // A missing coordinate or node fails every comparison below: no value.
  if (is_missing(x) || is_missing(x1) || is_missing(x2)) return missing();
  const double tol = ZPOINT_TOLERANCE;
  if (x < x1 - tol || x > x2 + tol) {
    rskmlog(nullptr, kGroup, kMsgOutside, x1, y1, x2, y2, x);
    return missing();
  }
  if (x1 == x2) {
    if (y1 == y2) return y1;
    rskmlog(nullptr, kGroup, kMsgConflict, x1, y1, x2, y2);
    return missing();
  }
  return ((x2 - x) * y1 + (x - x1) * y2) / (x2 - x1);
}

double zinterpolate(const zpoint_surface* s, const zpoint* point) {
  if (!s) return missing();
  const int32_t dimensions = num_dimensions_in_point(point);
  if (dimensions != 1 && dimensions != 2) {
    rskmlog(nullptr, kGroup, kMsgDimensions, static_cast<int>(dimensions));
    return missing();
  }
  const double* value = s->values;
  if (!value) return missing();
  const double x = point->head->dimension.value;
  int32_t ilo = 0, ihi = 0;
  find_index(s->nodes1, s->n1, &ilo, &ihi, x);
  if (ilo < 0) return missing();
  const double* xn = s->nodes1;
  if (dimensions == 1) {
    if (ilo == ihi) return value[ilo];
    return linear_interpolation(xn[ilo], value[ilo], xn[ihi], value[ihi], x);
  }

  const double y = point->head->next->dimension.value;
  int32_t jlo = 0, jhi = 0;
  find_index(s->nodes2, s->n2, &jlo, &jhi, y);
  if (jlo < 0) return missing();
  const double* yn = s->nodes2;
  const int64_t n1 = s->n1;
  const double* row_lo = value + jlo * n1;
  const double* row_hi = value + jhi * n1;
  // Along dimension 1 on both rows, then along dimension 2; on a node the
  // interpolation between equal ends gives the grid value itself.
  const double a = linear_interpolation(xn[ilo], row_lo[ilo], xn[ihi], row_lo[ihi], x);
  const double b = linear_interpolation(xn[ilo], row_hi[ilo], xn[ihi], row_hi[ihi], x);
  return linear_interpolation(yn[jlo], a, yn[jhi], b, y);
}
