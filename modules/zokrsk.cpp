// The risk component server module.
#include "modules/pending.h"
#include "runtime/startup.h"

extern "C" ZOK_EXPORT int zokrsk(void* first, void* args) { return zok_pending_object(first, args); }

ZOK_MODULE_RECORDS(ZOKRSK, "zokrsk  ", zokrsk, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokrsk: risk component server")
