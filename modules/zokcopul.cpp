// The copula procedure module.
#include "modules/pending.h"
#include "runtime/startup.h"

extern "C" ZOK_EXPORT void zokcopul(void) { zok_pending_procedure(); }

ZOK_MODULE_RECORDS(ZOKCOPUL, "zokcopul", zokcopul, ZOK_PROGRAM_PROCEDURE, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokcopul: copula procedure")
