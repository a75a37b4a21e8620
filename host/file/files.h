// File references and open directories (host-internal, for the tests).
#pragma once

#include "zok/abi.h"

extern "C" {
// How many file references are assigned and how many directories are open
// (either place may be null).
ZOK_HOST_API void zok_file_counts(int* references, int* directories);
}
