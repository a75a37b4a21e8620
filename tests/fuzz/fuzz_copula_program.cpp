// libFuzzer target: any bytes as a whole program.  The zok program's reader
// splits it into statements and items (quotes, comments, steps cut short by
// a fault); every PROC COPULA step then goes through the first half of the
// procedure as the module runs it: the tokenizer and parser with the copula
// grammar, and option processing with the statement checks (data sets named
// twice, VAR lists, BOUNDS, FIT and SIMULATE options).  Fitting and drawing
// are left out: they are the numerical tests' business and would only slow
// the search.  Besides the sanitizers' checks the reader's items are checked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/program.h"
#include "copula/output_objects.h"
#include "copula/procedure.h"
#include "core/control.h"
#include "data/library.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/parse.h"

namespace {

void discard(void*, int, const char*, int) {}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The first half of one PROC COPULA step in a stand-in step record.
void copula_front(const std::string& text) {
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  step.text = text.data();
  step.text_len = static_cast<int64_t>(text.size());
  std::strcpy(step.name, "COPULA");
  step.pool = xmpoolc(65536, 65536, 0);
  if (!step.pool) return;
  host_pool* saved_pool = gcb->pool;
  gcb->step = &step;
  gcb->pool = step.pool;
  copula_control control{};
  try {
    xinit();
    control.proc = step.proc_block;
    qk_pool_params params{};
    control.step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    if (control.step_pool && wobinit(&control.root, &control.manager, nullptr) >= 0) copinit(&control);
  } catch (const zok_step_exit&) {
    // the step ended through xexit, as a bad statement ends it
  }
  if (control.hpool) xmpoold(control.hpool);
  if (control.step_pool) control.step_pool->ops->destroy(control.step_pool);
  xpoflsh(0);
  xpselec(0, XP_DEFAULT);
  step.exit_code = 1;  // data sets the statements opened are closed unwritten
  zok_step_finish(&step);
  gcb->step = step.next;
  gcb->pool = saved_pool;
  xmpoold(step.pool);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  zok_out_sink(discard, nullptr);
  std::atexit(zok_work_cleanup);  // the temporary WORK library goes with the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  for (const zok_cli::item& it : zok_cli::read_program(source)) {
    check(it.line >= 0 && it.column >= 0);
    if (it.kind == zok_cli::item_kind::error) {
      check(!it.message.empty());
      continue;
    }
    if (it.kind != zok_cli::item_kind::step) continue;
    // A step's text is a piece of the source that begins with its PROC.
    check(!it.text.empty() && it.text.size() <= source.size());
    check(source.find(it.text) != std::string::npos);
    if (it.name == "COPULA" && ++steps <= 8) copula_front(it.text);
  }
  return 0;
}
