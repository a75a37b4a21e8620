// The POINT statement: the grid interpolation test.  This build has no driver
// for it yet: the statement logs that and counts as failed.
#include "riskproc/drivers.h"

int runPointTest(xs_statement* statement) { return rsktst_unavailable(statement); }
