// A small program of output objects, rows and graphs, made the way the copula
// procedure makes them, and what comes out: the transcript, the listing and
// the HTML report with its SVG graphs.
#include <cmath>
#include <cstring>
#include <map>

#include "plv_test_util.h"

namespace {

using namespace plvtest;

// The tables of one fit.
void fit_summary(plv_object* manager) {
  // The factoid is opened with eight elements; the slot element a[2] starts null and the opened
  // object comes back in it, so f is read from a[2] only after the call succeeds.
  plv_arg a[8];
  wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&a[1], PLV_A_KIND, "factoid", 7);
  wobobj(&a[2], PLV_A_SLOT, nullptr);
  wobstr(&a[3], PLV_A_TEMPLATE, "zrm.copula.FitSummary", -1);
  wobint(&a[4], PLV_A_OPEN_MODE, -1);
  wobtxo(&a[5], PLV_A_LABEL2, plvtxt("Fit Summary", -1));
  wobtxo(&a[6], PLV_A_LABEL, plvtxt("Fit Summary", -1));
  wobtxo(&a[7], PLV_A_NAME, plvtxt("FitSummary", -1));
  ASSERT_EQ(wobmth(manager, nullptr, PLV_M_OPEN, 8, a), 0);
  plv_object* f = a[2].v.object;
  // Each fact is a label, one value element of any type, a kind and a style. ASSERT_EQ inside the
  // lambda returns only from the lambda, so a failed row is reported but the later rows are still
  // attempted.
  auto row = [&](const char* label, plv_arg value, int32_t kind, int32_t style) {
    plv_arg r[4];
    wobtxo(&r[0], PLV_A_LABEL, plvtxt(label, -1));
    r[1] = value;
    wobint(&r[2], PLV_A_FACT_KIND, kind);
    wobint(&r[3], PLV_A_FACT_STYLE, style);
    ASSERT_EQ(wobmth(f, nullptr, PLV_M_FACT, 4, r), 0);
  };
  // One value element is reused and overwritten before each row. The transcript test reads these
  // five rows back in this order as rows[0] to rows[4], with 250.0 kept as a double and 12 as an
  // integer.
  plv_arg v;
  wobdbl(&v, PLV_A_VALUE, 250);
  row("Number of Observations", v, 10, 0);
  wobtxo(&v, PLV_A_VALUE, plvtxt("WORK.RETURNS", -1));
  row("Data Set", v, 10, 98);
  wobtxo(&v, PLV_A_VALUE, plvtxt("T", -1));
  row("Copula Type", v, 10, 98);
  wobdbl(&v, PLV_A_VALUE, -123.456789);
  row("Log Likelihood", v, 10, 98);
  wobint(&v, PLV_A_VALUE, 12);
  row("Iterations", v, 10, 0);
  // A factoid is ended with no elements; only graph data pass the rows-done flag.
  ASSERT_EQ(end_rows(f, false), 0);
}

// Columns hold pointers to these locals; each row call reads whatever they hold at that moment. So
// the columns must be declared and ended, and the table bound, before any value is set and a row
// is sent.
void parameter_estimates(plv_object* manager) {
  plv_object* t = open_data(manager, "ParameterEstimates", plvtxt("Parameter Estimates", -1));
  ASSERT_NE(t, nullptr);
  // The character column is exactly 8 bytes with no terminator; width 8 bounds how much is read.
  char name[8];
  double est = 0, se = 0, tv = 0, pt = 0;
  plv_arg c[4];
  wobtxo(&c[0], PLV_A_NAME, plvtxt("Parameter", -1));
  wobint(&c[1], PLV_A_WIDTH, 8);
  wobint(&c[2], PLV_A_COLTYPE, 6);
  wobcel(&c[3], PLV_A_CELL, name);
  ASSERT_EQ(wobmth(t, nullptr, PLV_M_COLUMN, 4, c), 0);
  ASSERT_EQ(num_column(t, "Estimate", nullptr, &est), 0);
  ASSERT_EQ(num_column(t, "StdErr", nullptr, &se), 0);
  ASSERT_EQ(num_column(t, "tValue", nullptr, &tv), 0);
  ASSERT_EQ(num_column(t, "Probt", nullptr, &pt), 0);
  ASSERT_EQ(wobmth(t, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  plv_object* inst = bind(manager, t, "zrm.copula.ParameterEstimates", nullptr);
  ASSERT_NE(inst, nullptr);
  // Blank-padded to the full width; the transcript records the name trimmed to "DF".
  std::memcpy(name, "DF      ", 8);
  est = 4.5, se = 1.25, tv = 3.6, pt = 0.000318;
  ASSERT_EQ(wobmth(t, nullptr, PLV_M_ROW, 0, nullptr), 0);
  std::memcpy(name, "theta   ", 8);
  // kMissing marks missing cells. The transcript records them as "." and the listing prints them
  // as ".".
  est = 0.5, se = kMissing, tv = kMissing, pt = kMissing;
  ASSERT_EQ(wobmth(t, nullptr, PLV_M_ROW, 0, nullptr), 0);
  // Rows are ended before the bound instance is closed.
  ASSERT_EQ(end_rows(t, false), 0);
  ASSERT_EQ(close_instance(manager, inst), 0);
}

// The matrix goes to the manager in one call, with no data object or bind.
void correlation(plv_object* manager) {
  // Labels written e bytes apart in a blank buffer, as the procedure does.
  const int n = 3, e = 6;
  // With e = 6, label k occupies bytes 6k to 6k+5. For example, "Beta<" is bytes 6 to 10 and byte
  // 11 stays blank. The transcript trims this to "Alpha", "Beta<", "C&D". Only the first 18 of the
  // 768 blank bytes are read.
  std::vector<char> labels(n * 256, ' ');
  std::memcpy(&labels[0], "Alpha", 5);
  std::memcpy(&labels[6], "Beta<", 5);
  std::memcpy(&labels[12], "C&D", 3);
  // Row-major 3 by 3; the first row {1, -0.5, 0} is what the transcript test checks.
  double m[n * n] = {1, -0.5, 0, -0.5, 1, 0.25, 0, 0.25, 1};
  plv_arg a[18];
  wobstr(&a[0], PLV_A_TEMPLATE, "base.corr.Matrix", -1);
  wobstr(&a[1], PLV_A_NAME, "Correlation", -1);
  wobtxo(&a[2], PLV_A_LABEL, plvtxt("Correlation Matrix", -1));
  wobvec(&a[3], PLV_A_MTX_VALUES, m);
  wobint(&a[4], PLV_A_MTX_278, 0);
  wobint(&a[5], PLV_A_MTX_NROWS, n);
  wobint(&a[6], PLV_A_MTX_NCOLS, n);
  wobstr(&a[7], PLV_A_MTX_RA, "ra", 2);
  // The same buffer, stride and width serve the row and the column labels, so both headers read
  // Alpha, Beta<, C&D.
  wobchr(&a[8], PLV_A_MTX_ROWLABELS, labels.data());
  wobint(&a[9], PLV_A_MTX_ROWLABEL_STRIDE, e);
  wobint(&a[10], PLV_A_MTX_ROWLABEL_WIDTH, e);
  wobchr(&a[11], PLV_A_MTX_COLLABELS, labels.data());
  wobint(&a[12], PLV_A_MTX_COLLABEL_STRIDE, e);
  wobint(&a[13], PLV_A_MTX_COLLABEL_WIDTH, e);
  wobint(&a[14], PLV_A_MTX_371, 2);
  wobtxo(&a[15], PLV_A_LABEL2, plvtxt("Correlation Matrix", -1));
  wobint(&a[16], PLV_A_MTX_280, 1);
  wobint(&a[17], PLV_A_MTX_366, 1);
  ASSERT_EQ(wobmth(manager, nullptr, PLV_M_MATRIX, 18, a), 0);
}

// One scatter plot of a pair, with its phantom data object.
void scatter(plv_object* manager, const std::vector<double>& w, const std::vector<double>& v,
             const char* yname, const char* xname) {
  // The three cells are bound by address. They are rewritten before each row call.
  double wc = 0, vc = 0, obs = 0;
  plv_object* d = open_data(manager, "Scatter Data");
  ASSERT_NE(d, nullptr);
  // This object is never given columns or ended. The session end closes it, and the transcript
  // test counts two such ends, one per scatter call.
  ASSERT_NE(open_data(manager, "Unused"), nullptr);  // the second object gets nothing further
  // WVar takes the y name and VVar the x name. For the first call this puts "Beta<" and "Alpha" on
  // the axes of the first SVG.
  ASSERT_EQ(num_column(d, "WVar", plvtxt(yname, -1), &wc), 0);
  ASSERT_EQ(num_column(d, "VVar", plvtxt(xname, -1), &vc), 0);
  ASSERT_EQ(num_column(d, "_ObsNum", plvmsg(0, 403), &obs), 0);
  // Twelve elements make six name/value pairs in one call, with text, empty text, integer and
  // double values. These become transcript dynamic records 0 to 5, with _Inset at index 3.
  plv_arg dyn[12];
  wobtxo(&dyn[0], PLV_A_DYN_NAME, plvtxt("_Title", -1));
  wobtxo(&dyn[1], PLV_A_VALUE, plvtxt("Scatter Plot, WORK.RETURNS", -1));
  wobtxo(&dyn[2], PLV_A_DYN_NAME, plvtxt("_YName", -1));
  wobstr(&dyn[3], PLV_A_VALUE, "", 0);
  wobtxo(&dyn[4], PLV_A_DYN_NAME, plvtxt("_XName", -1));
  wobstr(&dyn[5], PLV_A_VALUE, "", 0);
  wobtxo(&dyn[6], PLV_A_DYN_NAME, plvtxt("_Inset", -1));
  wobint(&dyn[7], PLV_A_VALUE, 1);
  wobtxo(&dyn[8], PLV_A_DYN_NAME, plvtxt("_NObs", -1));
  // The count of points, 40 in run.
  wobdbl(&dyn[9], PLV_A_VALUE, static_cast<double>(w.size()));
  wobtxo(&dyn[10], PLV_A_DYN_NAME, plvtxt("_Corr", -1));
  // The report test finds this value in the inset as "Correlation = -0.5".
  wobdbl(&dyn[11], PLV_A_VALUE, -0.5);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_DYNAMIC, 12, dyn), 0);
  // A separate call, so _InsetLoc becomes the seventh dynamic record, whose value the test checks
  // as "bottom".
  plv_arg loc[2];
  wobtxo(&loc[0], PLV_A_DYN_NAME, plvtxt("_InsetLoc", -1));
  wobstr(&loc[1], PLV_A_VALUE, "bottom", -1);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_DYNAMIC, 2, loc), 0);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  // bind zeroes the handle before the call; a nonzero handle after it shows graph data were
  // registered. draw later takes this handle as a one-element list.
  int64_t handle = 0;
  plv_object* inst = bind(manager, d, "base.corr.plotphantom", &handle);
  ASSERT_NE(inst, nullptr);
  ASSERT_NE(handle, 0);
  // Observation numbers start at 1; 40 rows give the 40 points and 40 dots the tests count.
  for (size_t k = 0; k < w.size(); ++k) {
    wc = w[k], vc = v[k], obs = static_cast<double>(k + 1);
    ASSERT_EQ(wobmth(d, nullptr, PLV_M_ROW, 0, nullptr), 0);
  }
  ASSERT_EQ(end_rows(d, true), 0);
  ASSERT_EQ(close_instance(manager, inst), 0);
  // For the first call the label is "Beta< versus Alpha".
  std::string label = std::string(yname) + " versus " + xname;
  ASSERT_EQ(draw(manager, "ScatterPlotOrig", plvtxt(label.c_str(), -1), "Base.Corr.Graphics.ScatterPlot", &handle), 0);
}

void matrix_plot(plv_object* manager, const std::vector<std::vector<double>>& vars) {
  size_t n = vars.size();
  // The column cells point into this vector. It is sized once and never resized, so the addresses
  // stay valid through the row loop.
  std::vector<double> row(n, 0);
  double obs = 0;
  plv_object* d = open_data(manager, "Matrix Data");
  ASSERT_NE(d, nullptr);
  for (size_t i = 0; i < n; ++i) {
    plv_arg c[4];
    wobint(&c[0], PLV_A_COLTYPE, 5);
    wobtxo(&c[1], PLV_A_NAME, plvtxts("VVAR%d", 6, static_cast<int>(i + 1)));
    // Angle brackets in the label test escaping: the report must hold "Var &lt;2&gt;" and never
    // the raw form.
    std::string label = "Var <" + std::to_string(i + 1) + ">";
    wobtxo(&c[2], PLV_A_LABEL, plvtxt(label.c_str(), -1));
    wobcel(&c[3], PLV_A_CELL, &row[i]);
    ASSERT_EQ(wobmth(d, nullptr, PLV_M_COLUMN, 4, c), 0);
  }
  ASSERT_EQ(num_column(d, "_ObsNum", plvmsg(0, 403), &obs), 0);
  ASSERT_EQ(set_dynamic(d, "_Title", plvtxt("Scatter Plot Matrix, WORK.RETURNS", -1)), 0);
  plv_arg h[2];
  wobtxo(&h[0], PLV_A_DYN_NAME, plvtxt("_Histogram", -1));
  wobflg(&h[1], PLV_A_VALUE, 0);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_DYNAMIC, 2, h), 0);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  int64_t handle = 0;
  plv_object* inst = bind(manager, d, "base.corr.mtxplotphantom", &handle);
  ASSERT_NE(inst, nullptr);
  // The row count comes from vars[0]; every other variable needs at least that many values.
  for (size_t k = 0; k < vars[0].size(); ++k) {
    // All n cells are refreshed before each row call, since the row reads every bound cell.
    for (size_t i = 0; i < n; ++i) row[i] = vars[i][k];
    obs = static_cast<double>(k + 1);
    ASSERT_EQ(wobmth(d, nullptr, PLV_M_ROW, 0, nullptr), 0);
  }
  ASSERT_EQ(end_rows(d, true), 0);
  ASSERT_EQ(close_instance(manager, inst), 0);
  ASSERT_EQ(draw(manager, "MatrixPlotOrig", plvtxt("Scatter Plot Matrix", -1), "Base.Corr.Graphics.MatrixPlot", &handle), 0);
}

// The copula's grid: i = 1..G outer, j = 0..G-1 inner, on (i/(G+1), (j+1)/(G+1)).
void contour_and_surface(plv_object* manager, int G, bool cdf) {
  double cells[3] = {0, 0, 0};
  double obs = 0;
  plv_object* d = open_data(manager, "Contour Data");
  ASSERT_NE(d, nullptr);
  // The '#' and markup characters in this label are checked in the contour SVG as character
  // references, to show the label reached the drawing whole.
  ASSERT_EQ(num_column(d, "VVAR1", plvtxt("u#1 <&>", -1), &cells[0]), 0);
  ASSERT_EQ(num_column(d, "VVAR2", plvtxt("u2", -1), &cells[1]), 0);
  ASSERT_EQ(num_column(d, "_Z", plvtxt(cdf ? "Probability" : "Density", -1), &cells[2]), 0);
  ASSERT_EQ(num_column(d, "_ObsNum", plvmsg(0, 403), &obs), 0);
  ASSERT_EQ(set_dynamic(d, "_Title", plvtxt("Contour Plot, CLAYTON COPULA", -1)), 0);
  ASSERT_EQ(set_dynamic(d, "_Title1", plvtxt("Surface Plot, CLAYTON COPULA", -1)), 0);
  plv_arg lv[2];
  wobtxo(&lv[0], PLV_A_DYN_NAME, plvtxt("_level", -1));
  wobstr(&lv[1], PLV_A_VALUE, cdf ? "Probability" : "Density", -1);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_DYNAMIC, 2, lv), 0);
  ASSERT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  int64_t handle = 0;
  // One data object and one handle serve both the contour and the surface, so the transcript shows
  // the same data for graphs 3 and 4.
  plv_object* inst = bind(manager, d, "ZRM.Copula.contplotphantom", &handle);
  ASSERT_NE(inst, nullptr);
  int n = 0;
  const double theta = 2;
  // G × G rows; G = 40 gives 1600, the count the transcript test expects.
  for (int i = 1; i <= G; ++i)
    for (int j = 0; j < G; ++j) {
      // Both coordinates stay strictly inside (0, 1). For G = 40, u runs from 1/41 to 40/41, so
      // the negative powers below never see zero.
      double u = i / (G + 1.0), v = (j + 1) / (G + 1.0);
      cells[0] = u, cells[1] = v;
      // The Clayton copula with theta 2. At u = v = 0.5: 4 + 4 − 1 = 7 and 7^(−1/2) ≈ 0.378.
      double c = std::pow(std::pow(u, -theta) + std::pow(v, -theta) - 1, -1 / theta);
      // The density (1+θ)(uv)^(−θ−1)C^(1+2θ). At u = v = 0.5 this is 3 · 64 · 0.378^5 ≈ 1.48.
      cells[2] = cdf ? c : (1 + theta) * std::pow(u * v, -theta - 1) * std::pow(c, 1 + 2 * theta);
      obs = ++n;
      ASSERT_EQ(wobmth(d, nullptr, PLV_M_ROW, 0, nullptr), 0);
    }
  ASSERT_EQ(end_rows(d, true), 0);
  ASSERT_EQ(close_instance(manager, inst), 0);
  // Both graphs are drawn only after the instance is closed.
  ASSERT_EQ(draw(manager, cdf ? "CdfContourPlot" : "PdfContourPlot", plvtxt("Contour Plot", -1),
                 "ZRM.Copula.Graphics.ContourPlot", &handle), 0);
  ASSERT_EQ(draw(manager, cdf ? "CdfSurfacePlot" : "PdfSurfacePlot", plvtxt("Surface Plot", -1),
                 "ZRM.Copula.Graphics.SurfPlot", &handle), 0);
}

// The group comes back in the slot element a[0], or null if the call fails. Its width is the
// label's byte length, 23 for the label used in run.
plv_object* open_group(plv_object* manager, const char* label) {
  plv_arg a[6];
  wobobj(&a[0], PLV_A_SLOT, nullptr);
  wobtxo(&a[1], PLV_A_NAME, plvtxt(label, -1));
  wobint(&a[2], PLV_A_WIDTH, static_cast<int32_t>(std::strlen(label)));
  wobstr(&a[3], PLV_A_PATH, "_ScatterPlots_", -1);
  wobtxo(&a[4], PLV_A_LABEL, plvtxt(label, -1));
  wobflg(&a[5], PLV_A_GROUP_FLAG, 0);
  if (wobmth(manager, nullptr, PLV_M_GROUP, 6, a) < 0) return nullptr;
  return a[0].v.object;
}

// run's order fixes the transcript indices the tests check: factoid rows, then table rows, then
// dynamics, then graphs.
class Program : public Session {
 protected:
  // The whole program; the data are small, smooth and exactly known.
  void run() {
    Procedure p;
    ASSERT_EQ(p.status, 0);
    ASSERT_NE(p.manager, nullptr);
    // The manager answers 1 when a report directory was given and 0 otherwise.
    EXPECT_EQ(p.answer, report ? 1 : 0);
    // The procedure's title replaces the default (0, 1) one. The listing is expected to begin with
    // "(998,1)".
    wobttl(p.manager, 998, 1);  // a message no catalogue file holds
    fit_summary(p.manager);
    parameter_estimates(p.manager);
    correlation(p.manager);
    std::vector<std::vector<double>> vars(3);
    // Forty points with t from 0 to 1. The third variable swings between about −1000 and 1000.
    for (int k = 0; k < 40; ++k) {
      double t = k / 39.0;
      vars[0].push_back(t);
      vars[1].push_back(t * t - 0.3 * t);
      vars[2].push_back(std::sin(6 * t) * 1000);
    }
    plv_object* g = open_group(p.manager, "Scatter Plots & <Pairs>");
    ASSERT_NE(g, nullptr);
    scatter(p.manager, vars[1], vars[0], "Beta<", "Alpha");
    scatter(p.manager, vars[2], vars[0], "C&D", "Alpha");
    // The group is closed through its slot before the matrix plot, so only the two scatter graphs
    // carry a group.
    ASSERT_EQ(wobslt(g, 1, PLV_SLOT_CLOSE, 0, nullptr), 0);
    matrix_plot(p.manager, vars);
    contour_and_surface(p.manager, 40, true);
    // Ends the session here so the report and transcript exist when the tests read them.
    finish();
  }
};

TEST_F(Program, TranscriptRecordsObjectsAttributesDynamicsRowsAndGraphs) {
  run();
  std::vector<json> all = records();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()["rec"], "session");
  EXPECT_EQ(all.back()["rec"], "session");
  EXPECT_EQ(all.back()["event"], "end");

  // Objects: root, manager, factoid, the table, five data objects of graphs.
  std::map<std::string, int> kinds;
  // Counts object records by kind.
  for (const json& r : records_of("object")) ++kinds[r["kind"]];
  EXPECT_EQ(kinds["root"], 1);
  EXPECT_EQ(kinds["manager"], 1);
  EXPECT_EQ(kinds["factoid"], 1);
  // One table, two per scatter call, one for the matrix plot and one shared by contour and
  // surface: 7.
  EXPECT_EQ(kinds["data"], 1 + 2 * 2 + 1 + 1);
  EXPECT_EQ(kinds["group"], 1);

  // The manager's opening call, element by element.
  json open = records_of("call")[0];
  // The first call is the opening of the manager inside Procedure; 147 is the open method.
  EXPECT_EQ(open["method"], 147);
  EXPECT_EQ(open["status"], 0);
  EXPECT_EQ(open["elements"][0],
            json({{"attr", 143}, {"role", "family"}, {"type", 20}, {"kind", "text"}, {"value", "plv"}}));
  EXPECT_EQ(open["elements"][1]["value"], "manager");
  EXPECT_EQ(open["elements"][3], json({{"attr", 383}, {"role", "message group"}, {"type", 3},
                                       {"kind", "integer"}, {"value", 671}}));
  EXPECT_TRUE(open["elements"][2].contains("object"));

  // Titles: the default (0, 1), then the procedure's own.
  std::vector<json> titles = records_of("title");
  // Two title records: the default from set-up and the 998 one from run.
  ASSERT_EQ(titles.size(), 2u);
  json first_title;
  // The first call with method 439 is the default title, sent with an empty object element.
  for (const json& c : records_of("call"))
    if (c["method"] == 439) {
      first_title = c;
      break;
    }
  EXPECT_EQ(first_title["elements"][0],
            json({{"attr", 0}, {"role", "object"}, {"type", 0}, {"kind", "empty"}}));
  EXPECT_EQ(first_title["elements"][4]["message"], json({0, 1}));

  // Factoid rows keep their values and types.
  std::vector<json> rows = records_of("row");
  // Five factoid rows come first; the table's two rows follow as rows[5] and rows[6].
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[0]["label"], "Number of Observations");
  EXPECT_EQ(rows[0]["value"], 250.0);
  EXPECT_EQ(rows[1]["value"], "WORK.RETURNS");
  EXPECT_EQ(rows[1]["270"], 98);
  EXPECT_EQ(rows[4]["value"], 12);

  // The table's rows: a blank-padded name trimmed, missing values named.
  EXPECT_EQ(rows[5]["values"], json({"DF", 4.5, 1.25, 3.6, 0.000318}));
  EXPECT_EQ(rows[6]["values"], json({"theta", 0.5, ".", ".", "."}));

  // Dynamic variables as set, the last setting of a name kept in order.
  std::vector<json> dyn = records_of("dynamic");
  // Only the first scatter's calls fill indices 0 to 6; earlier objects set no dynamics.
  EXPECT_EQ(dyn[0]["name"], "_Title");
  EXPECT_EQ(dyn[3]["name"], "_Inset");
  EXPECT_EQ(dyn[3]["value"], 1);
  EXPECT_EQ(dyn[6]["value"], "bottom");

  // The matrix table with its labels cut from the buffer.
  std::vector<json> mats = records_of("matrix");
  ASSERT_EQ(mats.size(), 1u);
  EXPECT_EQ(mats[0]["row_labels"], json({"Alpha", "Beta<", "C&D"}));
  EXPECT_EQ(mats[0]["values"][0], json({1.0, -0.5, 0.0}));

  // Graphs, in order, each with its data and what was drawn.
  std::vector<json> graphs = records_of("graph");
  // Graph records follow draw order. The matrix plot is the third.
  ASSERT_EQ(graphs.size(), 5u);
  const char* names[] = {"ScatterPlotOrig", "ScatterPlotOrig", "MatrixPlotOrig", "CdfContourPlot", "CdfSurfacePlot"};
  const char* renderers[] = {"scatter", "scatter", "scatter_matrix", "contour", "surface"};
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(graphs[k]["name"], names[k]);
    EXPECT_EQ(graphs[k]["renderer"], renderers[k]);
    EXPECT_EQ(graphs[k]["drawn"], true);
    EXPECT_GT(graphs[k]["svg_bytes"].get<int64_t>(), 500);
  }
  EXPECT_TRUE(graphs[0].contains("group"));
  EXPECT_FALSE(graphs[2].contains("group"));
  EXPECT_EQ(graphs[0]["points"], 40);
  // 40 × 40 grid rows.
  EXPECT_EQ(graphs[3]["rows"], 1600);
  EXPECT_EQ(graphs[3]["data"], graphs[4]["data"]);
  EXPECT_FALSE(graphs[3].contains("note")) << graphs[3].dump();

  // The group opened and closed through its slot.
  std::vector<json> groups = records_of("group");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["by"], "slot");
  // The second data object of each scatter plot was never ended: accepted.
  int by_session = 0;
  // Ends made by the session rather than by the program. These are the two unused data objects.
  for (const json& e : records_of("end")) by_session += e["by"] == "session";
  EXPECT_EQ(by_session, 2);
}

TEST_F(Program, ListingShowsTheTablesUnderTheProcedureTitle) {
  run();
  std::string text;
  // Print lines arrive without newlines; joining them lets the expected block be matched as one
  // string.
  for (const auto& l : print) text += l + "\n";
  // The default title is replaced before any table is printed.
  EXPECT_EQ(text.find("(0,1)"), std::string::npos);
  EXPECT_EQ(text.find("(998,1)"), 0u) << text;
  // Numbers are right-aligned within each column, and missing cells show as ".".
  const char* expected =
      "Fit Summary\n"
      "\n"
      "Number of Observations           250\n"
      "Data Set                WORK.RETURNS\n"
      "Copula Type             T\n"
      "Log Likelihood           -123.456789\n"
      "Iterations                        12\n"
      "\n"
      "Parameter Estimates\n"
      "\n"
      "Parameter  Estimate  StdErr  tValue     Probt\n"
      "DF              4.5    1.25     3.6  0.000318\n"
      "theta           0.5       .       .         .\n"
      "\n"
      "Correlation Matrix\n"
      "\n"
      "       Alpha  Beta<   C&D\n"
      "Alpha      1   -0.5     0\n"
      "Beta<   -0.5      1  0.25\n"
      "C&D        0   0.25     1\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(Program, ReportHoldsTheTablesAndEveryGraphAsValidSvg) {
  run();
  std::string html = report_text();
  ASSERT_FALSE(html.empty());
  // The whole report must parse as XML, not just look like HTML.
  EXPECT_EQ(xml_error(html), "") << "the report must be well-formed";
  std::vector<std::string> svgs = svg_elements(html);
  ASSERT_EQ(svgs.size(), 5u);
  // Each SVG is also parsed alone. The first 200 bytes are shown on failure.
  for (const std::string& s : svgs) EXPECT_EQ(xml_error(s), "") << s.substr(0, 200);
  // User texts are escaped everywhere they appear.
  EXPECT_NE(html.find("<h3>Scatter Plots &amp; &lt;Pairs&gt;</h3>"), std::string::npos);
  EXPECT_NE(html.find("<th scope=\"row\">Beta&lt;</th>"), std::string::npos);
  EXPECT_NE(html.find("Var &lt;2&gt;"), std::string::npos);
  EXPECT_EQ(html.find("Var <2>"), std::string::npos);
  // Tables carry the same cells as the listing.
  EXPECT_NE(html.find("<td class=\"r\">-123.456789</td>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"r\">0.000318</td>"), std::string::npos);
  // Scatter plots: one dot per point, axis labels, the inset at the bottom.
  EXPECT_NE(svgs[0].find(">Alpha</text>"), std::string::npos);
  EXPECT_NE(svgs[0].find(">Beta&lt;</text>"), std::string::npos);
  EXPECT_NE(svgs[0].find("Correlation = -0.5"), std::string::npos);
  size_t dots = 0;
  // Each dot contributes one "h0". Advancing one byte past each match counts them without skipping
  // any.
  for (size_t at = 0; (at = svgs[0].find("h0", at)) != std::string::npos; ++at) ++dots;
  EXPECT_EQ(dots, 40u);
  // The contour plot from PLplot: shaded, with its title drawn as text.
  EXPECT_NE(svgs[3].find("<text"), std::string::npos);
  EXPECT_NE(svgs[3].find("polyline"), std::string::npos);
  // An XML declaration inside the report would make the whole document fail the check above.
  EXPECT_EQ(svgs[3].find("<?xml"), std::string::npos);
  // The axis label reached the drawing whole: '#' is not taken as an escape.
  EXPECT_NE(svgs[3].find("&#x75;&#x23;&#x31;&#x20;&#x3c;&#x26;&#x3e;"), std::string::npos);
}

// Without a report directory nothing is drawn, and the manager says so.
class ProgramWithoutReport : public Program {
 protected:
  // Set in the constructor, which gtest runs before SetUp, so the session begins with a null
  // report directory.
  ProgramWithoutReport() { report = false; }
};

// Tables are still listed and graphs still recorded, with drawn false and no report file.
TEST_F(ProgramWithoutReport, ListsTablesAndRecordsGraphsUndrawn) {
  run();
  EXPECT_FALSE(std::filesystem::exists(dir + "/report.html"));
  std::vector<json> graphs = records_of("graph");
  ASSERT_EQ(graphs.size(), 5u);
  for (const json& g : graphs) EXPECT_EQ(g["drawn"], false);
  EXPECT_FALSE(print.empty());
}

}  // namespace
