// The risk component server module.
#include "modules/pending.h"
#include "runtime/startup.h"

ZOK_MODULE_RECORDS(ZOKRSK, "zokrsk  ", zok_pending_object, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokrsk: risk component server")
