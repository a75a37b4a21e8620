// The risk engine components module with its unit-test procedure: the
// program record of the procedure entry zokrskt (riskproc/entry.cpp).
#include "riskproc/procedure.h"
#include "runtime/startup.h"

ZOK_MODULE_RECORDS(ZOKRSKT, "zokrskt ", zokrskt, ZOK_PROGRAM_PROCEDURE, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokrskt: unit-test procedure of the risk engine components")
