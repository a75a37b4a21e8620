// The TRANSMAT statement's driver, watched from both sides: the services it
// calls (spy tables stand in for the installed ones and pass every call on),
// the option record it builds, its pool, the compiler instances it makes and
// ends, and its log.
#include <algorithm>
#include <fstream>
#include <memory>

#include "calendar/interval.h"
#include "common/compiler_hooks.h"
#include "data/library.h"
#include "driver_fixture.h"
#include "zok/appendage.h"
#include "zok/module.h"
#include "test_hooks.h"

namespace {

// ---- the spy services ------------------------------------------------------------
struct spy_record {
  // The spies forward each call to the entry found in these tables, which SetUp reads before the
  // overrides replace them.
  const zok_service_table* tmx = nullptr;  // the installed tables
  const zok_service_table* cmp = nullptr;
  std::vector<std::string> calls;
  // The six arguments of the last tmxtype call, with the first reduced to 1 or 0 by whether the
  // pointer given was non-null.
  int32_t type_args[6] = {};
  // A byte copy of the option record as tmxinit received it, so the tests can read fields by
  // offset and check that every other byte is zero.
  unsigned char options[sizeof(transmat_options)] = {};
  transmat_text texts[6] = {};  // name, data, label, timevar, cdf, invcdf as handed over
  // Each text is copied by its descriptor's length rather than read up to a NUL, so the record
  // keeps it after the call returns.
  std::string strings[6];
  std::string interval;  // the name in the interval record
  // The last instance cmpfint returned; spy_purg compares against it to tell whether the instance
  // ended is that one.
  cmp_instance* made = nullptr;
  // The instance held in the object as each step starts; the tests compare these with made to see
  // when the object holds it.
  cmp_instance* model_at_setup = nullptr;
  cmp_instance* model_at_transform = nullptr;
  cmp_instance* model_at_print = nullptr;
  // Stays -1 when tmxtransform is never called.
  int32_t horizon_count = -1;
  std::vector<double> horizons;
  int32_t failed_instance_status = 0;  // given to each instance cmpfint makes, when not 0
};
// One global record, because the spies are plain function pointers with no context of their own;
// SetUp resets it before each test.
spy_record spy;

// Reads the installed entry in a slot and casts it back to its function type.
template <class F>
F real(const zok_service_table* t, int slot) {
  return reinterpret_cast<F>(t->slots[slot]);
}

int32_t spy_type(void* e, int32_t init, int32_t prob, int32_t thresh, int32_t dynamic, int32_t gen) {
  spy.calls.push_back("tmxtype");
  // The six arguments are copied before the call is forwarded, and the real result is returned
  // unchanged.
  const int32_t args[6] = {e ? 1 : 0, init, prob, thresh, dynamic, gen};
  std::copy(args, args + 6, spy.type_args);
  return real<tmxtype_fn>(spy.tmx, TMX_SLOT_TYPE)(e, init, prob, thresh, dynamic, gen);
}

// Records the option record and its six texts before forwarding; a null descriptor is recorded as
// an empty one and an empty string.
transmat_object* spy_init(void* e, void* r, const transmat_options* o) {
  spy.calls.push_back("tmxinit");
  std::memcpy(spy.options, o, sizeof spy.options);
  const transmat_text* texts[6] = {o->name, o->data, o->label, o->timevar, o->cdf, o->invcdf};
  for (int k = 0; k < 6; ++k) {
    spy.texts[k] = texts[k] ? *texts[k] : transmat_text{};
    spy.strings[k] = texts[k] && texts[k]->text ? std::string(texts[k]->text, static_cast<size_t>(texts[k]->length))
                                                : std::string();
  }
  // The interval name is read only when the record carries an interval.
  spy.interval = o->interval ? std::string(o->interval->name) : std::string();
  return real<tmxinit_fn>(spy.tmx, TMX_SLOT_INIT)(e, r, o);
}

int32_t spy_load(void* e, void* r, transmat_object* o) {
  spy.calls.push_back("tmxload");
  return real<tmxload_fn>(spy.tmx, TMX_SLOT_LOAD)(e, r, o);
}

int32_t spy_setup(void* e, transmat_object* o) {
  spy.calls.push_back("tmxsetup");
  spy.model_at_setup = o->model;
  return real<tmxsetup_fn>(spy.tmx, TMX_SLOT_SETUP)(e, o);
}

int32_t spy_transform(void* e, void* r, transmat_object* o, const double* h, int32_t n) {
  spy.calls.push_back("tmxtransform");
  spy.model_at_transform = o->model;
  spy.horizon_count = n;
  // std::max keeps the copied range from running backwards when the count is negative.
  spy.horizons.assign(h, h + std::max(n, 0));
  return real<tmxtransform_fn>(spy.tmx, TMX_SLOT_TRANSFORM)(e, r, o, h, n);
}

int32_t spy_print(void* e, transmat_object* o, int32_t where) {
  spy.calls.push_back("tmxprint");
  spy.model_at_print = o->model;
  return real<tmxprint_fn>(spy.tmx, TMX_SLOT_PRINT)(e, o, where);
}

// When failed_instance_status is set it overwrites the status of a real instance, so the driver
// sees a failed model while the instance can still be ended through cmppurg.
cmp_instance* spy_fint(cmp_request* q, void* a, void* b, void* c) {
  spy.calls.push_back("cmpfint");
  cmp_instance* i = real<cmpfint_fn>(spy.cmp, CMP_SLOT_FINT)(q, a, b, c);
  if (i && spy.failed_instance_status) i->status = spy.failed_instance_status;
  spy.made = i;
  return i;
}

int32_t spy_fncg(cmp_instance* i, void* a, void* b) {
  spy.calls.push_back("cmpfncg");
  return real<cmpfncg_fn>(spy.cmp, CMP_SLOT_FNCG)(i, a, b);
}

int32_t spy_purg(cmp_instance* i, void* a) {
  // Ending any instance but the one last made is logged as "cmppurg(other)", which no expected
  // call list contains.
  spy.calls.push_back(i == spy.made ? "cmppurg" : "cmppurg(other)");
  return real<cmppurg_fn>(spy.cmp, CMP_SLOT_PURG)(i, a);
}

// ---- the pools the driver makes -----------------------------------------------------
using spy_pools::pools;

// Casts a spy function to the untyped pointer the slot tables hold.
template <class F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

// ---- the fixture ---------------------------------------------------------------------
const char* const kP4 =
    "_NAME_,AAA,BBB,CCC,D\n"
    "AAA,0.91,0.07,0.015,0.005\n"
    "BBB,0.06,0.85,0.07,0.02\n"
    "CCC,0.01,0.09,0.80,0.10\n"
    "D,0,0,0,1\n";

class TransmatDriver : public SpyPoolDriver {
 protected:
  TransmatDriver() : SpyPoolDriver("TRANSMAT POOL", "Transition Matrix Test") {}
  void SetUp() override {
    // Both modules are installed first, so their service vectors exist when they are read below.
    ASSERT_EQ(wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0), 0);
    ASSERT_EQ(wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0), 0);
    spy = spy_record{};
    spy.tmx = zok_service_vector(TMX_VECTOR);
    spy.cmp = zok_service_vector(CMP_VECTOR);
    tmx_slots_[TMX_SLOT_TYPE] = entry<tmxtype_fn>(spy_type);
    tmx_slots_[TMX_SLOT_INIT] = entry<tmxinit_fn>(spy_init);
    tmx_slots_[TMX_SLOT_LOAD] = entry<tmxload_fn>(spy_load);
    tmx_slots_[TMX_SLOT_SETUP] = entry<tmxsetup_fn>(spy_setup);
    tmx_slots_[TMX_SLOT_TRANSFORM] = entry<tmxtransform_fn>(spy_transform);
    tmx_slots_[TMX_SLOT_PRINT] = entry<tmxprint_fn>(spy_print);
    // Every compiler slot is copied so the ones not spied on reach the installed entries directly;
    // the tmx table holds only the six spies, the rest of it null.
    std::copy(spy.cmp->slots, spy.cmp->slots + CMP_SLOT_COUNT, cmp_slots_);
    cmp_slots_[CMP_SLOT_FINT] = entry<cmpfint_fn>(spy_fint);
    cmp_slots_[CMP_SLOT_FNCG] = entry<cmpfncg_fn>(spy_fncg);
    cmp_slots_[CMP_SLOT_PURG] = entry<cmppurg_fn>(spy_purg);
    // From here the driver sees the spy tables; TearDown passes nullptr to put the installed ones
    // back.
    zok_service_vector_override(TMX_VECTOR, &tmx_table_);
    zok_service_vector_override(CMP_VECTOR, &cmp_table_);

    SpyPoolDriver::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(work_ + "/p4.csv") << kP4;
    std::ofstream(work_ + "/sum09.csv") << "_NAME_,A,B\nA,0.5,0.4\nB,0.5,0.5\n";
    // Counted after set-up, so TearDown can tell whether the statement left a compiler instance
    // alive.
    live_before_ = live_compiler_instances();
  }
  void TearDown() override {
    // The base teardown runs before the vectors are restored, and the instance count is checked
    // last.
    SpyPoolDriver::TearDown();
    zok_service_vector_override(TMX_VECTOR, nullptr);
    zok_service_vector_override(CMP_VECTOR, nullptr);
    EXPECT_EQ(live_compiler_instances(), live_before_) << "a compiler instance was left behind";
  }

  // The statement's pools: how many were made, and whether each was
  // destroyed by the driver.
  void expect_pools_destroyed(size_t made) const { EXPECT_EQ(own_pools_destroyed(), made); }

  // Counts only lines that start with "ERROR: ", not lines that merely contain it.
  static int count_errors(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("ERROR: ", 0) == 0; }));
  }

  void* tmx_slots_[TMX_SLOT_COUNT] = {};
  void* cmp_slots_[CMP_SLOT_COUNT] = {};
  // These tables point into the fixture's own slot arrays, so they stay valid only while the
  // fixture lives.
  const zok_service_table tmx_table_ = {TMX_VECTOR, TMX_SLOT_COUNT, tmx_slots_};
  const zok_service_table cmp_table_ = {CMP_VECTOR, CMP_SLOT_COUNT, cmp_slots_};
  int32_t live_before_ = 0;
};

using calls_t = std::vector<std::string>;

template <class T>
T at(const unsigned char* bytes, size_t offset) {
  // memcpy reads a value at any offset without an alignment requirement.
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}

// ---- the option record ------------------------------------------------------------------
TEST_F(TransmatDriver, TheOptionRecordOfAStatementWithEveryOption) {
  RsktstRun r(
      "proc rskt;\n"
      "transmat Matrix_1 label=\"A label\" data=lib.member horizon=(1 2) cdf=probnorm rows=(a b) interval=month\n"
      "  timevar=tvar invcdf=probit type=gen dynamic export setup;\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  // Without LOAD, TRANSFORM or PRINT only the type and the object are made; EXPORT and SETUP call
  // no further service.
  EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit"}));
  // tmxtype(0, INIT, PROB, THRESH, DYNAMIC, GEN)
  EXPECT_EQ(std::vector<int32_t>(spy.type_args, spy.type_args + 6), (std::vector<int32_t>{0, 0, 0, 0, 1, 1}));

  const unsigned char* o = spy.options;
  // Pointer fields at these offsets must all be filled when every option is given.
  for (size_t offset : {0u, 8u, 32u, 40u, 48u, 56u}) EXPECT_NE(at<void*>(o, offset), nullptr) << offset;
  EXPECT_EQ(at<int32_t>(o, 16), TMX_TYPE_DYNAMIC | TMX_TYPE_GEN);
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0]->name, "TRANSMAT POOL");
  EXPECT_EQ(at<qk_pool*>(o, 24), &pools[0]->base);
  EXPECT_NE(at<const interval_record*>(o, 64), nullptr);
  EXPECT_EQ(spy.interval, "month");
  EXPECT_EQ(at<int32_t>(o, 108), 1);
  for (size_t k = 0; k < sizeof(transmat_options); ++k) {
    // Bytes 0 to 19, 24 to 71 and 108 to 111 are the checked fields; every byte outside them,
    // padding included, must be zero.
    const bool field = k < 20 || (k >= 24 && k < 72) || (k >= 108 && k < 112);
    if (!field) {
      EXPECT_EQ(o[k], 0) << "byte " << k;
    }
  }

  // The descriptors: name, data, label, timevar, cdf, invcdf; only CDF= and
  // INVCDF= carry a capacity.
  const struct {
    const char* text;
    int16_t capacity;
  } want[6] = {{"Matrix_1", 0}, {"lib.member", 0}, {"A label", 0}, {"tvar", 0}, {"probnorm", 8}, {"probit", 6}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(want[k].text);
    EXPECT_EQ(spy.strings[k], want[k].text);
    EXPECT_EQ(spy.texts[k].length, static_cast<int16_t>(std::strlen(want[k].text)));
    EXPECT_EQ(spy.texts[k].capacity, want[k].capacity);
    EXPECT_EQ(spy.texts[k].reserved, 0);
  }
  expect_pools_destroyed(1);
}

TEST_F(TransmatDriver, WithoutTheOptionsTheirPlacesAreEmpty) {
  // TYPE=PROB alone sets only the third tmxtype argument, and the options not given leave their
  // places null, zero or empty.
  RsktstRun r("proc rskt;\ntransmat m data=p4 type=prob;\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(std::vector<int32_t>(spy.type_args, spy.type_args + 6), (std::vector<int32_t>{0, 0, 1, 0, 0, 0}));
  const unsigned char* o = spy.options;
  EXPECT_EQ(at<int32_t>(o, 16), TMX_TYPE_PROB);
  EXPECT_EQ(at<const void*>(o, 64), nullptr);
  EXPECT_EQ(at<int32_t>(o, 108), 0);
  for (int k = 2; k < 6; ++k) {
    EXPECT_EQ(spy.texts[k].length, 0) << k;
    EXPECT_EQ(spy.texts[k].capacity, 0) << k;
  }
  expect_pools_destroyed(1);
}

// ---- the steps and their order -------------------------------------------------------------
TEST_F(TransmatDriver, LoadTransformPrintAlwaysInThatOrder) {
  // The flags are written in reverse, yet the calls come in a fixed order, with the compiler
  // instance made before set-up and ended before print.
  RsktstRun r("proc rskt;\ntransmat m data=p4 print transform load horizon=(2 0 1);\n");
  EXPECT_EQ(r.exit_code(), 0) << r.log().all();
  EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit", "tmxload", "cmpfint", "tmxsetup", "cmpfncg", "tmxtransform",
                                "cmppurg", "tmxprint"}));
  const calls_t lines = {
      "",
      "********* Test loading transition matrix ***********",
      "NOTE: Loading transition matrix",
      "NOTE: Finished loading transition matrix",
      "",
      "********* Test transforming transition matrix ***********",
      "NOTE: Transforming transition matrix",
      "NOTE: Finished transforming transition matrix",
      "",
      "********* Test printing transition matrix ***********",
      "NOTE: Printing transition matrix",
      "NOTE: Finished printing transition matrix",
  };
  EXPECT_EQ(inner(r), lines);
  // The instance is in the object while it is set up and transformed, and
  // the object no longer holds it once it has been ended.
  ASSERT_NE(spy.made, nullptr);
  EXPECT_EQ(spy.model_at_setup, spy.made);
  EXPECT_EQ(spy.model_at_transform, spy.made);
  // Print runs after cmppurg, so the object no longer holds the instance.
  EXPECT_EQ(spy.model_at_print, nullptr);
  EXPECT_EQ(spy.horizon_count, 3);
  // The horizons reach tmxtransform in the order written, the zero included.
  EXPECT_EQ(spy.horizons, (std::vector<double>{2, 0, 1}));
  expect_pools_destroyed(1);
}

TEST_F(TransmatDriver, EachFlagAloneAndNone) {
  const struct {
    const char* statement;
    calls_t calls;
    int inner_lines;
  } cases[] = {
      {"transmat m data=p4;", {"tmxtype", "tmxinit"}, 0},
      {"transmat m data=p4 print load;", {"tmxtype", "tmxinit", "tmxload", "tmxprint"}, 8},
      {"transmat m data=p4 load;", {"tmxtype", "tmxinit", "tmxload"}, 4},
      {"transmat m data=p4 load transform;",
       {"tmxtype", "tmxinit", "tmxload", "cmpfint", "tmxsetup", "cmpfncg", "tmxtransform", "cmppurg"},
       8},
  };
  // Calls and pools are cleared for each case so each counts only its own statement; each step run
  // adds four inner lines.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    spy.calls.clear();
    pools.clear();
    RsktstRun r(std::string("proc rskt;\n") + c.statement);
    EXPECT_EQ(r.exit_code(), 0) << r.log().all();
    EXPECT_EQ(spy.calls, c.calls);
    EXPECT_EQ(inner(r).size(), static_cast<size_t>(c.inner_lines)) << r.log().all();
    expect_pools_destroyed(1);
  }
}

// ---- failures ---------------------------------------------------------------------------------
TEST_F(TransmatDriver, WithoutDataOnlyTheCatalogueMessage) {
  // A missing DATA= and an empty one give the same single catalogue message, with no service
  // called and no pool made.
  for (const char* statement : {"transmat m;", "transmat m data='' load print;"}) {
    SCOPED_TRACE(statement);
    spy.calls.clear();
    RsktstRun r(std::string("proc rskt;\n") + statement);
    EXPECT_EQ(r.exit_code(), 4);
    EXPECT_EQ(inner(r), calls_t{catalogue_message(670, 1094, "TRANSMAT")});
    EXPECT_TRUE(spy.calls.empty());
    expect_pools_destroyed(0);
  }
}

TEST_F(TransmatDriver, FailuresEndTheStepWithFourAndTheStepsStillWriteTheirLines) {
  {
    // Row A of sum09 sums to 0.9, so loading fails, yet both steps still write their finishing
    // notes.
    RsktstRun r("proc rskt;\ntransmat m data=sum09 load print;\n");
    EXPECT_EQ(r.exit_code(), 4);
    const calls_t in = inner(r);
    EXPECT_EQ(count_errors(in), 2) << r.log().all();  // the load's fault, then the unloaded print
    EXPECT_NE(std::find(in.begin(), in.end(), "NOTE: Finished loading transition matrix"), in.end());
    EXPECT_NE(std::find(in.begin(), in.end(), "NOTE: Finished printing transition matrix"), in.end());
    expect_pools_destroyed(1);
  }
  {
    // A type conflict makes no object: nothing more is done.
    pools.clear();
    spy.calls.clear();
    // Two TYPE= options conflict: tmxinit makes no object, so no step runs, while the next
    // statement still does.
    RsktstRun r("proc rskt;\ntransmat m data=p4 type=prob type=gen load print;\nshash tablesize=0 insert=1;\n");
    EXPECT_EQ(r.exit_code(), 4);
    EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit"}));
    EXPECT_EQ(inner(r).size(), 1u) << r.log().all();
    EXPECT_TRUE(r.log().contains("NOTE: Hash table contains     1 items"));  // the next statement runs
    expect_pools_destroyed(1);
  }
}

TEST_F(TransmatDriver, AFailedInstanceIsEndedAndTheStatementStops) {
  // A failed instance is ended right after it is made: no set-up, code generation, transform or
  // print follows.
  spy.failed_instance_status = CMP_NO_MODEL;
  RsktstRun r("proc rskt;\ntransmat m data=p4 load transform print horizon=1;\n");
  EXPECT_EQ(r.exit_code(), 4);
  EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit", "tmxload", "cmpfint", "cmppurg"}));
  EXPECT_FALSE(r.log().contains("Finished transforming")) << r.log().all();
  EXPECT_FALSE(r.log().contains("Printing transition matrix"));
  expect_pools_destroyed(1);
}

TEST_F(TransmatDriver, FailedCodeGenerationEndsTheInstance) {
  // Not loaded: the model cannot be set up, so no code is generated.
  RsktstRun r("proc rskt;\ntransmat m data=p4 transform print;\n");
  EXPECT_EQ(r.exit_code(), 4);
  // Unloaded, set-up fails but code generation is still called before the instance is ended, and
  // print is never reached.
  EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit", "cmpfint", "tmxsetup", "cmpfncg", "cmppurg"}));
  EXPECT_EQ(inner(r), (calls_t{"", "********* Test transforming transition matrix ***********",
                               "NOTE: Transforming transition matrix",
                               "ERROR: Transition matrix m: it is not loaded, so its model cannot be set up."}));
  expect_pools_destroyed(1);
}

TEST_F(TransmatDriver, WithoutTheEngineModuleTheProcedureEnds) {
  // Refusing the engine module ends the whole procedure with 9999: one error line, no service
  // call, no pool, and the next statement never runs.
  zok_appendage_refuse("ZOKRISKA");
  RsktstRun r("proc rskt;\ntransmat m data=p4 load;\nshash tablesize=0 insert=1;\n");
  EXPECT_EQ(r.exit_code(), 9999);
  EXPECT_TRUE(r.log().contains("RISK cannot load ZOKRISKA appendage.")) << r.log().all();
  EXPECT_EQ(r.log().count_starting("ERROR: "), 1);
  EXPECT_FALSE(r.log().contains("Hash table"));
  EXPECT_FALSE(r.log().contains("MSG: Complete Transition Matrix Test"));
  EXPECT_TRUE(spy.calls.empty());
  expect_pools_destroyed(0);
}

TEST_F(TransmatDriver, WithoutTheCompilerTheTransformAndPrintAreSkipped) {
  // Refusing the compiler still lets the load run; the transform is announced and then stopped,
  // and print is skipped.
  zok_appendage_refuse("ZOKCMPA");
  RsktstRun r("proc rskt;\ntransmat m data=p4 load transform print;\n");
  EXPECT_EQ(r.exit_code(), 4);
  EXPECT_EQ(spy.calls, (calls_t{"tmxtype", "tmxinit", "tmxload"}));
  EXPECT_TRUE(r.log().contains("NOTE: Transforming transition matrix"));
  EXPECT_FALSE(r.log().contains("Finished transforming"));
  EXPECT_FALSE(r.log().contains("Printing transition matrix"));
  expect_pools_destroyed(1);
}

}  // namespace
