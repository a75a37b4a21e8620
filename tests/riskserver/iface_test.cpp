// Every method of the interface "Risk", one test each made from the method
// list: called through the interface entry and through the remote-call
// layer (SetParent through its local stub), each answers 1 with retval
// null; with the loggers at level 2 the call trace shows every in-argument's
// name and value in order, the start and end events lie around the call and
// the return trace carries the status and the runtime's error text; at
// level 3 the traces are the plain ones; with the loggers off nothing is
// traced or rendered.
#include <string>
#include <vector>

#include "riskserver/methods.h"
#include "riskserver/risk_call.h"
#include "test_hooks.h"

namespace {

constexpr uint64_t kUnset = 0xA5A5A5A5A5A5A5A5u;

class RiskMethod : public RiskCall, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    RiskCall::SetUp();
    start();
  }

  // The method's in-arguments by the kinds of its description: a text
  // "<name> 1" or a negative integer, and their trace texts.
  void arguments(const rsk_method_info& m, std::vector<uint64_t>& cells, std::string& shown) {
    const dwp_method_desc* d = desc(m.slot);
    texts_.clear();
    texts_.reserve(4);
    if (m.slot == 0) {  // SetParent's one argument is not traced
      cells = {0x5e7};
      return;
    }
    ASSERT_EQ(d->arg_count, m.arg_count);
    for (int a = 0; a < m.arg_count; ++a) {
      shown += std::string(" ") + m.arg_names[a] + "=";
      if (d->args[a].kind == DWP_ARG_INTEGER) {
        cells.push_back(static_cast<uint64_t>(int64_t{-10} - a));
        shown += std::to_string(-10 - a);
      } else {
        ASSERT_EQ(d->args[a].kind, DWP_ARG_TEXT);
        const std::string t = std::string(m.arg_names[a]) + " " + std::to_string(a + 1);
        texts_.emplace_back(t.begin(), t.end());
        cells.push_back(reinterpret_cast<uint64_t>(texts_.back().c_str()));
        shown += "\"" + t + "\"";
      }
    }
  }

  std::vector<std::u32string> texts_;
};

TEST_P(RiskMethod, AnswersOneThroughEveryPathWithItsTraces) {
  const rsk_method_info& m = rsk_methods[GetParam()];
  std::vector<uint64_t> cells;
  std::string shown;
  arguments(m, cells, shown);
  const std::string name = m.name;
  const std::string app = "App.Risk.Risk." + name;
  const std::string perf = "Perf.ARM.DWP.Risk.Risk." + name;
  const std::string who = "{compRef:" + risk_ptr(ref_) + "}->Risk::" + name + "()";

  for (const bool remote : {false, true}) {
    if (remote && m.slot == 0) break;  // SetParent has no remote-call stub
    SCOPED_TRACE(remote ? "remote" : "interface");
    const int64_t calls = ctx_.runtime->stats->calls;

    // Level 2: the detail of the call.
    zok_logger_set_level("App.Risk", 2);
    zok_logger_set_level("Perf.ARM.DWP.Risk", 3);
    {
      LogLines log;
      uint64_t retval = kUnset;
      EXPECT_EQ(call(m.slot, cells, &retval, remote), 1);
      if (m.slot != 0) {
        EXPECT_EQ(retval, 0u);
      }
      const std::vector<std::string> want = {
          perf + " INFO: ARM event 0x807FC109",
          app + " DEBUG: DWP CALL " + who + ":" + shown,
          perf + " INFO: ARM event 0x807FC10A",
          app + " INFO: DWP RETURN 1=" + who + ": text=status 0",
      };
      EXPECT_EQ(method_traces(log), want);
    }
    // The failing method stays current; the interface's too.
    EXPECT_EQ(ctx_.method, desc(m.slot));
    if (m.slot != 0) {
      EXPECT_EQ(ctx_.iface_method, iface_desc(m.slot));
    }

    // Level 3: the plain traces.
    zok_logger_set_level("App.Risk", 3);
    zok_logger_set_level("Perf.ARM.DWP.Risk", 0);
    {
      LogLines log;
      uint64_t retval = kUnset;
      EXPECT_EQ(call(m.slot, cells, &retval, remote), 1);
      if (m.slot != 0) {
        EXPECT_EQ(retval, 0u);
      }
      const std::vector<std::string> want = {
          app + " INFO: DWP CALL {compRef:" + risk_ptr(ref_) + "}->Risk::" + name + "()",
          app + " INFO: DWP RETURN 1=" + who + ": text=status 0",
      };
      EXPECT_EQ(method_traces(log), want);
    }

    // Off: nothing rendered, nothing written.
    zok_logger_set_level("App.Risk", 0);
    {
      LogLines log;
      const uint64_t renders = zok_logger_renders();
      uint64_t retval = kUnset;
      EXPECT_EQ(call(m.slot, cells, &retval, remote), 1);
      if (m.slot != 0) {
        EXPECT_EQ(retval, 0u);
      }
      EXPECT_EQ(zok_logger_renders(), renders);
      EXPECT_TRUE(method_traces(log).empty());
    }
    // Remote calls are counted, failures included.
    EXPECT_EQ(ctx_.runtime->stats->calls, calls + (remote ? 3 : 0));
  }
  EXPECT_EQ(ref_->count, 2);  // the client's and the instance's own
  EXPECT_EQ(zok_dwp_attached(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, RiskMethod, ::testing::Range(0, RSK_METHOD_COUNT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(rsk_methods[info.param].name);
                         });

}  // namespace

namespace {

class RiskTables : public RiskCall {};

TEST_F(RiskTables, HoldTheExportedFunctionsInSlotOrder) {
  start();
  auto sym = [&](const std::string& name) { return zok_dwp_class_symbol(c_, name.c_str()); };
  auto fn = [](rsk_fn f) { return reinterpret_cast<void*>(f); };
  rsk_class_data* d = cd();
  for (const rsk_method_info& m : rsk_methods) {
    SCOPED_TRACE(m.name);
    const std::string name = m.name;
    EXPECT_EQ(fn(d->methods[m.slot]), sym("rskComp" + name + "_impl"));
    EXPECT_EQ(fn(d->local_stubs[m.slot]), sym("rskV1m0CompLocalStub" + name));
    EXPECT_NE(sym("rskComp" + name + "_impl"), nullptr);
    if (m.slot == 0) {
      EXPECT_EQ(sym("rskV1m0CompPEStub" + name), nullptr);
      EXPECT_EQ(sym("rskV1m0Comp__rskV1m0IfaceDWP" + name), nullptr);
      continue;
    }
    EXPECT_EQ(fn(d->remote_stubs[m.slot + 2]), sym("rskV1m0CompPEStub" + name));
    EXPECT_EQ(fn(d->iface_methods[m.slot + 1]), sym("rskV1m0Comp__rskV1m0IfaceDWP" + name));
    EXPECT_NE(sym("rskV1m0CompPEStub" + name), nullptr);
  }
  EXPECT_EQ(fn(d->remote_stubs[0]), sym("rskV1m0CompPEStubAddRef"));
  EXPECT_EQ(fn(d->remote_stubs[1]), sym("rskV1m0CompPEStubRelease"));
  EXPECT_EQ(d->remote_stubs[2], nullptr);
  EXPECT_EQ(fn(d->iface_methods[0]), sym("rskV1m0Comp__rskV1m0IfaceDWPAddRef"));
  EXPECT_EQ(fn(d->iface_methods[1]), sym("rskV1m0Comp__rskV1m0IfaceDWPRelease"));
  EXPECT_EQ(d->iface.methods, d->iface_methods);
  EXPECT_EQ(cls()->methods, d->methods);
  EXPECT_EQ(cls()->local_stubs, d->local_stubs);
  EXPECT_EQ(cls()->remote_stubs, d->remote_stubs);

  // The implementations no table names: exported, each answers 1.
  const char* const unbound[] = {
      "GetEnvNameList",     "GetEnvOptions",         "GetSearchPaths",       "SetDebugOptions",
      "SetEnvInfo",         "SetEnvOptions",         "SetSearchPaths",       "SetTdataInfo",
      "GetTdataInfo",       "SetTsourceInfo",        "SetFilterInfo",        "GetRiskFactorList",
      "GetVariablesByGroups", "GetGenerators",       "GetMktDsTypesList",    "GetReportTypes",
      "GetReportsByTypes",  "GetVariablesByRoles",   "GetTransVarsList",     "SetCrossClassInfo",
      "SetAnalysisInfo",    "SetInputdsInfo",        "SetParameterMatrixInfo", "SetRunOptions",
      "SetPrsInfo",         "SetVariable",           "GetAnalysisType",      "SetTransStatsInfo",
      "SetTimegridInfo",    "GetRFCategoriesList",   "SetRiskreportInfo",    "SetStaticTraceOptions",
      "SetRunTraceOptions", "GetStaticTraceOptions", "GetRunTraceOptions",   "GetErrorModels"};
  static_assert(sizeof unbound / sizeof unbound[0] == 36);
  for (const char* name : unbound) {
    SCOPED_TRACE(name);
    void* f = sym(std::string("rskComp") + name + "_impl");
    ASSERT_NE(f, nullptr);
    for (const rsk_fn t : d->methods) EXPECT_NE(fn(t), f);
    auto impl = reinterpret_cast<int32_t (*)(rsk_comp*, dwp_context*, ...)>(f);
    EXPECT_EQ(impl(comp(), &ctx_), 1);
  }
}

}  // namespace
