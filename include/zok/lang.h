// The language processor that receives generated code, and the named
// environments it runs in.
//
// An environment belongs to a task: it has a name, a reference count, its own
// system options (set with xyrnset / xyrcset; the session's options never
// change through it), its own macro symbols and macro definitions, and a queue
// of lines waiting to run.  Making a name that exists on the task gives the same
// environment with one more reference; xytrdel drops a reference and frees the
// environment with the last one.  The step runner frees the environments a step
// leaves.
//
// A handle is a small encoded value (a slot of the host's table and that slot's
// generation), never a pointer: every service checks it against the table before
// use, so a handle of a freed environment is refused with HOST_LANG_BAD_HANDLE
// whatever was made after it.
//
// The processor runs this subset of the host language, as written:
//
//   comments      /* ... */, "* ...;" statements, "%* ...;" (nothing in a
//                 comment is run, macro statements included)
//   global        null statements, "run;", "options word word=value ...;" (the
//                 words are kept in the environment's options)
//   macro         %let name = value;   %macro name(p1, p2, ...); ... %mend [name];
//                 %name and %name(a1, a2, ...) calls (positional parameters);
//                 %do i = a %to b; ... %end; (in a macro); &name, &name. and
//                 &&name&i references, resolved in double quotes but not in
//                 single quotes; "%%" stands for one "%"
//   DATA step     data out[(drop=... rename=(a=b ...))];  data _null_;
//                 set ds1[(options)] ds2[(options)] ...;  (concatenation over
//                 the union of the variables, missing where a data set lacks
//                 one; a character variable takes its longest length among
//                 the data sets unless a statement before the SET defined it)
//                 modify ds;  (data ds; modify ds; rewrites ds in place)
//                 length a b $ n c 8;   format a b FMT. ...;  (kept in the sidecar)
//                 name = expression;   if e then statement; [else statement;]
//                 do; ... end;   do i = a to b; ... end;   output;
//                 call symput(name, value);
//   expressions   numbers, missing values (., ._, .A-.Z), texts in quotes,
//                 variables, ( ), unary -, * /, + -, comparisons
//                 (= ^= ~= < <= > >= and EQ NE LT LE GT GE), AND, OR
//   functions     UPCASE, MAX, LENGTH, INDEXW, OPEN, CLOSE, ATTRN (NVARS),
//                 VARNAME, VARLEN
//
// A run is the text of the lines queued since the last run, the lines joined by
// line ends; a step still open at its end runs as if RUN; followed.  Macro
// definitions and symbols stay in the environment from one run to the next.
//
// Any other statement, macro statement, function or data-set option, and any
// failure while running (a data set that does not exist, a variable that is
// both character and numeric, ...), gives one "ERROR:" line in the log quoting
// the first words of the statement and its line, ends the run with a negative
// status, and nothing the run would have written is written: every data set a
// run writes is kept aside until the whole run has succeeded, then each is
// replaced atomically.
#pragma once

#include "zok/abi.h"

extern "C" {

struct host_environment;  // never dereferenced: the handle's value encodes a table slot

// Status codes of the environment and processor services.
enum : int32_t {
  HOST_LANG_OK = 0,
  HOST_LANG_BAD_HANDLE = static_cast<int32_t>(0x8012B801u),  // no such (live) environment
  HOST_LANG_ACTIVE = static_cast<int32_t>(0x8012B802u),      // xalinit: already active on it
  HOST_LANG_NOT_ACTIVE = static_cast<int32_t>(0x8012B803u),  // xalinit was not called
  HOST_LANG_INVALID = static_cast<int32_t>(0x8012B804u),     // a null or malformed argument
  HOST_LANG_NO_MEMORY = static_cast<int32_t>(0x80000803u),
};

// Run statuses (xalstat): 0, or negative when a statement failed.
enum : int32_t {
  HOST_LANG_RUN_OK = 0,
  HOST_LANG_RUN_UNSUPPORTED = -1,  // a statement, function or option outside the subset,
                                   // or one that is not well formed
  HOST_LANG_RUN_FAILED = -2,       // a statement failed while running
  HOST_LANG_RUN_NOT_WRITTEN = -3,  // the run succeeded but a data set could not be written
};

// Makes the environment `name` (name_len bytes counting its terminating NUL) of
// a task (null: the current task, else the current step) into *out, or gives
// the existing one with one more reference.  kind 1; size is the room asked
// for (above 0).  0, HOST_LANG_INVALID or HOST_LANG_NO_MEMORY (*out null).
ZOK_HOST_API int32_t xytrcrt(int32_t kind, void* task, const char* name, int32_t name_len,
                             int64_t size, host_environment** out);
// Drops one reference; the last one frees the environment.  0 or HOST_LANG_BAD_HANDLE.
ZOK_HOST_API int32_t xytrdel(host_environment* env);

// Starts the language processor on the environment: 0, or HOST_LANG_ACTIVE when
// it is already active there (it stays active).  The three trailing arguments
// are 0.
ZOK_HOST_API int32_t xalinit(host_environment* env, void* a2, void* a3, void* a4);
// Ends the processor on the environment, unless another reference to the
// environment remains: then it keeps running for that one.  0 or a status.
ZOK_HOST_API int32_t xalterm(host_environment* env);
// Queues text (length bytes; a negative length is refused) as one line.
// `request` points into the caller's request area; it must not be null.
ZOK_HOST_API int32_t xalbufs(host_environment* env, const char* text, int64_t length,
                             void* request);
// Sets up the queued lines for execution (`request` the caller's request area).
ZOK_HOST_API int32_t xalstup(host_environment* env, void* request);
// Runs every queued line and empties the queue.  0, or a status when the run
// could not start (its own outcome is xalstat's).
ZOK_HOST_API int32_t xalproc(host_environment* env, int64_t flags);
// The status of the last run: 0, or one of HOST_LANG_RUN_... below 0.
ZOK_HOST_API int32_t xalstat(host_environment* env, int32_t* status);

// Sets a numeric option of the environment (length bytes of name; flags kept
// with it).  The two reserved arguments are 0.  0, HOST_LANG_INVALID (an
// empty or malformed name) or HOST_LANG_BAD_HANDLE.
ZOK_HOST_API int32_t xyrnset(const char* name, int32_t length, void* r1, void* r2, int32_t flags,
                             host_environment* env, double value);
// Sets a character option of the environment (text_len bytes of text).
ZOK_HOST_API int32_t xyrcset(const char* name, int32_t length, void* r1, void* r2, int32_t flags,
                             const char* text, int32_t text_len, host_environment* env);

}  // extern "C"
