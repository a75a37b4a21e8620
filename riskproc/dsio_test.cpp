// The DSIO statement: the risk-factor data-set input and output test.  This
// build has no driver for it yet: the statement logs that and counts as
// failed.
#include "riskproc/drivers.h"

int runDSIOTest(xs_statement* statement) { return rsktst_unavailable(statement); }
