// What the fuzzers that run module code need of the stand-in host: the
// anchors a module reaches the host through, a log that goes nowhere, a
// check that traps, and a step record current while one input runs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/control.h"
#include "data/library.h"
#include "runtime/procstart.h"
#include "runtime/startup.h"
#include "zok/log.h"

inline void fuzz_check(bool ok) {
  if (!ok) __builtin_trap();
}

// Once per run: the module anchors, the log discarded, and the temporary
// WORK library removed when the run ends.
inline void fuzz_host_start() {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  zok_out_sink([](void*, int, const char*, int) {}, nullptr);
  std::atexit(zok_work_cleanup);
}

// Runs body(step) in a fresh step named name whose statements are the text,
// with its own pool.  A step the procedure ends through xexit ends body; the
// step then finishes as failed, so data sets the statements opened are
// closed unwritten.
template <class Body>
void fuzz_in_step(const char* text, size_t size, const char* name, Body body) {
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  step.text = text;
  step.text_len = static_cast<int64_t>(size);
  std::strncpy(step.name, name, sizeof step.name - 1);
  step.pool = xmpoolc(65536, 65536, 0);
  if (!step.pool) return;
  host_pool* saved_pool = gcb->pool;
  gcb->step = &step;
  gcb->pool = step.pool;
  try {
    body(step);
  } catch (const zok_step_exit&) {
    // ended by the procedure's routine; nothing to check
  }
  xpoflsh(0);
  xpselec(0, XP_DEFAULT);
  step.exit_code = 1;
  zok_step_finish(&step);
  gcb->step = step.next;
  gcb->pool = saved_pool;
  xmpoold(step.pool);
}
