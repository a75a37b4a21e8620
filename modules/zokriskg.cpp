// The risk results graph engine module: a class of the host's object system
// whose entry hands the host the twelve method handlers.
#include "riskgraph/class.h"
#include "runtime/startup.h"

extern "C" ZOK_EXPORT int zokriskg(int flag, host_class_record* record) {
  return zokriskg_class(flag, record);
}

ZOK_MODULE_RECORDS(ZOKRISKG, "zokriskg", zokriskg, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID_RISKG, ZOK_BUILD_DATE_RISKG,
                   "zokriskg: risk results graph engine")
