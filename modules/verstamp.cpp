// The version stamp module.
#include "runtime/startup.h"
#include "version/verstamp.h"

// Program record of entry verstamp, kind ZOK_PROGRAM_OTHER, with the build's id and date.
ZOK_MODULE_RECORDS(VERSTAMP, "verstamp", verstamp, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID,
                   ZOK_BUILD_DATE, "verstamp: version stamp of the risk product")
