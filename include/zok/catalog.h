// Catalog entries written as records: an entry opened for writing collects
// records (xcwrite) and is written when it is closed, replacing any entry of
// the same name atomically.  An entry closed with discard, or left open when
// the step that opened it ends, is not written.
//
// The entry lives in the catalog store beside the other entries of its
// catalog, as <lib>/<catalog>.catalog/<entry>.<type>.json holding
// {"records": [...]}, one string of hexadecimal digits (two per byte) per
// record, in the order written.
#pragma once

#include "zok/abi.h"

extern "C" {

// An open entry: a handle the caller passes back and never looks into.  A
// handle that was closed is refused.
struct host_catentry;

enum : int32_t {
  XC_OK = 0,
  XC_NAME = static_cast<int32_t>(0x80004301u),      // not a valid entry name or type, or the
                                                    // library is not assigned
  XC_ARGUMENT = static_cast<int32_t>(0x80004302u),  // a null place, a mode other than 'W', a
                                                    // null record, a length outside 0 .. 65536
  XC_HANDLE = static_cast<int32_t>(0x80004303u),    // not an open entry
  XC_WRITE = static_cast<int32_t>(0x80004304u),     // the entry could not be written
  XC_NO_MEMORY = static_cast<int32_t>(0x80000803u),
};

// Opens entry "LIB.CATALOG.ENTRY" (blank-padded or NUL-terminated, at most 84
// bytes) of type `type` (1 to 8 letters, blank-padded or NUL-terminated; not
// SLIST, the type of list entries) for writing, mode 'W'.  Nothing is written
// until xcclose.  0 with *out, or a status (logged) with *out null.
ZOK_HOST_API int32_t xcopen(host_catentry** out, const char* entry, const char* type, int32_t mode);
// Appends one record of length bytes.  0, XC_HANDLE or XC_ARGUMENT.
ZOK_HOST_API int32_t xcwrite(host_catentry* entry, const void* record, int32_t length);
// Closes the entry: writes it (discard 0) or drops it (discard 1).  0, XC_HANDLE,
// or XC_WRITE (logged; the old entry, if any, is left as it was).
ZOK_HOST_API int32_t xcclose(host_catentry* entry, int32_t discard);

}  // extern "C"
