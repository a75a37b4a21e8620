#include "copula/grammar.h"

#include <cstring>

#include "copula_tables.h"
#include "runtime/pools.h"
#include "runtime/startup.h"

xs_parse_table* copulag(void) {
  host_gcb* gcb = v_global_gcb_anchor;
  auto* record = static_cast<xs_parse_table*>(vmalcp_handler(gcb->pool, sizeof(xs_parse_table), 0x2004));
  if (!record) xexit(1016, 0);
  std::memcpy(record, &copula_pc, sizeof(xs_parse_table));
  record->prdlst = copula_prdlst;
  record->prdndx = copula_prdndx;
  record->lhstbl = copula_lhstbl;
  record->prslst = copula_prslst;
  record->prsndx = copula_prsndx;
  record->actmap = copula_actmap;
  record->argndx = copula_argndx;
  record->argtbl = copula_argtbl;
  record->symtbl = copula_symtbl;
  record->symndx = copula_symndx;
  record->symmap = copula_symmap;
  record->delcost = copula_delcost;
  record->inscost = copula_inscost;
  record->insndx = copula_insndx;
  record->instbl = copula_instbl;
  // In a session whose encoding is not the grammar's, the host translates the
  // keyword text (and may hand back another record).
  if (wztxdotr() != 0)
    xsfixsym(copula_token_classes, copula_terminals, copula_symtbl_length, &record);
  return record;
}
