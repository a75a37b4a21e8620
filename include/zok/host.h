// The host's control blocks and its general services: steps, exit, options,
// clock, macro symbols, the named-pointer registry and text services.
#pragma once

#include <bit>

#include "zok/abi.h"
#include "zok/pool.h"
#include "zok/qk.h"

struct proc_block;  // the procedure block a procedure's xinit hangs on its step

extern "C" {

// ---- missing values ----------------------------------------------------
// A double is missing when its top 16 bits are all ones.  The table is indexed
// by character: '.' is the ordinary missing value, '_' and 'A'..'Z' the
// special ones; every other index holds the ordinary missing value.
enum : uint64_t {
  HOST_MISSING_DOT = 0xFFFFFE0000000000ull,
  HOST_MISSING_UNDERSCORE = 0xFFFFFF0000000000ull,
  HOST_MISSING_A = 0xFFFFFD0000000000ull,  // 'B' is one below in the third byte, and so on
};
ZOK_HOST_API extern const double host_missing_values[256];
// Whether x is one of the missing values: the one test the host and the
// modules share (inline, as the readers test every value they read).
inline bool host_is_missing(double x) { return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFF; }

// ---- session text encoding ---------------------------------------------
struct host_encoding {
  int32_t id;         // encoding identifier (20 = UTF-8)
  uint8_t multibyte;  // 0 for single-byte encodings
  uint8_t reserved[3];
};
ZOK_OFFSET(host_encoding, id, 0);
ZOK_OFFSET(host_encoding, multibyte, 4);

struct host_charset {
  host_encoding* encoding;    // null: single-byte
  qk_transcoder* transcoder;  // session text (UTF-8) to 4-byte characters (see qk.h)
};
ZOK_OFFSET(host_charset, encoding, 0);
ZOK_OFFSET(host_charset, transcoder, 8);

// ---- steps and tasks -----------------------------------------------------
struct host_step {
  host_step* next;           // the step that started this one, if any
  proc_block* proc_block;    // made by the procedure's xinit
  void* output_context;      // handed to xpopen / xpoutl
  host_pool* pool;           // the step's host pool
  int32_t exit_code;         // set when the step ends
  char name[36];             // procedure name, upper case, NUL-terminated
  const char* text;          // the step's statements as written
  int64_t text_len;
  int32_t exit_flags;        // the flags of xexit (XEXIT_WITH_ERRORS)
  int32_t first_line;        // where text begins in the program file (1-based;
  int32_t first_column;      // 0 is taken as 1), so messages name the file's lines
};
ZOK_OFFSET(host_step, next, 0);
ZOK_OFFSET(host_step, proc_block, 8);
ZOK_OFFSET(host_step, output_context, 16);
ZOK_OFFSET(host_step, pool, 24);

struct host_lang_env;  // the language processor's symbol table

struct host_task {
  host_task* next;
  host_lang_env* env;
  void* condition;  // 16 one word a product may hang on the task (see wtcur in task.h)
};
ZOK_OFFSET(host_task, condition, 16);

struct host_registry;  // named-pointer registry

// The global control block handed to every module's mcn_main.
struct host_gcb {
  qk_handle* qk;                    //  0 kernel-layer handle
  host_task* task;                  //  8 current task (null: the current step)
  host_step* step;                  // 16 current-step chain
  host_pool* pool;                  // 24 the host pool
  host_pool* pool2;                 // 32 a second host pool
  const uint8_t* upcase;            // 40 upper-case table (256 bytes)
  const uint8_t* const* xlate;      // 48 translation tables; mode m uses entry m + 2
  host_charset* charset;            // 56 session character set
  const double* missing;            // 64 host_missing_values
  host_registry* registry;          // 72 named-pointer registry
};
ZOK_OFFSET(host_gcb, qk, 0);
ZOK_OFFSET(host_gcb, task, 8);
ZOK_OFFSET(host_gcb, step, 16);
ZOK_OFFSET(host_gcb, pool, 24);
ZOK_OFFSET(host_gcb, pool2, 32);
ZOK_OFFSET(host_gcb, upcase, 40);
ZOK_OFFSET(host_gcb, xlate, 48);
ZOK_OFFSET(host_gcb, charset, 56);
ZOK_OFFSET(host_gcb, missing, 64);
ZOK_OFFSET(host_gcb, registry, 72);

// The second control block; modules only pass it on.
struct host_pidb {
  host_gcb* gcb;
};

ZOK_HOST_API host_gcb* zok_gcb(void);
ZOK_HOST_API host_pidb* zok_pidb(void);

// ---- ending a step -----------------------------------------------------
// Ends the running step with a return code; never returns.  The code and the
// flags say how the step ended, and that decides what it keeps of the data
// sets it wrote (closed, or left open for the host to close):
//
//   code 0                           the step succeeded: all of them are written.
//   code > 0, flags 0                the step failed: none of them is written;
//                                    every data set keeps the version it had
//                                    before the step (or stays absent).
//   code > 0, XEXIT_WITH_ERRORS      the step completed with errors: some of its
//                                    statements failed, the others did their
//                                    work.  All of them are written except the
//                                    ones the product closed with
//                                    XO_CLOSE_DISCARD, which keep their previous
//                                    version: the product discards the data
//                                    sets of its failed statements.
//
// A step that ends without calling xexit (its entry returns) succeeded; one
// that throws anything else failed.  `zok run` ends with status 1 after a step
// that failed or completed with errors.
enum : int {
  XEXIT_WITH_ERRORS = 1,  // the step completed with errors (code > 0)
};
[[noreturn]] ZOK_HOST_API void xexit(int code, int flags);

// ---- system options ------------------------------------------------------
// Text value of an option (a host-owned copy the caller may change until the
// next call on this thread); *rc = 0, or non-zero for an unknown option.
ZOK_HOST_API char* xoptcgt(const char* name, int* rc);
ZOK_HOST_API int xoptbgt(const char* name, int* rc);     // boolean option: 0 or 1
ZOK_HOST_API int xoptbst(const char* name, int value);   // sets a boolean option; 0 or non-zero
ZOK_HOST_API int xoptigt(const char* name, int* rc);     // integer option
// Sets an option from its text form ("LINESIZE", "100"); 0, or 1 for an unknown
// option, 2 for a value the option does not take.
ZOK_HOST_API int zok_option_set(const char* name, const char* value);
// Restores every option to its default.
ZOK_HOST_API void zok_options_reset(void);
// The values option `name` takes, as a sentence for a message ("LINESIZE takes
// a whole number from 64 to 256"), into buf (NUL-terminated); 0, or 1 for an
// unknown option (buf then holds an empty text).
ZOK_HOST_API int zok_option_describe(const char* name, char* buf, int cap);

// ---- clock ---------------------------------------------------------------
ZOK_HOST_API double wzdttme(void);  // local date-time, seconds from 1 January 1960
ZOK_HOST_API double ztime(void);    // the same clock, as the procedures read it for seeds

// ---- macro symbols -------------------------------------------------------
// Symbol table of a task context (null: the current task or step).
ZOK_HOST_API host_lang_env* xalanch(void* task_context);
// Stores a numeric symbol; type 70 ('F') is numeric.  0, or non-zero on a bad name.
ZOK_HOST_API int xjsympn(host_lang_env* env, const char* name, int namelen, int type,
                         int flags, double value);
// Text of a symbol (null when undefined); valid until the symbol changes.
ZOK_HOST_API const char* zok_symget(const char* name);

// ---- named-pointer registry ----------------------------------------------
ZOK_HOST_API void* xytngp(host_registry* registry, const char* name);
ZOK_HOST_API int xytnsp(host_registry* registry, const char* name, void* value);
// The registry's pool (null registry: the session's), made on first use and
// kept for the session; its blocks are freed one by one when released, and
// any thread may use it.  Null only when memory is short.
ZOK_HOST_API host_pool* xytpool(host_registry* registry);

// ---- text services ---------------------------------------------------------
// Cursor over a multi-byte text for wzsxoff.
struct host_mbcursor {
  int16_t length;
  int16_t limit;
  int32_t reserved0;
  const char* text;
  int16_t position;
  int16_t width;
  int16_t reserved1;
  int16_t reserved2;
  int64_t reserved3;
};
// Byte width of the character at byte position pos (positions the cursor there).
ZOK_HOST_API int wzsxoff(host_mbcursor* cursor, int pos);
// Upper-cases a text of len bytes in place in the session encoding.
ZOK_HOST_API void wzsxupr(char* text, int len);
// Upper-case (wzstrup) or lower-case (wzstrlo) the first len bytes of a text
// in place through the host's translation tables; a null text or a length of
// 0 or less changes nothing.
ZOK_HOST_API void wzstrup(char* text, int len);
ZOK_HOST_API void wzstrlo(char* text, int len);

// Request record of zspltfm.
struct host_fmt_request {
  const char* text;
  int16_t length;
  int16_t reserved[3];
};
// Splits a format specification "name[w][.[d]]" into its name (written
// blank-padded into a 257-byte buffer), width and decimals (-1 when absent).
// 0, or 1 when the text is not a format specification.
ZOK_HOST_API int zspltfm(const host_fmt_request* request, char* name, int16_t* width,
                         int16_t* decimals);

}  // extern "C"

// The exception xexit throws; the step runner catches it.  Product code that
// catches everything must rethrow it.
struct ZOK_EXPORT zok_step_exit {
  int code;
  int flags;  // xexit's flags
};
