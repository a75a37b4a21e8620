// zok view's page: over the shipped results and over results libraries made
// here (date-formatted and labelled factors, several BY and CC variables, one
// group and many, simulation parts P/L and EXPOSURE), every section names
// its group, axes and columns follow the tree's labels and formats, the
// density comes with its distribution function, the window label heads the
// page and every drawing, --simpart chooses the part of a view over time
// (and is refused for any other view), and every drawing is well-formed SVG
// that scales to the page.  Internal errors and selections
// that no group has are reported as such.
#include <gtest/gtest.h>

#include <expat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "message_text.h"
#include "run_util.h"

namespace {

namespace fs = std::filesystem;

// ---- a results library in the host's file store -------------------------------------
struct column {
  std::string name, type, label, format;  // type "num" or "char"
};

class Library {
 public:
  explicit Library(const std::string& name) {
    char t[] = "/tmp/zok_viewpage_XXXXXX";
    root_ = mkdtemp(t) ? t : "";
    dir_ = root_ + "/" + name;
    fs::create_directories(dir_ + "/propers.catalog");
    cc({});
    std::ofstream(dir_ + "/propers.catalog/general.slist.json")
        << R"({"items": [{"name": "CURRENCY", "value": "EUR"}]})" << "\n";
  }
  ~Library() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return root_ + "/" + name; }

  // The cross-classification variables (PROPERS.BYVARS), character ones.
  void cc(const std::vector<std::string>& names) {
    std::string items;
    for (const std::string& n : names)
      items += std::string(items.empty() ? "" : ", ") + R"({"name": ")" + n +
               R"(", "items": [{"name": "NAME", "value": ")" + n +
               R"("}, {"name": "LABEL", "value": ""}, {"name": "TYPE", "value": "character"}, )" +
               R"({"name": "FORMAT", "value": ""}]})";
    std::ofstream(dir_ + "/propers.catalog/byvars.slist.json") << "{\"items\": [" << items << "]}\n";
  }

  void data_set(const std::string& member, const std::vector<column>& cols,
                const std::vector<std::vector<std::string>>& rows) {
    std::ofstream csv(dir_ + "/" + member + ".csv");
    for (size_t c = 0; c < cols.size(); ++c) csv << (c ? "," : "") << cols[c].name;
    csv << "\n";
    for (const auto& r : rows) {
      for (size_t c = 0; c < r.size(); ++c) csv << (c ? "," : "") << r[c];
      csv << "\n";
    }
    std::ofstream meta(dir_ + "/" + member + ".meta.json");
    meta << "{\"label\": \"\", \"variables\": [";
    for (size_t c = 0; c < cols.size(); ++c)
      meta << (c ? ", " : "") << R"({"name": ")" << cols[c].name << R"(", "type": ")" << cols[c].type
           << (cols[c].type == "char" ? R"(", "length": 16)" : "\"") << R"(, "label": ")" << cols[c].label
           << R"(", "format": ")" << cols[c].format << "\"}";
    meta << "]}\n";
  }

 private:
  std::string root_, dir_;
};

// ---- the page -------------------------------------------------------------------------
struct page {
  zok_result run;
  std::string html;
  std::vector<std::string> sections;
};

page view_dir(const std::string& dir, const std::string& member, const std::string& args, const std::string& out) {
  page p;
  fs::remove_all(out);
  p.run = run_zok("view R." + member + " --lib R=" + dir + " --out " + out + " " + args);
  p.html = slurp(out + "/view.html");
  for (size_t at = p.html.find("<section>"); at != std::string::npos; at = p.html.find("<section>", at + 1))
    p.sections.push_back(p.html.substr(at, p.html.find("</section>", at) - at));
  return p;
}

page view(const Library& lib, const std::string& member, const std::string& args) {
  return view_dir(lib.dir(), member, args, lib.path("out"));
}

// The texts of an SVG's text elements, in order, as XML reads them; false
// when it is not well-formed.
struct svg_read {
  bool ok = false;
  std::string root_width;
  std::vector<std::string> texts;
  int polylines = 0;
};

svg_read read_svg(const std::string& svg) {
  struct state {
    svg_read r;
    bool in_text = false, first = true;
  } st;
  XML_Parser x = XML_ParserCreate("UTF-8");
  XML_SetUserData(x, &st);
  XML_SetElementHandler(
      x,
      [](void* d, const XML_Char* name, const XML_Char** attrs) {
        auto* s = static_cast<state*>(d);
        const std::string n = name;
        if (s->first) {
          for (int k = 0; attrs[k]; k += 2)
            if (std::string(attrs[k]) == "width") s->r.root_width = attrs[k + 1];
          s->first = false;
        }
        if (n == "polyline") ++s->r.polylines;
        if (n == "text") {
          s->in_text = true;
          s->r.texts.emplace_back();
        }
      },
      [](void* d, const XML_Char* name) {
        if (std::string(name) == "text") static_cast<state*>(d)->in_text = false;
      });
  XML_SetCharacterDataHandler(x, [](void* d, const XML_Char* t, int n) {
    auto* s = static_cast<state*>(d);
    if (s->in_text) s->r.texts.back().append(t, static_cast<size_t>(n));
  });
  st.r.ok = XML_Parse(x, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(x);
  return st.r;
}

std::vector<svg_read> svgs_of(const std::string& html) {
  std::vector<svg_read> out;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const size_t end = html.find("</svg>", at);
    out.push_back(end == std::string::npos ? svg_read{} : read_svg(html.substr(at, end + 6 - at)));
  }
  return out;
}

bool has_text(const svg_read& s, const std::string& t) {
  for (const std::string& x : s.texts)
    if (x == t) return true;
  return false;
}

// What every page must show: one section per step, each naming its group
// and holding one drawing, every drawing well-formed and as wide as the page.
void expect_sound_page(const page& p, size_t steps) {
  EXPECT_EQ(p.sections.size(), steps) << p.html;
  for (const std::string& s : p.sections) {
    EXPECT_NE(s.find("<p class=\"byline\">Group: "), std::string::npos) << s.substr(0, 300);
    EXPECT_EQ(s.find("<p class=\"byline\">Group: </p>"), std::string::npos);
  }
  const std::vector<svg_read> svgs = svgs_of(p.html);
  EXPECT_EQ(svgs.size(), steps);
  for (const svg_read& s : svgs) {
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.root_width, "100%");
  }
}

// A catalogue text of the results viewer's group.
std::string catalogue(int number) {
  std::ifstream in(std::string(ZOK_SOURCE_DIR) + "/host/log/messages/riskgraph.tsv");
  const std::string key = "598\t" + std::to_string(number) + "\t";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  return {};
}

// ---- a dumped state list tree -----------------------------------------------------------
using json = nlohmann::json;

// The item of a dumped list by its name; null when it has none.
const json* item_of(const json& list, const std::string& name) {
  if (!list.is_object() || !list.contains("items")) return nullptr;
  for (const json& it : list["items"])
    if (it.value("name", "") == name) return &it;
  return nullptr;
}

// A number item of a dumped list; NaN when it has none.
double number_of(const json& list, const std::string& name) {
  const json* it = item_of(list, name);
  return it && it->at("value").is_number() ? it->at("value").get<double>() : std::nan("");
}

// The group a dumped tree stands on: each grouping variable's value.
std::vector<std::pair<std::string, std::string>> group_of(const json& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const json* bygroup = item_of(tree, "BYGROUP"))
    for (const json& v : bygroup->at("items"))
      if (const json* value = item_of(v, "VALUE")) out.emplace_back(v["name"], value->at("value"));
  return out;
}

// The VAR column of a results data set's rows (a CSV without quoted
// fields) in one group and one simulation part (case aside), in order.
std::vector<double> var_of_part(const std::string& csv,
                                const std::vector<std::pair<std::string, std::string>>& group,
                                const std::string& part) {
  auto fields = [](const std::string& line) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string x; std::getline(in, x, ',');) f.push_back(x);
    if (!line.empty() && line.back() == ',') f.emplace_back();
    return f;
  };
  auto upper = [](std::string x) {
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x;
  };
  std::istringstream in(slurp(csv));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = fields(line);
  auto column = [&](const std::string& name) {
    return static_cast<size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  std::vector<double> out;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = fields(line);
    if (f.size() != head.size() || upper(f[column("SIMULATIONPART")]) != upper(part)) continue;
    bool in_group = true;
    for (const auto& [name, value] : group) in_group = in_group && f[column(name)] == value;
    if (in_group) out.push_back(std::stod(f[column("VAR")]));
  }
  return out;
}

// ---- the libraries ----------------------------------------------------------------
// Profit/loss by trade date for one risk factor and result, cross-classified
// by REGION and DESK; the combination US/D2 has no rows.
void dated_curves(Library& lib) {
  lib.cc({"REGION", "DESK"});
  std::vector<std::vector<std::string>> rows;
  const char* combos[][2] = {{"EU", "D1"}, {"EU", "D2"}, {"US", "D1"}};
  int k = 0;
  for (const auto& c : combos) {
    ++k;
    for (int d = 0; d < 5; ++d)
      rows.push_back({"EQUITY", "PL: Book", c[0], c[1], std::to_string(23742 + d),
                      std::to_string(1000 * k * (d - 2))});
  }
  lib.data_set("plcurve",
               {{"NAME", "char", "Risk factor", ""},
                {"RESULTNAME", "char", "", ""},
                {"REGION", "char", "Region", ""},
                {"DESK", "char", "Desk", ""},
                {"FACTOR1", "num", "Trade date", "DATE9."},
                {"PL", "num", "Profit/loss", "comma14."}},
               rows);
}

// A simulation of one group: densities, and statistics for the parts P/L
// and EXPOSURE (EXPOSURE second), with w.d formats.
void one_group_simulation(Library& lib) {
  std::vector<std::vector<std::string>> dens;
  for (int i = -10; i <= 10; ++i) {
    const double x = i / 4.0;
    dens.push_back({"PL: Book", std::to_string(x * 1e5), std::to_string(x), std::to_string(std::exp(-x * x / 2)),
                    std::to_string(0.5 + std::erf(x / std::sqrt(2.0)) / 2)});
  }
  lib.data_set("simdens",
               {{"RESULTNAME", "char", "", ""},
                {"PROFIT", "num", "Profit", "comma12."},
                {"PLPCT", "num", "Profit (%)", "8.4"},
                {"PDF", "num", "Density", "E12."},
                {"CDF", "num", "Cumulative probability", "6.4"}},
               dens);
  const std::vector<std::vector<std::string>> stat = {
      {"PL: Book", "P/L", "164485.36", "150000", "180000", "4.0322537", "3.9", "4.1", "-0.07484359", "Profit and loss"},
      {"PL: Book", "EXPOSURE", "777777", "700000", "800000", "6.5", "6.1", "6.9", "0.5", "Exposure"}};
  lib.data_set("simstat",
               {{"RESULTNAME", "char", "", ""},
                {"SIMULATIONPART", "char", "", ""},
                {"VAR", "num", "Value at risk", "comma12."},
                {"VAR_L", "num", "", "comma12."},
                {"VAR_U", "num", "", "comma12."},
                {"VARPCT", "num", "VaR in percent", "8.3"},
                {"VARPCT_L", "num", "", "8.3"},
                {"VARPCT_U", "num", "", "8.3"},
                {"SKEWNESS", "num", "Skewness", "10.4"},
                {"SIMULATIONPARTLABEL", "char", "", ""}},
               stat);
}

TEST(ViewPage, DatesLabelsAndSeveralCrossClassifications) {
  Library lib("dates");
  dated_curves(lib);
  const page p = view(lib, "PLCURVE", "--label 'Desk <A&B> \"1\"' --do BYNEXT --do BYLAST --do BYRESET");
  EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
  EXPECT_EQ(p.run.err.find("ERROR"), std::string::npos) << p.run.err;
  expect_sound_page(p, 4);
  // The label, escaped, is the page's title and heading and heads each drawing.
  const std::string escaped = "Desk &lt;A&amp;B&gt; &quot;1&quot;";
  EXPECT_NE(p.html.find("<title>" + escaped + "</title>"), std::string::npos);
  EXPECT_NE(p.html.find("<h1>" + escaped + "</h1>"), std::string::npos);
  const std::vector<svg_read> svgs = svgs_of(p.html);
  ASSERT_EQ(svgs.size(), 4u);
  for (const svg_read& s : svgs) {
    ASSERT_FALSE(s.texts.empty());
    EXPECT_EQ(s.texts.front(), "Desk <A&B> \"1\"");
    // The date axis prints dates; the axes are titled by the labels.
    int dates = 0;
    for (const std::string& t : s.texts) dates += std::regex_match(t, std::regex("\\d\\d[A-Z]{3}\\d{4}"));
    EXPECT_GE(dates, 3);
    EXPECT_TRUE(has_text(s, "Trade date"));
    bool profit = false;
    for (const std::string& t : s.texts) profit = profit || t.rfind("Profit/loss (", 0) == 0;
    EXPECT_TRUE(profit);
  }
  // Each section names its group, with both CC variables.
  const char* groups[] = {"REGION=&quot;EU&quot; DESK=&quot;D1&quot;", "REGION=&quot;EU&quot; DESK=&quot;D2&quot;",
                          "REGION=&quot;US&quot; DESK=&quot;D1&quot;", "REGION=&quot;EU&quot; DESK=&quot;D1&quot;"};
  ASSERT_EQ(p.sections.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_NE(p.sections[k].find(groups[k]), std::string::npos) << p.sections[k];
}

// A selection that is valid but that no group has: the note says so, the
// page keeps the group it showed, and the session fails.
TEST(ViewPage, ASelectionNoGroupHasSaysSo) {
  Library lib("dates");
  dated_curves(lib);
  const page p = view(lib, "PLCURVE", "--pick REGION=2 --pick DESK=2 --do BYSET --pick DESK=1 --do BYSET");
  EXPECT_EQ(p.run.status, 1);
  EXPECT_NE(p.run.out.find("update(0, \"\", \"BYSET\", 0, 0): rc 0, status -1, text \"" + catalogue(7022) + "\""),
            std::string::npos)
      << p.run.out;
  EXPECT_TRUE(std::regex_search(p.run.err, std::regex(message_regex(catalogue(7022))))) << p.run.err;
  EXPECT_FALSE(std::regex_search(p.run.err, std::regex(message_regex(catalogue(7003))))) << p.run.err;
  ASSERT_EQ(p.sections.size(), 3u);
  EXPECT_NE(p.sections[1].find("REGION=&quot;EU&quot; DESK=&quot;D1&quot;"), std::string::npos);
  // The next selection that a group has is shown.
  EXPECT_NE(p.sections[2].find("REGION=&quot;US&quot; DESK=&quot;D1&quot;"), std::string::npos) << p.sections[2];
}

// The density of one group with its distribution function, and the
// statistics and value-at-risk lines of the group's first simulation part
// (P/L), never of the second (EXPOSURE).
TEST(ViewPage, DensityWithItsDistributionFunctionAndTheFirstPart) {
  Library lib("sim");
  one_group_simulation(lib);
  const page p = view(lib, "SIMDENS", "--do BYNEXT");
  EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
  expect_sound_page(p, 2);
  for (const std::string& s : p.sections) {
    EXPECT_NE(s.find("RESULTNAME=&quot;PL: Book&quot;"), std::string::npos);  // the one group
    // Only a view over time names a part chosen for it.
    EXPECT_EQ(s.find("Simulation part:"), std::string::npos) << s;
  }
  for (const svg_read& s : svgs_of(p.html)) {
    EXPECT_EQ(s.polylines, 2);  // the density and the distribution function
    EXPECT_TRUE(has_text(s, "Cumulative Probability"));
    EXPECT_TRUE(has_text(s, "164,485"));
    EXPECT_FALSE(has_text(s, "777,777"));
    bool x_title = false, var_line = false;
    for (const std::string& t : s.texts) {
      x_title = x_title || t.rfind("Profit and Loss (", 0) == 0;
      var_line = var_line || t.rfind("VaR ", 0) == 0;
    }
    EXPECT_TRUE(x_title);
    EXPECT_TRUE(var_line);
    // w.d columns print d decimals: 8.3 and 10.4.
    EXPECT_TRUE(has_text(s, "4.032"));
    EXPECT_TRUE(has_text(s, "-0.0748"));
  }
  EXPECT_EQ(run_zok("view R.SIMDENS --simpart ''").status, 2);
}

// --simpart chooses the part of a view over time, and only there: for any
// other view it is a command-line mistake, refused before the session
// starts, however the part and the data set are written.
TEST(ViewPage, APartIsChosenForAViewOverTimeOnly) {
  const std::string results = std::string(ZOK_SOURCE_DIR) + "/examples/data/results";
  char t[] = "/tmp/zok_viewpage_XXXXXX";
  const std::string out = mkdtemp(t) ? t : "/tmp/zok_viewpage_none";
  struct refused {
    std::string data_set, part;
  } mistakes[] = {{"R.SIMDENS", "EQUITY"}, {"R.simdens", "TOTAL"},   {"R.SIMSTAT", "EQUITY"},
                  {"R.SIMRFIM", "EQUITY"}, {"R.PLCURVE", "EQUITY"}, {"R.PLSURF", "P/L"},
                  {"SIMTIMES", "EQUITY"}};
  for (const refused& m : mistakes) {
    SCOPED_TRACE(m.data_set);
    fs::remove_all(out + "/page");
    const zok_result r = run_zok("view " + m.data_set + " --lib R=" + results + " --simpart " + m.part +
                                 " --do BYNEXT --out " + out + "/page");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "zok view: --simpart applies only to a SIMTIME view, not to " + m.data_set + "\n");
    EXPECT_EQ(r.out, "");  // no method was called
    EXPECT_FALSE(fs::exists(out + "/page/view.html"));
  }

  // Over time: the rows drawn, the page and the tree are the chosen part's,
  // in every group; without a choice the first row's part (TOTAL).
  struct chosen {
    std::string data_set, args, part;
  } cases[] = {{"R.SIMTIME", "", "TOTAL"},
               {"R.SIMTIME", "--simpart EQUITY", "EQUITY"},
               {"r.simtime", "--simpart equity", "equity"}};
  for (const chosen& c : cases) {
    SCOPED_TRACE(c.data_set + " " + c.args);
    fs::remove_all(out + "/page");
    fs::remove_all(out + "/dump");
    const zok_result r = run_zok("view " + c.data_set + " --lib R=" + results + "/time " + c.args +
                                 " --do BYNEXT --out " + out + "/page --dump " + out + "/dump");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string html = slurp(out + "/page/view.html");
    EXPECT_EQ(count_of(html, "<p class=\"part\">Simulation part: " + c.part + "</p>"), 2u) << html;
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(k);
      const json tree = json::parse(slurp(out + "/dump/tree-" + std::to_string(k) + ".json"), nullptr, false);
      const json* display = item_of(tree, "DISPLAY");
      ASSERT_NE(display, nullptr);
      const json* part = item_of(*display, "SIMPART");
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part->at("value"), c.part);
      // Each row drawn holds the chosen part's VAR at its time, scaled.
      const std::vector<std::pair<std::string, std::string>> group = group_of(tree);
      ASSERT_EQ(group.size(), 3u);
      const std::vector<double> want = var_of_part(results + "/time/simstat.csv", group, c.part);
      ASSERT_EQ(want.size(), 6u);
      const json* datalist = item_of(*display, "DATALIST");
      ASSERT_NE(datalist, nullptr);
      const json* rows = item_of(*datalist, "DATA");
      ASSERT_NE(rows, nullptr);
      const double scale = number_of(*display, "SCALE");
      ASSERT_EQ(rows->at("items").size(), want.size());
      for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(number_of(rows->at("items")[i], "VAR") * scale, want[i], 1e-9 * std::fabs(want[i]));
    }
  }
  fs::remove_all(out);
}

// Statistics without densities: the page says there is no density and
// shows the statistics.
TEST(ViewPage, StatisticsOnly) {
  Library lib("stat");
  one_group_simulation(lib);
  fs::remove(lib.dir() + "/simdens.csv");
  fs::remove(lib.dir() + "/simdens.meta.json");
  const page p = view(lib, "SIMSTAT", "");
  EXPECT_EQ(p.run.status, 0) << p.run.err;
  expect_sound_page(p, 1);
  EXPECT_NE(p.html.find("There is no density to draw"), std::string::npos);
  const std::vector<svg_read> svgs = svgs_of(p.html);
  ASSERT_EQ(svgs.size(), 1u);
  EXPECT_EQ(svgs[0].polylines, 0);
  EXPECT_TRUE(has_text(svgs[0], "164,485"));
}

// Navigators that disagree (the statistics lack a group the densities have)
// are an internal error: the session fails.
TEST(ViewPage, AnInternalErrorFailsTheSession) {
  Library lib("sim");
  std::vector<std::vector<std::string>> dens, stat;
  for (const char* g : {"A", "B", "C"})
    for (int i = 0; i < 5; ++i)
      dens.push_back({g, std::to_string(i * 1000 - 2000), std::to_string(i), std::to_string(1 + i % 3),
                      std::to_string(i / 4.0)});
  for (const char* g : {"A", "C"}) stat.push_back({g, "P/L", "100", "90", "110"});
  lib.data_set("simdens", {{"RESULTNAME", "char", "", ""}, {"PROFIT", "num", "", ""}, {"PLPCT", "num", "", ""},
                           {"PDF", "num", "", ""}, {"CDF", "num", "", ""}},
               dens);
  lib.data_set("simstat", {{"RESULTNAME", "char", "", ""}, {"SIMULATIONPART", "char", "", ""}, {"VAR", "num", "", ""},
                           {"VAR_L", "num", "", ""}, {"VAR_U", "num", "", ""}},
               stat);
  const page p = view(lib, "SIMDENS", "--do BYNEXT");
  EXPECT_NE(p.run.err.find("Internal error"), std::string::npos) << p.run.err;
  EXPECT_EQ(p.run.status, 1);
}

// The shipped results: every data set and the moves the README shows,
// BYRESET among them, end with status 0 and no internal error.
TEST(ViewPage, TheShippedResults) {
  const std::string results = std::string(ZOK_SOURCE_DIR) + "/examples/data/results";
  char t[] = "/tmp/zok_viewpage_XXXXXX";
  const std::string out = mkdtemp(t) ? t : "/tmp";
  struct shipped {
    std::string dir, member, args;
    size_t steps;
  } cases[] = {
      {results, "SIMDENS", "--label 'Desk results' --do BYNEXT --pick REGION=3 --do BYSET --do BYRESET", 4},
      {results, "SIMDENS", "--do BYRESET", 2},
      {results, "PLCURVE", "--do BYNEXT --do BYTOTAL", 3},
      {results, "PLSURF", "--do BYNEXT", 2},
      {results, "SIMSTAT", "--do BYNEXT", 2},
      {results, "SIMRFIM", "--do BYLAST", 2},
      {results + "/time", "SIMTIME", "--do BYNEXT --do BYGROUP:3", 3},
      // A part the importance does not have: the statistics still show.
      {results + "/time", "SIMTIME", "--simpart EQUITY --do BYNEXT", 2},
  };
  for (const shipped& c : cases) {
    SCOPED_TRACE(c.member + " " + c.args);
    const page p = view_dir(c.dir, c.member, c.args, out + "/page");
    EXPECT_EQ(p.run.status, 0) << p.run.out << p.run.err;
    EXPECT_EQ(p.run.err.find("Internal error"), std::string::npos) << p.run.err;
    expect_sound_page(p, c.steps);
  }
  // The README's pick moves the display: BYSET lands on another group than
  // the BYNEXT before it.
  const page readme = view_dir(results, "SIMDENS", "--do BYNEXT --pick REGION=3 --do BYSET", out + "/page");
  ASSERT_EQ(readme.sections.size(), 3u);
  auto group = [](const std::string& s) {
    const size_t at = s.find("<p class=\"byline\">Group: ");
    return at == std::string::npos ? std::string() : s.substr(at, s.find("</p>", at) - at);
  };
  EXPECT_NE(group(readme.sections[2]), group(readme.sections[1]));
  EXPECT_NE(group(readme.sections[2]).find("US"), std::string::npos) << group(readme.sections[2]);
  // Over time the axis is the dates.
  const page time = view_dir(results + "/time", "SIMTIME", "", out + "/page");
  const std::vector<svg_read> svgs = svgs_of(time.html);
  ASSERT_EQ(svgs.size(), 1u);
  EXPECT_TRUE(has_text(svgs[0], "Date"));
  int dates = 0;
  for (const std::string& x : svgs[0].texts) dates += std::regex_match(x, std::regex("\\d\\d[A-Z]{3}\\d{4}"));
  EXPECT_GE(dates, 3);
  fs::remove_all(out);
}

}  // namespace
