// Objects a step leaves open are accepted when the step ends, and what the
// step made cannot be used after it, even when the next step's objects take
// its place.
#include <cstring>

#include "core/control.h"
#include "core/handles.h"
#include "plv/internal.h"
#include "plv_test_util.h"
#include "zok/module.h"

namespace {

using namespace plvtest;

// What the step's entry leaves behind, and how it ends.
plv_text* stale_text = nullptr;
plv_object* stale_object = nullptr;
int64_t stale_graph_data = 0;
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
  bind(manager, d, "base.corr.plotphantom", &stale_graph_data);  // instance never closed
  for (int k = 1; k <= 3; ++k) {
    cell = k;
    wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);  // rows never ended
  }
  stale_object = open_data(manager, "Untouched");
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

uint32_t slot_of(const void* handle_value) {
  return zok::handle_slot(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle_value)));
}
uint32_t slot_of(const plv_object* face) {
  return zok::handle_slot(static_cast<const zok::plv::object_face*>(face)->handle);
}

// The host reuses a freed slot before it makes a new one, so a bounded number
// of new texts reaches the stale text's slot: from then on both handles name
// the same place, and only the generation keeps them apart.
TEST_F(Steps, ATextObjectOfAnEndedStepIsRefused) {
  Procedure p;  // made first, so that the texts below take the step's slots
  plv_object* d = open_data(p.manager, "After");
  exit_with = 0;
  ASSERT_EQ(run_step(), 0);
  ASSERT_NE(stale_text, nullptr);
  plv_text* fresh = nullptr;
  for (int k = 0; k < 10000 && !fresh; ++k) {
    plv_text* t = plvtxt("fresh", -1);
    if (slot_of(t) == slot_of(stale_text)) fresh = t;
  }
  ASSERT_NE(fresh, nullptr) << "the stale text's slot was never reused";
  EXPECT_NE(fresh, stale_text);
  EXPECT_EQ(set_dynamic(d, "_Title", stale_text), static_cast<int64_t>(PLV_E_OBJECT));
  EXPECT_TRUE(logged("not a text object of this session"));
  EXPECT_EQ(set_dynamic(d, "_Title", fresh), 0);
}

TEST_F(Steps, AnOutputObjectOfAnEndedStepIsRefused) {
  Procedure p;  // made first, so that the data objects below take the step's slots
  exit_with = 0;
  ASSERT_EQ(run_step(), 0);
  ASSERT_NE(stale_object, nullptr);
  plv_object* fresh = nullptr;
  for (int k = 0; k < 10000 && !fresh; ++k) {
    plv_object* d = open_data(p.manager, "After");
    ASSERT_NE(d, nullptr);
    if (slot_of(d) == slot_of(stale_object)) fresh = d;
  }
  ASSERT_NE(fresh, nullptr) << "the stale object's slot was never reused";
  EXPECT_NE(fresh, stale_object);
  // Called directly, and named as an element of a manager's method.
  EXPECT_EQ(set_dynamic(stale_object, "_Title", plvtxt("t", -1)), static_cast<int64_t>(PLV_E_OBJECT));
  EXPECT_EQ(bind(p.manager, stale_object, "base.corr.plotphantom", nullptr), nullptr);
  EXPECT_EQ(last_bind_status, static_cast<int64_t>(PLV_E_OBJECT));
  EXPECT_EQ(set_dynamic(fresh, "_Title", plvtxt("t", -1)), 0);
  // The handle of the step's graph data names nothing any more.
  EXPECT_EQ(draw(p.manager, "Late", plvtxt("late", -1), "Base.Corr.Graphics.ScatterPlot", &stale_graph_data),
            static_cast<int64_t>(PLV_E_OBJECT));
}

}  // namespace
