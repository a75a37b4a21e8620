// The BY-group navigator: one open results data set cut into BY groups.
//
// The caller opens a data set (zbynavo), declares the variables it uses as
// BY variables (role 0) or data variables (role 1) (zbynavv), and has the
// data read once (zbynavb): the observations fall into groups, runs of
// consecutive observations whose formatted BY values are equal, and every BY
// variable collects its sorted distinct values.  Afterwards it moves among the
// groups in data order (zbynavp) or by moving one BY variable to another of
// its values (zbynav1), reads the current group's rows as columns (zbynavg),
// and closes the navigator (zbynavc), which frees everything at once.
//
// A group's key is the BY values' texts end to end: a character value as
// stored, a numeric value formatted in 12 characters by its variable's
// format.  Keys, and so the sorted values, are in byte order: numbers sort by
// their formatted texts.  A BY variable may carry a total value, "+" for a
// character variable and a special missing value whose text ends with "_"
// for a numeric one; ordinary stepping keeps off it and the BY line leaves it
// out.
//
// Everything a navigator hands out (BYNAV_INFO array, key table, value
// arrays, keys) lives in its pool until zbynavc; the BY line and the columns
// are its own buffers, overwritten by the next move or read.
#pragma once

#include <cstdint>

#include "riskgraph/tree.h"
#include "riskgraph/valueset.h"
#include "zok/abi.h"
#include "zok/dataset.h"
#include "zok/format.h"
#include "zok/pool.h"

// Return codes.
enum : int32_t {
  ZBYNAV_OK = 0,              // done; a move reached a group neither first nor last
  ZBYNAV_NONE = 1,            // zbynavv: no such variable; moves: no group has the values
  ZBYNAV_FIRST = 2,           // the group reached is the first
  ZBYNAV_LAST = 3,            // the group reached is the last
  ZBYNAV_NO_TOTAL = 5,        // zbynav1 total: the variable has no total value
  ZBYNAV_NO_BY = 9,           // zbynavb: done, and the data set is one group
  ZBYNAV_ERROR_STATE = 100,   // the navigator is in its error state
  ZBYNAV_UNPOSITIONED = 110,  // zbynavg: the navigator stands on no group
  ZBYNAV_NO_DATA_VARS = 120,  // zbynavb: no data variable declared
  ZBYNAV_WRONG_TYPE = 130,    // zbynavv: the variable has the other type
  ZBYNAV_NOT_GROUPED = 150,   // zbynavo: no observations or < 2 variables; zbynavb: not grouped
  ZBYNAV_OPEN_FAILED = 160,   // the data set or a get-map could not be opened or set up
  ZBYNAV_NO_MEMORY = 170,
  ZBYNAV_BAD_ARGUMENT = 180,  // zbynavv: role or type out of range
  ZBYNAV_INTERNAL = 9999,     // an internal error, reported through xebug
};

// Move codes of zbynavp and zbynav1.
enum : int32_t {
  ZBYNAV_GO_FIRST = 1,
  ZBYNAV_GO_LAST = 2,
  ZBYNAV_GO_NEXT = 3,
  ZBYNAV_GO_PREV = 4,
  ZBYNAV_GO_TOTAL = 5,  // zbynav1 only
  ZBYNAV_GO_BACK = 6,   // to where the last move started
  ZBYNAV_GO_SET = 7,    // zbynav1: to a value index; zbynavp: to the BYNAV_INFO indexes
};

enum : int32_t {
  ZBYNAV_NAME = 32,        // characters of a variable name
  ZBYNAV_NUM_WIDTH = 12,   // a numeric BY value's formatted text
  ZBYNAV_NOTE = 48,        // a position note
  ZBYNAV_LINE = 1024,      // the BY line
  ZBYNAV_BLOCK = 50,       // group entries taken at a time
  ZBYNAV_ROLE_OUT = -1,
  ZBYNAV_ROLE_BY = 0,
  ZBYNAV_ROLE_DATA = 1,
  ZBYNAV_NUMERIC = 1,
  ZBYNAV_CHARACTER = 2,
  ZBYNAV_EITHER = 3,       // zbynavv: either type
};

// A data-set label: a 16-bit length and up to 256 characters.
struct zbynav_label {
  int16_t length;  // 0
  char text[256];  // 2
};
static_assert(sizeof(zbynav_label) == 258);

// One data-set variable.
struct zbynav_var {
  host_var_attr desc;  //   0 the host's descriptor
  int16_t role;        // 128 -1 excluded, 0 BY variable, 1 data variable
  int16_t order;       // 130 its position among the data variables
};
ZOK_OFFSET(zbynav_var, role, 128);
ZOK_OFFSET(zbynav_var, order, 130);

// One BY variable.
struct zbynav_byvar {
  int16_t name_length;   //   0 at most 32
  char name[ZBYNAV_NAME];//   2 blank-padded
  host_var_attr desc;    //  40
  int16_t number;        // 168 its data-set number
  int16_t Type;          // 170 1 numeric, 2 character
  int16_t NValues;       // 172 distinct values
  int16_t Size;          // 174 value width: 12 for numeric, the length for character
  char* values;          // 176 NValues sorted values of Size characters each
  int64_t Offset;        // 184 where its value lies in a key
  char* place;           // 192 its value's place in the current key
  zval_set* set;         // 200 its distinct values
  double value;          // 208 a numeric value as read
  host_fmtref format;    // 216 the format it is formatted with
  int16_t total;         // 224 index of the total value, -1 when none
  int16_t first;         // 226 the range ordinary stepping keeps to
  int16_t last;          // 228
  int16_t prev;          // 230 the index before the last successful move
  int16_t current;       // 232
};
ZOK_OFFSET(zbynav_byvar, desc, 40);
ZOK_OFFSET(zbynav_byvar, number, 168);
ZOK_OFFSET(zbynav_byvar, values, 176);
ZOK_OFFSET(zbynav_byvar, Offset, 184);
ZOK_OFFSET(zbynav_byvar, set, 200);
ZOK_OFFSET(zbynav_byvar, total, 224);
ZOK_OFFSET(zbynav_byvar, current, 232);

// One BY group, a node of the group tree keyed by its key.  An entry is
// followed by the rest of its key: Size bytes from `key` on.
struct zbynav_group {
  ztre_node header;               //   0
  zbynav_group* next;             //  24 data order
  zbynav_group* prev;             //  32
  unsigned char note[ZBYNAV_NOTE];//  40 position note of its first observation
  int32_t id;                     //  88 1, 2, 3 ... in data order
  int32_t reserved;               //  92
  int64_t FirstObs;               //  96 1-based number of its first observation
  int64_t NObs;                   // 104
  char key[8];                    // 112
};
ZOK_OFFSET(zbynav_group, next, 24);
ZOK_OFFSET(zbynav_group, note, 40);
ZOK_OFFSET(zbynav_group, id, 88);
ZOK_OFFSET(zbynav_group, FirstObs, 96);
ZOK_OFFSET(zbynav_group, NObs, 104);
ZOK_OFFSET(zbynav_group, key, 112);

// A BY variable as the caller sees it.  The caller may write Index and then
// ask zbynavp (code 7) for the group of those values.
struct BYNAV_INFO {
  int16_t name_length;     //  0
  char name[ZBYNAV_NAME];  //  2
  char* values;            // 40 the sorted values, ValSize characters each
  int16_t Type;            // 48
  int16_t NValues;         // 50
  int16_t ValSize;         // 52
  int16_t total;           // 54
  int16_t Index;           // 56 the current value's index
};
ZOK_OFFSET(BYNAV_INFO, values, 40);
ZOK_OFFSET(BYNAV_INFO, Type, 48);
ZOK_OFFSET(BYNAV_INFO, Index, 56);
static_assert(sizeof(BYNAV_INFO) == 64);

// The groups' keys in ascending byte order.
struct zbynav_keytable {
  int32_t ngroups;  //  0
  int16_t keylen;   //  4
  int16_t* widths;  //  8 every BY variable's value width
  char** keys;      // 16 every group's key
};
ZOK_OFFSET(zbynav_keytable, keylen, 4);
ZOK_OFFSET(zbynav_keytable, widths, 8);
ZOK_OFFSET(zbynav_keytable, keys, 16);

struct zbynav_state {
  host_pool* pool;  // everything below comes from it
  int32_t ErrorFlag;
  int32_t SetupFlag;  // zbynavb has run
  int32_t PosFlag;    // the navigator stands on a group
  int32_t ExclFlag;   // variables start as BY variables
  host_dataset* ds;
  host_getmap* xmap;   // the data variables
  host_getmap* bymap;  // the BY variables
  host_cursor cursor;  // the read cursor
  int32_t NVar;
  int32_t reserved0;
  zbynav_var* vars;  // by variable number - 1
  int32_t Nby;
  int32_t NumBy;  // numeric BY variables
  zbynav_byvar* byvars;
  BYNAV_INFO* info;
  zbynav_keytable* keytable;
  int32_t Size;  // key length
  int32_t reserved1;
  char* PrevKey;
  char* BYValue;  // the current key
  int64_t MaxObs;
  int64_t TotObs;
  int32_t NBYGroups;
  int32_t reserved2;
  zbynav_group* FirstGroup;  // data order
  zbynav_group* LastGroup;
  ztre_tree tree;
  zbynav_group* probe;  // the search key of lookups
  char* free_entry;     // the next free group entry
  int32_t BySize;       // bytes of a group entry with its key
  int32_t free_count;   // entries left in the current block
  int32_t Offset;       // where the key lies in a group entry
  int32_t reserved3;
  unsigned char CurNote[ZBYNAV_NOTE];
  int64_t CurNObs;
  zbynav_group* CurGroup;
  zbynav_group* PrevGroup;  // current before the last value-based lookup
  int32_t NX;               // data variables
  int32_t NumX;
  int32_t CharX;
  int32_t reserved4;
  int16_t* xnumbers;      // data-set numbers, declaration order
  int16_t* xtypes;        // their types
  double* numrow;         // one row's numeric values
  char* charrow;          // one row's character values end to end
  double* numstore;       // MaxObs values per numeric column
  char* charstore;        // MaxObs x length bytes per character column
  double** numcols;
  char** charcols;
  int16_t* charlens;
  int32_t* charoffs;      // character values' offsets in charrow
  char BYLine[ZBYNAV_LINE];
  int32_t BYLineLength;
};
ZOK_OFFSET(zbynav_state, pool, 0);
ZOK_OFFSET(zbynav_state, ErrorFlag, 8);
ZOK_OFFSET(zbynav_state, ds, 24);

extern "C" {

// Opens libref.member (8 blank-padded characters; a 16-bit length and 32
// characters) for reading into a new navigator in a pool of its own, stored
// in *place.  all_by non-zero makes every variable a BY variable to begin
// with.  When label is given it receives the data set's label.  A failure
// after the record was made leaves it in *place in its error state for
// zbynavc.  0, 150, 160, 170 or 9999.
int zbynavo(zbynav_state** place, const char* libref, const host_name_part* member, int32_t all_by,
            zbynav_label* label);
// Closes the data set and deletes the pool with everything in it.
int zbynavc(zbynav_state* nav);
// Declares a variable: type 1 numeric, 2 character, 3 either; role -1, 0 or
// 1.  Hands out its descriptor when desc is given.  0, 1 (no such variable;
// the error state stays only for a required BY variable), 130, 180, 100 or
// 9999.
int zbynavv(zbynav_state* nav, const host_name_part* name, int32_t type, int32_t role,
            int32_t required, host_var_attr* desc);
// Reads the data once and stands on the first group.  Each place may be
// null.  0, 9 (no BY variables), 100, 120, 150, 160, 170 or 9999.
int zbynavb(zbynav_state* nav, int32_t* nby, BYNAV_INFO** info, zbynav_keytable** keys);
// Prints the record to the print output.
int zbynavd(zbynav_state* nav);

// Moves by groups in data order.  The outputs (each may be null) receive
// the group's observation count, its id (0 when there is none; -1 when
// nothing was done) and the BY line.
int zbynavp(zbynav_state* nav, int32_t code, int64_t* nobs, int32_t* group_id,
            const char** byline, int32_t* byline_length);
// Moves BY variable `var` (0-based); `value` is the index code 7 sets.
int zbynav1(zbynav_state* nav, int32_t var, int32_t code, int32_t value, int64_t* nobs,
            int32_t* group_id, const char** byline, int32_t* byline_length);
// Reads the current group: the first nnum numeric and nchar character
// columns, in data-variable order, into the pointer arrays given.  A numeric
// column holds NObs doubles, a character column NObs texts of the
// variable's length end to end.
int zbynavg(zbynav_state* nav, int64_t* nobs, int32_t* group_id, int32_t nnum, double** numeric,
            int32_t nchar, char** character);
// 1 when BY variable `var` has a total value, 0 when not; 100 or 9999.
int zbynavt(zbynav_state* nav, int32_t var);

}  // extern "C"
