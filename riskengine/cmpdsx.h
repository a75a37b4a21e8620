// The data-set access layer: a record-at-a-time interface over the host's
// data sets.  A caller fills a cmpdsx_request (which data set, which
// variables, an optional key, a BY order, a pool), opens it read-only, for
// output or for update, and gets a cmpdsx_handle whose variables have fixed
// value addresses: after every read each selected variable's value sits at
// its address, and a write takes the values from there.  On top of that:
// rewriting and deleting records, a key served by an index or by a WHERE
// clause, stacked WHERE clauses, and finding, defining, dropping, saving and
// restoring indexes.
//
// Every internal open, reopen, close and sort runs with the system option
// NOTES switched off (and restored on every path), so the layer's own
// traffic leaves no notes in the log.  The functions leave the module
// zokrskt for the risk engine that loads it.
#pragma once

#include <cstdint>

#include "riskengine/shash.h"  // varstring
#include "zok/abi.h"
#include "zok/dataset.h"
#include "zok/qk.h"

// Host type codes of cmpdsx_var.type.
enum : int32_t { CMPDSX_NUMERIC = 1, CMPDSX_CHARACTER = 2 };

// Effective open flags of a handle (cmpdsx_getOpnMode).
enum : uint32_t {
  CMPDSX_INPUT = 0x1u,
  CMPDSX_OUTPUT = 0x2u,
  CMPDSX_UPDATE = 0x10000008u,
  CMPDSX_UPDATE_INDEX = 0x18000008u,  // update with index use
  CMPDSX_READ_MODE = 0x1000001u,      // what a read-only open adds to the request's flags
  CMPDSX_UPDATE_MODE = 0x11000008u,   // what an update open adds
};

// cmpdsx_readRecord at the end of the data.
inline constexpr int32_t CMPDSX_EOF = 2049;

// Positioning modes of cmpdsx_setIndexKey (0: no index in use).
enum : int32_t {
  CMPDSX_KEY_UPPER = 0x1,        // the key is the upper end of the range
  CMPDSX_KEY_UPPER_BELOW = 0x4,  // ... and the range stops below it ('L', else 'E')
  CMPDSX_KEY_LOWER = 0x10,       // the key is the lower end of the range
  CMPDSX_KEY_LOWER_ABOVE = 0x40, // ... and the range starts above it ('G', else 'E')
};

// One variable of a request's list.
struct cmpdsx_var {
  const char* name;        //  0 NUL-terminated
  int32_t length;          //  8 bytes of the value (numeric: 8)
  int16_t varnum;          // 12 0-based position in the data set (set in lists the layer builds)
  int32_t type;            // 16 CMPDSX_NUMERIC or CMPDSX_CHARACTER: the data set's type
  const char* label;       // 24 NUL-terminated, or null
  const char* format;      // 32 a format specification ("comma16.12"), or null
  int32_t label_group;     // 40 with a null label and both non-zero: the label is
  int32_t label_number;    // 44   catalogue message (group, number), at most 256 characters
};
ZOK_OFFSET(cmpdsx_var, length, 8);
ZOK_OFFSET(cmpdsx_var, varnum, 12);
ZOK_OFFSET(cmpdsx_var, type, 16);
ZOK_OFFSET(cmpdsx_var, label, 24);
ZOK_OFFSET(cmpdsx_var, format, 32);
ZOK_OFFSET(cmpdsx_var, label_group, 40);
ZOK_OFFSET(cmpdsx_var, label_number, 44);
static_assert(sizeof(cmpdsx_var) == 48);

// A member name: 16-bit length and 32 characters.
struct cmpdsx_member {
  int16_t length;
  char text[32];
};
static_assert(sizeof(cmpdsx_member) == 34);

// A data-set label: 16-bit length and 256 characters.
struct cmpdsx_label {
  int16_t length;
  char text[256];
};
static_assert(sizeof(cmpdsx_label) == 258);

// What the caller fills (zeroed first); copied whole into the handle.
struct cmpdsx_request {
  char libref[8];            //   0 blank-padded; blank or NUL first: WORK
  cmpdsx_member member;      //   8
  cmpdsx_label label;        //  42 used when the data set is created
  char memtype[8];           // 300 blank-padded; blank: no type test
  varstring key;             // 312 the key value (at most the key variable's length)
  int16_t keyvar;            // 328 index of the key variable in the list; -1: no key
  int32_t index_on_key;      // 332 the data set keeps an index on the key variable;
                             //     key values are stored upper-cased; an update open
                             //     removes the key's old records
  int16_t* by;               // 336 BY variables: indexes into the list
  int32_t by_count;          // 344
  cmpdsx_var* vars;          // 352 the variable list, or null
  int32_t var_count;         // 360
  uint8_t caller_buffers;    // 364 the caller sets the value addresses (cmpdsx_setAddr)
                             //     and then calls cmpdsx_selectVariables itself
  uint8_t output_option_off; // 365
  qk_pool* pool;             // 368 null: the handle makes its own pool "CMPDSX"
  uint32_t open_flags;       // 376 ORed into the host open flags
  uint8_t all_variables;     // 380 with no list: every variable of the data set
                             //     (read-only and update opens)
  int64_t open_value;        // 384 host open value (a read-only open passes 0 as -1)
  int64_t pass[4];           // 392 passed on unchanged (0 in this system)
  int32_t pass5;             // 424
};
ZOK_OFFSET(cmpdsx_request, member, 8);
ZOK_OFFSET(cmpdsx_request, label, 42);
ZOK_OFFSET(cmpdsx_request, memtype, 300);
ZOK_OFFSET(cmpdsx_request, key, 312);
ZOK_OFFSET(cmpdsx_request, keyvar, 328);
ZOK_OFFSET(cmpdsx_request, index_on_key, 332);
ZOK_OFFSET(cmpdsx_request, by, 336);
ZOK_OFFSET(cmpdsx_request, by_count, 344);
ZOK_OFFSET(cmpdsx_request, vars, 352);
ZOK_OFFSET(cmpdsx_request, var_count, 360);
ZOK_OFFSET(cmpdsx_request, caller_buffers, 364);
ZOK_OFFSET(cmpdsx_request, output_option_off, 365);
ZOK_OFFSET(cmpdsx_request, pool, 368);
ZOK_OFFSET(cmpdsx_request, open_flags, 376);
ZOK_OFFSET(cmpdsx_request, all_variables, 380);
ZOK_OFFSET(cmpdsx_request, open_value, 384);
ZOK_OFFSET(cmpdsx_request, pass, 392);
ZOK_OFFSET(cmpdsx_request, pass5, 424);
static_assert(sizeof(cmpdsx_request) == 432);

// One saved index definition (cmpdsx_saveIndexDefs).
struct cmpdsx_indexdef {
  char name[32];             //  0 blank-padded
  int16_t name_len;          // 32
  uint16_t options;          // 34 the host's index options as read
  int32_t nvars;             // 36
  int32_t* vars;             // 40 1-based variable numbers, in key order
};
static_assert(sizeof(cmpdsx_indexdef) == 48);

// An open data set.  Allocated zero-filled from the pool; released once, by
// cmpdsx_close or cmpdsx_delete.
struct cmpdsx_handle {
  cmpdsx_request request;    // the caller's request, libref completed
  host_dataset* ds;          // the open data set
  uint32_t flags;            // effective open flags
  host_putmap* putmap;       // output and update
  host_cursor cursor;        // the read (and add) cursor
  int64_t nobs;              // observations
  int64_t curobs;            // current observation
  int64_t ndeleted;          // records deleted through the handle
  host_getmap* getmap;       // input and update
  int32_t nvars;             // variables of the data set
  uint16_t where_cap;        // the WHERE text: capacity,
  uint16_t where_len;        //   length
  char* where_text;          //   and text
  host_where* where;         // the open's parsed clause until the host takes it
  int32_t where_depth;       // clauses pushed
  varstring key;             // capacity: key variable length + 1; NUL-terminated text
  int32_t* by_numbers;       // 1-based data-set numbers of the BY variables
  int32_t by_count;
  unsigned char* row;        // the row buffer
  int32_t row_length;
  void** addr;               // value address per list variable
  uint8_t* found;            // 1 per list variable found in the data set
  int32_t ready;             // the variables are selected
  host_index* index;         // the index in use, or null
  int32_t nsaved;            // saved index definitions
  cmpdsx_indexdef* saved;
  qk_pool* pool;
  uint8_t own_pool;          // the pool is the handle's own "CMPDSX"
  uint8_t failed;            // released without index work
  // The layer's own bookkeeping.
  uint8_t list_owned;        // the list (and `names`) was built here
  uint8_t sorted;            // ds is the layer's sorted copy, a temporary member of WORK
  char* names;               // names block of a list built here (33 bytes per variable)
  int32_t* positions;        // per list variable: 0-based data-set number, -1 when absent
  int32_t* offsets;          // per list variable: offset of its value in the record
};

extern "C" {

// ---- opening and closing --------------------------------------------------------
// rc (may be null): 0, -1 not found (nothing logged), -2 member type differs
// (or the host refused the open with 0x8001f82d), -3 any other failure.
// `where`: an optional WHERE expression (NUL-terminated) that selects the
// records read; a clause that cannot be parsed or applied fails the open.
ZOK_EXPORT cmpdsx_handle* cmpdsx_openReadOnly(const cmpdsx_request* request, int* rc, const char* where);
// Creates (replaces) the data set.
ZOK_EXPORT cmpdsx_handle* cmpdsx_openOutput(const cmpdsx_request* request);
// A missing data set is created, and the handle is then open for output only.
// A member kept as a plain CSV is first converted (all its variables kept).
ZOK_EXPORT cmpdsx_handle* cmpdsx_openUpdate(const cmpdsx_request* request, int* rc);
// Close and release (null is ignored).  cmpdsx_delete deletes the data set.
ZOK_EXPORT void cmpdsx_close(cmpdsx_handle* handle);
ZOK_EXPORT void cmpdsx_delete(cmpdsx_handle* handle);
// Fixes value addresses and the host maps; 0 or a failure code.
ZOK_EXPORT int32_t cmpdsx_selectVariables(cmpdsx_handle* handle, int32_t reset);
// Only with caller buffers and before the variables are selected (0); else 1.
ZOK_EXPORT int32_t cmpdsx_setAddr(cmpdsx_handle* handle, int32_t index, void* address);
// Numeric values missing, character values blank; with key_too the key
// text goes into the key variable's value.
ZOK_EXPORT void cmpdsx_resetRecord(cmpdsx_handle* handle, int32_t key_too);

// ---- names -------------------------------------------------------------------------
// 1 when the data set exists and its member type is `type` (8 characters, case-blind).
ZOK_EXPORT int32_t cmpdsx_checktype(const char* libref, const varstring* member, const char* type);
// Libref and member from a one- or two-level name (a negative length: up to
// the NUL); 0, or 1 (166/620, 166/621 for parts too long).
ZOK_EXPORT int32_t cmpdsx_setDSName(cmpdsx_request* request, const char* name, int32_t length);
// 1 when the data set opens read-only.
ZOK_EXPORT int32_t cmpdsx_exists(const char* name, int32_t length);
// 0 when the data set was deleted (or was not there), else non-zero.
ZOK_EXPORT int32_t cmpdsx_deleteDataset(const char* name, int32_t length);

// ---- accessors -----------------------------------------------------------------------
ZOK_EXPORT void* cmpdsx_getAddr(const cmpdsx_handle* handle, int32_t index);
// The variable's length as capacity, its value address as text, the length
// without trailing blanks; 0, or 1 for an index outside the list.
ZOK_EXPORT int32_t cmpdsx_getVarstringAddr(const cmpdsx_handle* handle, int32_t index, varstring* out);
ZOK_EXPORT int64_t cmpdsx_getCurObs(const cmpdsx_handle* handle);
ZOK_EXPORT int64_t cmpdsx_getNobs(const cmpdsx_handle* handle);
ZOK_EXPORT int64_t cmpdsx_getNobsDeleted(const cmpdsx_handle* handle);
ZOK_EXPORT const char* cmpdsx_getLibname(const cmpdsx_handle* handle);  // 8 characters
ZOK_EXPORT const cmpdsx_member* cmpdsx_getDatasetName(const cmpdsx_handle* handle);
ZOK_EXPORT const varstring* cmpdsx_getKey(const cmpdsx_handle* handle);
ZOK_EXPORT const char* cmpdsx_getDatasetType(const cmpdsx_handle* handle);  // 8 characters
ZOK_EXPORT uint32_t cmpdsx_getOpnMode(const cmpdsx_handle* handle);
ZOK_EXPORT cmpdsx_var* cmpdsx_getRecInfo(const cmpdsx_handle* handle);
ZOK_EXPORT int32_t cmpdsx_getRecInfoL(const cmpdsx_handle* handle);

// ---- records ----------------------------------------------------------------------
// 0 read; CMPDSX_EOF at the end; 1 when not open for input or update or not
// ready; else the host's status.
ZOK_EXPORT int32_t cmpdsx_readRecord(cmpdsx_handle* handle);
// Appends the current values; 1 on an input handle, before ready or without
// a put-map; else 0 or the host's status (the record was not added).
ZOK_EXPORT int32_t cmpdsx_writeRecord(cmpdsx_handle* handle);
// Rewrites the record last read (update handles; else 1).
ZOK_EXPORT int32_t cmpdsx_updateRecord(cmpdsx_handle* handle);
// Deletes the record last read (1 on an input handle or before ready).
ZOK_EXPORT int32_t cmpdsx_deleteRecord(cmpdsx_handle* handle);
// Deletes every record whose character variable `variable` equals the key
// (case-blind, trailing blanks aside); 0, 1 without a data set or on a
// handle that cannot delete, or the failure of the rewind or of a read.
ZOK_EXPORT int32_t cmpdsx_deleteRecords(cmpdsx_handle* handle, const varstring* key, int32_t variable);
// Copies the values of one handle's variables into the other's; 1 when the
// lists differ in count, type or length.
ZOK_EXPORT int32_t cmpdsx_copyRecord(const cmpdsx_handle* source, cmpdsx_handle* target);
// Back to the first record (positioned on the key again); 0 or a failure
// code, -3 when the key can no longer be positioned (the handle can then
// only be released).
ZOK_EXPORT int32_t cmpdsx_rewind(cmpdsx_handle* handle);
// 1 when there are observations and a record can be read (rewound when asked).
ZOK_EXPORT int32_t cmpdsx_hasLogicalNobs(cmpdsx_handle* handle, int32_t rewind);

// ---- WHERE clauses and keys --------------------------------------------------------
// Adds a clause (length < 0: NUL-terminated); 0, 1 without a data set, or the
// host's status when the clause cannot be parsed or applied (nothing pushed).
ZOK_EXPORT int32_t cmpdsx_pushWhereClause(cmpdsx_handle* handle, const char* text, int32_t length, int32_t rewind);
// Removes the last clause; 1 without a data set, else the host's status.
ZOK_EXPORT int32_t cmpdsx_popWhereClause(cmpdsx_handle* handle, int32_t rewind);
// Replaces the key and its WHERE clause; 0 or a failure code.
ZOK_EXPORT int32_t cmpdsx_resetKeyForWhere(cmpdsx_handle* handle, const varstring* key);

// ---- indexes -----------------------------------------------------------------------
// An index over the 1-based variable numbers, in order; defined when the data
// set has none; null on failure (166/635).
ZOK_EXPORT host_index* cmpdsx_getIndex(cmpdsx_handle* handle, int32_t count, const int32_t* numbers, int32_t options);
// Makes `index` the one in use and positions on the key (CMPDSX_KEY_* mode
// bits; mode 0: no index in use); 0, 1 on failure, -3 without a data set.
ZOK_EXPORT int32_t cmpdsx_setIndexKey(cmpdsx_handle* handle, host_index* index, const char* key, int32_t mode);
// Drops one index, or all of them when `index` is null; the host's status, -3
// without a data set.
ZOK_EXPORT int32_t cmpdsx_dropIndex(cmpdsx_handle* handle, host_index* index);
// Snapshot of the index definitions (0, 1, or -3 without a data set), and
// defining again those that are missing (0 or the last host failure).
ZOK_EXPORT int32_t cmpdsx_saveIndexDefs(cmpdsx_handle* handle);
ZOK_EXPORT int32_t cmpdsx_restoreIndexDefs(cmpdsx_handle* handle);

}  // extern "C"
