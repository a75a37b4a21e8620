// Ordered sets of distinct values, numbers or fixed-length texts, on AVL
// trees, taken whole from one host pool: the record, its nodes and the array
// of values it builds.  Deleting the pool frees a set wholesale.
//
// Numbers are the same value when they differ by no more than about 500 units
// in the last place of their sum (CompD); missing values sort before every
// number, by kind.  Texts compare byte by byte over the set's length (CompC).
//
// A value's sequence number is first the order in which it was added (0, 1,
// ...); building the array in ascending order (zvbuild mode 1) or writing
// the set out (zvwrite) renumbers every value to its 0-based rank.
#pragma once

#include <cstdint>

#include "riskgraph/tree.h"
#include "zok/abi.h"
#include "zok/catalog.h"
#include "zok/format.h"
#include "zok/pool.h"

struct zval_set {
  ztre_tree root;        //  0 the value nodes
  host_pool* pool;       //  8 where the record, its nodes and its array come from
  int32_t type;          // 16 ZVAL_NUMERIC or ZVAL_CHARACTER
  int32_t size;          // 20 element size: 16 (a number's formatted text) or the text length
  int32_t offset;        // 24 where the value lies in a node
  int32_t reserved;      // 28
  host_fmtref format;    // 32 numeric: the format of the texts; 0 for character
  ztre_compare compare;  // 40 CompD or CompC
  int64_t count;         // 48 distinct values held
  int64_t position;      // 56 values visited by the last build or write
  char* array;           // 64 the array last built, or null
  int64_t array_size;    // 72 its size in bytes
};
ZOK_OFFSET(zval_set, root, 0);
ZOK_OFFSET(zval_set, pool, 8);
ZOK_OFFSET(zval_set, type, 16);
ZOK_OFFSET(zval_set, size, 20);
ZOK_OFFSET(zval_set, offset, 24);
ZOK_OFFSET(zval_set, format, 32);
ZOK_OFFSET(zval_set, compare, 40);
ZOK_OFFSET(zval_set, count, 48);
ZOK_OFFSET(zval_set, position, 56);
ZOK_OFFSET(zval_set, array, 64);
ZOK_OFFSET(zval_set, array_size, 72);

// One value.  A character node holds size bytes from `value` on.
struct zval_node {
  ztre_node header;  //  0
  int64_t seqno;     // 24
  union {
    double number;
    char text[1];
  } value;           // 32
};
ZOK_OFFSET(zval_node, seqno, 24);
ZOK_OFFSET(zval_node, value, 32);
static_assert(sizeof(zval_node) == 40);

enum : int32_t { ZVAL_NUMERIC = 1, ZVAL_CHARACTER = 2 };
enum : int32_t { ZVAL_TEXT_WIDTH = 16 };  // a number's formatted text

// Statuses.
enum : int32_t {
  ZV_OK = 0,
  ZV_PRESENT = 1,        // zvadd: the value was already in the set
  ZV_NULL = 86,          // the set, the place for the set, the pool or the value is null
  ZV_NO_MEMORY = 8601,   // an allocation from the pool failed
  ZV_BAD_TYPE = 8602,    // zvinit: the type is neither 1 nor 2
  ZV_BAD_LENGTH = 8603,  // zvinit: a character set with a length of 0 or less
  ZV_INSERT = 8604,      // zvadd: the tree insert failed
  ZV_COUNT = 8606,       // zvbuild, zvwrite: values written differ from the count
  ZV_NO_PLACE = 8607,    // zvbuild: no place for the array; zvwrite: no catalog entry
};

extern "C" {

// Makes an empty set in pool and stores it in *place (null on failure).
// length counts for character sets only, format for numeric sets only (0:
// the host's reference for value sets, HOST_FMTREF_VALUESET).
int zvinit(zval_set** place, host_pool* pool, int32_t type, int32_t length, host_fmtref format);
// Adds the double, or the size bytes, that value points to.  ZV_OK when
// added, ZV_PRESENT when the set held it already.
int zvadd(zval_set* set, const void* value);
// The set's node for the value, or null (also for a null set or value, or
// when a probe for a text longer than 2009 bytes cannot be allocated).
zval_node* zvfind(zval_set* set, const void* value);
// The value's sequence number, or -1 (null set or value, value not held).
int64_t zvseqno(zval_set* set, const void* value);
// The element size and the count; 0 for a null set.
int32_t zvsize(const zval_set* set);
int64_t zvcount(const zval_set* set);
// Builds the array of all values, each size bytes wide with no separators:
// mode 0 puts each at its sequence number, mode 1 in ascending order and
// renumbers; numbers appear as their 16-character formatted texts.  Stores
// the array (null for an empty set) in *array.  The array is the set's until
// the next build or zvterm.
int zvbuild(zval_set* set, int32_t mode, char** array);
// Writes every value in ascending order to the open catalog entry, one
// record each (a 16-bit length and that many bytes: 16 and a number's
// formatted text, or a text without its trailing blanks), and renumbers.
// A value the host would not take counts as not written (ZV_COUNT).
int zvwrite(zval_set* set, host_catentry* entry);
// Frees the array, every node and the record.
int zvterm(zval_set* set);

// The compare routines of character and numeric sets.
int CompC(const ztre_node* a, const ztre_node* b, int32_t key_length, int32_t key_offset);
int CompD(const ztre_node* a, const ztre_node* b, int32_t key_length, int32_t key_offset);

}  // extern "C"
