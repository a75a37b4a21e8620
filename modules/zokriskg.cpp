// The risk results graph engine module.
#include "modules/pending.h"
#include "runtime/startup.h"

ZOK_MODULE_RECORDS(ZOKRISKG, "zokriskg", zok_pending_object, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID_RISKG, ZOK_BUILD_DATE_RISKG,
                   "zokriskg: risk results graph engine")
