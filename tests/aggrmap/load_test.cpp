// Loading a map: the result variables, the MAPDATA rows and their special
// forms, and every way a load fails.
#include "fixture.h"

namespace amtest {
namespace {

using LoadTest = MapTest;

// Finds the head row of (FROM_CCV, FROM_VAL) by the key the table uses for text values.
const aggrmap_row* row(const aggrmap_object* m, const std::string& ccv, const std::string& val) {
  // Value-initialised so every key field other than ccv and value is zero; both varstrings borrow
  // the caller's string bytes through const_cast and cast lengths to uint16_t, so the strings must
  // stay alive for the query and names longer than 65535 bytes would be cut.
  aggrmap_key k{};
  k.ccv = varstring{static_cast<uint16_t>(ccv.size()), static_cast<uint16_t>(ccv.size()), const_cast<char*>(ccv.data())};
  k.value = varstring{static_cast<uint16_t>(val.size()), static_cast<uint16_t>(val.size()), const_cast<char*>(val.data())};
  // Returns the first row of the chain for that key, or null. The lookup at 203 with "Region"
  // shows that the FROM_CCV part matches in any case, while FROM_VAL keeps its case.
  return static_cast<const aggrmap_row*>(shash_query_item(m->rows, &k));
}

// Linear scan of the map's variables, comparing the whole name with its stored length and keeping
// case; null when absent, which the callers at 51 and 52 do not guard against.
const aggrmap_ccv* var(const aggrmap_object* m, const std::string& name) {
  for (int32_t i = 0; i < m->ccv_count; ++i)
    if (std::string(m->ccv[i].name.text, m->ccv[i].name.length) == name) return &m->ccv[i];
  return nullptr;
}

// One map row whose target is REGION: checks the four result variables' numbers, where each
// variable sits in the record buffer, the buffer size, and which variables get an item.
TEST_F(LoadTest, ResultVariablesAndBuffers) {
  results();
  mapdata({{"REGION", "EAST", "REGION", "TOTAL"}});
  aggrmap_object* m = loaded();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->loaded, 1);
  EXPECT_EQ(m->ccv_count, 10);
  EXPECT_EQ(m->outvar_num, 1);
  EXPECT_EQ(m->analysis_num, 2);
  EXPECT_EQ(m->horizon_num, 3);
  EXPECT_EQ(m->case_num, 4);
  // Character slots take their length, numeric ones 8 bytes at a multiple of 8.
  const struct {
    const char* name;
    int64_t offset;
  } slots[] = {{"OutputVariable", 0}, {"AnalysisNumber", 16}, {"SimulationHorizon", 24}, {"SimulationCase", 32},
               {"REGION", 40},        {"DESK", 48},           {"Bucket", 56},            {"Note", 80}};
  for (const auto& s : slots) {
    SCOPED_TRACE(s.name);
    const aggrmap_ccv* c = var(m, s.name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->offset, s.offset);
  }
  // 84 is not a multiple of 8, so the buffer ends with a character slot's bytes and no padding
  // after it.
  EXPECT_EQ(m->buffer_size, 84);
  // The target and the four result variables are registered, nothing else.
  EXPECT_EQ(m->item_count, 5);
  // REGION has an item because a row names it as TO_CCV; DESK appears in no row and so has none.
  EXPECT_NE(var(m, "REGION")->item, nullptr);
  EXPECT_EQ(var(m, "DESK")->item, nullptr);
}

// Each fixture with the load's outcome and the messages it must give.
TEST_F(LoadTest, MapdataTable) {
  // Meta that types the map columns as character, so values that look numeric do not make a column
  // numeric; the cases with empty meta use none.
  const std::string all_char = mapdata_meta();
  const struct {
    const char* what;
    std::string csv, meta;
    bool loads;
    // Checked by containment, so other messages may appear in the log alongside these.
    std::vector<std::string> lines;  // each must be in the log
  } cases[] = {
      {"missing column", "FROM_CCV,FROM_VAL,TO_CCV\nREGION,EAST,REGION\n", "", false,
       {catalogue_message(667, 630, 6, "TO_VAL", 6, "AM.map", 1, "M"), catalogue_message(667, 607, 1, "M", 6, "AM.map")}},
      // A plain CSV whose column holds only numbers is numeric: refused.
      {"numeric column", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\nBucket,1,Bucket,2\n", "", false,
       {catalogue_message(667, 630, 8, "FROM_VAL", 6, "AM.map", 1, "M"), catalogue_message(667, 630, 6, "TO_VAL", 6, "AM.map", 1, "M")}},
      {"bad default row", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\nREGION,_DEFAULT_,REGION,TOTAL\n", all_char, false,
       {catalogue_message(667, 633, 6, "AM.map", 1, "M", "_DEFAULT_", 6, "REGION", 9, "_DEFAULT_", 6, "REGION", 5, "TOTAL")}},
      {"not a number", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\nBucket,1,Bucket,1x\n", all_char, false,
       {catalogue_message(667, 660, 2, "1x")}},
      // A numeric target's rows are found by number: FROM_VAL must be one too.
      {"FROM_VAL not a number", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\nREGION,EAST,Bucket,1\n", all_char, false,
       {catalogue_message(667, 660, 4, "EAST")}},
      {"not a number as default", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\n_DEFAULT_,_DEFAULT_,Bucket,abc\n", all_char,
       false, {catalogue_message(667, 660, 3, "abc")}},
      {"skipped target", "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\nREGION,EAST,Nowhere,X\n", all_char, true, {}},
  };
  // Each case starts from a fresh result data set and map file, and ends with release() so the
  // next load begins from nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    results();
    write("map", c.csv, c.meta);
    // Without the meta file, column types come from the CSV content, which is how the first two
    // cases get a missing or numeric column.
    if (c.meta.empty()) std::filesystem::remove(dir_ + "/map.meta.json");
    // Made before the load so that every message the load writes is captured.
    LogLines log;
    EXPECT_EQ(loaded() != nullptr, c.loads) << log.all();
    for (const auto& l : c.lines) EXPECT_TRUE(log.holds(l)) << l << "\n" << log.all();
    // A refused load leaves no partial state: the map is marked unloaded and has neither a row
    // table nor a results table.
    if (!c.loads) {
      EXPECT_EQ(map()->loaded, 0);
      EXPECT_EQ(map()->rows, nullptr);
      EXPECT_EQ(map()->results, nullptr);
    }
    release();
  }
}

// A row whose TO_CCV is not in the result data set is dropped and the load still succeeds.
// Messages 652 and 650 appear only at debug level 1.
TEST_F(LoadTest, SkippedTargetIsReportedOnlyWhenDebugging) {
  results();
  mapdata({{"REGION", "EAST", "Nowhere", "X"}});
  for (int debug : {0, 1}) {
    SCOPED_TRACE(debug);
    // The map is defined again on each pass because release() at 109 discards it, and debug is set
    // before load() so the load sees it.
    ASSERT_EQ(define("M", "AM.map", "AM.res"), 0);
    map()->debug = debug;
    LogLines log;
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(log.holds(catalogue_message(667, 652, 6, "AM.map", 7, "Nowhere")), debug == 1) << log.all();
    EXPECT_EQ(log.holds(catalogue_message(667, 650, 1, "M", 6, "AM.map")), debug == 1) << log.all();
    // The only row named an unknown target, so the table is empty.
    EXPECT_EQ(shash_get_num_items(map()->rows), 0);
    release();
  }
}

// Only the result data set changes here, since the map has no rows. Each missing or mistyped
// result variable gives its own message plus the general 607 failure, which the missing-column
// case also gives.
TEST_F(LoadTest, RequiredResultVariables) {
  mapdata({});
  const struct {
    const char* what;
    std::string csv, meta;
    std::string line;
  } cases[] = {
      {"numeric OutputVariable", "OutputVariable,AnalysisNumber,Value\n1,0,3\n", "",
       catalogue_message(667, 637, 1, "M", 14, "OutputVariable", 6, "AM.res")},
      {"character AnalysisNumber", "OutputVariable,AnalysisNumber,Value\nPL,x,3\n", "",
       catalogue_message(667, 638, 1, "M", 14, "AnalysisNumber", 6, "AM.res")},
      {"no AnalysisNumber", "OutputVariable,Value\nPL,3\n", "",
       catalogue_message(667, 618, 14, "AnalysisNumber", 6, "AM.res", 1, "M")},
      {"no OutputVariable", "AnalysisNumber,Value\n0,3\n", "",
       catalogue_message(667, 618, 14, "OutputVariable", 6, "AM.res", 1, "M")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The meta file is removed so the CSV content decides the types: "1" makes OutputVariable
    // numeric and "x" makes AnalysisNumber character.
    write("res", c.csv);
    std::filesystem::remove(dir_ + "/res.meta.json");
    LogLines log;
    EXPECT_EQ(loaded(), nullptr);
    EXPECT_TRUE(log.holds(c.line)) << log.all();
    EXPECT_TRUE(log.holds(catalogue_message(667, 607, 1, "M", 6, "AM.map"))) << log.all();
    release();
  }
}

// Five rows give three table entries: the pass-through row and the two Bucket rows. The two
// _DEFAULT_ rows go to the defaults buffer instead.
TEST_F(LoadTest, SpecialRows) {
  results();
  mapdata({
      {"region", "_default_", "REGION", "_Default_"},  // pass-through, written in lower case
      {"_DEFAULT_", "_DEFAULT_", "DESK", "FXOPTIONS"},  // default, cut to DESK's 4 characters
      {"_DEFAULT_", "_DEFAULT_", "Bucket", "+"},        // default of a number: ._
      {"Bucket", "2.5", "Bucket", "3"},
      {"Bucket", "+", "Bucket", "+"},
  });
  aggrmap_object* m = loaded();
  ASSERT_NE(m, nullptr);
  // Found under upper-case "_DEFAULT_" even though the row was written "_default_", so the special
  // token is stored normalised.
  const aggrmap_row* pass = row(m, "REGION", "_DEFAULT_");
  ASSERT_NE(pass, nullptr);
  EXPECT_EQ(pass->passthrough, 1);
  EXPECT_EQ(std::string(pass->from_val.text, pass->from_val.length), "_DEFAULT_");
  EXPECT_EQ(std::string(pass->to_val.text, pass->to_val.length), "_DEFAULT_");
  // Defaults are kept in the default buffer, not as rows.
  EXPECT_EQ(shash_get_num_items(m->rows), 3);
  const aggrmap_ccv* desk = var(m, "DESK");
  const aggrmap_ccv* bucket = var(m, "Bucket");
  // The defaults buffer is laid out like the record buffer, with each value at its variable's
  // offset; "FXOPTIONS" is cut to DESK's length of 4.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->defaults + desk->offset), 4), "FXOP");
  EXPECT_EQ(desk->item->has_default, 1);
  double x;
  // Copied out with memcpy and compared with bits(), so the exact missing value is checked, not
  // just that some value is missing.
  std::memcpy(&x, m->defaults + bucket->offset, 8);
  EXPECT_EQ(bits(x), bits(host_missing_values['_']));
  // Rows of a numeric target are found by the numbers' 8 bytes.
  int numeric_rows = 0;
  shash_iterator* it = shash_create_iterator(m->rows);
  for (void* p = shashi_first_item(it); p; p = shashi_next_item(it)) {
    const auto* r = static_cast<const aggrmap_row*>(p);
    // Only rows of a numeric target have a nonzero numbers offset; the pass-through row is
    // skipped.
    if (r->numbers == 0) continue;
    ++numeric_rows;
    double v[2];
    // At that offset lie two doubles, the FROM value and then the TO value; the key's value part
    // is the 8 bytes of the FROM number.
    std::memcpy(v, reinterpret_cast<const char*>(r) + r->numbers, 16);
    EXPECT_EQ(r->key.value.length, 8);
    // A one-character from_val is the "+" row, and both of its sides become the '_' missing value.
    if (r->from_val.length == 1) {
      EXPECT_EQ(bits(v[0]), bits(host_missing_values['_']));
      EXPECT_EQ(bits(v[1]), bits(host_missing_values['_']));
    } else {
      EXPECT_EQ(std::string(r->from_val.text, r->from_val.length), "2.5");
      EXPECT_EQ(v[0], 2.5);
      EXPECT_EQ(v[1], 3);
    }
  }
  shash_delete_iterator(it);
  EXPECT_EQ(numeric_rows, 2);
}

// R1, R2 and R3 share one key, so the chain holds the first row read, then the last, then the rest
// in between: R1, R3, R2.
TEST_F(LoadTest, RowsOfOneKeyAreChainedFirstLastThenTheRest) {
  results();
  mapdata({
      {"REGION", "EAST", "REGION", "R1"},
      {"region", "EAST", "REGION", "R2"},  // FROM_CCV differs only in case: same key
      {"REGION", "EAST", "REGION", "R3"},
      {"REGION", "east", "REGION", "R4"},  // FROM_VAL differs in case: another key
  });
  aggrmap_object* m = loaded();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(shash_get_num_items(m->rows), 2);
  std::vector<std::string> chain;
  for (const aggrmap_row* r = row(m, "REGION", "EAST"); r; r = r->next) chain.emplace_back(r->to_val.text, r->to_val.length);
  EXPECT_EQ(chain, (std::vector<std::string>{"R1", "R3", "R2"}));
  // R4 forms its own key with an empty next link; it is looked up here with a differently cased
  // FROM_CCV.
  const aggrmap_row* lower = row(m, "Region", "east");
  ASSERT_NE(lower, nullptr);
  EXPECT_EQ(std::string(lower->to_val.text, lower->to_val.length), "R4");
  EXPECT_EQ(lower->next, nullptr);
}

// Unloading clears rows and items but keeps the object, so load() returns the same pointer and it
// answers as before.
TEST_F(LoadTest, UnloadAndReloadGiveTheSameMap) {
  results();
  mapdata({{"REGION", "EAST", "REGION", "TOTAL"}});
  aggrmap_object* m = loaded();
  ASSERT_NE(m, nullptr);
  aggrmap_unload(m);
  EXPECT_EQ(m->loaded, 0);
  EXPECT_EQ(m->rows, nullptr);
  EXPECT_EQ(m->items, nullptr);
  EXPECT_EQ(m->item_count, 0);
  ASSERT_EQ(load(), m);
  EXPECT_EQ(get("PL", "Value", {{"REGION", "EAST"}, {"DESK", "FX"}}), 300);
}

}  // namespace
}  // namespace amtest
