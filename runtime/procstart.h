// Procedure start and the statement-parse driver.
#pragma once

#include "zok/parse.h"

extern "C" {

// Starts a procedure step: makes the zero-filled procedure block on the
// current step, opens the print output, records the line sizes, selects the
// print output and reads the DEBUG option's SYN and SEM traces.  Ends the
// step with code 1016 when memory runs out.
ZOK_EXPORT void xinit(void);

// Parses the current step's statements with a grammar record, completing its
// null token routine, semantic routine and tracker with the host's; returns
// the parser's result.  The statements and the parse status are then in the
// step's procedure block.
ZOK_EXPORT int xsparse(xs_parse_table* table, void* argument);

// Make a routine host-callable and store it as the record's token or
// semantic routine; return the stored entry.  A routine the host cannot take
// ends the step with code 1012 after message (129, 54).
ZOK_EXPORT xs_token_fn xsctok(xs_parse_table* table, xs_token_fn routine);
ZOK_EXPORT xs_action_fn xscsem(xs_parse_table* table, xs_action_fn routine);
// Stores the tracker.
ZOK_EXPORT void xsctrak(xs_parse_table* table, void* tracker);

}  // extern "C"
