// Generated-code submission: a channel through which engine components have
// the host's language processor run code they build at run time.  A channel is
// bound to the named environment "CMPSUBM" of the current task; each piece of
// code is wrapped to lines of at most 256 characters, echoed when asked,
// copied to an optional capture file, queued, and run together with what was
// queued before it when the caller asks for execution.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/lang.h"
#include "zok/qk.h"

struct qk_extension;

extern "C" {

enum : uint8_t {
  ZSUB_NEW = 0,       // nothing queued yet
  ZSUB_QUEUED = 1,    // code queued but not yet executed
  ZSUB_EXECUTED = 2,  // the queue was executed
};

// A channel: 1088 bytes from the host pool, zero-filled.
struct zsub_handle {
  uint8_t state;                  //  0 ZSUB_...
  uint8_t reserved0[3];
  int32_t already_active;         //  4 the processor was active on the environment when
                                  //    the handle was made (another channel runs it)
  host_environment* environment;  //  8 from xytrcrt
  void* owner;                    // 16 the value given to zsubini
  qk_extension* ioe;              // 24 "qkioe", once a capture file was first opened
  qk_iostream* capture;           // 32 the capture file's stream, null when none is open
  uint8_t reserved1[1048];
};
ZOK_OFFSET(zsub_handle, state, 0);
ZOK_OFFSET(zsub_handle, already_active, 4);
ZOK_OFFSET(zsub_handle, environment, 8);
ZOK_OFFSET(zsub_handle, owner, 16);
ZOK_OFFSET(zsub_handle, ioe, 24);
ZOK_OFFSET(zsub_handle, capture, 32);
static_assert(sizeof(zsub_handle) == 1088);

// Kinds of a system option set for the submitted code.
enum : uint8_t {
  ZSUB_OPT_NUMERIC4 = 0,  // numeric, set with flag word 4
  ZSUB_OPT_NUMERIC = 1,   // numeric, set with flag word 0
  ZSUB_OPT_TEXT = 2,      // character
};

// One system option of the caller's array.
struct zsub_sysopt {
  const char* name;   // NUL-terminated
  union {
    int64_t number;   // kinds 0 and 1
    const char* text; // kind 2, NUL-terminated
  } value;
  uint8_t kind;       // ZSUB_OPT_...
  uint8_t reserved[7];
};
ZOK_OFFSET(zsub_sysopt, name, 0);
ZOK_OFFSET(zsub_sysopt, value, 8);
ZOK_OFFSET(zsub_sysopt, kind, 16);
static_assert(sizeof(zsub_sysopt) == 24);

// A new channel, or null (logged) when the handle, the environment or the
// processor cannot be had.  The owner is only kept for zsub_getUSERCON.
ZOK_EXPORT zsub_handle* zsubini(void* owner);

// Queues `length` bytes of text (-1: NUL-terminated; 0 does nothing), and with
// a non-zero execute flag runs everything queued, this text included, after
// setting the options.  echo: 0 none, -1 the log, any other value the print
// output.  The text is wrapped in place.  0; 1 for a line that cannot be
// wrapped, a null handle or a length below -1 (then nothing is echoed,
// captured or queued); the host's failure code, or the negative status of code
// that ended with errors.
ZOK_EXPORT int32_t zsubmitz(char* text, int32_t length, zsub_handle* handle, int32_t execute,
                            int32_t option_count, const zsub_sysopt* options, int32_t echo);

// Wraps text in place so that no line is longer than 256 characters, breaking
// lines at blanks.  0, or 1 when a line has no blank to break it at (what came
// before that line may already have been wrapped).
ZOK_EXPORT int32_t prepare_zokcode(char* text, int32_t length);

// Sets LINESIZE and PAGESIZE from the session, then the caller's options, in
// the channel's environment.
ZOK_EXPORT void modify_sysopts(int32_t option_count, const zsub_sysopt* options, zsub_handle* handle);

// Ends the channel and frees the handle; null does nothing.
ZOK_EXPORT void zsubend(zsub_handle* handle);

ZOK_EXPORT void* zsub_getUSERCON(const zsub_handle* handle);
ZOK_EXPORT host_environment* zsub_getREBID(const zsub_handle* handle);

// Opens a capture file named by a directory, a file name and an extension
// (session text, explicit lengths), closing one that is open; every text
// submitted afterwards is copied to it, each followed by a newline.  0 or 1.
ZOK_EXPORT int32_t zsublogopen(zsub_handle* handle, const char* part1, int32_t length1,
                               const char* part2, int32_t length2, const char* part3,
                               int32_t length3);
// Closes the capture file: 0, or 1 when none is open or closing failed.
ZOK_EXPORT int32_t zsublogclose(zsub_handle* handle);

}  // extern "C"
