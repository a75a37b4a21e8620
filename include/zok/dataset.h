// Data sets: libraries, opening and closing, variables, get-maps and put-maps,
// the read and add cursor, rewriting and deleting records, BY groups, WHERE
// clauses, indexes and sorted copies.
//
// Status codes: 0 success, 2049 end of data (or of a BY group, or of a walk),
// other values with the high bit set are failures.
#pragma once

#include "zok/abi.h"

extern "C" {

enum : int32_t {
  XO_OK = 0,
  XO_EOF = 2049,
  XO_NOT_FOUND = static_cast<int32_t>(0x80003809u),    // no such member
  XO_NO_LIBRARY = static_cast<int32_t>(0x80003806u),   // library not assigned
  XO_BAD_REQUEST = static_cast<int32_t>(0x80003810u),  // request or name not valid
  XO_IO_ERROR = static_cast<int32_t>(0x80003811u),     // file could not be read or written
  XO_NOT_SORTED = static_cast<int32_t>(0x80003812u),   // BY variables out of order
  XO_BAD_VAR = static_cast<int32_t>(0x80003813u),      // no such variable / wrong type
  XO_NO_MEMORY = static_cast<int32_t>(0x80000803u),
  XO_WRONG_MODE = static_cast<int32_t>(0x80003814u),   // operation not open for it
  XO_TOO_LONG = static_cast<int32_t>(0x80003815u),     // value longer than its variable
  XO_WHERE_SYNTAX = static_cast<int32_t>(0x80003816u), // WHERE clause not well formed
  XO_WHERE_TYPE = static_cast<int32_t>(0x80003817u),   // WHERE clause mixes numbers and texts
  XO_NO_RECORD = static_cast<int32_t>(0x80003819u),    // no record read to rewrite or delete
  XO_BAD_ENGINE = static_cast<int32_t>(0x8000381Au),   // an engine the host does not have
  XO_IN_USE = static_cast<int32_t>(0x8000381bu),       // member already open for output
  XO_INDEX_EXISTS = static_cast<int32_t>(0x8001f808u), // an index of that name exists
  XO_NO_INDEX = static_cast<int32_t>(0x8001f809u),     // no such index, or none in use
};

// Open modes (flags word of the request; further bits are accepted and ignored).
enum : uint32_t {
  XO_INPUT = 0x1,
  XO_OUTPUT = 0x2,
  XO_UPDATE = 0x10000008u,
  // A member that does not exist gives XO_NOT_FOUND without the error line
  // the open writes otherwise.
  XO_QUIET = 0x00100000u,
};

struct host_where;  // a parsed WHERE clause (below)

// Variable attribute record.
struct host_var_attr {
  int32_t number;            //   0 variable number, 1-based (0 in a new definition)
  int32_t offset;            //   4 position of the value in the record
  const char* format;        //   8 format name (blank-padded to format_len), or null
  int16_t format_len;        //  16
  int16_t format_width;      //  18 0 when absent
  int16_t format_decimals;   //  20 0 when absent
  int16_t informat_len;      //  22
  const char* informat;      //  24 informat name, or null
  int16_t informat_width;    //  32
  int16_t informat_decimals; //  34
  int32_t reserved0[5];      //  36
  int32_t length;            //  56 bytes of the value (8 for numeric)
  int32_t reserved1;         //  60
  int16_t name_len;          //  64
  int16_t label_len;         //  66
  uint8_t type;              //  68 1 numeric, 2 character
  uint8_t reserved2[35];     //  69
  const char* name;          // 104
  const char* label;         // 112
  int64_t reserved3;         // 120
};
ZOK_OFFSET(host_var_attr, format, 8);
ZOK_OFFSET(host_var_attr, format_len, 16);
ZOK_OFFSET(host_var_attr, format_width, 18);
ZOK_OFFSET(host_var_attr, format_decimals, 20);
ZOK_OFFSET(host_var_attr, length, 56);
ZOK_OFFSET(host_var_attr, name_len, 64);
ZOK_OFFSET(host_var_attr, label_len, 66);
ZOK_OFFSET(host_var_attr, type, 68);
ZOK_OFFSET(host_var_attr, name, 104);
ZOK_OFFSET(host_var_attr, label, 112);
static_assert(sizeof(host_var_attr) == 128);

// Open request (856 bytes, zero-filled by the caller).
struct host_open_request {
  char libref[8];           //   0 blank-padded; blanks: WORK
  char memtype[8];          //   8 "DATA    " (blanks: DATA)
  host_where* where;        //  16 a parsed clause stacked at the open (input or update), or null
  int32_t where_option;     //  24 0
  char reserved0[4];        //  28
  int16_t member_len;       //  32
  char member[32];          //  34
  char reserved1[14];       //  66
  uint32_t mode;            //  80 XO_INPUT, XO_OUTPUT, XO_UPDATE (+ ignored bits)
  uint32_t reserved2[3];    //  84
  int64_t open_value;       //  96 -1
  int32_t one;              // 104 1
  int32_t reserved3;        // 108
  int16_t label_len;        // 112 label of a new data set
  char label[256];          // 114
  char type[8];             // 370 data-set type of a new data set, blank-padded
  char reserved4[478];      // 378
};
ZOK_OFFSET(host_open_request, memtype, 8);
ZOK_OFFSET(host_open_request, where, 16);
ZOK_OFFSET(host_open_request, where_option, 24);
ZOK_OFFSET(host_open_request, member_len, 32);
ZOK_OFFSET(host_open_request, member, 34);
ZOK_OFFSET(host_open_request, mode, 80);
ZOK_OFFSET(host_open_request, open_value, 96);
ZOK_OFFSET(host_open_request, one, 104);
ZOK_OFFSET(host_open_request, label_len, 112);
static_assert(sizeof(host_open_request) == 856);

struct host_dataset;
struct host_cursor;

// Read and add routines of an open data set; the operation word is in the cursor.
typedef int32_t (*host_ds_routine)(host_cursor* cursor);

// An open data set.  The product calls its routines and reads the flag; the
// rest belongs to the host.  The record stays readable after the data set is
// closed, and every service (its routines included) refuses it then with
// XO_BAD_REQUEST, however the host reuses what the data set held.
struct host_dataset {
  host_ds_routine read;      //  0 operation 11: next observation
  host_ds_routine add;       //  8 appends the record the cursor points to
  uint32_t pending;          // 16 non-zero: a condition xofprc completes
  int32_t status;            // 20 status of the last operation
  uint64_t handle;           // 24 the host's: which open data set this is
};
ZOK_OFFSET(host_dataset, read, 0);
ZOK_OFFSET(host_dataset, add, 8);
ZOK_OFFSET(host_dataset, pending, 16);

// Read or add cursor: twelve 64-bit words, zero-filled by the caller, who sets
// the data set, the flags word 8 and the operation word.
enum : int64_t {
  XO_OP_FIRST = 1,  // before the first observation (rewind): the next read gives it
  XO_OP_NOTE = 2,   // before the observation noted in `note`: the next read gives it
  XO_OP_LAST = 3,   // to the last observation; `obs` gets its number
  XO_OP_OBS = 4,    // to observation number `obs`
  XO_OP_NEXT = 11,  // the next observation
};
struct host_cursor {
  host_dataset* ds;          // word 0
  unsigned char* record;     // word 1 after a read: the current record, a copy the
                             //   data set keeps until its next read; else the
                             //   record to add (xyvput's when null)
  int64_t obs;               // word 2 observation number, 1-based
  void* note;                // word 3 a 48-byte position note (XO_OP_NOTE, xonote)
  int64_t reserved0[2];      // words 4-5
  int64_t flags;             // word 6 8
  int64_t op;                // word 7 operation word
  int64_t reserved1[4];      // words 8-11
};
ZOK_OFFSET(host_cursor, ds, 0);
ZOK_OFFSET(host_cursor, flags, 48);
ZOK_OFFSET(host_cursor, op, 56);
static_assert(sizeof(host_cursor) == 96);

// Information items of xoinfo and the buffer each one fills.
enum : int {
  XO_INFO_ATTR = 1,      // host_ds_attr
  XO_INFO_NOBS = 2,      // int64 observations (-1 when unknown)
  XO_INFO_RID = 9,       // int32 size of a position note's record id
  XO_INFO_LIBNAME = 11,  // char[8] blank-padded
  XO_INFO_MEMBER = 12,   // int16 length, then char[32]
  XO_INFO_LABEL = 14,    // int16 length, then char[256]
  XO_INFO_REREAD = 20,   // int32 1: BY groups may be read again
  XO_INFO_SETTYPE = 21,  // sets the data-set type from char[8]
  XO_INFO_RANDOM = 23,   // int32 1: direct access by observation number
  XO_INFO_NOBS2 = 24,    // int64 observations
  XO_INFO_EXPECT = 25,   // sets, from an int64: observations about to be added, so
                         //   that the data set makes room for them at once
  XO_INFO_NVARS = 95,    // int32 variables
};
struct host_ds_attr {
  char memtype[8];
  int64_t nobs;
  int32_t record_length;
  uint32_t flags;            // XO_ATTR_PLAIN_CSV
};
ZOK_OFFSET(host_ds_attr, nobs, 8);
ZOK_OFFSET(host_ds_attr, record_length, 16);
ZOK_OFFSET(host_ds_attr, flags, 20);
enum : uint32_t {
  // The member is a CSV without a sidecar (a user's own file, its types
  // inferred when it is read).  It gets a sidecar the first time it is
  // written.
  XO_ATTR_PLAIN_CSV = 0x800,
};

// Get-maps and put-maps are handles: the product passes them back and never
// looks inside.  A map goes with its data set (or with xvgett, xvputt), and a
// map that has gone is refused with XO_BAD_REQUEST.
struct host_getmap;
struct host_putmap;

// ---- libraries and names ---------------------------------------------------
// Splits a one- or two-level name "lib.member" into its parts (each a 16-bit
// length and 32 characters).  A one-level name has a blank library (WORK).
struct host_name_part {
  int16_t len;
  char text[32];
};
ZOK_HOST_API int32_t znamdiv(int mode, const char* text, int len, void* work, int parts,
                             host_name_part* libref, host_name_part* member);

// Library information record (cleared by the caller).
struct host_libinfo {
  char libref[8];
  char engine[8];
  const char* path;
  int32_t path_len;
  int32_t reserved;
};
// The host has one engine, "CSV     ": a library is a directory of CSV files
// with their sidecars.  A path the host reports stays readable for the
// session, also after its library is deassigned.
//
// Information about one library (libref filled in, blank for WORK): the
// libref as the host knows it (upper case), the engine and the path.
// XO_NO_LIBRARY when not assigned.
ZOK_HOST_API int32_t xhlinf2(void* task, host_libinfo* info);
// Walks the assigned libraries in the order of their names: libref blank for
// the first, the previous one for the next; XO_EOF at the end.
ZOK_HOST_API int32_t xhlnxt2(void* task, host_libinfo* info);
// Assigns the libref (8 characters, blank-padded; 1 to 8 letters, digits or
// _, not starting with a digit, and not WORK) to an existing directory, with
// an engine: blank (or null) means the host's own, which xhlinf2 then
// reports.  A libref already assigned is assigned anew.  XO_BAD_REQUEST (the
// libref), XO_BAD_ENGINE, XX_BAD_PATH, XX_NOT_FOUND (no such directory).
ZOK_HOST_API int32_t xhlasn2(void* task, const char* libref, const char* path, int32_t path_len,
                             const char* engine);
// Deassigns a libref; XO_NO_LIBRARY when it is not assigned, XO_BAD_REQUEST
// for a blank one or WORK, which stays.
ZOK_HOST_API int32_t xhldas2(void* task, const char* libref);

// Member request of xdfxst2.
struct host_member_request {
  char libref[8];
  int16_t member_len;
  char member[32];
  char memtype[8];
};
// 0 when the member exists.
ZOK_HOST_API int32_t xdfxst2(void* task, const host_member_request* request);

// ---- opening and closing -----------------------------------------------------
// Opens a data set for input (read whole), output (made new) or update (read,
// and written when closed).  A member that does not exist gives XO_NOT_FOUND
// and an error line, or no line with XO_QUIET.  The request's `where`, a
// clause of xowpars, is stacked as xowpush stacks it and so holds from the
// first read: the open spends it when it succeeds; when the data set cannot
// take it (an unknown variable, mixed types: one error line) the open fails
// and the clause stays the caller's.  An output open takes no clause.
ZOK_HOST_API int32_t xoopen(host_dataset** out, const host_open_request* request);
// Closes; with del = 1 deletes the data set, with del = XO_CLOSE_DISCARD
// closes an output data set without writing it (the library keeps its old
// version).  Otherwise an output or update data set, or any data set whose
// indexes were defined or dropped, is written when it is closed.
// Inside a step, writing and deleting wait for the step's end (later opens in
// the step see the new version): they happen when the step succeeds or
// completes with errors and not at all when it fails (see xexit).
enum : int { XO_CLOSE_DISCARD = 2 };
ZOK_HOST_API int32_t xoclose(host_dataset* ds, int del);
// The number of data sets open now (for the results viewer's checks and tests).
ZOK_HOST_API int64_t zok_datasets_open(void);
// Reopens with other flags (input or update); the position goes to the start.
ZOK_HOST_API int32_t xoreopn(host_dataset* ds, uint32_t flags);
ZOK_HOST_API int32_t xoinfo(host_dataset* ds, int item, void* buffer);

// ---- variables ---------------------------------------------------------------
ZOK_HOST_API int32_t xvallvr(host_dataset* ds, int32_t* count);
// Finds a variable by name (case-blind); *number is 1-based.
ZOK_HOST_API int32_t xvfind(host_dataset* ds, const char* name, int len, int32_t* number,
                            int flags);
// Fills *attr for variable `number`; its texts belong to the open data set.
ZOK_HOST_API int32_t xvname(host_dataset* ds, int32_t number, host_var_attr* attr);
// Why variable `number` is character when its type was inferred from a file
// (a CSV without a sidecar): the first observation and value that are not a
// number, as a phrase for a message ("observation 3 (line 4 of DIR/x.csv)
// holds \"n/a\", which is not a number"), into buf (at most cap - 1 bytes,
// then a NUL).  Returns its length: 0 for a numeric variable or a declared
// type; XO_BAD_REQUEST for a bad argument.
ZOK_HOST_API int32_t xvtypwhy(host_dataset* ds, int32_t number, char* buf, int32_t cap);
// Sets an attribute record to the defaults of a new numeric variable.
ZOK_HOST_API int32_t xvnamei(host_var_attr* attr);
// Selects variables for reading (every variable is always available here).
ZOK_HOST_API int32_t xvsele(host_dataset* ds, void* list);

// ---- get-maps --------------------------------------------------------------
ZOK_HOST_API int32_t xvgeti(host_dataset* ds, int capacity, host_getmap** map);
// Maps variable `number` to `address`: a numeric variable is stored as a double
// (length 8); a character variable as `length` bytes, blank-padded or cut.
ZOK_HOST_API int32_t xvgetd(host_getmap* map, int32_t number, int flags, void* address,
                            int length, int kind, int r1, int r2);
ZOK_HOST_API int32_t xvgete(host_getmap* map);
ZOK_HOST_API int32_t xvgett(host_getmap* map);
// Moves the current record's values into the mapped places.
ZOK_HOST_API int32_t xyvget(host_getmap* map, int flags);
// The numeric value of variable `number` in the current record.
ZOK_HOST_API int32_t xvget1f(host_dataset* ds, int32_t number, double* value);

// ---- put-maps --------------------------------------------------------------
ZOK_HOST_API int32_t xvputi(host_dataset* ds, int capacity, int flags, host_putmap** map);
// Defines a variable of the output data set from *attr, whose value is taken
// from `cell` (a double, or length bytes of text) at every xyvput.
ZOK_HOST_API int32_t xvputd(host_putmap* map, const host_var_attr* attr, int d, void* cell,
                            int f, int r1, int r2);
// Defines variables copied from another data set's (1-based numbers); their
// values come from that data set's current record.
ZOK_HOST_API int32_t xvputcv(host_putmap* map, host_dataset* from, const int32_t* numbers,
                             int count, int flags);
ZOK_HOST_API int32_t xvpute(host_putmap* map);
ZOK_HOST_API int32_t xvputt(host_putmap* map);
// Fills the output record from the cells.
ZOK_HOST_API int32_t xyvput(host_putmap* map, int flags);

// ---- cursor ----------------------------------------------------------------
// Positions by the cursor's operation word (XO_OP_FIRST ... XO_OP_OBS).
ZOK_HOST_API int32_t xopnt(host_cursor* cursor);
// Reads the next observation (the same as the read routine).
ZOK_HOST_API int32_t xoget(host_cursor* cursor);
// Takes a position note of the current observation into cursor->note.
ZOK_HOST_API int32_t xonote(host_cursor* cursor);
// Completes an operation that reported a condition; returns the final status.
ZOK_HOST_API int32_t xofprc(host_cursor* cursor, int32_t status, int code);

// ---- rewriting and deleting records -------------------------------------------
// xoupd rewrites the record last read (by a read, a BY-group read or a
// positioning) with cursor->record, or with the record xyvput filled when that
// is null; the record stays the current one.  xodel deletes it; the next read
// gives the record that followed it.  Both need an update open (else
// XO_WRONG_MODE) and a record read since the last positioning or delete
// (else XO_NO_RECORD).  The observation count follows at once; the library
// sees the changes when the data set is closed.  Indexes are kept current.
ZOK_HOST_API int32_t xoupd(host_cursor* cursor);
ZOK_HOST_API int32_t xodel(host_cursor* cursor);

// ---- BY groups -------------------------------------------------------------
// Sets the BY variables of a data set (1-based numbers; descending flags may be
// null; notsorted non-zero allows groups in any order).
ZOK_HOST_API int32_t xbyset(host_dataset* ds, int count, const int32_t* numbers,
                            const uint8_t* descending, int notsorted);
// 'F' (70): before the first group; 'B' (66): to the start of the current group.
ZOK_HOST_API int32_t xbyrwnd(host_dataset* ds, int how);
// Moves to the next group: 0, XO_EOF when there is none, XO_NOT_SORTED.
ZOK_HOST_API int32_t xbynext(host_dataset* ds);
// Reads the next observation of the current group: 0, or XO_EOF at its end.
ZOK_HOST_API int32_t xybyget(host_cursor* cursor);
// Makes the current group of ds (after xbynext) the running step's BY group:
// its BY line, each BY variable's name, '=' and formatted value separated by
// blanks ("market=US year=2024"), heads the tables and graphs the step
// delivers from now on and names the messages it issues, until the next call
// or the step's end.  A null ds ends the step's BY group.  The line is also
// written to buf (at most cap - 1 bytes, then a NUL) when buf is given.
// Returns the line's length (0 without a group or BY variables, which ends
// the step's BY group too), or XO_BAD_REQUEST / XO_WRONG_MODE.
ZOK_HOST_API int32_t xbyline(host_dataset* ds, char* buf, int32_t cap);

// ---- WHERE clauses -----------------------------------------------------------
// A clause selects observations: every read of a data set (the next
// observation, the next of a BY group, positioning on an observation) gives
// only observations for which every clause stacked on it holds.
//
// The language: variable names (case-blind); numbers (15000, -1.5, 2e3); "."
// and ".A" ... ".Z", "._" for missing values; strings in double or single
// quotes, the quote doubled inside; the comparisons = or EQ, ^= ~= or NE,
// < or LT, <= or LE, > or GT, >= or GE; AND or &, OR or |, NOT or ^ (or ~);
// parentheses; UPCASE(text).  Keywords are case-blind and are not variable
// names here.  A comparison binds tighter than NOT, NOT tighter than AND, AND
// tighter than OR; comparisons do not chain.  Texts compare blank-padded
// (trailing blanks do not count), byte by byte; missing numbers sort below
// every number ("._" lowest, then ".", then ".A" to ".Z").  A value standing
// alone as a condition holds when it is a number other than 0 and not
// missing, or a text that is not blank.
//
// A parsed clause is a handle the product passes back and never looks inside.
struct host_where;

// Parses len bytes of text.  A clause that is not well formed gives
// XO_WHERE_SYNTAX and one error line quoting the clause and the position;
// *clause is then null.
ZOK_HOST_API int32_t xowpars(const char* text, int len, host_where** clause);
// Stacks a parsed clause on an open data set; mode 2 (the only one) means
// that it holds besides those stacked before.  Its variables are looked up
// then: a variable the data set lacks gives XO_BAD_VAR, a number compared
// with a text XO_WHERE_TYPE, each with one error line, and nothing is
// stacked.  A stacked clause belongs to the data set (its handle is spent and
// refused from then on); xowpop or xoclose frees it.  Stacking does not move
// the read position.
ZOK_HOST_API int32_t xowpush(host_dataset* ds, host_where* clause, int mode);
// Removes and frees the clause stacked last (mode 2).
ZOK_HOST_API int32_t xowpop(host_dataset* ds, int mode);
// Frees a parsed clause that was not stacked.  Those left are freed when the
// step that parsed them ends.
ZOK_HOST_API int32_t xowfree(host_where* clause);

// ---- indexes -----------------------------------------------------------------
// An index orders a data set's records by a key: the values of its
// variables in record form, one after another, a character value as its
// bytes (blank-padded to the variable's length), a number as the 8 bytes of
// wzcsdbl.  Keys compare byte by byte (memcmp); records with equal keys come
// in their stored order.  The definitions are kept with the data set; one
// whose indexes were defined or dropped is written when it is closed,
// whatever it was opened or last reopened for.  An index is built when it is
// first used and kept current by adds, rewrites and deletes; finding a key
// takes logarithmic time.
//
// An index as the product sees it: a link of the chain of a data set's
// indexes.  A link stays readable after its index was dropped or its data
// set closed, and every service refuses it then with XO_NO_INDEX.
struct host_index {
  host_index* next;          //  0 the data set's next index, or null
  int16_t name_len;          //  8
  char name[32];             // 10 as defined, blank-padded
  uint16_t options;          // 42 as defined (kept, not enforced)
  int32_t nvars;             // 44 variables of the key
  const int32_t* vars;       // 48 their 1-based numbers, in key order
  const int32_t* offsets;    // 56 where each variable's value lies in the key
  int32_t key_length;        // 64 bytes of a key
  int32_t reserved;          // 68
  uint64_t handle;           // 72 the host's: which index this is
};
ZOK_OFFSET(host_index, next, 0);
ZOK_OFFSET(host_index, name_len, 8);
ZOK_OFFSET(host_index, name, 10);
ZOK_OFFSET(host_index, options, 42);
ZOK_OFFSET(host_index, nvars, 44);
ZOK_OFFSET(host_index, vars, 48);
ZOK_OFFSET(host_index, offsets, 56);
ZOK_OFFSET(host_index, key_length, 64);
static_assert(sizeof(host_index) == 80);

// The key form of a number, 8 bytes: their memcmp order is the numeric
// order, the missing values first in the host's order ("._", ".", ".A" to
// ".Z"); -0 and +0 give the same bytes, as do all the bit patterns of one
// missing value.
ZOK_HOST_API void wzcsdbl(double value, unsigned char* out);
// The head of the chain of the data set's indexes, in the order they were
// defined; null when it has none.
ZOK_HOST_API int32_t xikobtn(host_dataset* ds, host_index** first);
// Defines an index named by len bytes of `name` (trailing blanks ignored;
// XO_BAD_REQUEST unless a valid name: 1 to 32 letters, digits or _, not
// starting with a digit) over `count` variables (1-based numbers, each once;
// XO_BAD_VAR otherwise), with 16-bit options; *index gets it.  When an index
// has that name already (case-blind): XO_INDEX_EXISTS, and *index gets that
// one.
ZOK_HOST_API int32_t xikdef2(host_dataset* ds, const char* name, int len, const int32_t* vars,
                             int count, int options, host_index** index);
// Reads go through `index` in key order, or, when it is null, in stored
// order again; either way from the start, with no range.
ZOK_HOST_API int32_t xikset(host_dataset* ds, host_index* index);
// Restricts the reads through the index in use (XO_NO_INDEX without one) to
// a range of keys and goes to its start: above `lower` (operator 'E': keys
// from lower on; 'G': keys above it) and below `upper` ('E': keys up to
// upper; 'L': keys below it).  Each key is key_length bytes; an absent
// (null) key leaves that side open; no keys at all resets to the whole
// index.  A read then gives the next record of the range in key order that
// the stacked WHERE clauses select, and XO_EOF after the last.  Positioning
// with xopnt: XO_OP_FIRST goes back to the range's start, XO_OP_LAST to its
// last record, XO_OP_OBS and XO_OP_NOTE to that observation, reads going on
// after it in key order.
ZOK_HOST_API int32_t xikpnt(host_dataset* ds, const void* lower, int lower_op, const void* upper,
                            int upper_op);
// Drops an index of the data set (XO_NO_INDEX when it is not one of them).
// When reads went through it, they go on in stored order from the start.
ZOK_HOST_API int32_t xikdrop(host_dataset* ds, host_index* index);

// ---- sorted copies -------------------------------------------------------------
// Writes the records of `source` that its WHERE clauses select into `target`
// (open for output, with no variables yet), which takes the source's
// variables: ordered by the BY variables (1-based numbers), numbers
// ascending with the missing values first in the host's order, texts by
// their bytes; records with equal BY values keep their order, whatever the
// caller's sort `option` says.  *written (may be null) gets the number of
// records written.  The source's read position does not move.
ZOK_HOST_API int32_t zsortxo(host_dataset* source, host_dataset* target, int by_count,
                             const int32_t* by, int option, int64_t* written);

}  // extern "C"
