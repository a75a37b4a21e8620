// A library AM in a fresh directory, the pools a map is defined with, and
// helpers to define, load and position a map and to read its log.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "data/library.h"
#include "riskengine/aggrmap.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"

namespace amtest {

using LogLines = LogCapture;


inline std::string bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  char b[32];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(u));
  return b;
}

// The results most tests read: two cross-class variables, an attribute that
// is not numeric, and a record of analysis 1 beside each base record.
inline const char* const kResultsCsv =
    "OutputVariable,AnalysisNumber,SimulationHorizon,SimulationCase,REGION,DESK,Bucket,Value,MtM,Note\n"
    "PL,0,0,.,TOTAL,FX,1,300,310,a\n"
    "PL,1,0,.,TOTAL,FX,1,-1,-1,b\n"
    "PL,1,5,2,TOTAL,FX,1,-2,-2,b\n"
    "PL,0,0,.,WEST,FX,1,50,55,c\n"
    "PL,0,0,.,EAST,+,1,40,41,+\n"
    "PL,0,0,.,+,+,1,20,21,+\n"
    "PL,0,0,.,,,1,5,6,c\n"
    "LOSS_3,0,0,.,TOTAL,FX,1,7,8,d\n"
    "LOSS_3,1,0,.,TOTAL,FX,1,-3,-3,d\n"
    "\"Q\"\"T\",0,0,.,TOTAL,FX,1,9,10,e\n";
// Declares the types and lengths of the result columns, so REGION, DESK and Note are read as
// characters and the rest as numbers.
inline const char* const kResultsMeta =
    R"({"label": "", "type": "", "variables": [
  {"name": "OutputVariable", "type": "char", "length": 12},
  {"name": "AnalysisNumber", "type": "num"},
  {"name": "SimulationHorizon", "type": "num"},
  {"name": "SimulationCase", "type": "num"},
  {"name": "REGION", "type": "char", "length": 8},
  {"name": "DESK", "type": "char", "length": 4},
  {"name": "Bucket", "type": "num"},
  {"name": "Value", "type": "num"},
  {"name": "MtM", "type": "num"},
  {"name": "Note", "type": "char", "length": 4}], "indexes": []})";

// A MAPDATA text: a header and rows, every column character.
inline std::string mapdata_meta(int length = 16) {
  // The same length applies to all four MAPDATA columns.
  const std::string l = std::to_string(length);
  return R"({"label": "", "type": "", "variables": [
  {"name": "FROM_CCV", "type": "char", "length": )" + l + R"(},
  {"name": "FROM_VAL", "type": "char", "length": )" + l + R"(},
  {"name": "TO_CCV", "type": "char", "length": )" + l + R"(},
  {"name": "TO_VAL", "type": "char", "length": )" + l + R"(}], "indexes": []})";
}

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qk_pool_params params{};
    qpool_ = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "AGGRMAP Test");
    ASSERT_NE(qpool_, nullptr);
    // pool_ must exist before any define, which allocates the map from it.
    ASSERT_EQ(wmtpc(&pool_, 0x100000, 0x100000, 0x4000, 1), 0);
    char t[] = "/tmp/zok_aggrmap_XXXXXX";
    // mkdtemp replaces the XXXXXX in t itself, which is why t is a writable array rather than a
    // literal.
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname("AM", dir_.c_str(), err, sizeof err), 0) << err;
    // Replaces the global pool with a pool of this test's own for the test's length; TearDown puts
    // the old one back before it deletes this pool.
    saved_pool_ = zok_gcb()->pool;
    step_pool_ = xmpoolc(65536, 65536, 0);
    zok_gcb()->pool = step_pool_;
  }
  void TearDown() override {
    // The map is freed first, while the pools it was allocated from still exist.
    release();
    zok_gcb()->pool = saved_pool_;
    xmpoold(step_pool_);
    wmpoold(pool_);
    qpool_->ops->destroy(qpool_);
    zok_libname_clear("AM");
    std::filesystem::remove_all(dir_);
  }

  void write(const std::string& member, const std::string& csv, const std::string& meta = "") const {
    // Written in binary so that line ends stay "\n". An empty meta leaves any earlier .meta.json
    // in place, so tests remove stale metadata themselves.
    std::ofstream(dir_ + "/" + member + ".csv", std::ios::binary) << csv;
    if (!meta.empty()) std::ofstream(dir_ + "/" + member + ".meta.json", std::ios::binary) << meta;
  }
  void results() const { write("res", kResultsCsv, kResultsMeta); }
  // MAPDATA from rows of four texts.
  void mapdata(const std::vector<std::vector<std::string>>& rows, const std::string& member = "map") const {
    std::string csv = "FROM_CCV,FROM_VAL,TO_CCV,TO_VAL\n";
    // Each row needs at least four entries. Values are not quoted, so a comma inside one would add
    // a column.
    for (const auto& r : rows) csv += r[0] + "," + r[1] + "," + r[2] + "," + r[3] + "\n";
    write(member, csv, mapdata_meta());
  }

  // A varstring over a text kept by the fixture (null for "-").
  const varstring* vs(const std::string& s) {
    // "-" stands for an absent argument and becomes a null pointer.
    if (s == "-") return nullptr;
    // Deques keep their elements at fixed addresses when appended to, so varstrings returned
    // earlier, and their text pointers, stay valid for the whole test; lengths are narrowed to 16
    // bits.
    texts_.push_back(s);
    varstring v{};
    v.capacity = v.length = static_cast<uint16_t>(texts_.back().size());
    v.text = texts_.back().data();
    strings_.push_back(v);
    return &strings_.back();
  }

  int define(const std::string& name, const std::string& map, const std::string& result,
             const std::string& library = "-", int16_t checkparent = 0, rsk_engine* engine = nullptr) {
    rsk_engine_object* out = nullptr;
    // The argument after the name is always null, and object_ receives the map; on success the
    // object handed back must be object_.
    const int rc = rskagmd(engine, pool_, qpool_, &out, vs(name), vs("-"), vs(map), vs(result), vs(library),
                           checkparent, &object_);
    if (rc == 0) {
      EXPECT_EQ(out, &object_);
    }
    return rc;
  }
  aggrmap_object* map() const { return object_.map; }
  aggrmap_object* load(cmp_instance* instance = nullptr) { return loadAggrMap(object_.map, instance); }

  // Defines the map M over AM.map and AM.res and loads it.
  aggrmap_object* loaded(int16_t checkparent = 0) {
    if (define("M", "AM.map", "AM.res", "-", checkparent) != 0) return nullptr;
    return load();
  }

  // Positions a context on character cross-class values at the base record;
  // the attribute's value (or the failure code of positioning as NaN-free -1e300).
  double get(const std::string& outvar, const std::string& attr,
             const std::vector<std::pair<std::string, std::string>>& cc, double analysis = 0, double horizon = 0,
             double sim_case = host_missing_values['.']) {
    // When no context can be made for this output variable and attribute, get returns -1e300, a
    // value no fixture record holds.
    aggrmap_context* c = aggrmap_allocContext(map(), outvar.data(), static_cast<int32_t>(outvar.size()),
                                              attr.data(), static_cast<int32_t>(attr.size()));
    if (!c) return -1e300;
    // By default the position is the base record: analysis 0, horizon 0, with the case missing.
    c->analysis_number = analysis;
    c->horizon = horizon;
    c->sim_case = sim_case;
    // recs keeps pointers into vars, so vars is a deque, which does not move its elements. Values
    // are joined in order and each record holds its length; for example {REGION EAST, DESK FX}
    // gives "EASTFX" with lengths 4 and 2.
    std::deque<rsk_ccvar> vars;
    std::vector<rsk_ccrecord> recs;
    std::string values;
    for (const auto& [n, v] : cc) {
      rsk_ccvar var{};
      var.name.capacity = var.name.length = static_cast<uint16_t>(n.size());
      var.name.text = const_cast<char*>(n.data());
      var.type = AGGRMAP_CHARACTER;
      vars.push_back(var);
      recs.push_back(rsk_ccrecord{&vars.back(), static_cast<int32_t>(v.size())});
      values += v;
    }
    const int32_t rc = rskagms(c, static_cast<int32_t>(recs.size()), recs.data(),
                               reinterpret_cast<const unsigned char*>(values.data()));
    // The attribute is read only when positioning succeeded.
    const double x = rc == 0 ? getAggrAttr(c) : -1e300;
    aggrmap_freeContext(&c);
    return x;
  }

  // The current value of a character item, without trailing blanks.
  std::string current(const std::string& name) const {
    const aggrmap_object* m = map();
    for (int32_t i = 0; i < m->item_count; ++i) {
      const aggrmap_ccv* c = m->items[i].ccv;
      if (std::string(c->name.text, c->name.length) != name || !m->items[i].has_current) continue;
      const char* s = reinterpret_cast<const char*>(m->current + c->offset);
      return std::string(s, static_cast<size_t>(wzstrip(s, c->length)));
    }
    return "<none>";
  }

  void release() {
    // Clearing the pointer makes a second release, such as the one in TearDown, do nothing.
    if (object_.map) rskagmf(object_.map);
    object_.map = nullptr;
  }

  std::string dir_;
  host_pool* pool_ = nullptr;
  qk_pool* qpool_ = nullptr;
  rsk_engine_object object_{};

 private:
  host_pool* saved_pool_ = nullptr;
  host_pool* step_pool_ = nullptr;
  std::deque<std::string> texts_;
  std::deque<varstring> strings_;
};

}  // namespace amtest
