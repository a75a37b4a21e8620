#pragma once

#include "zok/abi.h"

extern "C" {
// The product's version text; constant, owned by the module.
ZOK_EXPORT const char* verstamp(void);
}
