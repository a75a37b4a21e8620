// The risk-engine unit-test procedure (PROC RSKT or RSKTST): its entry, its
// statement grammar and the dispatcher that hands each statement to its
// test driver.
#pragma once

#include "zok/abi.h"
#include "zok/parse.h"

// The procedure's own action kind (the host hands it to rsktst_action): the
// next token is an interval name for slot k, parsed into an interval_record.
enum : int { RSKTST_KIND_INTERVAL = 60 };

extern "C" {

// The procedure entry: parses the step's statements, runs each one's driver
// and ends the step through xexit: with the parse status when the statements
// do not parse; 4 with XEXIT_WITH_ERRORS (completed with errors: what the
// statements that succeeded wrote is kept) when a driver failed; else 0.
ZOK_EXPORT void zokrskt(void);

// A new grammar record for xsparse from the host pool of the global control
// block; ends the step with code 1016 when it cannot be allocated.
ZOK_EXPORT xs_parse_table* rsktstg(void);

// The procedure's action routine (proc_block.action_callback): carries out
// RSKTST_KIND_INTERVAL.  0, or the parse status to give.
int rsktst_action(xs_parse_state* state, const xs_token* token, const xs_action* action);

// Runs the drivers of the statements from `first` on, in order; every
// statement runs whatever the ones before it did.  What a statement writes is
// kept when its driver succeeds and dropped when it fails.  A driver that ends
// the step drops its own outputs and, after other statements, makes the step
// complete with errors.  Returns the number of statements whose driver failed.
int rsktst_dispatch(xs_statement* first);

}  // extern "C"
