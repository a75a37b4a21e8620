// The copula procedure module: its program record and the step's entry.
#include "copula/bridge.h"
#include "copula/output_objects.h"
#include "copula/procedure.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/pool.h"
#include "zok/qk.h"

namespace {

int32_t failed_exit_code(int32_t code) { return code > 4 ? code : 4; }

}  // namespace

// One PROC COPULA step: pools and output set-up, statements and options
// (copinit), the run (coprun), then the release of the step's memory.  Ends
// the step through xexit and never returns.
extern "C" ZOK_EXPORT void zokcopul(void) {
  xinit();
  copula_control control{};
  control.proc = v_global_gcb_anchor->step->proc_block;

  qk_pool_params params{};
  control.step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
  if (!control.step_pool) xexit(1016, 0);

  const int32_t rc = wobinit(&control.root, &control.manager, nullptr);
  if (rc < 0) {
    control.return_code = rc;
    xexit(rc, 0);
  }

  copinit(&control);
  if (control.return_code != 0) xexit(failed_exit_code(control.return_code), 0);

  coprun(&control);
  // The run leaves the optimization server loaded on the paths that end it at
  // once; it is released here on every path.
  copendo(&control);
  // A FIT or SIMULATE that failed for its data leaves the step completed
  // with errors: the data sets of the statements that succeeded are kept.
  int32_t exit_code = 0, exit_flags = 0;
  if (control.return_code != 0) {
    exit_code = failed_exit_code(control.return_code);
  } else if (control.statement_errors > 0) {
    exit_code = 4;
    exit_flags = XEXIT_WITH_ERRORS;
  }

  if (control.hpool) xmpoold(control.hpool);
  control.step_pool->ops->destroy(control.step_pool);
  xexit(exit_code, exit_flags);
}

ZOK_MODULE_RECORDS(ZOKCOPUL, "zokcopul", zokcopul, ZOK_PROGRAM_PROCEDURE, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokcopul: copula procedure")
