// The procedure entry and the statement dispatcher.
#include "riskengine/dsio.h"
#include "riskproc/drivers.h"
#include "riskproc/procedure.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// The step's return code when a statement's driver failed: the step
// completed with errors.
constexpr int kFailedStatement = 4;

struct statement_driver {
  const char* name;          // the statement name, upper case
  int (*run)(xs_statement*);
  const char* before;        // log lines around the driver (null: none)
  const char* after;
};

// In the order the names are compared.
constexpr statement_driver kDrivers[] = {
    {"SHASH", runSHASHTest, nullptr, nullptr},
    {"SMS", runSMSTest, "MSG: run SMS test.", "MSG: complete test."},
    {"DSIO", runDSIOTest, "MSG: run DSIO test.", "MSG: complete DSIO test."},
    {"TRANSMAT", runTransitionMatrixTest, "MSG: Start Transition Matrix Test", "MSG: Complete Transition Matrix Test"},
    {"AGGRMAP", runAggrMapTest, "MSG: Start Aggregation Mapping Test", "MSG: Complete Aggregation Mapping Test"},
    {"AGGRMAPPING", runAggrMapTest, "MSG: Start Aggregation Mapping Test", "MSG: Complete Aggregation Mapping Test"},
    {"POINT", runPointTest, "MSG: Start ZPoint Test", "MSG: Complete ZPoint Test"},
};

// Runs one statement's driver: what it writes is kept when it succeeds and
// dropped when it fails, so a failed statement leaves the library as it was.
// A driver that ends the step (xexit) drops its own outputs; the step then
// completes with errors when statements ran before it, whose outputs stay.
int run_statement(const statement_driver& driver, xs_statement* s, bool after_others) {
  ds_hold_outputs();
  int rc = 0;
  try {
    rc = driver.run(s);
  } catch (const zok_step_exit& e) {
    ds_release_outputs(0);
    if (after_others && e.code != 0) xexit(e.code, XEXIT_WITH_ERRORS);
    throw;
  } catch (...) {
    ds_release_outputs(0);
    throw;
  }
  if (ds_release_outputs(rc == 0) != 0 && rc == 0) {
    xpslog("%1zThe data sets of the %s statement could not be written.", driver.name);
    rc = 1;
  }
  return rc;
}

}  // namespace

int rsktst_dispatch(xs_statement* first) {
  int failed = 0;
  bool after_others = false;
  for (xs_statement* s = first; s; s = s->next) {
    const int length = wzstrip(s->name, static_cast<int>(sizeof s->name));
    wzstrup(s->name, length);
    const statement_driver* driver = nullptr;
    for (const statement_driver& d : kDrivers) {
      if (wzstcom(s->name, length, d.name, wzstlen(d.name)) == 0) {
        driver = &d;
        break;
      }
    }
    if (!driver) {
      xpslog("MSG: Unknown statement name %*s", length, s->name);
      continue;
    }
    if (driver->before) xpslog("%s", driver->before);
    if (run_statement(*driver, s, after_others) != 0) ++failed;
    after_others = true;
    if (driver->after) xpslog("%s", driver->after);
  }
  return failed;
}

void zokrskt(void) {
  xinit();
  proc_block* pb = v_global_gcb_anchor->step->proc_block;
  pb->action_callback = rsktst_action;
  pb->action_context = nullptr;
  xsparse(rsktstg(), nullptr);
  if (pb->parse_status != 0) xexit(pb->parse_status, 0);
  // Every statement runs whatever the ones before it did; a step with a
  // failed statement completes with errors and keeps what the others wrote.
  const int failed = rsktst_dispatch(pb->statements ? pb->statements->next : nullptr);
  if (failed) xexit(kFailedStatement, XEXIT_WITH_ERRORS);
  xexit(0, 0);
}
