// Graphs from data that are not the tidy case: flat, scattered, too few,
// partly missing, oversized, or with hostile texts.  Each still gives valid
// SVG in a valid report, and says what it could not do.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <functional>

#include "plv/internal.h"
#include "plv_test_util.h"

namespace {

using namespace plvtest;

struct point {
  double x, y, z;
};

class Graphs : public Session {
 protected:
  // One graph of three numeric columns drawn with a template.
  void graph(const char* tmpl, const char* title, const std::vector<point>& pts) {
    Procedure p;
    double c[3] = {0, 0, 0};
    plv_object* d = open_data(p.manager, "G");
    ASSERT_EQ(num_column(d, "VVAR1", plvtxt("x <1>", -1), &c[0]), 0);
    ASSERT_EQ(num_column(d, "VVAR2", plvtxt("y & 2", -1), &c[1]), 0);
    ASSERT_EQ(num_column(d, "_Z", plvtxt("z \"3\"", -1), &c[2]), 0);
    ASSERT_EQ(set_dynamic(d, "_Title", plvtxt(title, -1)), 0);
    ASSERT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
    int64_t h = 0;
    plv_object* inst = bind(p.manager, d, "ZRM.Copula.contplotphantom", &h);
    ASSERT_NE(inst, nullptr);
    for (const point& q : pts) {
      c[0] = q.x, c[1] = q.y, c[2] = q.z;
      ASSERT_EQ(wobmth(d, nullptr, PLV_M_ROW, 0, nullptr), 0);
    }
    ASSERT_EQ(end_rows(d, true), 0);
    ASSERT_EQ(close_instance(p.manager, inst), 0);
    ASSERT_EQ(draw(p.manager, "G", plvtxt(title, -1), tmpl, &h), 0);
    finish();
  }

  // The one graph's figure: its SVG and its caption, checked to be well-formed.
  void drawn(std::string* svg, std::string* caption) {
    std::string html = report_text();
    EXPECT_EQ(xml_error(html), "");
    std::vector<std::string> svgs = svg_elements(html);
    ASSERT_EQ(svgs.size(), 1u);
    EXPECT_EQ(xml_error(svgs[0]), "");
    *svg = svgs[0];
    size_t a = html.find("<figcaption>"), b = html.find("</figcaption>");
    ASSERT_NE(a, std::string::npos);
    *caption = html.substr(a, b - a);
  }
};

std::vector<point> grid(int n, const std::function<double(double, double)>& z) {
  std::vector<point> pts;
  for (int i = 1; i <= n; ++i)
    for (int j = 0; j < n; ++j) {
      double u = i / (n + 1.0), v = (j + 1) / (n + 1.0);
      pts.push_back({u, v, z(u, v)});
    }
  return pts;
}

struct graph_case {
  const char* what;
  std::vector<point> pts;
  const char* note;  // part of the note, or null for none
  bool plotted;      // drawn by the plotting library rather than a note
};

TEST_F(Graphs, ContourAndSurfacePlotsOfAwkwardData) {
  std::vector<point> scattered;
  for (int k = 0; k < 300; ++k)
    scattered.push_back({std::sin(k * 1.3) * 0.5 + 0.5, std::cos(k * 0.7) * 0.5 + 0.5, k * 0.01});
  std::vector<point> holes = grid(10, [](double u, double v) { return u + v; });
  holes[13].z = kMissing;
  holes[57].z = NAN;
  std::vector<point> line;
  for (int k = 0; k < 10; ++k) line.push_back({0.5, k / 10.0, static_cast<double>(k)});
  const std::vector<graph_case> cases = {
      {"a flat surface (z = 1 everywhere)", grid(40, [](double, double) { return 1.0; }), nullptr, true},
      {"a fine grid drawn on fewer lines", grid(100, [](double u, double v) { return u * v; }), nullptr, true},
      {"scattered points", scattered, "interpolated", true},
      {"a grid with two points without a value", holes, "2 points without a value", true},
      {"points on one line", line, "do not span an area", false},
      {"two points", {{0, 0, 1}, {1, 1, 2}}, "Too few points", false},
      {"no points", {}, "Too few points", false},
  };
  for (const char* tmpl : {"ZRM.Copula.Graphics.ContourPlot", "ZRM.Copula.Graphics.SurfPlot"}) {
    for (const graph_case& c : cases) {
      SCOPED_TRACE(std::string(tmpl) + ": " + c.what);
      // No transcript: only the figure matters here.
      ASSERT_EQ(zok_plv_session_begin(dir.c_str(), nullptr), 0);
      graph(tmpl, "Title <with> & \"marks\" #1", c.pts);
      std::string svg, caption;
      drawn(&svg, &caption);
      // The title is shown, escaped by the SVG writer or by the plotting library.
      EXPECT_TRUE(svg.find("Title &lt;with&gt; &amp;") != std::string::npos ||
                  svg.find("&#x54;&#x69;&#x74;&#x6c;&#x65;&#x20;&#x3c;") != std::string::npos);
      if (c.note) {
        EXPECT_NE(caption.find(c.note), std::string::npos) << caption;
      } else {
        EXPECT_EQ(caption.find("<br/>"), std::string::npos) << caption;
      }
      // Drawings of the plotting library carry its element ids under a prefix.
      EXPECT_EQ(svg.find("id=\"text-clipping"), std::string::npos);
      EXPECT_EQ(svg.find("url(#text-clipping"), std::string::npos);
      EXPECT_EQ(svg.find("clip-path") != std::string::npos, c.plotted);
    }
  }
}

TEST_F(Graphs, ScatterPlotsSkipMissingPointsAndSampleHugeData) {
  struct scatter_case {
    const char* what;
    size_t rows;
    bool missing_every_third;
    size_t points;
    const char* note;
  } cases[] = {
      {"missing values are not drawn", 30, true, 20, nullptr},
      {"more points than a report holds", 120000, false, 5000, "A sample of 5,000 of the 120,000 points"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The large case goes without a transcript: its rows are not the point.
    ASSERT_EQ(zok_plv_session_begin(dir.c_str(), c.rows < 1000 ? transcript_path.c_str() : nullptr), 0);
    {
      Procedure p;
      double w = 0, v = 0;
      plv_object* d = open_data(p.manager, "S");
      ASSERT_EQ(num_column(d, "WVar", plvtxt("w", -1), &w), 0);
      ASSERT_EQ(num_column(d, "VVar", plvtxt("v", -1), &v), 0);
      ASSERT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
      int64_t h = 0;
      ASSERT_NE(bind(p.manager, d, "base.corr.plotphantom", &h), nullptr);
      for (size_t k = 0; k < c.rows; ++k) {
        w = c.missing_every_third && k % 3 == 0 ? kMissing : static_cast<double>(k);
        v = std::sqrt(static_cast<double>(k));
        ASSERT_EQ(wobmth(d, nullptr, PLV_M_ROW, 0, nullptr), 0);
      }
      ASSERT_EQ(end_rows(d, true), 0);
      ASSERT_EQ(draw(p.manager, "S", nullptr, "Base.Corr.Graphics.ScatterPlot", &h), 0);
    }
    finish();
    std::string html = report_text();
    EXPECT_EQ(xml_error(html), "");
    std::vector<std::string> svgs = svg_elements(html);
    ASSERT_EQ(svgs.size(), 1u);
    size_t dots = 0;
    for (size_t at = 0; (at = svgs[0].find("h0", at)) != std::string::npos; ++at) ++dots;
    EXPECT_EQ(dots, c.points);
    if (c.note) {
      EXPECT_NE(html.find(c.note), std::string::npos);
    } else {
      EXPECT_EQ(html.find("sample"), std::string::npos);
      EXPECT_EQ(records_of("graph")[0]["points"], c.points);
    }
  }
}

}  // namespace

// ---- contour levels, matrix ticks and the surface's frame -----------------------------

namespace levels_test {

// The Clayton copula's density (closed form) on the procedures' 40 x 40 grid.
std::vector<double> clayton_density(double theta) {
  std::vector<double> z;
  for (const point& p : grid(40, [theta](double u, double v) {
         return (1 + theta) * std::pow(u * v, -theta - 1) *
                std::pow(std::pow(u, -theta) + std::pow(v, -theta) - 1, -2 - 1 / theta);
       }))
    z.push_back(p.z);
  return z;
}

double clayton_at(double theta, double u, double v) {
  return (1 + theta) * std::pow(u * v, -theta - 1) *
         std::pow(std::pow(u, -theta) + std::pow(v, -theta) - 1, -2 - 1 / theta);
}

// The band (0-based) that holds z.
size_t band_of(const std::vector<double>& levels, double z) {
  return static_cast<size_t>(std::upper_bound(levels.begin(), levels.end(), z) - levels.begin());
}

}  // namespace levels_test

TEST(ContourLevels, LogSpacedForASpikeEvenStepsOtherwise) {
  using namespace levels_test;
  std::vector<double> peak(400, 1.0);
  for (size_t k = 0; k < peak.size(); ++k) peak[k] = 1.0 + static_cast<double>(k % 20) * 0.01;
  peak[7] = 1e6;  // one point far above the rest
  std::vector<double> with_nan = clayton_density(2.1);
  with_nan[3] = NAN;
  with_nan[5] = INFINITY;
  std::vector<double> narrow;
  for (int k = 0; k < 100; ++k) narrow.push_back(0.99990 + k * 1e-7);
  std::vector<double> independence;  // the distribution function u v
  for (int i = 1; i <= 40; ++i)
    for (int j = 1; j <= 40; ++j) independence.push_back(i / 41.0 * j / 41.0);
  struct level_case {
    const char* what;
    std::vector<double> z;
    bool logarithmic;
  } cases[] = {
      {"a Clayton density, theta 2.1", clayton_density(2.1), true},
      {"a Clayton density, theta 8", clayton_density(8), true},
      {"a sharp peak over a plateau", peak, true},
      {"values that are not numbers are left out", with_nan, true},
      {"a distribution function", independence, false},
      {"a narrow range", narrow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> levels = zok::plv::contour_levels(c.z, 10);
    ASSERT_GE(levels.size(), 5u);
    double lo = INFINITY, hi = -INFINITY;
    for (double v : c.z)
      if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_LE(levels.front(), lo);
    EXPECT_GE(levels.back(), hi);
    for (size_t k = 1; k < levels.size(); ++k) EXPECT_LT(levels[k - 1], levels[k]);
    // Inner levels: equal ratios (up to their rounding to two significant
    // digits; the first band may hold everything far below the peak) or
    // equal round steps.
    const double step = levels[1] - levels[0];
    const double inner = std::pow(levels[levels.size() - 2] / levels[1], 1.0 / static_cast<double>(levels.size() - 3));
    for (size_t k = 2; k + 1 < levels.size(); ++k) {
      if (c.logarithmic)
        EXPECT_NEAR(levels[k] / levels[k - 1], inner, 0.1 * inner) << k;
      else
        EXPECT_NEAR(levels[k] - levels[k - 1], step, 1e-9 * step) << k;
    }
    if (!c.logarithmic) {
      const double m = step / std::pow(10.0, std::floor(std::log10(step)));
      EXPECT_TRUE(std::fabs(m - 1) < 1e-9 || std::fabs(m - 2) < 1e-9 || std::fabs(m - 2.5) < 1e-9 ||
                  std::fabs(m - 5) < 1e-9)
          << step;
    }
  }
  // The Clayton density has a spike at (0, 0) and no upper-tail dependence:
  // its value at the (1, 1) corner, a few times the average, lies bands
  // below the spike.
  for (double theta : {2.1, 8.0}) {
    const std::vector<double> levels = zok::plv::contour_levels(clayton_density(theta), 10);
    const size_t spike = band_of(levels, clayton_at(theta, 1 / 41.0, 1 / 41.0));
    const size_t corner = band_of(levels, clayton_at(theta, 40 / 41.0, 40 / 41.0));
    EXPECT_GE(spike, corner + 2) << theta;
  }
  // Levels of a density are short numbers: two significant digits serve
  // (the ends, rounded outwards, may lie a hair beyond theirs).
  const std::vector<double> levels = zok::plv::contour_levels(clayton_density(2.1), 10);
  for (size_t k = 1; k + 1 < levels.size(); ++k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15e", levels[k]);
    const std::string mantissa(buf, std::strchr(buf, 'e'));
    EXPECT_LE(mantissa.find_last_not_of('0'), mantissa.find('.') + 1) << buf;
  }
  EXPECT_LT(zok::plv::contour_levels(std::vector<double>(50, 2.5), 10).size(), 2u);
  EXPECT_LT(zok::plv::contour_levels({}, 10).size(), 2u);
}

TEST(MatrixTicks, AtLeastThreeRoundTicksInsideEveryPanel) {
  struct tick_case {
    const char* what;
    double lo, hi;
  } cases[] = {
      {"uniforms", 0.0007, 0.9993},       {"daily returns", -0.047, 0.048},
      {"a narrow range", 0.47, 0.53},     {"thousands", 1000, 5000},
      {"small numbers", 1e-4, 3e-4},      {"a wide range", -2e6, 3e8},
      {"one value", 5, 5},                {"negative values", -12.5, -3.2},
  };
  for (const auto& c : cases) {
    for (double pixels : {80.0, 150.0, 200.0}) {
      for (bool bottom : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pixels) + (bottom ? " x" : " y"));
        std::vector<double> v;
        for (int k = 0; k <= 50; ++k) v.push_back(c.lo + (c.hi - c.lo) * k / 50.0);
        const zok::plv::panel_ticks t = zok::plv::matrix_panel_ticks(v, pixels, bottom);
        ASSERT_GE(t.at.size(), 3u);
        EXPECT_LE(t.lo, c.lo);
        EXPECT_GE(t.hi, c.hi);
        std::vector<std::string> shown;
        for (size_t k = 0; k < t.at.size(); ++k) {
          EXPECT_GT(t.at[k], t.lo);
          EXPECT_LT(t.at[k], t.hi);
          if (!t.labels[k].empty()) shown.push_back(t.labels[k]);
        }
        // Labels tell their ticks apart, and at least two are shown (one
        // along the narrowest panels, where long labels would overlap).
        EXPECT_GE(shown.size(), pixels < 100 && bottom ? 1u : 2u);
        for (size_t k = 1; k < shown.size(); ++k) EXPECT_NE(shown[k - 1], shown[k]);
      }
    }
  }
  // The panels of a typical report: three labelled ticks with two decimals.
  const zok::plv::panel_ticks r = zok::plv::matrix_panel_ticks({-0.047, 0.048}, 150, true);
  size_t labelled = 0;
  for (const std::string& l : r.labels) labelled += l.empty() ? 0 : 1;
  EXPECT_GE(labelled, 3u);
  for (const std::string& l : r.labels) {
    if (l.empty()) continue;
    EXPECT_EQ(l.size() - l.find('.'), 3u) << l;
  }
}

TEST_F(Graphs, TheSurfaceIsDrawnOnTheWholePageSoNothingIsCutInside) {
  // PLplot cuts a drawing at its viewport; the surface's viewport is the
  // whole page, so a surface that does not fit reaches the page's edge, where
  // a test of the report's drawings sees it.  The clip regions PLplot writes
  // are that viewport.
  ASSERT_EQ(zok_plv_session_begin(dir.c_str(), nullptr), 0);
  graph("ZRM.Copula.Graphics.SurfPlot", "A surface", grid(40, [](double u, double v) {
          return 1 / (0.01 + (u - 0.9) * (u - 0.9) + (v - 0.9) * (v - 0.9));
        }));
  std::string svg, caption;
  drawn(&svg, &caption);
  size_t clips = 0;
  for (size_t at = svg.find("<clipPath"); at != std::string::npos; at = svg.find("<clipPath", at + 1)) {
    const size_t p = svg.find("points=\"", at) + 8;
    std::vector<double> v;
    std::istringstream in(svg.substr(p, svg.find('"', p) - p));
    for (std::string pair; in >> pair;) {
      v.push_back(std::atof(pair.c_str()));
      v.push_back(std::atof(pair.substr(pair.find(',') + 1).c_str()));
    }
    ASSERT_EQ(v.size(), 8u);
    EXPECT_NEAR(*std::min_element(v.begin(), v.end()), 0, 0.01);
    EXPECT_NEAR(std::max(v[0], std::max(v[2], std::max(v[4], v[6]))), 640, 0.01);
    EXPECT_NEAR(std::max(v[1], std::max(v[3], std::max(v[5], v[7]))), 500, 0.01);
    ++clips;
  }
  EXPECT_GT(clips, 0u);
}
