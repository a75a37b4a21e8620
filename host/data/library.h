// Library references (host-internal and for the zok program).
#pragma once

#include "zok/abi.h"

extern "C" {
// 1 when name is a valid library name (1 to 8 letters, digits or _, not starting with a digit).
ZOK_HOST_API int zok_libname_valid(const char* name);
// Assigns name to an existing directory; 0, or non-zero with a message in err.
ZOK_HOST_API int zok_libname(const char* name, const char* dir, char* err, int errcap);
// Deassigns a library: 0, 1 when it is not assigned, 2 for WORK (which stays).
ZOK_HOST_API int zok_libname_clear(const char* name);
// The directory of a library (name case-blind; blank or empty means WORK), or null.
// WORK is made on first use: a fresh temporary directory unless zok_work_set
// named one.
ZOK_HOST_API const char* zok_libpath(const char* name);
// Uses `dir` (created when missing) as WORK and keeps it at the end; 0 or non-zero.
ZOK_HOST_API int zok_work_set(const char* dir, char* err, int errcap);
// Removes a temporary WORK directory and everything in it.
ZOK_HOST_API void zok_work_cleanup(void);
// From now on SIGINT, SIGTERM and SIGHUP remove the temporaries the process
// is writing and its temporary WORK, then end it with status 128 + the
// signal (130, 143, 129).  For programs: call before any thread starts.
// 0, or non-zero when the signals could not be caught.
ZOK_HOST_API int zok_interrupts_catch(void);
// While `cause` is set (null clears it), a signal the process raises on
// itself is no interrupt but a library's way of failing (OpenBLAS raises
// SIGINT when it cannot start a thread): it ends the process with status 1
// and "zok: ERROR: <cause>." in place of the interrupt's message.
ZOK_HOST_API void zok_self_signal_cause(const char* cause);
// Names of the assigned libraries, upper case, sorted; WORK included once made.
// Returns the count and fills up to cap names of 9 bytes each.
ZOK_HOST_API int zok_libnames(char (*names)[9], int cap);
// The first assigned library whose name sorts after `previous` (case-blind;
// blank or empty: the first of all): 1 and its name (upper case,
// NUL-terminated, 9 bytes) in `next`, or 0 after the last.
ZOK_HOST_API int zok_libnext(const char* previous, char* next);
}
