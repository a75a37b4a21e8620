// Objects a step leaves open are accepted when the step ends, and what the
// step made cannot be used after it.
#include <cstring>

#include "core/control.h"
#include "plv_test_util.h"
#include "zok/module.h"

namespace {

using namespace plvtest;

// What the step's entry leaves behind, and how it ends.
plv_text* stale_text = nullptr;
int exit_with = 0;
double cell = 0;

void leaving_entry() {
  plv_object *root, *manager;
  if (wobinit(&root, &manager, nullptr) != 0) return;
  plv_arg g[3];
  wobobj(&g[0], PLV_A_SLOT, nullptr);
  wobstr(&g[1], PLV_A_PATH, "_ScatterPlots_", -1);
  wobtxo(&g[2], PLV_A_LABEL, plvtxt("Open group", -1));
  wobmth(manager, nullptr, PLV_M_GROUP, 3, g);  // never closed
  plv_object* d = open_data(manager, "Half");
  num_column(d, "x", nullptr, &cell);
  wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr);
  int64_t h = 0;
  bind(manager, d, "base.corr.plotphantom", &h);  // instance never closed
  for (int k = 1; k <= 3; ++k) {
    cell = k;
    wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);  // rows never ended
  }
  open_data(manager, "Untouched");
  stale_text = plvtxt("made in the step", -1);
  if (exit_with) xexit(exit_with, 0);
}

class Steps : public Session {
 protected:
  int run_step() {
    zok_program_record rec{};
    rec.kind = ZOK_PROGRAM_PROCEDURE;
    rec.entry = reinterpret_cast<zok_entry_fn>(&leaving_entry);
    zok_module m{};
    m.program = &rec;
    std::strcpy(m.name, "plvstep");
    return zok_step_run_loaded(&m, "PLVSTEP", "", 0);
  }
};

TEST_F(Steps, OpenObjectsAreAcceptedAtTheStepsEndWhateverItsCode) {
  for (int code : {0, 4}) {
    exit_with = code;
    EXPECT_EQ(run_step(), code);
  }
  // Nothing of the steps is reported as an error.
  EXPECT_FALSE(logged("ERROR"));
  finish();
  std::vector<json> steps = records_of("step");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0]["name"], "PLVSTEP");
  EXPECT_EQ(steps[0]["code"], 0);
  EXPECT_EQ(steps[1]["code"], 4);
  int ends = 0, closes = 0, groups = 0;
  for (const json& e : records_of("end")) {
    EXPECT_EQ(e["by"], "step");
    ++ends;
  }
  for (const json& c : records_of("close")) closes += c["by"] == "step";
  for (const json& g : records_of("group")) groups += g["by"] == "step";
  EXPECT_EQ(ends, 4);  // two data objects a step
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(groups, 2);
  // The half-finished data kept its rows in the record.
  EXPECT_EQ(records_of("end")[0]["rows"], 3);
  // The report's sections close even though the groups were left open.
  std::string html = report_text();
  EXPECT_EQ(xml_error(html), "");
  EXPECT_NE(html.find("PLVSTEP"), std::string::npos);
}

TEST_F(Steps, ATextObjectOfAnEndedStepIsRefused) {
  exit_with = 0;
  ASSERT_EQ(run_step(), 0);
  ASSERT_NE(stale_text, nullptr);
  Procedure p;
  plv_object* d = open_data(p.manager, "After");
  EXPECT_EQ(set_dynamic(d, "_Title", stale_text), static_cast<int64_t>(PLV_E_OBJECT));
  EXPECT_TRUE(logged("not a text object of this session"));
  EXPECT_EQ(set_dynamic(d, "_Title", plvtxt("fresh", -1)), 0);
}

}  // namespace
