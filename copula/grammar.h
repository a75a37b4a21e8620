// The copula procedure's statement grammar.
#pragma once

#include "zok/parse.h"

extern "C" {

// A new grammar record for xsparse, from the host pool of the global control
// block; the token, semantic and tracker fields are null.  Ends the step with
// code 1016 when the record cannot be allocated.
xs_parse_table* copulag(void);

}  // extern "C"
