// The model-compiler instance of the TRANSMAT statement's transform step.
#pragma once

#include <cstdint>

#include "zok/appendage.h"

extern "C" {

// Installs the model compiler and makes an instance whose request hands the
// compiler the three places a, b and c.  Null when the compiler cannot be
// installed or the instance failed (a failed instance is ended first).
cmp_instance* initCmp(int32_t* a, int64_t* b, int32_t* c);

// Ends the instance (nothing for null).
void termCmp(cmp_instance* instance);

}  // extern "C"
