// Call contexts of the component runtime, made from its named service.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/dwp.h"

extern "C" {

// Fills a dwp_context of size bytes from the runtime's service: the source's
// service when it has one, else the one registered in the host's registry
// (started through the runtime's start callback when it is not registered
// yet).  The memory service and the word after it are the source's when it
// gives them.  0; QK_INVALID for a null context or a size below the record's
// (nothing written); DWP_SERVICE_DOWN after the runtime has shut down;
// DWP_SERVICE_FAILED, with the failing status handed to wradle, when the
// service cannot be started or found.
ZOK_EXPORT int32_t woiContextInitializeHVX(dwp_context* context, uint64_t size,
                                           const dwp_context_source* source);
// The same through the service's own context-initialise operation, the
// service found through the extension "qkdwpen" unless the source gives one.
// DWP_NO_SERVICE, posted to the kernel layer's journal, when there is no
// service (after DWP_EXT_NOT_LOADED with the name when the extension cannot
// be loaded).
ZOK_EXPORT int32_t woiContextInitializeQK(dwp_context* context, uint64_t size,
                                          const dwp_context_source* source);

}  // extern "C"
