// Positioning a map through its rows and reading attributes: which rows
// apply and in what order, the result record a position finds, the parent
// search, and the contexts that cannot be made.
#include "fixture.h"

namespace amtest {
namespace {

using PositionTest = MapTest;

const double kMissing = host_missing_values['.'];
using cc = std::vector<std::pair<std::string, std::string>>;

std::vector<std::vector<std::string>> passthrough(std::initializer_list<const char*> names) {
  std::vector<std::vector<std::string>> rows;
  for (const char* n : names) rows.push_back({n, "_DEFAULT_", n, "_DEFAULT_"});
  return rows;
}

TEST_F(PositionTest, BaseRecordAndTheKeyOfOtherAnalyses) {
  results();
  mapdata(passthrough({"REGION", "DESK"}));
  ASSERT_NE(loaded(), nullptr);
  const cc total{{"REGION", "TOTAL"}, {"DESK", "FX"}};
  // Analysis 0: horizon and case are not part of the key.
  EXPECT_EQ(get("PL", "Value", total), 300);
  EXPECT_EQ(get("pl", "MtM", total, 0, 5, 2), 310);
  // Another analysis: horizon and case, when not missing, are.
  EXPECT_EQ(get("PL", "Value", total, 1, 0), -1);
  EXPECT_EQ(get("PL", "Value", total, 1, 5, 2), -2);
  EXPECT_TRUE(wzmis(get("PL", "Value", total, 1, 5, 3)));
  EXPECT_TRUE(wzmis(get("PL", "Value", total, 2)));
  // An output variable written with brackets is found under its normalised name.
  EXPECT_EQ(get("Loss[ 3]", "value", total), 7);
  EXPECT_EQ(get("loss_3", "VALUE", total), 7);
}

TEST_F(PositionTest, RowsThatApply) {
  results();
  const struct {
    const char* what;
    std::vector<std::vector<std::string>> rows;
    cc values;
    double expected;  // the value read; kMissing for none
    std::string region;  // REGION's current value afterwards
  } cases[] = {
      {"one key, two targets", {{"REGION", "EAST", "REGION", "TOTAL"}, {"REGION", "EAST", "DESK", "FX"}},
       {{"REGION", "EAST"}}, 300, "TOTAL"},
      // Chained first, third, second: the second row read is applied last.
      {"second read wins",
       {{"REGION", "EAST", "REGION", "WEST"}, {"REGION", "EAST", "REGION", "TOTAL"},
        {"REGION", "EAST", "REGION", "NOPE"}, {"DESK", "_DEFAULT_", "DESK", "_DEFAULT_"}},
       {{"REGION", "EAST"}, {"DESK", "FX"}}, 300, "TOTAL"},
      {"FROM_CCV case-blind", {{"region", "EAST", "REGION", "WEST"}, {"DESK", "FX", "DESK", "FX"}},
       {{"Region", "EAST"}, {"desk", "FX"}}, 50, "WEST"},
      {"FROM_VAL keeps case", {{"REGION", "EAST", "REGION", "WEST"}}, {{"REGION", "east"}}, 300, "<none>"},
      {"pass-through and a value row (mapped)",
       {{"REGION", "_DEFAULT_", "REGION", "_DEFAULT_"}, {"REGION", "EAST", "REGION", "TOTAL"},
        {"DESK", "_DEFAULT_", "DESK", "_DEFAULT_"}},
       {{"REGION", "EAST"}, {"DESK", "FX"}}, 300, "TOTAL"},
      {"pass-through and a value row (carried)",
       {{"REGION", "_DEFAULT_", "REGION", "_DEFAULT_"}, {"REGION", "EAST", "REGION", "TOTAL"},
        {"DESK", "_DEFAULT_", "DESK", "_DEFAULT_"}},
       {{"REGION", "WEST"}, {"DESK", "FX"}}, 50, "WEST"},
      {"blank values", passthrough({"REGION", "DESK"}), {{"REGION", "  "}, {"DESK", ""}}, 5, ""},
      {"default value", {{"_DEFAULT_", "_DEFAULT_", "REGION", "WEST"}, {"DESK", "FX", "DESK", "FX"}},
       {{"DESK", "FX"}}, 50, "WEST"},
      {"no matching record", passthrough({"REGION", "DESK"}), {{"REGION", "NORTH"}, {"DESK", "FX"}}, kMissing,
       "NORTH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mapdata(c.rows);
    ASSERT_NE(loaded(), nullptr);
    const double x = get("PL", "Value", c.values);
    if (wzmis(c.expected))
      EXPECT_TRUE(wzmis(x)) << x;
    else
      EXPECT_EQ(x, c.expected);
    EXPECT_EQ(current("REGION"), c.region);
    release();
  }
}

TEST_F(PositionTest, ParentSearch) {
  results();
  mapdata(passthrough({"REGION", "DESK", "Note"}));
  const cc values{{"REGION", "EAST"}, {"DESK", "OPT"}, {"Note", "zz"}};
  // Without CHECKPARENT no parent is tried.
  ASSERT_NE(loaded(0), nullptr);
  EXPECT_TRUE(wzmis(get("PL", "Value", values)));
  release();

  ASSERT_NE(loaded(1), nullptr);
  map()->debug = 2;
  LogLines log;
  EXPECT_EQ(get("PL", "Value", values), 40);
  // (EAST, OPT, zz), (EAST, OPT, +), (EAST, +, +): two misses, then found.
  EXPECT_EQ(log.count(catalogue_message(667, 640, 1, "M")), 3) << log.all();
  EXPECT_EQ(log.count(catalogue_message(667, 644, 1, "M")), 2) << log.all();
  EXPECT_EQ(log.count(catalogue_message(667, 645, 1, "M")), 1) << log.all();
  EXPECT_TRUE(log.holds(catalogue_message(667, 646, 4, "DESK", 3, "OPT"))) << log.all();
  EXPECT_TRUE(log.holds(catalogue_message(667, 646, 4, "Note", 1, "+"))) << log.all();
  EXPECT_TRUE(log.holds(catalogue_message(667, 646, 4, "DESK", 1, "+"))) << log.all();
  EXPECT_EQ(current("DESK"), "+");
  EXPECT_EQ(current("REGION"), "EAST");
  // The parent of every level: (+, +, +) is never tried, so NORTH finds nothing.
  log.clear();
  EXPECT_TRUE(wzmis(get("PL", "Value", {{"REGION", "NORTH"}, {"DESK", "OPT"}, {"Note", "zz"}})));
  EXPECT_EQ(log.count(catalogue_message(667, 644, 1, "M")), 3) << log.all();
}

TEST_F(PositionTest, ContextsThatCannotBeMade) {
  results();
  mapdata(passthrough({"REGION", "DESK"}));
  ASSERT_NE(loaded(), nullptr);
  const struct {
    const char* what;
    std::string outvar, attr;
    std::vector<std::string> lines;
  } cases[] = {
      {"unknown output variable", "NOPE", "Value", {catalogue_message(667, 636, 4, "NOPE", 1, "M")}},
      // The name is compared as one literal: it cannot widen the clause.
      {"quote in the name", "PL\" or OutputVariable ne \"", "Value",
       {catalogue_message(667, 636, 26, "PL\" or OutputVariable ne \"", 1, "M")}},
      {"character attribute", "PL", "Note",
       {catalogue_message(667, 619, 4, "Note", 6, "AM.res", 1, "M"), catalogue_message(667, 663, 4, "Note", 1, "M")}},
      {"no such attribute", "PL", "Price",
       {catalogue_message(667, 618, 5, "Price", 6, "AM.res", 1, "M"), catalogue_message(667, 663, 5, "Price", 1, "M")}},
      {"no attribute", "PL", "  ", {catalogue_message(667, 663, 0, "", 1, "M")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    aggrmap_context* ctx = aggrmap_allocContext(map(), c.outvar.data(), static_cast<int32_t>(c.outvar.size()),
                                                c.attr.data(), static_cast<int32_t>(c.attr.size()));
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(log.lines(), c.lines);
    aggrmap_freeContext(&ctx);
  }
  // A value that holds a quote is found when asked for as it is.
  EXPECT_EQ(get("q\"t", "MtM", {{"REGION", "TOTAL"}, {"DESK", "FX"}}), 10);
}

TEST_F(PositionTest, ContextFields) {
  results();
  mapdata({});
  ASSERT_NE(loaded(), nullptr);
  const std::string outvar = "Loss[ 3]  ", attr = "mtm ";
  aggrmap_context* c = aggrmap_allocContext(map(), outvar.data(), static_cast<int32_t>(outvar.size()), attr.data(),
                                            static_cast<int32_t>(attr.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(c->given, c->given_length), "Loss[ 3]");
  EXPECT_EQ(c->given[c->given_length], '\0');
  EXPECT_EQ(std::string(c->outvar, c->outvar_length), "LOSS_3");
  EXPECT_EQ(std::string(c->attr, c->attr_length), "mtm");
  EXPECT_EQ(c->mtm, 1);
  EXPECT_EQ(c->value, 0);
  EXPECT_EQ(c->attr_varnum, 8);
  EXPECT_EQ(bits(c->horizon), bits(kMissing));
  EXPECT_EQ(bits(c->sim_case), bits(kMissing));
  EXPECT_EQ(bits(c->analysis_number), bits(kMissing));
  // Not positioned: missing.
  EXPECT_TRUE(wzmis(getAggrAttr(c)));
  aggrmap_freeContext(&c);
  EXPECT_EQ(c, nullptr);
}

TEST_F(PositionTest, DeltaNormalAnalysisIsRefused) {
  results();
  mapdata(passthrough({"REGION", "DESK"}));
  rsk_engine engine{};
  const int32_t analysis[4] = {RSK_ANALYSIS_DELTA_NORMAL, 0, 0, 0};
  ASSERT_EQ(define("M", "AM.map", "AM.res", "-", 0, &engine), 0);
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(get("PL", "Value", {{"REGION", "TOTAL"}, {"DESK", "FX"}}), 300);
  engine.analysis = analysis;
  LogLines log;
  EXPECT_TRUE(wzmis(get("PL", "Value", {{"REGION", "TOTAL"}, {"DESK", "FX"}})));
  EXPECT_EQ(log.count("Delta-Normal"), 1) << log.all();
  EXPECT_EQ(map()->positioned, 0);
}

}  // namespace
}  // namespace amtest
