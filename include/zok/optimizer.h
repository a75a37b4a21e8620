// The nonlinear-optimization server's interface: the area a procedure hands
// to the server module "zokslobr", the server's operations, the callbacks the
// procedure installs, and the log handler through which the server writes its
// notes and iteration history.
//
// A procedure loads the server (wiloadv, viidb2g), calls its entry with a
// cleared area, then for each problem: reset, apply_options (optional),
// fills the options (parameter count, initial values, bounds, context) and
// the callbacks, prepare, run, and after run optionally covariance.  At the
// end of its run it calls end once.
//
// Conventions of the records below:
// - "unset" numeric options hold the host's ordinary missing value (top 16
//   bits all ones); reset puts them back there.  Integer fields are unset at 0.
// - The server keeps its current point in the caller's initial-value array:
//   before every callback it writes the point there, and after run the array
//   holds the solution.
// - Packed matrices hold the lower triangle row by row: (i, j), j <= i, at
//   i(i+1)/2 + j.
#pragma once

#include <cstdarg>

#include "zok/abi.h"
#include "zok/qk.h"

struct xs_statement;
struct plv_object;
struct host_image;

extern "C" {

struct optimizer_area;
struct optimizer_options;

// ---- operations (table positions 0 to 10; 5 to 9 are unused) --------------
typedef int32_t (*optimizer_op_fn)(optimizer_area* area);
typedef int32_t (*optimizer_apply_fn)(optimizer_area* area, optimizer_options* options,
                                      const xs_statement* nloptions);
struct optimizer_ops {
  optimizer_op_fn end;              //  0 releases what the server holds; 0
  optimizer_op_fn run;              //  1 the run status (OPT_STATUS_...)
  optimizer_op_fn reset;            //  2 options back to unset; 0
  optimizer_apply_fn apply_options; //  3 reads an NLOPTIONS statement; 0, non-zero when rejected
  optimizer_op_fn prepare;          //  4 checks and sets up the problem; 0, non-zero when it cannot
  void* unused[5];                  //  5 .. 9 null
  optimizer_op_fn covariance;       // 10 covariance and standard errors; 0, non-zero on failure
};
ZOK_OFFSET(optimizer_ops, end, 0 * 8);
ZOK_OFFSET(optimizer_ops, run, 1 * 8);
ZOK_OFFSET(optimizer_ops, reset, 2 * 8);
ZOK_OFFSET(optimizer_ops, apply_options, 3 * 8);
ZOK_OFFSET(optimizer_ops, prepare, 4 * 8);
ZOK_OFFSET(optimizer_ops, covariance, 10 * 8);
static_assert(sizeof(optimizer_ops) == 11 * 8);

// ---- callbacks -----------------------------------------------------------------
// Each reads the current point from options.initial_values and the problem
// context from state.point.context, counts its call in state.counters and
// returns 0 (any other value: the point cannot be evaluated).
//   objective: writes state.point.objective (the value minimised).
//   gradient:  writes state.point.gradient (param_count elements); may also
//              refresh the objective, which the server does not rely on.
//   hessian:   writes the packed Hessian into state.cov.matrix; may also
//              refresh objective and gradient.
// gradient and hessian may be null: the server then uses central differences
// (of the gradient, else of the objective).
typedef int32_t (*optimizer_callback_fn)(optimizer_area* area);
struct optimizer_callbacks {
  optimizer_callback_fn objective;  //  0
  optimizer_callback_fn gradient;   //  8
  optimizer_callback_fn hessian;    // 16
};
ZOK_OFFSET(optimizer_callbacks, objective, 0);
ZOK_OFFSET(optimizer_callbacks, gradient, 8);
ZOK_OFFSET(optimizer_callbacks, hessian, 16);

// A parameter name as the procedure keeps it.
struct optimizer_param_name {
  int16_t size;      // 0 bytes of the text's buffer
  int16_t length;    // 2 bytes of the name
  int32_t reserved;  // 4
  const char* text;  // 8 the name (length bytes; no NUL needed)
};
ZOK_OFFSET(optimizer_param_name, size, 0);
ZOK_OFFSET(optimizer_param_name, length, 2);
ZOK_OFFSET(optimizer_param_name, text, 8);
static_assert(sizeof(optimizer_param_name) == 16);

// ---- output ------------------------------------------------------------------------
// Output levels: below OPT_LEVEL_NOTES only errors are written; from it
// notes and warnings; from OPT_LEVEL_HISTORY also the iteration history.
enum : int32_t { OPT_LEVEL_NOTES = 2, OPT_LEVEL_HISTORY = 16 };
// Output flags; 0 (unset) allows everything the level allows.
enum : int32_t { OPT_OUT_NOTES = 2, OPT_OUT_HISTORY = 4 };
enum : int { OPT_TABLE_COUNT = 13, OPT_NAME_FIELD = 32 };

struct optimizer_output {
  plv_object* manager;                              //   0 the procedure's output manager
  int32_t product_length;                           //   8
  char product[OPT_NAME_FIELD];                     //  12 product id, zero-filled
  int32_t procedure_length;                         //  44
  char procedure[OPT_NAME_FIELD];                   //  48 procedure id, zero-filled
  char tables[OPT_TABLE_COUNT][OPT_NAME_FIELD];     //  80 table names the procedure gives
  int32_t level;                                    // 496 output level (0 unset: 1)
  int32_t flags;                                    // 500 OPT_OUT_... bits
  uint64_t words[2];                                // 504 the procedure's; the server never reads them
};
ZOK_OFFSET(optimizer_output, manager, 0);
ZOK_OFFSET(optimizer_output, product_length, 8);
ZOK_OFFSET(optimizer_output, product, 12);
ZOK_OFFSET(optimizer_output, procedure_length, 44);
ZOK_OFFSET(optimizer_output, procedure, 48);
ZOK_OFFSET(optimizer_output, tables, 80);
ZOK_OFFSET(optimizer_output, level, 496);
ZOK_OFFSET(optimizer_output, flags, 500);
ZOK_OFFSET(optimizer_output, words, 504);
static_assert(sizeof(optimizer_output) == 520);

// ---- options -------------------------------------------------------------------------
// Technique codes (the NLOPTIONS TECHNIQUE= codes).  OLDRAP runs as NEWRAP
// and NMSIM2 as NMSIMP; the least-squares, quadratic-programming and
// constrained variable-metric codes are refused by prepare.
enum : int32_t {
  OPT_TECH_NONE = 1,    // evaluate at the starting point only
  OPT_TECH_TRUREG = 2,  // trust region, exact subproblem
  OPT_TECH_NEWRAP = 3,  // Newton-Raphson with line search (the default)
  OPT_TECH_NRRIDG = 4,  // ridge-stabilised Newton-Raphson
  OPT_TECH_OLDRAP = 6,
  OPT_TECH_LEVMAR = 8,
  OPT_TECH_DBLDOG = 9,  // double dogleg with quasi-Newton updates
  OPT_TECH_QUANEW = 10, // quasi-Newton with line search
  OPT_TECH_HYQUAN = 12,
  OPT_TECH_CONGRA = 13, // conjugate gradient
  OPT_TECH_NMSIMP = 14, // Nelder-Mead simplex
  OPT_TECH_NMSIM2 = 15,
  OPT_TECH_QUADAS = 16,
  OPT_TECH_LICOMP = 20,
  OPT_TECH_VMCWD = 21,
};
// Update codes (UPDATE=): the first four for QUANEW and DBLDOG (DBLDOG takes
// only the dual ones), the last four for CONGRA.
enum : int32_t {
  OPT_UPD_DBFGS = 1,  // BFGS on the Hessian approximation (dual form; the default)
  OPT_UPD_DDFP = 2,   // DFP on the Hessian approximation (dual form)
  OPT_UPD_BFGS = 6,   // BFGS on the inverse Hessian approximation
  OPT_UPD_DFP = 7,    // DFP on the inverse Hessian approximation
  OPT_UPD_PB = 11,    // Powell-Beale restarts (the CONGRA default)
  OPT_UPD_FR = 12,    // Fletcher-Reeves
  OPT_UPD_PR = 13,    // Polak-Ribiere
  OPT_UPD_CD = 14,    // conjugate descent
};
// Flag bits of the NLOPTIONS statement, kept in options.flags as 1u << bit.
enum : int {
  OPT_BIT_DAMPSTEP = 1, OPT_BIT_DIAHES = 2, OPT_BIT_INHESSIAN = 6, OPT_BIT_NOMISS = 7,
  OPT_BIT_NOPRINT = 8, OPT_BIT_PALL = 9, OPT_BIT_PHISTORY = 10, OPT_BIT_PLONG = 12,
  OPT_BIT_PSHORT = 13, OPT_BIT_PSUMMARY = 14, OPT_BIT_PHISTPARMS = 17,
};

struct optimizer_options {
  // The problem, as the procedure describes it.
  double* initial_values;   //   0 param_count values: start, current point, solution
  const double* lower;      //   8 param_count lower bounds (bounds_given); missing: none
  const double* upper;      //  16 param_count upper bounds
  void* context;            //  24 copied to state.point.context for the callbacks
  int32_t param_count;      //  32
  int32_t technique;        //  36 OPT_TECH_... (0 unset: NEWRAP)
  int32_t update;           //  40 OPT_UPD_... (0 unset: the technique's default)
  int32_t bounds_given;     //  44 1: lower and upper are read
  int32_t prepared;         //  48 the procedure's mark after prepare; not read
  uint32_t flags;           //  52 NLOPTIONS flag bits
  // How the server evaluates (0 is unset).
  int64_t use_gradient;     //  56 -1: ignore the gradient callback; else use it when installed
  int64_t use_hessian;      //  64 -1: ignore the Hessian callback; else use it when installed
  int64_t linesearch_max;   //  72 evaluations allowed in one line search or trust-region
                            //     step (0: 20)
  // The NLOPTIONS values (missing when not given); the comment names the slot.
  double absconv;           //  80 ABSCONV (1): stop when f <= value
  double absfconv;          //  88 ABSFCONV (2)
  double absgconv;          //  96 ABSGCONV (3)
  double absxconv;          // 104 ABSXCONV (4)
  double fconv;             // 112 FCONV (12)
  double fconv2;            // 120 FCONV2 (11)
  double gconv;             // 128 GCONV (20)
  double gconv2;            // 136 GCONV2 (19)
  double xconv;             // 144 XCONV (45)
  double absfconv_n;        // 152 second values: successive iterations a criterion
  double absgconv_n;        // 160   must hold (70, 71, 72, 74, 73, 76, 75, 79)
  double absxconv_n;        // 168
  double fconv_n;           // 176
  double fconv2_n;          // 184
  double gconv_n;           // 192
  double gconv2_n;          // 200
  double xconv_n;           // 208
  double maxiter;           // 216 MAXITER (31)
  double maxiter2;          // 224 its second value (77)
  double maxfunc;           // 232 MAXFUNC (30)
  double maxtime;           // 240 MAXTIME (33), seconds
  double miniter;           // 248 MINITER (34)
  double fsize;             // 256 FSIZE (17)
  double xsize;             // 264 XSIZE (46)
  double instep;            // 272 INSTEP (25)
  double lsprecision;       // 280 LSPRECISION (29)
  double maxstep;           // 288 MAXSTEP (32)
  double maxstep_n;         // 296 its second value (78)
  double dampstep;          // 304 DAMPSTEP= (10)
  double infstep;           // 312 INFSTEP (23)
  double inhessian;         // 320 INHESSIAN= (24)
  double restart;           // 328 RESTART (37)
  double singular;          // 336 SINGULAR (39)
  double asingular;         // 344 ASINGULAR (5)
  double msingular;         // 352 MSINGULAR (35)
  double vsingular;         // 360 VSINGULAR (44)
  double lcepsilon;         // 368 LCEPSILON (27)
  double lcdeact;           // 376 LCDEACT (26)
  double lcsingular;        // 384 LCSINGULAR (28)
  double covfuzz;           // 392 COVFUZZ (47)
  double random;            // 400 RANDOM (36)
  int32_t linesearch;       // 408 LINESEARCH (40), 0 unset
  int32_t version;          // 412 VERSION (43), 0 unset
  int32_t hescal;           // 416 HESCAL (22), -1 unset
  int32_t socket_length;    // 420
  char socket[OPT_NAME_FIELD + 1];  // 424 SOCKET= (48)
  uint8_t reserved[7];      // 457
};
ZOK_OFFSET(optimizer_options, initial_values, 0);
ZOK_OFFSET(optimizer_options, lower, 8);
ZOK_OFFSET(optimizer_options, upper, 16);
ZOK_OFFSET(optimizer_options, context, 24);
ZOK_OFFSET(optimizer_options, param_count, 32);
ZOK_OFFSET(optimizer_options, technique, 36);
ZOK_OFFSET(optimizer_options, update, 40);
ZOK_OFFSET(optimizer_options, bounds_given, 44);
ZOK_OFFSET(optimizer_options, prepared, 48);
ZOK_OFFSET(optimizer_options, flags, 52);
ZOK_OFFSET(optimizer_options, use_gradient, 56);
ZOK_OFFSET(optimizer_options, linesearch_max, 72);
ZOK_OFFSET(optimizer_options, absconv, 80);
ZOK_OFFSET(optimizer_options, gconv, 128);
ZOK_OFFSET(optimizer_options, maxiter, 216);
ZOK_OFFSET(optimizer_options, maxfunc, 232);
ZOK_OFFSET(optimizer_options, maxtime, 240);
ZOK_OFFSET(optimizer_options, random, 400);
ZOK_OFFSET(optimizer_options, linesearch, 408);
ZOK_OFFSET(optimizer_options, socket, 424);
static_assert(sizeof(optimizer_options) == 464);

// ---- state ------------------------------------------------------------------------------
struct optimizer_point {
  void* context;            //  0 the problem context (options.context)
  double objective;         //  8 the objective callback's result; after run, f at the solution
  double* gradient;         // 16 gradient_length doubles, server-owned
  int32_t gradient_length;  // 24 param_count
  int32_t reserved;         // 28
};
struct optimizer_counters {
  int64_t objective;        //  0 calls of each callback; cleared by run
  int64_t gradient;         //  8
  int64_t hessian;          // 16
};
struct optimizer_covariance {
  double* matrix;           //  0 packed, p(p+1)/2: where the Hessian callback writes; after
                            //    covariance, the covariance of the estimates
  int64_t element_count;    //  8 elements of matrix (after covariance; 0 once a run starts)
  double* std_errors;       // 16 p standard errors (missing where a pivot was singular)
  int32_t request;          // 24 0 or 2: the analytic Hessian when installed, else differences
                            //    of the gradient, else of the objective; 1: differences always
  int32_t std_errors_wanted;// 28 0 or 1: fill std_errors; -1: leave them
  double tolerance;         // 32 relative pivot tolerance of the inversion (missing or 0: 1e-8)
};
// Which limit stopped a run with OPT_STATUS_LIMIT.
enum : int32_t { OPT_LIMIT_ITERATIONS = 1, OPT_LIMIT_FUNCTIONS = 2, OPT_LIMIT_TIME = 3 };

struct optimizer_state {
  optimizer_point point;          //   0
  optimizer_counters counters;    //  32
  optimizer_covariance cov;       //  56
  double iterations;              //  96 iterations of the last run
  double iteration_limit;         // 104 MAXITER in force
  int64_t function_calls;         // 112 objective evaluations the technique asked for (not those
                                  //     of difference approximations)
  int32_t status;                 // 120 the last run's status
  int32_t limit;                  // 124 OPT_LIMIT_... when status is OPT_STATUS_LIMIT
  int32_t mode;                   // 128 the procedure's mark; not read by the server
  int32_t final_gradient;         // 132 -1: no gradient at the solution; else computed
  int32_t param_count;            // 136 p of the prepared problem
  int32_t active_bounds;          // 140 parameters at a bound at the solution
  int32_t restarts;               // 144
  int32_t technique;              // 148 the technique run (OLDRAP, NMSIM2 mapped)
  double* hessian;                // 152 packed: the Hessian the last covariance inverted
};
ZOK_OFFSET(optimizer_state, point, 0);
ZOK_OFFSET(optimizer_state, point.context, 0);
ZOK_OFFSET(optimizer_state, point.objective, 8);
ZOK_OFFSET(optimizer_state, point.gradient, 16);
ZOK_OFFSET(optimizer_state, point.gradient_length, 24);
ZOK_OFFSET(optimizer_state, counters, 32);
ZOK_OFFSET(optimizer_state, counters.objective, 32);
ZOK_OFFSET(optimizer_state, counters.gradient, 40);
ZOK_OFFSET(optimizer_state, counters.hessian, 48);
ZOK_OFFSET(optimizer_state, cov, 56);
ZOK_OFFSET(optimizer_state, cov.matrix, 56);
ZOK_OFFSET(optimizer_state, cov.element_count, 64);
ZOK_OFFSET(optimizer_state, cov.std_errors, 72);
ZOK_OFFSET(optimizer_state, cov.request, 80);
ZOK_OFFSET(optimizer_state, cov.std_errors_wanted, 84);
ZOK_OFFSET(optimizer_state, cov.tolerance, 88);
ZOK_OFFSET(optimizer_state, iterations, 96);
ZOK_OFFSET(optimizer_state, iteration_limit, 104);
ZOK_OFFSET(optimizer_state, status, 120);
ZOK_OFFSET(optimizer_state, mode, 128);
ZOK_OFFSET(optimizer_state, final_gradient, 132);
ZOK_OFFSET(optimizer_state, param_count, 136);
ZOK_OFFSET(optimizer_state, hessian, 152);
static_assert(sizeof(optimizer_state) == 160);

// Run statuses.  Non-negative: converged, the value naming the criterion met.
enum : int32_t {
  OPT_STATUS_NONE = 0,       // TECHNIQUE=NONE: evaluated at the start only
  OPT_STATUS_ABSCONV = 1,
  OPT_STATUS_ABSFCONV = 2,
  OPT_STATUS_ABSGCONV = 3,
  OPT_STATUS_ABSXCONV = 4,
  OPT_STATUS_FCONV = 5,
  OPT_STATUS_FCONV2 = 6,
  OPT_STATUS_GCONV = 7,
  OPT_STATUS_GCONV2 = 8,
  OPT_STATUS_XCONV = 9,
  // Negative: finished with a warning; the point reached is kept.
  OPT_STATUS_DERIVATIVES = -4,  // gradient or Hessian not finite at an accepted point
  OPT_STATUS_NO_PROGRESS = -5,  // no better point found, no criterion met
  OPT_STATUS_LIMIT = -8,        // MAXITER, MAXFUNC or MAXTIME reached (state.limit says which)
  // Failures: nothing usable.
  OPT_STATUS_NO_START = -11,    // the objective cannot be computed at the starting point
  OPT_STATUS_FAILED = -10000000 // not prepared (or param_count changed since), no objective
                                //   callback, memory exhausted
};

// ---- the log handler the server writes through ---------------------------------------------
// The procedure exports GetProcLogHandler and FreeProcLogHandler; it puts
// their addresses in the area (get_log_handler, free_log_handler) before
// run.  The server takes a handler at its first message and frees it at end.
// Both print entries return 0 or a status; the server ignores the status.
struct proclog_handler;
typedef int32_t (*proclog_print_msg_fn)(proclog_handler* handler, int32_t level, int32_t id, ...);
typedef int32_t (*proclog_print_text_fn)(proclog_handler* handler, int32_t level,
                                         const char32_t* text, int32_t length, ...);
typedef int32_t (*proclog_msg_hook_fn)(proclog_handler* handler, int32_t level, int32_t id,
                                       va_list* args);
typedef int32_t (*proclog_text_hook_fn)(proclog_handler* handler, int32_t level,
                                        const char32_t* text, int32_t length, va_list* args);
struct proclog_handler {
  proclog_print_msg_fn print_msg;     //  0 printMsg
  proclog_print_text_fn print_text;   //  8 printText
  qk_journal* journal;                // 16 "ProcLogHandler journal"
  qk_stream* stream;                  // 24 the host log stream
  void* user_hook;                    // 32
  proclog_msg_hook_fn msg_hook;       // 40
  proclog_text_hook_fn text_hook;     // 48
};
ZOK_OFFSET(proclog_handler, print_msg, 0);
ZOK_OFFSET(proclog_handler, print_text, 8);
ZOK_OFFSET(proclog_handler, journal, 16);
ZOK_OFFSET(proclog_handler, msg_hook, 40);
ZOK_OFFSET(proclog_handler, text_hook, 48);
typedef proclog_handler* (*proclog_get_fn)(void);
typedef void (*proclog_free_fn)(proclog_handler* handler);

// Message levels of print_msg.
enum : int32_t {
  OPT_MSG_PLAIN = 1, OPT_MSG_NOTE = 2, OPT_MSG_WARNING = 3, OPT_MSG_ERROR = 4,
  OPT_MSG_HISTORY = 101,  // an iteration-history row (ids below)
};

// Iteration-history rows (level 101).  Their arguments follow the row
// layouts: i an int32, d a double, t an int32 length and a text.  A column
// without a value is shown as "." by choosing the id without it.
//
// The server writes two of the layouts:
// - OPT_ROW_SIMPLEX (Nelder-Mead): iteration, best objective, its change, function calls
//   (i d d i).
// - OPT_ROW_STEP_*: iteration, restarts, function calls (i i i), then the objective and its
//   change (d d, either may be absent), then the largest absolute gradient element of the free
//   parameters (d, "value" form) or a percentage (d, "percent" form) or nothing, and the
//   number of parameters at a bound (i).  The server uses the value form.
// The other layouts are part of the handler's table and are not written by the server.
enum : int32_t {
  OPT_ROW_SIMPLEX = static_cast<int32_t>(0x827fd134u),
  OPT_ROW_D4 = static_cast<int32_t>(0x827fd19au),   // i d d d
  OPT_ROW_D5 = static_cast<int32_t>(0x827fd1f7u),   // i d d d d
  OPT_ROW_D6 = static_cast<int32_t>(0x827fd804u),   // i d d d d d
  OPT_ROW_NAMES_SS = static_cast<int32_t>(0x827fd8d4u),  // i i d t t
  OPT_ROW_NAMES_S_ = static_cast<int32_t>(0x827fd8d5u),  // i i d t t
  OPT_ROW_NAMES__S = static_cast<int32_t>(0x827fd8d6u),  // i i d t t
  OPT_ROW_NAMES__S2 = static_cast<int32_t>(0x827fd8d7u), // i i d t t
  OPT_ROW_START = static_cast<int32_t>(0x827fd8d8u),     // i i d
  // OPT_ROW_STEP + k, k = 0 .. 11: objective present (k < 6), change present (k % 6 < 3),
  // last value column: k % 3 == 0 percent, 1 value, 2 absent.
  OPT_ROW_STEP = static_cast<int32_t>(0x827fd939u),
  OPT_ROW_STEP_LAST = static_cast<int32_t>(0x827fd944u),
};

// Notes, warnings and errors (levels 1 to 4); their texts are catalogue
// messages of the host's status group, numbered by the id's low 16 bits.
// Arguments as listed.
enum : int32_t {
  OPT_MSG_TECHNIQUE = static_cast<int32_t>(0x827fe201u),   // s technique name, i parameters
  OPT_MSG_HEAD1 = static_cast<int32_t>(0x827fe202u),       // history heading, first line
  OPT_MSG_HEAD2 = static_cast<int32_t>(0x827fe203u),       // history heading, second line
  OPT_MSG_SIMPLEX_HEAD = static_cast<int32_t>(0x827fe204u),// Nelder-Mead heading
  OPT_MSG_CONVERGED = static_cast<int32_t>(0x827fe205u),   // s criterion, d its value
  OPT_MSG_NO_OPT = static_cast<int32_t>(0x827fe206u),      // none: TECHNIQUE=NONE
  OPT_MSG_LIMIT_ITER = static_cast<int32_t>(0x827fe207u),  // i MAXITER
  OPT_MSG_LIMIT_FUNC = static_cast<int32_t>(0x827fe208u),  // i MAXFUNC
  OPT_MSG_LIMIT_TIME = static_cast<int32_t>(0x827fe209u),  // d MAXTIME
  OPT_MSG_NO_PROGRESS = static_cast<int32_t>(0x827fe20au), // none
  OPT_MSG_DERIVATIVES = static_cast<int32_t>(0x827fe20bu), // none
  OPT_MSG_NO_START = static_cast<int32_t>(0x827fe20cu),    // none
  OPT_MSG_NONFINITE = static_cast<int32_t>(0x827fe20du),   // i trial points rejected
  OPT_MSG_START_MOVED = static_cast<int32_t>(0x827fe20eu), // t parameter name
  OPT_MSG_AT_BOUND = static_cast<int32_t>(0x827fe20fu),    // t parameter name
  OPT_MSG_BAD_TECH = static_cast<int32_t>(0x827fe210u),    // i technique code
  OPT_MSG_BAD_UPDATE = static_cast<int32_t>(0x827fe211u),  // i update code, s technique name
  OPT_MSG_BAD_PROBLEM = static_cast<int32_t>(0x827fe212u), // s what is wrong
  OPT_MSG_BAD_BOUNDS = static_cast<int32_t>(0x827fe213u),  // t parameter name
  OPT_MSG_BAD_OPTION = static_cast<int32_t>(0x827fe214u),  // s option name
  OPT_MSG_COV_SINGULAR = static_cast<int32_t>(0x827fe215u),// t parameter name
  OPT_MSG_COV_NOT_PD = static_cast<int32_t>(0x827fe216u),  // none
  OPT_MSG_COV_FAILED = static_cast<int32_t>(0x827fe217u),  // none
  OPT_MSG_OBJECTIVE = static_cast<int32_t>(0x827fe218u),   // d objective at the solution
};

// ---- the area ---------------------------------------------------------------------------------
// Cleared by the procedure before the entry is called; the entry fills ops
// and server.  Values the procedure writes with fixed meanings here:
//   options.use_gradient = 1, options.use_hessian = 1, options.linesearch_max = 10;
//   state.final_gradient = 1; output.flags = OPT_OUT_NOTES | OPT_OUT_HISTORY (6);
//   output.words cleared; state.mode = 2 after a run that did not fail;
//   before covariance: state.cov.request = 2, state.cov.std_errors_wanted = 1,
//   state.cov.tolerance = 1e-6.
// The four defaults the procedure applies when the option is still missing
// after apply_options: gconv 1e-8, maxfunc 2000, maxiter 300, fconv 1.053671212772351e-9.
struct optimizer_area {
  optimizer_ops ops;                   //    0
  optimizer_callbacks callbacks;       //   88
  optimizer_output output;             //  112
  optimizer_options options;           //  632
  optimizer_state state;               // 1096
  host_image* image;                   // 1256 the loaded server (wiloadv)
  optimizer_param_name* names;         // 1264 param_count names, or null
  optimizer_param_name* names2;        // 1272 the same array (second reference)
  proclog_get_fn get_log_handler;      // 1280 the procedure's GetProcLogHandler, or null
  proclog_free_fn free_log_handler;    // 1288 the procedure's FreeProcLogHandler, or null
  void* server;                        // 1296 the server's own record
};
ZOK_OFFSET(optimizer_area, ops, 0);
ZOK_OFFSET(optimizer_area, callbacks, 88);
ZOK_OFFSET(optimizer_area, output, 112);
ZOK_OFFSET(optimizer_area, options, 632);
ZOK_OFFSET(optimizer_area, state, 1096);
ZOK_OFFSET(optimizer_area, image, 1256);
ZOK_OFFSET(optimizer_area, names, 1264);
ZOK_OFFSET(optimizer_area, names2, 1272);
ZOK_OFFSET(optimizer_area, get_log_handler, 1280);
ZOK_OFFSET(optimizer_area, free_log_handler, 1288);
ZOK_OFFSET(optimizer_area, server, 1296);
static_assert(sizeof(optimizer_area) == 1304);

// The server module's entry: fills the area's operations and the server's
// record.  0, or non-zero when the server cannot start (out is set to null).
typedef int32_t (*optimizer_entry_fn)(optimizer_area* area, void** out);

}  // extern "C"
