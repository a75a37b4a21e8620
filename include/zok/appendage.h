// The risk engine's installable appendages: the transition-matrix services
// (vector 381, module "ZOKRISKA") and the model compiler (vector 139, module
// "ZOKCMPA ").  A product installs them with wiinstl and calls their services
// by vector and slot through zok_service_vector (include/zok/module.h).
//
// The transition-matrix services make an object from an option record, load
// its matrix from a data set, transform it with the help of a compiler
// instance and print it.  The model compiler makes instances, generates code
// for the model an engine declares to an instance, and ends instances; an
// instance is checked against the compiler's own table before every use, so
// an ended or foreign instance is refused, never followed.  It also keeps the
// functions a product registers and stores the results of their calls.
//
// Every slot of both vectors serves product code (the transition-matrix
// services call the compiler's cmpdecl and cmpcode).  What only the tests
// use is not in the vectors: the model compiler's test hooks are declared in
// appendages/zokcmpa/test_hooks.h.
#pragma once

#include "zok/abi.h"
#include "zok/qk.h"

struct interval_record;

extern "C" {

// ---- vectors and install codes ------------------------------------------------
enum : int32_t {
  TMX_VECTOR = 381,
  CMP_VECTOR = 139,
  TMX_INSTALL_CODE = 917885,  // low 16 bits: 381
  CMP_INSTALL_CODE = 458891,  // low 16 bits: 139
};

// ---- records ------------------------------------------------------------------------
// A text handed to the engine: not NUL-terminated, `length` bytes.
struct transmat_text {
  int16_t capacity;  // 0 bytes the caller's buffer holds (0 when not given)
  int16_t length;    // 2 bytes of text; 0: the option was not given
  int32_t reserved;  // 4
  const char* text;  // 8
};
ZOK_OFFSET(transmat_text, capacity, 0);
ZOK_OFFSET(transmat_text, length, 2);
ZOK_OFFSET(transmat_text, text, 8);
static_assert(sizeof(transmat_text) == 16);

// Bits of the type code tmxtype returns, one per argument.
enum : int32_t {
  TMX_TYPE_INIT = 0x01,
  TMX_TYPE_PROB = 0x02,
  TMX_TYPE_THRESH = 0x04,
  TMX_TYPE_DYNAMIC = 0x08,
  TMX_TYPE_GEN = 0x10,
};

// The option record tmxinit reads (zero-filled by the caller).  Texts not
// given are null or of length 0.
struct transmat_options {
  const transmat_text* name;        //   0 the matrix name
  const transmat_text* data;        //   8 DATA=: a one- or two-level data-set name
  int32_t type;                     //  16 type code from tmxtype
  int32_t reserved0;                //  20
  qk_pool* pool;                    //  24 the object and everything it holds come from it
  const transmat_text* label;       //  32
  const transmat_text* timevar;     //  40
  const transmat_text* cdf;         //  48
  const transmat_text* invcdf;      //  56
  const interval_record* interval;  //  64 null when not given
  uint8_t reserved1[36];            //  72
  int32_t gen;                      // 108 1: a generator matrix
  uint8_t reserved2[8];             // 112
};
ZOK_OFFSET(transmat_options, name, 0);
ZOK_OFFSET(transmat_options, data, 8);
ZOK_OFFSET(transmat_options, type, 16);
ZOK_OFFSET(transmat_options, pool, 24);
ZOK_OFFSET(transmat_options, label, 32);
ZOK_OFFSET(transmat_options, timevar, 40);
ZOK_OFFSET(transmat_options, cdf, 48);
ZOK_OFFSET(transmat_options, invcdf, 56);
ZOK_OFFSET(transmat_options, interval, 64);
ZOK_OFFSET(transmat_options, gen, 108);
static_assert(sizeof(transmat_options) == 120);

// The request of cmpfint (zero-filled by the caller): three places of the
// caller's, each zero before the call.  The compiler stores its interface
// level in the first and the instance's serial number in the second; the
// third stays as it is.  A null place is skipped.
struct cmp_request {
  int32_t* level;         //  0
  int64_t* serial;        //  8
  int32_t* third;         // 16
  uint8_t reserved[56];   // 24
};
ZOK_OFFSET(cmp_request, level, 0);
ZOK_OFFSET(cmp_request, serial, 8);
ZOK_OFFSET(cmp_request, third, 16);
static_assert(sizeof(cmp_request) == 80);
enum : int32_t { CMP_LEVEL = 1 };

// The head of a compiler instance; the compiler's own fields follow it.
struct cmp_instance {
  int32_t status;    // 0 0, or a CMP_ status when the instance failed
  int32_t reserved;  // 4
  void* submission;  // 8 the product's: it may keep its code-submission handle here
};
ZOK_OFFSET(cmp_instance, status, 0);
ZOK_OFFSET(cmp_instance, submission, 8);
static_assert(sizeof(cmp_instance) == 16);

// Compiler statuses (in the status word or returned).
enum : int32_t {
  CMP_OK = 0,
  CMP_NO_MODEL = 1,          // code was asked for before a model was declared
  CMP_UNKNOWN_INSTANCE = 2,  // not an instance of this compiler, or one already ended
  CMP_BAD_FUNCTION = 3,      // a function that cannot be registered or called
};

// The head of a transition-matrix object (in the options' pool); the
// services' own fields follow it.  The product may read the head and writes
// only `model`.
enum : uint32_t { TMX_OBJECT_TAG = 0x544D4154u };  // "TAMT"
struct transmat_object {
  uint32_t tag;                 //  0 TMX_OBJECT_TAG
  int32_t type;                 //  4 the type code of the options
  cmp_instance* model;          //  8 the compiled model: the instance the product hands
                                //    the transform (null when none)
  int32_t states;               // 16 n once loaded, else 0
  int32_t kept;                 // 20 powers kept by the last transform
  const double* matrix;         // 24 n x n, row-major, once loaded
  const double* horizons;       // 32 the kept horizons
  const double* const* powers;  // 40 the kept powers, n x n each, in horizon order
};
ZOK_OFFSET(transmat_object, tag, 0);
ZOK_OFFSET(transmat_object, type, 4);
ZOK_OFFSET(transmat_object, model, 8);
ZOK_OFFSET(transmat_object, states, 16);
ZOK_OFFSET(transmat_object, kept, 20);
ZOK_OFFSET(transmat_object, matrix, 24);
ZOK_OFFSET(transmat_object, horizons, 32);
ZOK_OFFSET(transmat_object, powers, 40);
static_assert(sizeof(transmat_object) == 48);

// Non-zero status of the transition-matrix services after their error line.
enum : int32_t { TMX_OK = 0, TMX_FAILED = 1 };

// ---- vector 381: transition-matrix services ---------------------------------------
enum : int {
  TMX_SLOT_TYPE = 0,
  TMX_SLOT_INIT = 1,
  TMX_SLOT_LOAD = 2,
  TMX_SLOT_SETUP = 3,
  TMX_SLOT_TRANSFORM = 4,
  TMX_SLOT_PRINT = 5,
  TMX_SLOT_COUNT = 6,
};
// The type code: the TMX_TYPE_ bit of each argument that is not 0.
typedef int32_t (*tmxtype_fn)(void* engine, int32_t init, int32_t prob, int32_t thresh,
                              int32_t dynamic, int32_t gen);
// A new object in the options' pool holding copies of the texts; null without
// a name, a DATA= name or a pool, without memory, or (after an error line)
// when the options name more than one of the types INIT, PROB, THRESH, GEN.
typedef transmat_object* (*tmxinit_fn)(void* engine, void* reserved, const transmat_options* options);
// Reads DATA=: `_NAME_` and one numeric variable per state, one row per
// state.  A probability matrix (PROB, or no type) must have entries in [0, 1]
// and rows summing to 1, a generator (GEN) off-diagonal entries >= 0 and rows
// summing to 0, every matrix finite values.  0; TMX_FAILED after one error
// line naming the data set and the fault (the object stays as it was).
typedef int32_t (*tmxload_fn)(void* engine, void* reserved, transmat_object* object);
// Declares the loaded matrix as the model of the instance in object->model.
// 0; TMX_FAILED after an error line (not loaded, no live instance).
typedef int32_t (*tmxsetup_fn)(void* engine, transmat_object* object);
// Keeps P^h for each horizon h (whole numbers 0 to 32767) of a loaded
// probability matrix P, when object->model is a live instance whose code was
// generated for this object.  0; TMX_FAILED after an error line, with
// nothing kept.
typedef int32_t (*tmxtransform_fn)(void* engine, void* reserved, transmat_object* object,
                                   const double* horizons, int32_t count);
// Writes the matrix and each kept power to the print output.  `where` is
// accepted and not used.  0; TMX_FAILED after an error line (not loaded).
typedef int32_t (*tmxprint_fn)(void* engine, transmat_object* object, int32_t where);

// ---- functions registered with the model compiler ---------------------------------
// A product registers a function (cmpinst) with its argument and result
// descriptions, the engine the routines receive, a compile-time routine run
// once per call in compiled code and a run-time routine run at each
// evaluation.  The routines read the call's symbols.

// Kinds of an argument or result description.
enum : int32_t {
  CMP_DESC_NUMBER = 2,  // a number
  CMP_DESC_ANY = 3,     // a literal or a variable of either type
};
struct cmp_argdesc {
  int32_t kind;      // 0 CMP_DESC_...
  int32_t reserved;  // 4
};
static_assert(sizeof(cmp_argdesc) == 8);

// Option word of a registration: the function reads the engine's state.
enum : uint32_t { CMP_FUNC_ENGINE = 0x1000u };

// Symbol kinds and types.
enum : char {
  CMP_SYM_LITERAL = 'l',
  CMP_SYM_VARIABLE = 'v',
  CMP_SYM_MATRIX = 'm',
  CMP_SYM_ARRAY = 'a',
  CMP_TYPE_NUMBER = 'n',
  CMP_TYPE_TEXT = 'c',
};
// Bits of a symbol's flag bytes.
enum : uint8_t {
  CMP_FLAG_DIMENSIONED = 0x01,  // flags[0]: the symbol has a dimension descriptor
  CMP_FLAG_CONSTANT = 0x40,     // set by a compile-time routine: the value is read at compile time
};

// The dimension descriptor of a dimensioned symbol: value 2 is a scalar.
struct cmp_dimension {
  int32_t value;  // 0
  int32_t count;  // 4 elements
};
static_assert(sizeof(cmp_dimension) == 8);

// A symbol of compiled code: a literal, a variable, a matrix or an array.
struct cmp_symbol {
  char kind;                       //  0 CMP_SYM_...
  char type;                       //  1 CMP_TYPE_...
  uint8_t flags[2];                //  2
  int32_t length;                  //  4 bytes of a text value
  const cmp_dimension* dimension;  //  8 with CMP_FLAG_DIMENSIONED
  double number;                   // 16 a numeric value
  const char* text;                // 24 a text value (length bytes)
};
ZOK_OFFSET(cmp_symbol, kind, 0);
ZOK_OFFSET(cmp_symbol, type, 1);
ZOK_OFFSET(cmp_symbol, flags, 2);
ZOK_OFFSET(cmp_symbol, length, 4);
ZOK_OFFSET(cmp_symbol, dimension, 8);
ZOK_OFFSET(cmp_symbol, number, 16);
ZOK_OFFSET(cmp_symbol, text, 24);
static_assert(sizeof(cmp_symbol) == 32);

// What is being compiled: its name and the instance compiling it.
struct cmp_compile_context {
  const char* name;        //  0 NUL-terminated
  cmp_instance* instance;  //  8
};
ZOK_OFFSET(cmp_compile_context, name, 0);
ZOK_OFFSET(cmp_compile_context, instance, 8);

// A call of a registered function in compiled code.
struct cmp_call {
  const char* name;                     //  0 the function's name as called, NUL-terminated
  int32_t argc;                         //  8 arguments given
  int32_t reserved;                     // 12
  void** args;                          // 16 argc cmp_symbol pointers, then one slot that
                                        //    belongs to the function's routines
  cmp_symbol* result;                   // 24 the call's result (set by cmppdva)
  const cmp_compile_context* context;   // 32
};
ZOK_OFFSET(cmp_call, name, 0);
ZOK_OFFSET(cmp_call, argc, 8);
ZOK_OFFSET(cmp_call, args, 16);
ZOK_OFFSET(cmp_call, result, 24);
ZOK_OFFSET(cmp_call, context, 32);
static_assert(sizeof(cmp_call) == 40);

// Compile-time and run-time routines: 0, or non-zero for a failure (the
// routine has logged why).
typedef int32_t (*cmp_routine_fn)(void* engine, cmp_call* call);

// ---- vector 139: the model compiler --------------------------------------------------
enum : int {
  CMP_SLOT_FINT = 0,
  CMP_SLOT_FNCG = 1,
  CMP_SLOT_PURG = 2,
  CMP_SLOT_INST = 3,  // registering a function (cmpinst)
  CMP_SLOT_PDVA = 4,  // storing a call's result (cmppdva)
  CMP_SLOT_DECL = 5,
  CMP_SLOT_CODE = 6,
  CMP_SLOT_COUNT = 7,
};
// A new instance (status word 0); the three `options` are not used.  Null
// without memory.
typedef cmp_instance* (*cmpfint_fn)(cmp_request* request, void* option1, void* option2,
                                    void* option3);
// Generates code for the model declared to the instance: 0; CMP_NO_MODEL
// (also in the status word) when none was declared; CMP_UNKNOWN_INSTANCE.
typedef int32_t (*cmpfncg_fn)(cmp_instance* instance, void* option1, void* option2);
// Ends the instance: 0, or CMP_UNKNOWN_INSTANCE.
typedef int32_t (*cmppurg_fn)(cmp_instance* instance, void* option);
// Declares the model (an engine's object) code is to be generated for; any
// code generated before is dropped.  0, or CMP_UNKNOWN_INSTANCE.
typedef int32_t (*cmpdecl_fn)(cmp_instance* instance, const void* model);
// The model the instance generated code for; null when it has not, or when
// the instance is not live.
typedef const void* (*cmpcode_fn)(const cmp_instance* instance);
// Registers a function under its name (1 to 32 characters, kept upper case;
// a name registered again is replaced): 0; CMP_BAD_FUNCTION for a bad name,
// more than 8 argument descriptions or a missing routine.
typedef int32_t (*cmpinst_fn)(const char* name, int32_t argc, const cmp_argdesc* args, const cmp_argdesc* result,
                              void* engine, cmp_routine_fn init, cmp_routine_fn run, uint32_t options,
                              int32_t caller_option);
// Stores a call's result: its result symbol becomes the number.
typedef void (*cmppdva_fn)(cmp_call* call, double value);

}  // extern "C"
