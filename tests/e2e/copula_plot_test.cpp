// PROC COPULA's plots as whole programs: the report's SVG figures and the
// transcript's graph records for a FIT's scatter plots and matrix and a
// SIMULATE's scatter, contour and surface plots.  The data set
// (data/copula_plot/sample.csv: 40 rows of four positive, correlated values,
// the third row with a missing value) is fixed test data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_util.h"

namespace {

using json = nlohmann::json;

const std::string kData = std::string(ZOK_E2E_DATA) + "/copula_plot";

struct run_dir {
  std::string path;
  run_dir() {
    char dir[] = "/tmp/zok_copplot_XXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  ~run_dir() {
    if (!path.empty()) std::system(("rm -rf " + path).c_str());
  }
};

struct run_result {
  zok_result r;
  std::string report;
  std::vector<json> records;

  std::vector<json> of(const std::string& rec) const {
    std::vector<json> out;
    for (const json& j : records)
      if (j.value("rec", "") == rec) out.push_back(j);
    return out;
  }
  std::vector<std::string> graph_names() const {
    std::vector<std::string> out;
    for (const json& g : of("graph")) out.push_back(g["name"]);
    return out;
  }
  // Values of a data object's column, by the column's position.
  std::vector<json> column(int64_t object, size_t index) const {
    std::vector<json> out;
    for (const json& r : of("row"))
      if (r["object"] == object && r.contains("values")) out.push_back(r["values"][index]);
    return out;
  }
};

run_result run_program(const std::string& text) {
  run_dir d;
  std::string prog = write_program(text);
  run_result out;
  out.r = run_zok("run " + prog + " --lib d=" + kData + " --out " + d.path + " --transcript " +
                  d.path + "/t.jsonl");
  std::remove(prog.c_str());
  out.report = slurp(d.path + "/report.html");
  std::istringstream in(slurp(d.path + "/t.jsonl"));
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.records.push_back(json::parse(l));
  return out;
}

TEST(CopulaPlotProgram, FitScatterPlotsAndMatrixInTheReport) {
  run_result o = run_program(
      "proc copula data=d.sample;\n"
      "  var a b c d;\n"
      "  fit normal / marginals=empirical plots=(data=both scatter matrix(nvar=3));\n"
      "run;\n");
  ASSERT_EQ(o.r.status, 0) << o.r.err;
  const std::vector<std::string> names = o.graph_names();
  // A request naming SCATTER is a SCATTER request: six pairs, the uniform set first.
  ASSERT_EQ(names.size(), 12u) << o.r.err;
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(names[k], "ScatterPlotUnif");
  for (size_t k = 6; k < 12; ++k) EXPECT_EQ(names[k], "ScatterPlotOrig");
  for (const json& g : o.of("graph")) {
    EXPECT_EQ(g["drawn"], true);
    EXPECT_EQ(g["rows"], 39);  // the row with a missing value is excluded
    EXPECT_EQ(g["points"], 39);
  }
  // The excluded third row leaves a gap in the row numbers.
  const json first = o.of("graph")[6];
  std::vector<json> numbers = o.column(first["data"][0].get<int64_t>(), 2);
  ASSERT_EQ(numbers.size(), 39u);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(numbers[2], 4);
  EXPECT_EQ(numbers[38], 40);
  // Every graph is an SVG figure holding its points.
  EXPECT_EQ(count_of(o.report, "<figure class=\"graph\" data-name=\"ScatterPlot"), 12u);
  EXPECT_GE(count_of(o.report, "<svg"), 12u);
  // Each point is a zero-length segment of the figure's dot path.
  EXPECT_GE(count_of(o.report, "h0"), 12u * 39u);
}

TEST(CopulaPlotProgram, FitMatrixOfTheLeadingVariables) {
  run_result o = run_program(
      "proc copula data=d.sample;\n"
      "  var a b c d;\n"
      "  fit normal / plots=(data=original matrix(nvar=3));\n"
      "run;\n");
  ASSERT_EQ(o.r.status, 0) << o.r.err;
  ASSERT_EQ(o.graph_names(), std::vector<std::string>{"MatrixPlotOrig"});
  const json g = o.of("graph")[0];
  int columns = 0;
  for (const json& c : o.of("column"))
    if (c["object"] == g["data"][0]) ++columns;
  EXPECT_EQ(columns, 4);  // VVAR1 .. VVAR3 and _ObsNum
  EXPECT_EQ(g["rows"], 39);
  EXPECT_EQ(count_of(o.report, "data-name=\"MatrixPlotOrig\""), 1u);
}

TEST(CopulaPlotProgram, SimulationDrawsScatterContourAndSurface) {
  run_result o = run_program(
      "proc copula;\n"
      "  var x y;\n"
      "  define c1 frank (theta=5);\n"
      "  simulate c1 / seed=17 ndraws=250 plots=(scatter distribution=pdf);\n"
      "  simulate c1 / seed=18 ndraws=50 plots=(scatter distribution=cdf);\n"
      "run;\n");
  ASSERT_EQ(o.r.status, 0) << o.r.err;
  const std::vector<std::string> want = {"ScatterPlotSUnif", "PdfContourPlot", "PdfSurfacePlot",
                                         "ScatterPlotSUnif", "CdfContourPlot", "CdfSurfacePlot"};
  ASSERT_EQ(o.graph_names(), want) << o.r.err;
  std::vector<json> gs = o.of("graph");
  EXPECT_EQ(gs[0]["points"], 250);
  for (size_t k : {1u, 2u, 4u, 5u}) {
    EXPECT_EQ(gs[k]["drawn"], true);
    EXPECT_EQ(gs[k]["points"], 1600);
    EXPECT_FALSE(gs[k].contains("note")) << gs[k].dump();
  }
  // The CDF grows from near 0 to near 1 across the grid.
  std::vector<json> z = o.column(gs[4]["data"][0].get<int64_t>(), 2);
  ASSERT_EQ(z.size(), 1600u);
  EXPECT_LT(z.front().get<double>(), 0.01);
  EXPECT_GT(z.back().get<double>(), 0.9);
  for (const char* name : {"PdfContourPlot", "PdfSurfacePlot", "CdfContourPlot", "CdfSurfacePlot"})
    EXPECT_EQ(count_of(o.report, std::string("data-name=\"") + name + "\""), 1u) << name;
  // The contour bands and the surface are drawn as many polygons.
  EXPECT_GE(count_of(o.report, "<polyline"), 1000u);
}

TEST(CopulaPlotProgram, SimulationFromAFitTakesTheFittedCorrelation) {
  run_result o = run_program(
      "proc copula data=d.sample;\n"
      "  var a b;\n"
      "  fit normal;\n"
      "  simulate / seed=9 ndraws=30 marginals=uniform plots=(scatter distribution=pdf);\n"
      "run;\n");
  ASSERT_EQ(o.r.status, 0) << o.r.err;
  const std::vector<std::string> want = {"ScatterPlotSUnif", "PdfContourPlot", "PdfSurfacePlot"};
  ASSERT_EQ(o.graph_names(), want) << o.r.err;
  // The sample's variables are strongly and positively correlated: the
  // density piles up in the corners (u1 = u2 = 1/41) and thins out in the
  // off corners (u1 = 40/41, u2 = 1/41), where an independent copula is 1.
  std::vector<json> z = o.column(o.of("graph")[1]["data"][0].get<int64_t>(), 2);
  ASSERT_EQ(z.size(), 1600u);
  EXPECT_GT(z[0].get<double>(), 2.0);
  EXPECT_LT(z[39 * 40].get<double>(), 0.5);
}

TEST(CopulaPlotProgram, NoContourForThreeVariables) {
  run_result o = run_program(
      "proc copula;\n"
      "  var x y z;\n"
      "  define c1 clayton (theta=2);\n"
      "  simulate c1 / seed=5 ndraws=40 plots=(data=uniform scatter distribution=cdf);\n"
      "run;\n");
  ASSERT_EQ(o.r.status, 0) << o.r.err;
  const std::vector<std::string> want(3, "ScatterPlotSUnif");
  EXPECT_EQ(o.graph_names(), want);
}

}  // namespace
