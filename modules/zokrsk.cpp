// The risk component server module: the program record of its entry zokrsk
// (riskserver/entry.cpp).
#include "riskserver/class.h"
#include "runtime/startup.h"

ZOK_MODULE_RECORDS(ZOKRSK, "zokrsk  ", zokrsk, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID, ZOK_BUILD_DATE,
                   "zokrsk: risk component server")
