// Graphs from data that are not the tidy case: flat, scattered, too few,
// partly missing, oversized, or with hostile texts.  Each still gives valid
// SVG in a valid report, and says what it could not do.
#include <cmath>
#include <functional>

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
