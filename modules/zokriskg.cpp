// The risk results graph engine module.
#include "modules/pending.h"
#include "runtime/startup.h"

extern "C" ZOK_EXPORT int zokriskg(void* first, void* args) { return zok_pending_object(first, args); }

ZOK_MODULE_RECORDS(ZOKRISKG, "zokriskg", zokriskg, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID_RISKG, ZOK_BUILD_DATE_RISKG,
                   "zokriskg: risk results graph engine")
