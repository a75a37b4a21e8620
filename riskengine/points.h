// Points with named dimensions and interpolation on grids.
//
// A point is a chain of dimension nodes, each holding a name and a
// coordinate.  A grid (zpoint_surface) holds the ascending node values of
// one or two dimensions and the values at the grid points; zinterpolate
// takes a point's first one or two dimensions, by position, and
// interpolates linearly on a curve or bilinearly on a surface.  Node
// comparisons allow an absolute tolerance of 2^-26.5.
//
// Points and surfaces belong to their builder: nothing here allocates or
// frees.  The exported functions leave the module zokrskt for the risk
// engine that loads it.
#pragma once

#include <cstdint>

#include "zok/abi.h"

// A dimension: its name as a counted text (not NUL-terminated) and its
// coordinate, the record's last field.
struct zpoint_dimension {
  int16_t name_capacity;  //  0
  int16_t name_length;    //  2
  const char* name;       //  8
  double value;           // 16
};
ZOK_OFFSET(zpoint_dimension, name_length, 2);
ZOK_OFFSET(zpoint_dimension, name, 8);
ZOK_OFFSET(zpoint_dimension, value, 16);
static_assert(sizeof(zpoint_dimension) == 24);

// One link of a point's chain; the functions hand out &node->dimension.
struct zpoint_node {
  zpoint_node* next;           // 0 null after the last
  zpoint_dimension dimension;  // 8
};
ZOK_OFFSET(zpoint_node, dimension, 8);

struct zpoint {
  int64_t builder0;     //  0 the builder's own (not read or written here)
  zpoint_node* head;    //  8 null: no dimensions
  zpoint_node* cursor;  // 16 the node the first/next walk returned last
  int64_t builder1;     // 24 the builder's own
  zpoint_node* tail;    // 32 the last node, kept by the builder
};
ZOK_OFFSET(zpoint, head, 8);
ZOK_OFFSET(zpoint, cursor, 16);
ZOK_OFFSET(zpoint, builder1, 24);
ZOK_OFFSET(zpoint, tail, 32);
static_assert(sizeof(zpoint) == 40);

// A grid.  The value at node i of dimension 1 and node j of dimension 2 is
// values[i + j * n1]; on a curve it is values[i].  Missing values are the
// host's.
struct zpoint_surface {
  int32_t count;          //  0 observations the surface was built from
  zpoint** points;        //  8 the observed grid points (count of them)
  double* values;         // 16 the grid values
  int32_t builder;        // 24 the builder's own (not read here)
  int32_t n1;             // 28 nodes of dimension 1
  int32_t n2;             // 32 nodes of dimension 2 (not read on a curve)
  const double* nodes1;   // 40 the n1 nodes of dimension 1, ascending
  const double* nodes2;   // 48 the n2 nodes of dimension 2, ascending
};
ZOK_OFFSET(zpoint_surface, points, 8);
ZOK_OFFSET(zpoint_surface, values, 16);
ZOK_OFFSET(zpoint_surface, builder, 24);
ZOK_OFFSET(zpoint_surface, n1, 28);
ZOK_OFFSET(zpoint_surface, n2, 32);
ZOK_OFFSET(zpoint_surface, nodes1, 40);
ZOK_OFFSET(zpoint_surface, nodes2, 48);
static_assert(sizeof(zpoint_surface) == 56);

// The absolute tolerance of every node comparison, 2^-26.5.
inline constexpr double ZPOINT_TOLERANCE = 1.0536712127723509e-08;

extern "C" {

// The first dimension named `name` (case-blind, over exactly `length`
// bytes; length -1: the name is NUL-terminated), or null.
ZOK_EXPORT zpoint_dimension* get_dimension(zpoint* point, const char* name, int32_t length);
// The address of that dimension's coordinate, or null.
ZOK_EXPORT double* get_dimension_value_addr(zpoint* point, const char* name, int32_t length);
// The walk over a point's dimensions: the first one (the cursor set on it),
// then each next one; null at the end, where the cursor stays on the last.
ZOK_EXPORT zpoint_dimension* get_first_dimension_in_point(zpoint* point);
ZOK_EXPORT zpoint_dimension* get_next_dimension_in_point(zpoint* point);
ZOK_EXPORT int32_t num_dimensions_in_point(const zpoint* point);
// The value of the surface at the point: linear on one dimension, bilinear
// on two; the ordinary missing value outside the grid, at a missing
// coordinate or next to a missing grid value.  Any other number of
// dimensions logs 598/1600 and gives missing.
ZOK_EXPORT double zinterpolate(const zpoint_surface* surface, const zpoint* point);

}  // extern "C"

// Brackets x among the ascending nodes: *lo == *hi when x sits on a node
// (within the tolerance), *hi == *lo + 1 when it lies between two, both -1
// when it is outside the nodes, missing, or there are no nodes.
void find_index(const double* nodes, int32_t count, int32_t* lo, int32_t* hi, double x);

// The line through (x1, y1) and (x2, y2) at x: missing when y1 or y2 is
// missing, or when x, x1 or x2 is (no message); 598/1607 and missing when x
// is outside [x1, x2] beyond the tolerance; at x1 == x2, y1 when y1 == y2,
// else 598/1608 and missing.
double linear_interpolation(double x1, double y1, double x2, double y2, double x);
