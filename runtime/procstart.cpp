/*
 * Starts a procedure step and drives statement parsing against the host. xinit hangs a zero-filled
 * procedure block on the current step, sets up print output and turns the DEBUG option into the
 * block's trace flags. xsparse later reads that block, fills any null routine slots of the grammar
 * record through xsctok, xscsem and xsctrak, and passes the trace flags to xsproc. xinit must run
 * first, or xsparse returns -1.
 */
#include "runtime/procstart.h"

#include <cstring>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kZeroFilled = 0x3006;
// A DEBUG value of up to this many bytes is scanned in a stack buffer. A longer one gets a pool
// block, which is released at the end of xinit.
constexpr int kDebugLocal = 200;

// The task context vir2g is given: the current task, or 1 for the current step.
void* task_context() {
  host_gcb* gcb = v_global_gcb_anchor;
  return gcb->task ? static_cast<void*>(gcb->task) : reinterpret_cast<void*>(uintptr_t{1});
}

zok_routine host_callable(zok_routine routine) {
  zok_routine entry = nullptr;
  // Any nonzero return from vir2g logs message (129, 54) and ends the step with code 1012. The
  // registering routines therefore never store a failed entry.
  if (vir2g(routine, &entry, task_context(), v_global_pidb_anchor) != 0) {
    xpmlog(129, 54);
    xexit(1012, 0);
  }
  return entry;
}

}  // namespace

void xinit(void) {
  host_gcb* gcb = v_global_gcb_anchor;
  host_step* step = gcb->step;
  if (!step) xexit(1016, 0);  // no step to start: nothing to hang the block on
  auto* pb = static_cast<proc_block*>(vmalcp_handler(gcb->pool, sizeof(proc_block), kZeroFilled));
  if (!pb) xexit(1016, 0);
  step->proc_block = pb;

  xpopen(step->output_context);
  pb->output_line = xpoutl(step->output_context, 0);
  pb->print_line_size = xpprnl(0);
  pb->log_line_size = xplogl(0);
  pb->message_line_size = xpmsgl(0);
  xpselec(0, XP_PRINT);

  int rc = 0;
  const char* value = xoptcgt("DEBUG", &rc);
  // An absent, empty or all-blank value leaves both traces off, as the zero-filled block set them.
  // A value longer than INT32_MAX is ignored because the string helpers take int lengths.
  if (!value) return;
  const int64_t len64 = static_cast<int64_t>(std::strlen(value));
  if (len64 == 0 || vzatl(' ', value, len64) || len64 > INT32_MAX) return;
  const int len = static_cast<int>(len64);

  char local[kDebugLocal];
  char* buffer = local;
  if (len > kDebugLocal) {
    buffer = static_cast<char*>(vmalcp_handler(gcb->pool, len, kZeroFilled));
    if (!buffer) xexit(1016, 0);
  }
  std::memcpy(buffer, value, static_cast<size_t>(len));
  // Only the copy is translated, in place; the searches below are exact byte matches on it.
  wztxxlt(2, buffer, buffer, len);
  // These are substring tests, so a value such as SYN,SEM turns on both traces.
  if (wzstndx(buffer, len, "SYN", 3) >= 0) pb->syn_trace = 1;
  if (wzstndx(buffer, len, "SEM", 3) >= 0) pb->sem_trace = 1;
  if (buffer != local) vmfree_handler(gcb->pool, buffer, 0, 4);
}

int xsparse(xs_parse_table* table, void* argument) {
  host_gcb* gcb = v_global_gcb_anchor;
  proc_block* pb = gcb->step ? gcb->step->proc_block : nullptr;
  if (!pb || !table) return -1;  // no procedure started, or no grammar: nothing to parse into
  // Only null slots are filled, so routines stored beforehand are kept. The defaults go through
  // the same host registration as a caller's routines.
  if (!table->token_routine) xsctok(table, xttk);
  if (!table->semantic_routine) xscsem(table, xsem);
  if (!table->tracker) xsctrak(table, xtanch());
  const int flags = (pb->sem_trace ? XS_TRACE_SEM : 0) + (pb->syn_trace ? XS_TRACE_SYN : 0);
  return xsproc(table, pb, flags, argument, nullptr, nullptr);
}

xs_token_fn xsctok(xs_parse_table* table, xs_token_fn routine) {
  auto entry = reinterpret_cast<xs_token_fn>(host_callable(reinterpret_cast<zok_routine>(routine)));
  table->token_routine = entry;
  return entry;
}

xs_action_fn xscsem(xs_parse_table* table, xs_action_fn routine) {
  auto entry = reinterpret_cast<xs_action_fn>(host_callable(reinterpret_cast<zok_routine>(routine)));
  table->semantic_routine = entry;
  return entry;
}

void xsctrak(xs_parse_table* table, void* tracker) { table->tracker = tracker; }
