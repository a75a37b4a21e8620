// Points with named dimensions and interpolation on grids: the dimension
// lookups and walk, the bracketing, the two-point interpolation with its
// messages, and zinterpolate on curves and surfaces.  Expected values are
// worked out by hand in the tables, come from closed forms (a bilinear
// function is reproduced exactly by bilinear interpolation), or from the
// reference table tests/data/points_interpolation.csv.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/reference_csv.h"
#include "dsio_fixture.h"  // LogLines, message_line
#include "riskengine/points.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace {

const double kMissing = host_missing_values[static_cast<unsigned char>('.')];
const double kMissingA = host_missing_values[static_cast<unsigned char>('A')];
const double kMissingB = host_missing_values[static_cast<unsigned char>('B')];

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The ordinary missing value, bit for bit.
::testing::AssertionResult IsOrdinaryMissing(double x) {
  if (bits(x) == HOST_MISSING_DOT) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << x << " (bits " << std::hex << bits(x)
                                       << ") is not the ordinary missing value";
}

// The log's text with its line breaks and continuation margins as single
// blanks (a long line wraps).
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A point whose dimensions (names and values) the test lists.
class Point {
 public:
  Point(std::initializer_list<std::pair<const char*, double>> dims) {
    names_.reserve(dims.size());
    nodes_.resize(dims.size());
    size_t k = 0;
    for (const auto& [name, value] : dims) {
      names_.emplace_back(name);
      zpoint_node& n = nodes_[k];
      n.dimension.name = names_.back().c_str();
      n.dimension.name_length = static_cast<int16_t>(names_.back().size());
      n.dimension.name_capacity = n.dimension.name_length;
      n.dimension.value = value;
      n.next = k + 1 < dims.size() ? &nodes_[k + 1] : nullptr;
      ++k;
    }
    p_.head = nodes_.empty() ? nullptr : &nodes_.front();
    p_.tail = nodes_.empty() ? nullptr : &nodes_.back();
  }
  // A point of n anonymous dimensions, all at x.
  static Point of(size_t n, double x) {
    Point p({});
    p.names_.assign(n, "d");
    p.nodes_.resize(n);
    for (size_t k = 0; k < n; ++k) {
      p.nodes_[k].dimension.name = p.names_[k].c_str();
      p.nodes_[k].dimension.name_length = 1;
      p.nodes_[k].dimension.value = x;
      p.nodes_[k].next = k + 1 < n ? &p.nodes_[k + 1] : nullptr;
    }
    p.p_.head = n ? &p.nodes_.front() : nullptr;
    p.p_.tail = n ? &p.nodes_.back() : nullptr;
    return p;
  }
  Point(const Point&) = delete;
  Point(Point&& o) noexcept : names_(std::move(o.names_)), nodes_(std::move(o.nodes_)), p_(o.p_) {}
  zpoint* get() { return &p_; }
  zpoint_dimension* dimension(size_t k) { return &nodes_[k].dimension; }

 private:
  std::vector<std::string> names_;
  std::vector<zpoint_node> nodes_;
  zpoint p_{};
};

// A curve or a surface over node lists and values the test owns.
struct Grid {
  std::vector<double> nodes1, nodes2, values;
  zpoint_surface s{};

  Grid(std::vector<double> x, std::vector<double> y, std::vector<double> v)
      : nodes1(std::move(x)), nodes2(std::move(y)), values(std::move(v)) {
    s.values = values.data();
    s.n1 = static_cast<int32_t>(nodes1.size());
    s.n2 = static_cast<int32_t>(nodes2.size());
    s.nodes1 = nodes1.data();
    s.nodes2 = nodes2.empty() ? nullptr : nodes2.data();
  }
  double at(double x) {
    Point p({{"x", x}});
    return zinterpolate(&s, p.get());
  }
  double at(double x, double y) {
    Point p({{"x", x}, {"y", y}});
    return zinterpolate(&s, p.get());
  }
};

// ---- dimensions ------------------------------------------------------------------------

TEST(PointDimensions, LookupIsCaseBlindOverTheExactLength) {
  Point p({{"Rate", 1.5}, {"rate2", 2.5}, {"TERM", 3.5}, {"Rate", 9.0}});
  const struct {
    const char* name;
    int32_t length;
    int found;  // index of the dimension, -1: none
  } cases[] = {
      {"RATE", -1, 0},     // case-blind, the first of two equal names
      {"rate", 4, 0},      //
      {"rate", 3, -1},     // "rat" is not "Rate": lengths differ
      {"RATE2", -1, 1},    //
      {"rate2x", 5, 1},    // the given length, not the NUL
      {"rat", -1, -1},     // a prefix is not a match
      {"term", -1, 2},     //
      {"TERMS", -1, -1},   // longer than the name
      {"", -1, -1},        //
      {"x", 0, -1},        // no dimension has an empty name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.length));
    zpoint_dimension* d = get_dimension(p.get(), c.name, c.length);
    double* v = get_dimension_value_addr(p.get(), c.name, c.length);
    if (c.found < 0) {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(v, nullptr);
    } else {
      EXPECT_EQ(d, p.dimension(static_cast<size_t>(c.found)));
      EXPECT_EQ(v, &p.dimension(static_cast<size_t>(c.found))->value);
    }
  }
  // The address is the point's own: a value written there is the point's.
  *get_dimension_value_addr(p.get(), "term", -1) = -7;
  EXPECT_EQ(p.dimension(2)->value, -7);

  EXPECT_EQ(get_dimension(nullptr, "RATE", -1), nullptr);
  EXPECT_EQ(get_dimension_value_addr(nullptr, "RATE", -1), nullptr);
  EXPECT_EQ(get_dimension(p.get(), nullptr, -1), nullptr);
  Point none({});
  EXPECT_EQ(get_dimension(none.get(), "RATE", -1), nullptr);
}

TEST(PointDimensions, WalkEndsOnTheLastDimensionAndStaysThere) {
  Point p({{"a", 1}, {"b", 2}, {"c", 3}});
  EXPECT_EQ(num_dimensions_in_point(p.get()), 3);
  // Before the walk starts the cursor is unset.
  EXPECT_EQ(get_next_dimension_in_point(p.get()), nullptr);
  EXPECT_EQ(get_first_dimension_in_point(p.get()), p.dimension(0));
  EXPECT_EQ(get_next_dimension_in_point(p.get()), p.dimension(1));
  EXPECT_EQ(get_next_dimension_in_point(p.get()), p.dimension(2));
  EXPECT_EQ(get_next_dimension_in_point(p.get()), nullptr);
  EXPECT_EQ(get_next_dimension_in_point(p.get()), nullptr);
  EXPECT_EQ(&p.get()->cursor->dimension, p.dimension(2));
  // The walk starts again from the head.
  EXPECT_EQ(get_first_dimension_in_point(p.get()), p.dimension(0));
  EXPECT_EQ(get_next_dimension_in_point(p.get()), p.dimension(1));

  Point one({{"a", 1}});
  EXPECT_EQ(get_first_dimension_in_point(one.get()), one.dimension(0));
  EXPECT_EQ(get_next_dimension_in_point(one.get()), nullptr);

  Point none({});
  EXPECT_EQ(num_dimensions_in_point(none.get()), 0);
  EXPECT_EQ(get_first_dimension_in_point(none.get()), nullptr);
  EXPECT_EQ(get_next_dimension_in_point(none.get()), nullptr);
  EXPECT_EQ(num_dimensions_in_point(nullptr), 0);
  EXPECT_EQ(get_first_dimension_in_point(nullptr), nullptr);
  EXPECT_EQ(get_next_dimension_in_point(nullptr), nullptr);
}

// ---- bracketing ------------------------------------------------------------------------

TEST(PointBracketing, NodesIntervalsAndOutside) {
  const double nodes[] = {0, 1, 2, 4};
  const double tol = ZPOINT_TOLERANCE;
  const struct {
    double x;
    int32_t lo, hi;
  } cases[] = {
      {-2 * tol, -1, -1}, {-0.5 * tol, 0, 0}, {0, 0, 0},        {0.5, 0, 1},      {1 - 0.5 * tol, 1, 1},
      {1 + 0.5 * tol, 1, 1}, {1.25, 1, 2},    {2, 2, 2},        {3.999, 2, 3},    {4, 3, 3},
      {4 + 0.5 * tol, 3, 3}, {4 + 2 * tol, -1, -1}, {kMissing, -1, -1}, {kMissingA, -1, -1},
      {std::nan(""), -1, -1}, {HUGE_VAL, -1, -1}, {-HUGE_VAL, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    int32_t lo = 99, hi = 99;
    find_index(nodes, 4, &lo, &hi, c.x);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  }
  // No nodes: outside, whatever the pointer.
  int32_t lo = 99, hi = 99;
  find_index(nullptr, 4, &lo, &hi, 1);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  find_index(nodes, 0, &lo, &hi, 0);
  EXPECT_EQ(lo, -1);
  find_index(nodes, -3, &lo, &hi, 0);
  EXPECT_EQ(lo, -1);
  // One node.
  find_index(nodes + 1, 1, &lo, &hi, 1 + 0.5 * tol);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
}

// ---- two-point interpolation -----------------------------------------------------------

TEST(PointLinearInterpolation, ValuesAndTheirMessages) {
  LogLines log;
  EXPECT_EQ(linear_interpolation(1, 10, 3, 20, 2.5), 17.5);
  EXPECT_EQ(linear_interpolation(1, 10, 3, 20, 1), 10);
  EXPECT_EQ(linear_interpolation(1, 10, 3, 20, 3), 20);
  EXPECT_EQ(linear_interpolation(2, -4, 2, -4, 2), -4);
  EXPECT_TRUE(log.lines().empty()) << log.all();

  // Outside the two points: 1607 with the five inserts.
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(1, 10, 3, 20, 3.5)));
  // The same coordinate, different values: 1608 with four.
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(2, 5, 2, 6, 2)));
  const std::string outside = catalogue_message(598, 1607, 1.0, 10.0, 3.0, 20.0, 3.5);
  const std::string conflict = catalogue_message(598, 1608, 2.0, 5.0, 2.0, 6.0);
  EXPECT_EQ(squeezed(log.all()), squeezed(outside + "\n" + conflict)) << log.all();
  EXPECT_NE(outside, catalogue_message(598, 1607, 1.0, 10.0, 3.0, 20.0, 2.5));  // the inserts are in it
  EXPECT_NE(conflict, catalogue_message(598, 1608, 2.0, 5.0, 2.0, 7.0));

  // Missing ends or a missing coordinate: missing, and nothing logged.
  log.clear();
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(1, kMissingA, 3, 20, 2)));
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(1, 10, 3, kMissing, 2)));
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(1, 10, 3, 20, kMissing)));
  EXPECT_TRUE(IsOrdinaryMissing(linear_interpolation(1, 10, 3, 20, kMissingB)));
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

// ---- curves ----------------------------------------------------------------------------

TEST(PointCurve, TableOfPoints) {
  LogLines log;
  const double tol = ZPOINT_TOLERANCE;
  Grid curve({0, 1, 2, 4}, {}, {7, 10, 20, 40});
  Grid holes({0, 1, 2, 4}, {}, {7, kMissingA, 20, kMissing});
  Grid single({3}, {}, {9});
  const struct {
    const char* what;
    Grid* grid;
    double x;
    double expected;  // compared bit for bit
  } cases[] = {
      {"between two nodes", &curve, 1.25, 12.5},
      {"between the last two", &curve, 3, 30},
      {"on the first node", &curve, 0, 7},
      {"on an interior node", &curve, 2, 20},
      {"on the last node", &curve, 4, 40},
      {"5e-9 below the first node", &curve, -5e-9, 7},
      {"2e-8 below the first node", &curve, -2e-8, kMissing},
      {"5e-9 above the last node", &curve, 4 + 5e-9, 40},
      {"2e-8 above the last node", &curve, 4 + 2e-8, kMissing},
      {"within the tolerance of an interior node", &curve, 1 + 0.5 * tol, 10},
      {"a special missing value on its node", &holes, 1, kMissingA},
      {"next to a special missing value", &holes, 0.5, kMissing},
      {"next to a missing last value", &holes, 3, kMissing},
      {"between a special missing value and a present one", &holes, 1.5, kMissing},
      {"a missing coordinate", &curve, kMissing, kMissing},
      {"a special missing coordinate", &curve, kMissingA, kMissing},
      {"one node, on it", &single, 3, 9},
      {"one node, within the tolerance", &single, 3 - 5e-9, 9},
      {"one node, beside it", &single, 3.1, kMissing},
      {"one node, a missing coordinate", &single, kMissing, kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = c.grid->at(c.x);
    EXPECT_EQ(bits(got), bits(c.expected)) << got << " vs " << c.expected;
  }
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST(PointReference, CurveAndSurfaceAgainstTheReferenceTable) {
  // A table made independently of this code (see the script named in it).
  // The table has no header: each line is a kind and its numbers.
  std::vector<double> n1, n2, v1, v2;
  struct row {
    std::string kind;
    double x, y, expected;
  };
  std::vector<row> rows;
  for (const reference_line& line : reference_lines("points_interpolation.csv", false)) {
    std::vector<std::string> fields = reference_fields(line.text);
    const std::string kind = fields.front();
    std::vector<double> numbers;
    for (size_t i = 1; i < fields.size(); ++i) numbers.push_back(fields[i] == "." ? kMissing : std::stod(fields[i]));
    if (kind == "nodes1") n1 = numbers;
    else if (kind == "nodes2") n2 = numbers;
    else if (kind == "curve") v1 = numbers;
    else if (kind == "surface") v2 = numbers;
    else if (kind == "at1" || kind == "at2") {
      ASSERT_EQ(numbers.size(), 3u) << line.text;
      rows.push_back({kind, numbers[0], numbers[1], numbers[2]});
    }
  }
  ASSERT_FALSE(n1.empty());
  ASSERT_EQ(v1.size(), n1.size());
  ASSERT_EQ(v2.size(), n1.size() * n2.size());
  ASSERT_GT(rows.size(), 50u);
  Grid curve(n1, {}, v1);
  Grid surface(n1, n2, v2);
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind + " at " + std::to_string(r.x) + ", " + std::to_string(r.y));
    const double got = r.kind == "at1" ? curve.at(r.x) : surface.at(r.x, r.y);
    if (wzmis(r.expected)) {
      EXPECT_TRUE(IsOrdinaryMissing(got));
    } else {
      EXPECT_NEAR(got, r.expected, 1e-12 * (1 + std::fabs(r.expected)));
    }
  }
}

// ---- surfaces --------------------------------------------------------------------------

TEST(PointSurface, ReproducesABilinearFunction) {
  // a + bx + cy + dxy is bilinear on every cell, so bilinear interpolation
  // gives it back wherever the grid is complete.
  const double a = 1.5, b = -2.25, c = 0.75, d = 3.125;
  auto f = [&](double x, double y) { return a + b * x + c * y + d * x * y; };
  const std::vector<double> x = {-1, -0.25, 0.5, 2, 5.5};
  const std::vector<double> y = {0, 0.1, 1, 3};
  std::vector<double> v;
  for (double yj : y)
    for (double xi : x) v.push_back(f(xi, yj));
  Grid g(x, y, v);
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> ux(x.front(), x.back()), uy(y.front(), y.back());
  for (int k = 0; k < 500; ++k) {
    const double px = ux(rng), py = uy(rng);
    EXPECT_NEAR(g.at(px, py), f(px, py), 1e-12) << px << ", " << py;
  }
  // The grid points themselves come back as stored.
  for (size_t j = 0; j < y.size(); ++j)
    for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(g.at(x[i], y[j]), v[i + j * x.size()]);
}

TEST(PointSurface, OnANodeOnlyTheOtherDimensionIsInterpolated) {
  LogLines log;
  // Values in grid order (x fastest); the row y = 2 is missing, so any use
  // of it shows.
  const double M = kMissing;
  Grid g({0, 1, 3}, {0, 1, 2},
         {
             10, 20, 30,  // y = 0
             40, 50, 60,  // y = 1
             M,  M,  M,   // y = 2
         });
  const struct {
    const char* what;
    double x, y, expected;
  } cases[] = {
      {"on the dimension-2 node next to the missing row", 2, 1, 55},
      {"on it, within the tolerance", 0.5, 1 + 5e-9, 45},
      {"on a grid point next to the missing row", 1, 1, 50},
      {"on a dimension-1 node, between rows", 3, 0.5, 45},
      {"inside a cell", 2, 0.5, 40},
      {"between the row and the missing row", 0, 1.5, kMissing},
      {"outside in x", -1, 0.5, kMissing},
      {"outside in y", 0, 2.5, kMissing},
      {"missing x", kMissing, 0.5, kMissing},
      {"missing y", 0, kMissingA, kMissing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const double got = g.at(c.x, c.y);
    EXPECT_EQ(bits(got), bits(c.expected)) << got;
  }
  // A full row: on the dimension-2 node the row above is never read.
  Grid h({0, 2}, {0, 1}, {10, 30, M, M});
  EXPECT_EQ(h.at(0.5, 0), 15);
  EXPECT_EQ(h.at(0.5, 0 + 5e-9), 15);
  EXPECT_TRUE(IsOrdinaryMissing(h.at(0.5, 0.5)));
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST(PointSurface, OnlyOneOrTwoDimensionsAreInterpolated) {
  LogLines log;
  Grid g({0, 1}, {0, 1}, {1, 2, 3, 4});
  for (size_t n : {0u, 3u, 4u}) {
    SCOPED_TRACE(n);
    log.clear();
    Point p = Point::of(n, 0.5);
    EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&g.s, p.get())));
    ASSERT_EQ(log.lines().size(), 1u) << log.all();
    EXPECT_EQ(log.lines()[0], catalogue_message(598, 1600, static_cast<int>(n)));
  }
  log.clear();
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&g.s, nullptr)));
  EXPECT_EQ(log.lines().size(), 1u);
  // Dimensions count by position, whatever their names.
  Point named({{"y", 0.25}, {"x", 0}});
  EXPECT_EQ(zinterpolate(&g.s, named.get()), 1.25);
}

TEST(PointSurface, AbsentGridsGiveMissingWithoutReadingAnything) {
  LogLines log;
  Point p({{"x", 0}, {"y", 0}});
  Point q({{"x", 0}});
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(nullptr, p.get())));
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(nullptr, q.get())));
  // Empty node lists or absent arrays (ASan sees any read through them).
  zpoint_surface s{};
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&s, q.get())));
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&s, p.get())));
  const double one[] = {0};
  const double values[] = {5};
  s.values = const_cast<double*>(values);
  s.nodes1 = one;
  s.n1 = 1;
  EXPECT_EQ(zinterpolate(&s, q.get()), 5);
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&s, p.get())));  // no dimension-2 nodes
  s.nodes2 = one;
  s.n2 = 0;
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&s, p.get())));
  s.n2 = 1;
  EXPECT_EQ(zinterpolate(&s, p.get()), 5);
  s.values = nullptr;
  EXPECT_TRUE(IsOrdinaryMissing(zinterpolate(&s, p.get())));
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

}  // namespace
