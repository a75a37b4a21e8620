// Host lists: ordered lists of typed, optionally named items, identified
// across tasks by a list id.
//
// Records.  A list (host_list) and its items (host_list_item) are the host's;
// a module reads them field by field (the offsets below are fixed) but
// changes them only through the services, with one exception: `cursor` and
// `index` are the caller's, for walking the items in order:
//     for (l->cursor = l->first, l->index = 0; l->cursor;
//          l->cursor = l->cursor->next, ++l->index) ...
// The host never reads them.  An item pointer stays valid until its item is
// deleted (slditm, slclear, or a set with SL_SET_RETYPE that changes its
// type, which puts a new item in its place) or its list is freed.
//
// Item types (host_list_item.type) and where the value is:
//   'C'  text                     text, text_length
//   'P' '$' 'T'  texts of other host kinds (a path, a formatted value, a
//        long text); read like 'C'            text, text_length
//   'N'  double (missing values are the host's bit patterns)  value.d
//   'S'  16-bit integer           value.s
//   'I'  64-bit integer           value.i
//   '#'  32-bit integer           value.n
//   'B'  unsigned byte            value.b
//   'L'  sublist: a list id       value.list
//   'O'  an object's list: a list id, otherwise as 'L'        value.list
// A text item's text is never null; it holds text_length bytes and a NUL
// after them.  The numeric kinds are N S I # B.  A sublist id of 0 (or of a
// list freed since) refers to no list: slistp gives null for it.
//
// Numeric getters and setters accept any numeric item and convert: a double
// goes to an integer kind only when it is integral and in the kind's range,
// an integer to a double only when the double holds it exactly; a missing
// value fits no integer kind.  What does not fit is refused (SL_RANGE).
//
// Names.  Any text of 0 to 32767 bytes; a name of length 0 (or a null name
// with length 0) is no name.  Leading blanks count, trailing blanks do not
// (the host keeps names without them); names compare ignoring the case of
// ASCII letters.  A name length of SL_CACHED_NAME (-999) says that the name
// pointer is a cached name record from zebcache, not text.  Text values
// (slsrchc) compare exactly, trailing blanks aside.
//
// Positions are 1-based.  An insert takes a position from 1 to count + 1
// (inserting before that item; count + 1 appends) or -1 (appends); every
// other service takes 1 to count.  Searches by name or text start at a
// position from 1 to count + 1 and take an occurrence: k >= 1 the k-th match
// from the start, -1 the last.  Appending, and walking by position in order
// (k, k + 1, ...), cost constant time per item.
//
// Ownership.  A sublist item refers to a list by id; it does not hold it.
// slfree(id, 1) frees the list and every list reachable from it through
// sublist items, each once (a list hung twice, or a cycle, is freed once);
// slfree(id, 0) frees that list only.  slclear with SL_CLEAR_FREE frees, the
// same way, the lists that the cleared items refer to, never the cleared
// list itself.  slditm and the setters never free a list.  Lists still alive
// when the session ends are freed by the host.
//
// List contexts.  Every task has one list context; a null context argument
// means the current task's.  It carries the task's cache of item names.
// List ids are unique for the session and never reused; a list made in one
// context can be reached by id from any other.
//
// Statuses: 0 success; otherwise one of SL_* below (high bit set), with
// nothing changed.  Every service refuses a null or freed list, a position
// outside the list, an item of another type and a negative length (other
// than SL_CACHED_NAME for names).  Their texts are in the host's status group
// (xprrlog).
#pragma once

#include "zok/abi.h"
#include "zok/host.h"

extern "C" {

enum : int32_t {
  SL_OK = 0,
  SL_NO_LIST = static_cast<int32_t>(0x80004C01u),    // null, unknown or freed list or id
  SL_POSITION = static_cast<int32_t>(0x80004C02u),   // position outside the list
  SL_TYPE = static_cast<int32_t>(0x80004C03u),       // the item is of another type
  SL_LENGTH = static_cast<int32_t>(0x80004C04u),     // a negative or too long length, or a null text
  SL_NOT_FOUND = static_cast<int32_t>(0x80004C05u),  // no item of that name or text
  SL_RANGE = static_cast<int32_t>(0x80004C06u),      // the value does not fit the item or the asked kind
  SL_ARGUMENT = static_cast<int32_t>(0x80004C07u),   // flags, occurrence, mode or destination not taken
  SL_NO_ENTRY = static_cast<int32_t>(0x80004C08u),   // catalog entry missing or unreadable
  SL_MALFORMED = static_cast<int32_t>(0x80004C09u),  // catalog entry not a list entry
  SL_ENTRY_NAME = static_cast<int32_t>(0x80004C0Au), // not a valid catalog entry name
  SL_WRITE = static_cast<int32_t>(0x80004C0Bu),      // catalog entry could not be written
  SL_NO_MEMORY = static_cast<int32_t>(0x80000803u),
};

enum : int32_t {
  SL_CACHED_NAME = -999,     // name length: the name is a cached name record
  SL_NAME_MAX = 32767,       // longest name
  SL_CLEAR_FREE = 128,       // slclear: free the lists the cleared items refer to
  SL_SET_RETYPE = 1,         // slsetc/slsetd/slseti: the item takes the setter's type
  SL_DEST_PRINT = 1,         // slput destinations
  SL_DEST_LOG = 2,
  SL_NAME_CACHE = 128,       // slots in a context's cache of item names
};

// Scopes that slnewl takes (a letter each): 'T' (84) a list of the task,
// 'L' (76) a local list, 'G' (71) a list handed to another task.  In this
// host all three live until freed or the session ends.
enum : int32_t { SL_NEW_TASK = 84, SL_NEW_LOCAL = 76, SL_NEW_GLOBAL = 71 };

// A name as the host keeps it: length bytes of text (NUL after them).
struct host_list_name {
  const char* text;  //  0 null for no name
  int32_t length;    //  8
  int32_t reserved;  // 12
};
ZOK_OFFSET(host_list_name, text, 0);
ZOK_OFFSET(host_list_name, length, 8);
static_assert(sizeof(host_list_name) == 16);

union host_list_value {
  double d;      // N
  int64_t i;     // I
  int32_t n;     // #
  int16_t s;     // S
  uint8_t b;     // B
  int64_t list;  // L, O: list id
};
static_assert(sizeof(host_list_value) == 8);

struct host_list_item {
  host_list_item* next;   //  0 null after the last item
  char type;              //  8 type letter
  uint8_t reserved0[3];   //  9
  int32_t text_length;    // 12 text items: bytes of text; otherwise 0
  host_list_name name;    // 16
  host_list_value value;  // 32 numeric and sublist items
  char* text;             // 40 text items: the text; otherwise null
};
ZOK_OFFSET(host_list_item, next, 0);
ZOK_OFFSET(host_list_item, type, 8);
ZOK_OFFSET(host_list_item, text_length, 12);
ZOK_OFFSET(host_list_item, name, 16);
ZOK_OFFSET(host_list_item, value, 32);
ZOK_OFFSET(host_list_item, text, 40);
static_assert(sizeof(host_list_item) == 48);

struct host_list_ctx;

struct host_list {
  int64_t count;            //  0 number of items
  int64_t id;               //  8 the list id
  host_list_item* first;    // 16 null when empty
  host_list_item* cursor;   // 24 the caller's iteration cursor
  int64_t index;            // 32 the caller's 0-based index of cursor
  host_list_ctx* context;   // 40 the context that made the list
};
ZOK_OFFSET(host_list, count, 0);
ZOK_OFFSET(host_list, id, 8);
ZOK_OFFSET(host_list, first, 16);
ZOK_OFFSET(host_list, cursor, 24);
ZOK_OFFSET(host_list, index, 32);
ZOK_OFFSET(host_list, context, 40);

// A task's list context.  names[k] is the cached item name number k, null
// until zebcache has fetched it.
struct host_list_ctx {
  host_task* task;                              // 0 null: the session's first task
  const host_list_name* names[SL_NAME_CACHE];   // 8
};
ZOK_OFFSET(host_list_ctx, task, 0);
ZOK_OFFSET(host_list_ctx, names, 8);

// ---- lists -------------------------------------------------------------------
// A new empty list into *out; flags is one of SL_NEW_*.
ZOK_HOST_API int32_t slnewl(host_list** out, host_list_ctx* ctx, int32_t flags);
// Frees list id, with the lists reachable from it when with_sublists is 1.
ZOK_HOST_API int32_t slfree(int64_t id, int32_t with_sublists, host_list_ctx* ctx);
// Deletes every item; flag SL_CLEAR_FREE also frees the lists they refer to
// (as slfree(id, 1)).  Other flag bits are accepted and change nothing here.
ZOK_HOST_API int32_t slclear(host_list* list, int32_t flags, host_list_ctx* ctx);
// The record of list id, or null for an unknown or freed id.
ZOK_HOST_API host_list* slistp(int64_t id, host_list_ctx* ctx);

// ---- inserts (position: 1 .. count + 1, or -1 to append) -----------------------
// A text of length bytes (a null text only with length 0).
ZOK_HOST_API int32_t slinsc(host_list* list, const char* text, int32_t length, int64_t position,
                            const char* name, int32_t name_length);
ZOK_HOST_API int32_t slinsd(host_list* list, double value, int64_t position, const char* name,
                            int32_t name_length);
ZOK_HOST_API int32_t slinss(host_list* list, int16_t value, int64_t position, const char* name,
                            int32_t name_length);
ZOK_HOST_API int32_t slinsi(host_list* list, int64_t value, int64_t position, const char* name,
                            int32_t name_length);
// A sublist item referring to the live list id (which may be list itself).
ZOK_HOST_API int32_t slinsl(host_list* list, int64_t id, int64_t position, const char* name,
                            int32_t name_length);

// ---- by name: the occurrence-th item named so from position start ------------
// Texts are the host's (inside the list), not copies.
ZOK_HOST_API int32_t slgnc(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, const char** text, int32_t* length);
ZOK_HOST_API int32_t slgnd(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, double* value);
ZOK_HOST_API int32_t slgns(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, int16_t* value);
ZOK_HOST_API int32_t slgni(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, int64_t* value);
// The id a sublist item (L or O) refers to.
ZOK_HOST_API int32_t slgnl(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, int64_t* id);
// The position of the item; SL_NOT_FOUND (position 0) when there is none.
ZOK_HOST_API int32_t slsrchn(host_list* list, const char* name, int32_t name_length, int64_t start,
                             int64_t occurrence, int64_t* position);
// The position of the text item (C P $ T) whose text equals text.
ZOK_HOST_API int32_t slsrchc(host_list* list, const char* text, int32_t length, int64_t start,
                             int64_t occurrence, int64_t* position);

// ---- by position ---------------------------------------------------------------
ZOK_HOST_API int32_t slitmc(host_list* list, int64_t position, const char** text, int32_t* length);
ZOK_HOST_API int32_t slitmd(host_list* list, int64_t position, double* value);
ZOK_HOST_API int32_t slitmi(host_list* list, int64_t position, int64_t* value);
ZOK_HOST_API int32_t slitml(host_list* list, int64_t position, int64_t* id);
// The item's name (null text and length 0 for no name).
ZOK_HOST_API int32_t slni(host_list* list, int64_t position, const char** name, int32_t* length);
// The value of a numeric item reached through a walk, as a double.
ZOK_HOST_API int32_t slgetnv(const host_list_item* item, double* value);
// The text of a text item reached through a walk.
ZOK_HOST_API int32_t slstrng(const host_list_item* item, const char** text, int32_t* length);
// Deletes the item (never the list it refers to).
ZOK_HOST_API int32_t slditm(host_list* list, int64_t position);

// ---- setting -------------------------------------------------------------------
// By name: sets the occurrence-th item named so from start, or appends a new
// item (C, N, S, I) with that name when there is none.  An existing item
// keeps its type: a text for slsnc, a numeric kind (converted) otherwise.
ZOK_HOST_API int32_t slsnc(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, const char* text, int32_t length);
ZOK_HOST_API int32_t slsnd(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, double value);
ZOK_HOST_API int32_t slsns(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, int16_t value);
ZOK_HOST_API int32_t slsni(host_list* list, const char* name, int32_t name_length, int64_t start,
                           int64_t occurrence, int64_t value);
// By position.  flags 0: the item keeps its type (as by name); SL_SET_RETYPE:
// the item becomes C, N or I whatever it was (a sublist item's list is not freed).
ZOK_HOST_API int32_t slsetc(host_list* list, int64_t position, const char* text, int32_t length,
                            int32_t flags);
ZOK_HOST_API int32_t slsetd(host_list* list, int64_t position, double value, int32_t flags);
ZOK_HOST_API int32_t slseti(host_list* list, int64_t position, int64_t value, int32_t flags);

// ---- whole lists ---------------------------------------------------------------
// Appends copies of source's items to target (null: a new list in ctx) and
// returns target's id, 0 on failure (nothing appended, no list left made).
// with_sublists 1 copies every list reachable from source once, keeping the
// shape (a list hung twice is copied once and hung twice; a cycle stays a
// cycle; an item referring to source refers to target); 0 copies the sublist
// items as they are (the copies refer to the same lists).
ZOK_HOST_API int64_t slcopy(host_list* source, int32_t with_sublists, host_list* target,
                            host_list_ctx* ctx);
// Prints the list under a title of length bytes to SL_DEST_PRINT or
// SL_DEST_LOG: a title line with the list id and item count, then one line
// per item with its position, name, type letter and value; a sublist's
// items indented beneath it (a list already shown is named, not repeated).
ZOK_HOST_API int32_t slput(host_list* list, const char* title, int32_t length, int32_t destination);
// Reads ('R') or writes ('W') list id as the catalog entry named by entry,
// "LIB.CATALOG.ENTRY" or "LIB.CATALOG.ENTRY.SLIST", blank-padded or
// NUL-terminated, at most 84 bytes; type is "SLIST" (blank-padded to 8);
// flags 0.  'R' replaces the list's items with the entry's (the lists the
// old items referred to are not freed); 'W' replaces the entry atomically.
// A failure logs one message (a malformed entry: the file and the place)
// and leaves the list and the entry unchanged.
ZOK_HOST_API int32_t slfile(char mode, const char* entry, int64_t id, const char* type, int32_t flags);

// ---- contexts ------------------------------------------------------------------
// Stores the host's cached item name number in *cache and in the context's
// names[number]; pass it to the services with length SL_CACHED_NAME.  The
// host caches 3 "ENTRY" and 121 "TYPE"; other numbers give SL_ARGUMENT.
ZOK_HOST_API int32_t zebcache(host_list_ctx* ctx, int32_t number, const host_list_name** cache);
// The list context of a task (null: the current task), made when first asked
// for; it lives until the session ends.
ZOK_HOST_API host_list_ctx* zok_list_context(host_task* task);
// The number of lists alive in the session.
ZOK_HOST_API int64_t zok_list_live(void);

}  // extern "C"
