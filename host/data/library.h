// Library references (host-internal and for the zok program).
#pragma once

#include "zok/abi.h"

extern "C" {
// 1 when name is a valid library name (1 to 8 letters, digits or _, not starting with a digit).
ZOK_HOST_API int zok_libname_valid(const char* name);
// Assigns name to an existing directory; 0, or non-zero with a message in err.
ZOK_HOST_API int zok_libname(const char* name, const char* dir, char* err, int errcap);
// The directory of a library, or null.
ZOK_HOST_API const char* zok_libpath(const char* name);
}
