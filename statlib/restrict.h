// Linear restrictions, tests and parameter bounds.
//
// While the host parser reads a procedure's statements it hands the action
// kinds 41 to 47 to `zrestcu`, which collects restriction items, test items
// and bound items (one relation between two operands each) in the context
// that `zrestsu` registered in the procedure block.  Before an estimation the
// procedure declares its parameters by name and index (`zrestnfy`), checks
// what was collected (`zrestchkQ`, `zrestchk`, `zrestchk2`) and fetches the
// bound vectors (`zrestbd`) or the constraint rows (`zrestrow` over the rows
// the check builds).
//
// Everything is allocated from the context's host pool and lives as long as
// the pool.  Messages are host catalogue messages of group 720.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/parse.h"
#include "zok/pool.h"

// A counted text: capacity and length of the text buffer.
struct zrest_text {
  int16_t capacity;  //  0 bytes in text
  int16_t length;    //  2 bytes in use
  int32_t reserved;  //  4
  char* text;        //  8
};
ZOK_OFFSET(zrest_text, capacity, 0);
ZOK_OFFSET(zrest_text, length, 2);
ZOK_OFFSET(zrest_text, text, 8);
static_assert(sizeof(zrest_text) == 16);

// Kinds of a name node.
enum : int32_t {
  ZREST_CONSTANT = 0,   // a numeric constant; its name is the number as written
  ZREST_NAME = 1,       // a name that is neither declared nor a constant
  ZREST_PARAMETER = 3,  // a declared parameter
};

// One name (or constant) mentioned by a restriction, test or bound.
struct zrest_name {
  zrest_name* next;   //  0 bucket chain
  zrest_text name;    //  8 as written (at most 256 bytes)
  double* value_ptr;  // 24 a constant's value
  double value;       // 32 a value given to the name; the ordinary missing value at first
  int32_t index;      // 40 the parameter's index (kind 3)
  int32_t kind;       // 44 ZREST_CONSTANT, ZREST_NAME or ZREST_PARAMETER
};
ZOK_OFFSET(zrest_name, next, 0);
ZOK_OFFSET(zrest_name, name, 8);
ZOK_OFFSET(zrest_name, value_ptr, 24);
ZOK_OFFSET(zrest_name, value, 32);
ZOK_OFFSET(zrest_name, index, 40);
ZOK_OFFSET(zrest_name, kind, 44);
static_assert(sizeof(zrest_name) == 48);

// An operand of a bound item: the nodes it lists.
struct zrest_list {
  int64_t count;       //  0
  int64_t capacity;    //  8 16 slots at first, doubled when full
  zrest_name** nodes;  // 16
};
ZOK_OFFSET(zrest_list, count, 0);
ZOK_OFFSET(zrest_list, capacity, 8);
ZOK_OFFSET(zrest_list, nodes, 16);
static_assert(sizeof(zrest_list) == 24);

// Relation codes.  Bound items use 1 to 4, and ZREST_NONE until a relation
// has been read; restriction and test items use 0 to 4.
enum : int32_t {
  ZREST_NONE = -1,
  ZREST_EQ = 0,  // "="
  ZREST_LE = 1,  // "<="
  ZREST_GE = 2,  // ">="
  ZREST_LT = 3,  // "<"
  ZREST_GT = 4,  // ">"
};

// A bound item: one relation between two operands.  A numeric operand is a
// list of one constant node; a name operand lists one or more name nodes.
struct zrest_bound {
  int32_t relation;    //  0
  int32_t reserved;    //  4
  zrest_list first;    //  8
  zrest_list second;   // 32
};
ZOK_OFFSET(zrest_bound, relation, 0);
ZOK_OFFSET(zrest_bound, first, 8);
ZOK_OFFSET(zrest_bound, second, 32);
static_assert(sizeof(zrest_bound) == 56);

// A term of a restriction side: a factor, or a coefficient times a factor.
struct zrest_term {
  zrest_term* next;     //  0
  zrest_name* factor1;  //  8
  zrest_name* factor2;  // 16 null for a single factor
  int32_t sign;         // 24 0 plus, 1 minus
  int32_t reserved;     // 28
};
ZOK_OFFSET(zrest_term, next, 0);
ZOK_OFFSET(zrest_term, factor1, 8);
ZOK_OFFSET(zrest_term, factor2, 16);
ZOK_OFFSET(zrest_term, sign, 24);
static_assert(sizeof(zrest_term) == 32);

// Flag bits of a test item.
enum : uint32_t {
  ZREST_TEST_BITS = 0x70,  // 0x40, 0x20, 0x10: the kinds of test asked for
  ZREST_TEST_PLAIN = 0x80, // set by the check when none of them is
};

// A restriction or test item (512 bytes); also the layout of a constraint row.
struct zrest_item {
  char text[256];           //   0 the text form (zrest_get_label)
  zrest_text label;         // 256 the label taken from the statement
  zrest_text name2;         // 272 the second name buffer
  zrest_text label2;        // 288 the statement's second label
  zrest_item* next;         // 304 the next sub-item of a test
  zrest_term* first;        // 312 the first side
  zrest_term* second;       // 320 the second side
  char label_buffer[32];    // 328 "Restrict%i" with the item's number
  int32_t relation;         // 360 ZREST_EQ .. ZREST_GT
  uint32_t flags;           // 364
  int32_t level;            // 368 the nesting level
  int32_t subitems;         // 372 sub-items of a test
  uint8_t error;            // 376 1 when the check failed this item
  uint8_t reserved[135];    // 377
};
ZOK_OFFSET(zrest_item, text, 0);
ZOK_OFFSET(zrest_item, label, 256);
ZOK_OFFSET(zrest_item, name2, 272);
ZOK_OFFSET(zrest_item, label2, 288);
ZOK_OFFSET(zrest_item, next, 304);
ZOK_OFFSET(zrest_item, first, 312);
ZOK_OFFSET(zrest_item, second, 320);
ZOK_OFFSET(zrest_item, label_buffer, 328);
ZOK_OFFSET(zrest_item, relation, 360);
ZOK_OFFSET(zrest_item, flags, 364);
ZOK_OFFSET(zrest_item, level, 368);
ZOK_OFFSET(zrest_item, subitems, 372);
ZOK_OFFSET(zrest_item, error, 376);
static_assert(sizeof(zrest_item) == 512);

inline constexpr int ZREST_BUCKETS = 101;
inline constexpr int ZREST_NAME_MAX = 256;       // longest name kept
inline constexpr int ZREST_RANGE_NAME_MAX = 32;  // longest name a range a1 - an makes
inline constexpr int ZREST_RANGE_MAX = 10000;    // most names one range stands for

// zrestcu's result after a name range that cannot be expanded.
inline constexpr int ZREST_RANGE_FAILED = 3000;

// zrestbd's results.
enum : int32_t {
  ZREST_BOUNDS_OK = 0,
  ZREST_BOUNDS_TWICE = -1,          // a parameter was bounded twice on one side
  ZREST_BOUNDS_MEET = -2,           // an upper bound equals a lower bound
  ZREST_BOUNDS_CONTRADICTORY = -3,  // an upper bound is below a lower bound
};

// The restriction context of a step (allocated zero-filled).
struct zrest_context {
  host_pool* pool;                  //    0 owner of everything below
  zrest_text scratch;               //    8 upper-cased copy of a name being hashed
  zrest_term* term;                 //   24 the term the next factor goes to
  int32_t left_side;                //   32 1 while the first operand of a bound item is read
  int32_t action_base;              //   36 subtracted from an action's kind; 0
  zrest_name* test_target;          //   40 the name node a test's value goes to
  zrest_item* restrictions;         //   48
  int32_t restriction_count;        //   56
  int32_t restriction_capacity;     //   60
  zrest_item* eq_rows;              //   64 equality rows (filled by the check)
  zrest_item* ineq_rows;            //   72 inequality rows
  int32_t eq_count;                 //   80
  int32_t ineq_count;               //   84
  int32_t row_total;                //   88
  int32_t reserved0;                //   92
  zrest_item* tests;                //   96
  int32_t test_count;               //  104
  int32_t test_capacity;            //  108
  zrest_bound* bounds;              //  112
  int32_t bound_count;              //  120 complete bound items
  int32_t bound_capacity;           //  124
  zrest_name* buckets[ZREST_BUCKETS];  // 128
  int32_t name_count;               //  936 nodes created
  int32_t declared_count;           //  940 parameters declared since the last zrestcls
  int32_t level;                    //  944 statement nesting
  int32_t reserved1;                //  948
  zrest_context* next;              //  952 the context of a nested level
  uint8_t bounds_only;              //  960 set by zrestchkQ
  uint8_t statement;                //  961 the statement being read: 1 restriction, 2 test
  uint8_t last_operand;             //  962 1 or 2: the operand of the current bound item
                                    //      that received the last name (0: none)
  uint8_t reserved2[5];             //  963
  xs_action_fn chained;             //  968 called for the action kinds not known here
};
ZOK_OFFSET(zrest_context, pool, 0);
ZOK_OFFSET(zrest_context, scratch, 8);
ZOK_OFFSET(zrest_context, term, 24);
ZOK_OFFSET(zrest_context, left_side, 32);
ZOK_OFFSET(zrest_context, action_base, 36);
ZOK_OFFSET(zrest_context, test_target, 40);
ZOK_OFFSET(zrest_context, restrictions, 48);
ZOK_OFFSET(zrest_context, eq_rows, 64);
ZOK_OFFSET(zrest_context, tests, 96);
ZOK_OFFSET(zrest_context, bounds, 112);
ZOK_OFFSET(zrest_context, bound_count, 120);
ZOK_OFFSET(zrest_context, buckets, 128);
ZOK_OFFSET(zrest_context, name_count, 936);
ZOK_OFFSET(zrest_context, declared_count, 940);
ZOK_OFFSET(zrest_context, next, 952);
ZOK_OFFSET(zrest_context, bounds_only, 960);
ZOK_OFFSET(zrest_context, chained, 968);
static_assert(sizeof(zrest_context) == 976);

extern "C" {

// ---- the module's interface ---------------------------------------------------

// A new context from the pool, registered in the current step's procedure
// block (when there is one); null when the pool is null or memory is short.
// `chained` (may be null) receives the action kinds this module does not know.
zrest_context* zrestsu(host_pool* pool, xs_action_fn chained);

// The action routine the procedure registers in proc_block.  It works on the
// context registered in the state's procedure block.  0, ZREST_RANGE_FAILED
// after a name range that cannot be expanded, or the parser's error status
// for an action the grammar cannot mean.
int zrestcu(xs_parse_state* state, const xs_token* token, const xs_action* action);

// Declares a parameter (its name as written, blank-padded or not) with its
// 0-based index in the bound vectors.
void zrestnfy(const char* name, int length, int index, zrest_context* context);
// Withdraws every declaration.
void zrestcls(zrest_context* context);

// Checks for an estimation that uses bounds only; 0, or 1 after a message.
int zrestchkQ(zrest_context* context);
// Checks and builds the constraint rows; 0, or 1 after a message.
int zrestchk(zrest_context* context);
// keep_going: a failed test is marked and the check goes on; mode 1: names
// that are not declared are errors.  0, or 1 after a message.
int zrestchk2(zrest_context* context, int keep_going, int mode);

// Fills upper and lower (declared-count doubles each) from the bound items;
// ZREST_BOUNDS_OK or one of the negative results.
int zrestbd(zrest_context* context, double* upper, double* lower);

// Adds one item into a coefficient row and its right-hand side, so that the
// row reads coefficients . x >= right-hand side ("=" for an equality).
void zrestrow(double* coefficients, double* rhs, const zrest_item* item);

// The text form of an item and its sub-items in buffer (256 bytes); the
// number of bytes written.
int zrest_get_label(char* buffer, const zrest_item* item);

// Logs every name that was given a value but never declared.
void zrestchi(zrest_context* context);

// The node of a name (any case, trailing blanks ignored), or null.
zrest_name* zrestvs(const char* text, int length, zrest_context* context);
// Appends a node to a list; 0.
int zrestlst(zrest_list* list, zrest_name* node, zrest_context* context);

// Copies a counted text; 0, or 1 when no buffer could be had.
int zmv(const zrest_text* source, zrest_text* target);
// 0 when a lies strictly within one part in 1e10 of b (or equals it), else 1.
int FuzzyEqual(double a, double b);

// ---- supporting routines ------------------------------------------------------

// The node of the name a token stands for, created when new.
zrest_name* tokname(const xs_token* token, zrest_context* context);
// The node of a name, created when new (out of memory ends the step, 1016).
zrest_name* restvard(const char* text, int length, zrest_context* context);
// Appends a node unless the list holds it; 0 appended, 1 already there.
int restlstx(zrest_list* list, zrest_name* node, zrest_context* context);
// Starts the next bound item of a chain such as 0 < theta < 10.
void copy_lhs(zrest_context* context);
// Appends the names first .. last of a range (p1 - p5) to a list, each once:
// 0; 1 when the ends do not make a range; 2 when the range stands for more
// than ZREST_RANGE_MAX names; 3 when it makes names longer than
// ZREST_RANGE_NAME_MAX.  Nothing is appended unless the result is 0.
int addindex(zrest_context* context, zrest_list* list, zrest_name* first, zrest_name* last);
// The common root and the numbers of a range's ends; 0, or 1 when they do not
// make a range.
int getroot(const zrest_text* first, const zrest_text* last, zrest_text* root, int64_t* from,
            int64_t* to);
// The length of a name without its trailing run of decimal digits.
int splitname(const zrest_text* name, int* prefix_length);

}  // extern "C"
