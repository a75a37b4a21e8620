// The copula procedure's output data sets: the fitted copula (OUTCOPULA=), the
// pseudo-observations (OUTPSEUDO=) and the draws on the data scale (OUT=) and
// the uniform scale (OUTUNIFORM=).  The set-up and writing routines are
// declared in copula/procedure.h; each FIT and each SIMULATE statement keeps
// its own data sets and put-maps (copula/output_work.h).
#pragma once

#include <cstdint>

#include "copula/control.h"

extern "C" {

// Writes one observation of an output data set from its put-map's cells: 0,
// or the host's status after logging which data set could not take it.
int32_t copout_write(host_dataset* ds, host_putmap* map);

// The family's word in _MODEL_ ("NORMAL", "T", "CLAYTON", "GUMBEL", "FRANK"),
// or null for a code outside 0 to 4.
const char* copout_family_word(int32_t family);

}  // extern "C"
