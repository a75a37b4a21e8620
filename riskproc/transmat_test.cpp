// The TRANSMAT statement: the transition matrix test.  This build has no
// driver for it yet: the statement logs that and counts as failed.
#include "riskproc/drivers.h"

int runTransitionMatrixTest(xs_statement* statement) { return rsktst_unavailable(statement); }
