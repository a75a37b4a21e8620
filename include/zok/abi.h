// Common definitions of the host ABI: export markers and the C linkage block.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZOK_EXPORT __attribute__((visibility("default")))

// Host services are plain C functions exported by libzokhost.so; their
// declarations stand inside extern "C" blocks.
#define ZOK_HOST_API ZOK_EXPORT

// Checks the offset of a field that the other side of the boundary reads.
#define ZOK_OFFSET(type, field, off) \
  static_assert(offsetof(type, field) == (off), #type "." #field " must stay at offset " #off)
