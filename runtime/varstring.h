// A length-counted text: 16-bit capacity, 16-bit length and a pointer to text
// that is not NUL-terminated (exactly length bytes count).  The record does
// not own the text.
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct varstring {
  int16_t maximum;  // 0 capacity of text
  int16_t length;   // 2
  int32_t reserved; // 4
  char* text;       // 8
};
ZOK_OFFSET(varstring, maximum, 0);
ZOK_OFFSET(varstring, length, 2);
ZOK_OFFSET(varstring, text, 8);
static_assert(sizeof(varstring) == 16);
