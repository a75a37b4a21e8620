// The unit-test procedure's grammar record and its action routine.
#include <cstring>

#include "calendar/interval.h"
#include "riskproc/procedure.h"
#include "rsktst_tables.h"
#include "runtime/messages.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/log.h"

namespace {

// Flag words of the grammar record's allocation and of a zero-filled block.
constexpr int kRecordFlags = 0x2004;
constexpr int kZeroFilled = 0x2002;

int cannot(const xs_token* tok, const xs_action* act, const char* why) {
  xpmlog(129, 118, tok ? tok->line : 0, tok ? tok->column : 0, act->number, act->kind, why);
  return XS_STATUS_ERROR;
}

// INTERVAL=: the interval name that follows becomes an interval_record from
// the step's pool, its address the slot's value.
int interval_action(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  xs_statement* s = st->statement;
  const int k = act->argc >= 1 ? act->args[0] : -1;
  if (!s || k < 0 || k >= s->slot_count) return cannot(tok, act, "its option slot is outside the statement");
  if (tok->klass != XS_NAMEX && tok->klass != XS_FMT && tok->klass != XS_INT)
    return cannot(tok, act, "the token is not an interval name");
  const host_step* step = v_global_gcb_anchor->step;
  host_pool* pool = step && step->pool ? step->pool : v_global_gcb_anchor->pool;
  auto* record = static_cast<interval_record*>(vmalcp_handler(pool, sizeof(interval_record), kZeroFilled));
  if (!record) return XS_STATUS_NOMEM;
  if (zintstr(tok->text, tok->length, record) != ZINT_OK) {
    rskmlog(nullptr, 667, 701, tok->line, tok->column, tok->length, tok->text);
    vmfree_handler(pool, record, sizeof(interval_record), 0);
    return XS_STATUS_ERROR;
  }
  xs_option_slot& slot = s->slots[k];
  slot.given = 1;
  slot.value.handle = record;
  slot.text = nullptr;
  return 0;
}

}  // namespace

xs_parse_table* rsktstg(void) {
  host_gcb* gcb = v_global_gcb_anchor;
  auto* record = static_cast<xs_parse_table*>(vmalcp_handler(gcb->pool, sizeof(xs_parse_table), kRecordFlags));
  if (!record) xexit(1016, 0);
  std::memcpy(record, &rsktst_pc, sizeof(xs_parse_table));
  record->prdlst = rsktst_prdlst;
  record->prdndx = rsktst_prdndx;
  record->lhstbl = rsktst_lhstbl;
  record->prslst = rsktst_prslst;
  record->prsndx = rsktst_prsndx;
  record->actmap = rsktst_actmap;
  record->argndx = rsktst_argndx;
  record->argtbl = rsktst_argtbl;
  record->symtbl = rsktst_symtbl;
  record->symndx = rsktst_symndx;
  record->symmap = rsktst_symmap;
  record->delcost = rsktst_delcost;
  record->inscost = rsktst_inscost;
  record->insndx = rsktst_insndx;
  record->instbl = rsktst_instbl;
  // In a session whose encoding is not the grammar's, the host translates the
  // keyword text (and may hand back another record).
  if (wztxdotr() != 0) xsfixsym(rsktst_token_classes, rsktst_terminals, rsktst_symtbl_length, &record);
  return record;
}

int rsktst_action(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  if (!st || !act) return 0;
  // Nothing is carried out in a statement that has already failed.
  if (st->suppress) return 0;
  if (!tok) return cannot(tok, act, "there is no token");
  if (act->kind == RSKTST_KIND_INTERVAL) return interval_action(st, tok, act);
  return cannot(tok, act, "no routine of the procedure carries it out");
}
