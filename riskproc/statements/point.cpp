// The POINT statement: the points of one data set interpolated on the grid
// of another, the results written to a third, all through the data-set
// access layer in the library LIBREF=.
//
// The surface data set holds one observation per grid point (x1, x2, value)
// in any order.  Its grid is built here: the distinct x1 and the distinct x2
// values, ascending (values closer than the interpolation tolerance are one
// node), and every (x1, x2) pair of the two must occur exactly once.  A
// surface that is not such a grid is refused before anything is written.
//
// Everything the test allocates lives in its pool; the data sets are closed
// and the pool destroyed on every way out.
#include <algorithm>
#include <climits>
#include <cstring>

#include "riskengine/cmpdsx.h"
#include "riskengine/points.h"
#include "riskproc/drivers.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/appendage.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"

namespace {

// Option slots of the statement (slot 5, HULLOUT=, is not read).
enum : int { kLibref = 1, kSurface = 2, kPoints = 3, kValueOut = 4 };

// The variables of the three data sets: the surface has all three, the
// points x1 and x2, the output all three.
enum : int { kX1 = 0, kX2 = 1, kValue = 2 };
constexpr cmpdsx_var variable_list[3] = {
    {"x1", 8, 0, CMPDSX_NUMERIC, "", "comma16.12", 0, 0},
    {"x2", 8, 0, CMPDSX_NUMERIC, "", "comma16.12", 0, 0},
    {"value", 8, 0, CMPDSX_NUMERIC, "", "comma16.12", 0, 0},
};

// What the test holds, released in reverse on every way out.
struct point_run {
  qk_pool* pool = nullptr;
  cmpdsx_handle* surface = nullptr;
  cmpdsx_handle* points = nullptr;
  cmpdsx_handle* out = nullptr;

  point_run() = default;
  point_run(const point_run&) = delete;
  point_run& operator=(const point_run&) = delete;
  ~point_run() {
    cmpdsx_close(out);
    cmpdsx_close(points);
    cmpdsx_close(surface);
    if (pool) pool->ops->destroy(pool);
  }
};

// `count` zero-filled elements from the pool; null when short of memory or
// when the size cannot be stated.
template <class T>
T* take(qk_pool* pool, int64_t count) {
  if (count <= 0 || static_cast<uint64_t>(count) > UINT64_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(pool->ops->alloc(pool, static_cast<uint64_t>(count) * sizeof(T), QK_POOL_ZERO));
}

// A request for the data set named by a text option, in the library of
// LIBREF= (blank: the layer's default).  A name longer than a member name
// leaves the member blank, which no open accepts.
cmpdsx_request request_for(const xs_statement* s, int slot, cmpdsx_var* vars, int32_t count, qk_pool* pool) {
  cmpdsx_request rq{};
  const rsktst_text libref = rsktst_text_option(s, kLibref);
  std::memset(rq.libref, ' ', sizeof rq.libref);
  std::memcpy(rq.libref, libref.text, static_cast<size_t>(std::min<int>(libref.length, sizeof rq.libref)));
  const rsktst_text member = rsktst_text_option(s, slot);
  std::memset(rq.member.text, ' ', sizeof rq.member.text);
  if (member.length <= static_cast<int>(sizeof rq.member.text)) {
    std::memcpy(rq.member.text, member.text, static_cast<size_t>(member.length));
    rq.member.length = static_cast<int16_t>(member.length);
  }
  std::memset(rq.memtype, ' ', sizeof rq.memtype);
  rq.keyvar = -1;
  rq.vars = vars;
  rq.var_count = count;
  rq.pool = pool;
  return rq;
}

double value_at(const cmpdsx_handle* h, int32_t index) {
  double x;
  std::memcpy(&x, cmpdsx_getAddr(h, index), sizeof x);
  return x;
}

void set_value(cmpdsx_handle* h, int32_t index, double x) { std::memcpy(cmpdsx_getAddr(h, index), &x, sizeof x); }

// A point of two dimensions named x1 and x2 on two consecutive nodes.
void make_point(zpoint* p, zpoint_node* nodes, double x1, double x2) {
  static const char* const names[2] = {"x1", "x2"};
  for (int d = 0; d < 2; ++d) {
    zpoint_node& n = nodes[d];
    n.next = d == 0 ? &nodes[1] : nullptr;
    n.dimension.name = names[d];
    n.dimension.name_capacity = n.dimension.name_length = 2;
  }
  nodes[0].dimension.value = x1;
  nodes[1].dimension.value = x2;
  p->head = &nodes[0];
  p->tail = &nodes[1];
}

// Sorts the coordinates and keeps one node per run of values closer than
// the tolerance to the run's least value (which the node takes); returns
// the number of nodes, left at the front of the array.
int32_t make_nodes(double* v, int32_t n) {
  std::sort(v, v + n);
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i)
    if (m == 0 || !(v[i] < v[m - 1] + ZPOINT_TOLERANCE)) v[m++] = v[i];
  return m;
}

// The node a coordinate belongs to: the last node not above it.
int32_t node_of(const double* nodes, int32_t m, double x) {
  return static_cast<int32_t>(std::upper_bound(nodes, nodes + m, x) - nodes) - 1;
}

void missing_pair(const double* nodes1, int32_t n1, const double* nodes2, int64_t cell) {
  xpslog("%1zThe surface data set is not a complete grid: it has no observation at x1=%.15g, x2=%.15g.",
         nodes1[cell % n1], nodes2[cell / n1]);
}

// Observations first and again (0-based) are at one grid point.
void repeated_pair(const double* x1, const double* x2, int32_t first, int32_t again) {
  xpslog("%1zThe surface data set is not a complete grid: observations %lld and %lld are both at x1=%.15g, "
         "x2=%.15g.",
         static_cast<long long>(first) + 1, static_cast<long long>(again) + 1, x1[again], x2[again]);
}

// Builds the grid part of the surface from its observations (coordinates x1,
// x2 and values in data-set order): the node lists and the values in grid
// order.  False, with one line naming the fault, when the observations are
// not one per grid point.
bool build_grid(qk_pool* pool, const double* x1, const double* x2, const double* values, int32_t n,
                zpoint_surface* s) {
  double* nodes1 = take<double>(pool, n);
  double* nodes2 = take<double>(pool, n);
  int64_t* cell = take<int64_t>(pool, n);
  int32_t* order = take<int32_t>(pool, n);
  double* grid = take<double>(pool, n);
  if (!nodes1 || !nodes2 || !cell || !order || !grid) {
    xpslog("%1zUnable to allocate memory for pointers in ZPOINT unit test.");
    return false;
  }
  std::copy(x1, x1 + n, nodes1);
  std::copy(x2, x2 + n, nodes2);
  const int32_t n1 = make_nodes(nodes1, n);
  const int32_t n2 = make_nodes(nodes2, n);
  for (int32_t k = 0; k < n; ++k) {
    cell[k] = node_of(nodes1, n1, x1[k]) + int64_t{n1} * node_of(nodes2, n2, x2[k]);
    order[k] = k;
  }
  // In grid order the cells of a complete grid are 0, 1, ..., n1*n2 - 1,
  // each once: the first place where they are not names the fault.
  if (int64_t{n1} * n2 != n) {
    // Not a complete grid: the cells sorted find the first fault.
    std::sort(order, order + n,
              [&](int32_t a, int32_t b) { return cell[a] < cell[b] || (cell[a] == cell[b] && a < b); });
    for (int32_t m = 0; m < n; ++m) {
      const int64_t c = cell[order[m]];
      if (m > 0 && c == cell[order[m - 1]]) {
        repeated_pair(x1, x2, order[m - 1], order[m]);
        return false;
      }
      if (c != m) {
        missing_pair(nodes1, n1, nodes2, m);
        return false;
      }
    }
    missing_pair(nodes1, n1, nodes2, n);
    return false;
  }
  // As many grid points as observations: each observation goes straight to
  // its cell (the first one there; a second one is the fault at that cell),
  // which is the grid order without a sort.
  constexpr int32_t kEmpty = -1;
  int32_t* again = take<int32_t>(pool, n);  // the second observation at a cell
  if (!again) {
    xpslog("%1zUnable to allocate memory for pointers in ZPOINT unit test.");
    return false;
  }
  std::fill(order, order + n, kEmpty);
  std::fill(again, again + n, kEmpty);
  for (int32_t k = 0; k < n; ++k) {
    const int64_t c = cell[k];
    if (order[c] == kEmpty) order[c] = k;
    else if (again[c] == kEmpty) again[c] = k;
  }
  for (int32_t m = 0; m < n; ++m) {
    if (order[m] == kEmpty) {
      missing_pair(nodes1, n1, nodes2, m);
      return false;
    }
    if (again[m] != kEmpty) {
      repeated_pair(x1, x2, order[m], again[m]);
      return false;
    }
    grid[m] = values[order[m]];
  }
  s->values = grid;
  s->n1 = n1;
  s->n2 = n2;
  s->nodes1 = nodes1;
  s->nodes2 = nodes2;
  return true;
}

}  // namespace

int runPointTest(xs_statement* statement) {
  if (wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0) != 0) {
    xebug("RISK cannot load ZOKRISKA appendage.");
    xexit(9999, 0);
  }

  point_run run;
  qk_pool_params pool_options{};
  run.pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pool_options, nullptr, "ZPOINT POOL");
  if (!run.pool) {
    xpslog("%1zCannot create pool for ZPOINT unit test");
    return 1;
  }
  qk_pool* pool = run.pool;

  // The surface, read whole.
  cmpdsx_var surface_vars[3] = {variable_list[kX1], variable_list[kX2], variable_list[kValue]};
  const cmpdsx_request surface_rq = request_for(statement, kSurface, surface_vars, 3, pool);
  run.surface = cmpdsx_openReadOnly(&surface_rq, nullptr, nullptr);
  if (!run.surface) {
    xpslog("%1zAn error occurred when opening the surface data set.");
    return 1;
  }
  const int64_t nobs = cmpdsx_getNobs(run.surface);
  if (nobs <= 0) {
    xpslog("%1zThe surface data set is not a complete grid: it has no observations.");
    return 1;
  }
  // Two nodes per point and one point more for the lookups, counted in 32 bits.
  const int32_t n = nobs < INT32_MAX / 2 - 1 ? static_cast<int32_t>(nobs) : 0;
  double* values = take<double>(pool, n);
  auto** points = take<zpoint*>(pool, n);
  auto* point = take<zpoint>(pool, int64_t{n} + 1);
  auto* nodes = take<zpoint_node>(pool, 2 * int64_t{n} + 2);
  double* x1 = take<double>(pool, n);
  double* x2 = take<double>(pool, n);
  if (!values || !points || !point || !nodes || !x1 || !x2) {
    xpslog("%1zUnable to allocate memory for pointers in ZPOINT unit test.");
    return 1;
  }
  for (int32_t k = 0; k < n; ++k) {
    if (cmpdsx_readRecord(run.surface) != 0) {
      xpslog("%1zAn error occurred while reading an observation from dsx.");
      return 1;
    }
    x1[k] = value_at(run.surface, kX1);
    x2[k] = value_at(run.surface, kX2);
    values[k] = value_at(run.surface, kValue);
    if (wzmis(x1[k]) || wzmis(x2[k])) {
      xpslog("%1zThe surface data set is not a complete grid: observation %lld has a missing x1 or x2.",
             static_cast<long long>(k) + 1);
      return 1;
    }
    make_point(&point[k], &nodes[2 * int64_t{k}], x1[k], x2[k]);
    points[k] = &point[k];
  }
  cmpdsx_close(run.surface);
  run.surface = nullptr;
  zpoint_surface surface{};
  surface.count = n;
  surface.points = points;
  if (!build_grid(pool, x1, x2, values, n, &surface)) return 1;

  // The points, and the output.
  cmpdsx_var point_vars[2] = {variable_list[kX1], variable_list[kX2]};
  const cmpdsx_request points_rq = request_for(statement, kPoints, point_vars, 2, pool);
  run.points = cmpdsx_openReadOnly(&points_rq, nullptr, nullptr);
  if (!run.points) {
    xpslog("%1zAn error occurred when opening the point data set.");
    return 1;
  }
  cmpdsx_var out_vars[3] = {variable_list[kX1], variable_list[kX2], variable_list[kValue]};
  const cmpdsx_request out_rq = request_for(statement, kValueOut, out_vars, 3, pool);
  run.out = cmpdsx_openOutput(&out_rq);
  if (!run.out) {
    xpslog("%1zAn error occurred when opening the outvalue data set.");
    return 1;
  }

  zpoint* lookup = &point[n];
  make_point(lookup, &nodes[2 * int64_t{n}], 0, 0);
  double* at1 = &lookup->head->dimension.value;
  double* at2 = &lookup->head->next->dimension.value;
  for (;;) {
    int32_t rc = cmpdsx_readRecord(run.points);
    if (rc == CMPDSX_EOF) break;
    if (rc != 0) {
      xpslog("%1zAn error occurred while reading points to interpolate.");
      return rc;
    }
    *at1 = value_at(run.points, kX1);
    *at2 = value_at(run.points, kX2);
    set_value(run.out, kX1, *at1);
    set_value(run.out, kX2, *at2);
    set_value(run.out, kValue, zinterpolate(&surface, lookup));
    rc = cmpdsx_writeRecord(run.out);
    if (rc != 0) {
      xpslog("%1zAn error occurred while writing interpolated values.");
      return rc;
    }
  }
  return 0;
}
