// The unit-test procedure of the risk engine components module.
#include "modules/pending.h"
#include "runtime/startup.h"

extern "C" ZOK_EXPORT void zokrskt(void) { zok_pending_procedure(); }

ZOK_MODULE_RECORDS(ZOKRSKT, "zokrskt ", zokrskt, ZOK_PROGRAM_PROCEDURE, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokrskt: unit-test procedure of the risk engine components")
