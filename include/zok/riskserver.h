// The component server module's exported utilities, for the host's other
// modules: they are found in the module zokrsk by name and called with the
// records declared here.
//
// XML text to and from host lists.  The dialect has three elements, L (a
// list), N (a number) and S (a text), the attribute n (the item's name) and
// the nil marker xsi:nil="true", indented by two blanks a level:
//       <L>
//         <N n="x">2.5</N>
//         <S n="s"><![CDATA[abc]]></S>
//         <L n="sub" xsi:nil="true" />
//       </L>
// Numbers are written as the shortest text that reads back as the same
// double (INF, -INF and NaN for the values that are not finite); a missing
// value, a text of no bytes and a missing or empty sublist are nil elements.
// Names are attribute values with & < > " and line breaks and tabs written
// as references; a text stands in CDATA sections, split where it holds "]]>"
// or a carriage return.  What xml2sl reads back from what sl2xml wrote
// equals the list written, with the numeric kinds as N (missing values all
// as "."), the text kinds as C and O as L.
#pragma once

#include "zok/abi.h"
#include "zok/interval.h"
#include "zok/list.h"
#include "zok/module.h"
#include "zok/pxml.h"
#include "zok/qk.h"

extern "C" {

// Lists nested deeper than this are not written (sl2xml gives 1) and texts
// whose elements are nested deeper than SL2XML_MAX_DEPTH + 1 (the items of
// the deepest list) are not read (xml2sl gives 1).
enum : int32_t { SL2XML_MAX_DEPTH = 100 };

// The object whose list context the conversions use with the list services
// (null, or a null context: the current task's).
struct sl2xml_owner {
  host_list_ctx* list_context;  // 0
};
ZOK_OFFSET(sl2xml_owner, list_context, 0);

// The caller's record of a conversion.  sl2xml appends to the buffer, which
// it grows through the pool's resize (capacity and count follow; a failed
// growth keeps all three); the buffer holds `used` bytes and no terminator.
// xml2sl reads into the target list (record and id must name the same live
// list) and leaves the buffer alone.
struct sl2xml_writer {
  qk_pool* pool;          //  0 allocation, release and resize
  sl2xml_owner* owner;    //  8
  char* buffer;           // 16
  uint64_t capacity;      // 24 bytes in buffer
  uint64_t used;          // 32 bytes written
  host_list* target;      // 40 xml2sl: the target list
  int64_t target_id;      // 48 and its id
};
ZOK_OFFSET(sl2xml_writer, owner, 8);
ZOK_OFFSET(sl2xml_writer, buffer, 16);
ZOK_OFFSET(sl2xml_writer, capacity, 24);
ZOK_OFFSET(sl2xml_writer, used, 32);
ZOK_OFFSET(sl2xml_writer, target, 40);
ZOK_OFFSET(sl2xml_writer, target_id, 48);

struct xml2sl_state;  // the reader's item state, the product's own

// The conversion state of xml2sl, allocated zero-filled from the writer's
// pool: the first three words are the parser extension's routines.
struct xml2sl_parser {
  qk_xml_chardata_fn char_data;  //  0 cbCharData
  qk_xml_end_fn element_end;     //  8 cbElemEnd
  qk_xml_start_fn element_start; // 16 cbElemStart
  qk_xml_parser* parser;         // 24
  qk_extension* extension;       // 32 "qkexml"
  qk_journal* journal;           // 40 "TRNDWPXMLJRN"
  sl2xml_writer* writer;         // 48
  xml2sl_state* state;           // 56
};
ZOK_OFFSET(xml2sl_parser, element_end, 8);
ZOK_OFFSET(xml2sl_parser, element_start, 16);
ZOK_OFFSET(xml2sl_parser, parser, 24);
ZOK_OFFSET(xml2sl_parser, extension, 32);
ZOK_OFFSET(xml2sl_parser, journal, 40);
ZOK_OFFSET(xml2sl_parser, writer, 48);
ZOK_OFFSET(xml2sl_parser, state, 56);

// Appends the list as XML to the writer's buffer: at depth 1 as one root L
// element, at any other depth only its items, indented by depth + 1.  0, or
// 1 (a null list, a negative depth, an item of another kind, a list that
// holds itself through its sublists, nesting beyond SL2XML_MAX_DEPTH, a
// name or text that XML cannot carry, a buffer that cannot grow).  A list
// without items writes nothing at a depth other than 1.
ZOK_EXPORT int32_t sl2xml(sl2xml_writer* writer, host_list* list, int32_t depth);
// The S element of a text item at that indentation (name may be null).
ZOK_EXPORT int32_t pushXMLString(sl2xml_writer* writer, const char* name,
                                 const host_list_item* item, int32_t depth);
// Two blanks depth times; 1 for a negative depth.
ZOK_EXPORT int32_t pushIndent(sl2xml_writer* writer, int32_t depth);

// Reads XML text (NUL-terminated) into the writer's target list, which is
// cleared first (the lists its items referred to are freed).  0, or 1 when
// the parser cannot be made or the text is not read to its end; the target
// then holds what was read before the error, and the log says why and where.
ZOK_EXPORT int32_t xml2sl(sl2xml_writer* writer, const char* text);
// Clears the target and makes the conversion state and its parser; null
// when something cannot be made (nothing is then left behind).
ZOK_EXPORT xml2sl_parser* initXMLParser(sl2xml_writer* writer);
// Releases what initXMLParser made, the record included (null: nothing).
ZOK_EXPORT void deleteXMLParser(xml2sl_parser* parser);
// The parser's routines; parser is the xml2sl_parser (typed as the
// extension calls them).  0, or the status that stops the parse.
ZOK_EXPORT int cbElemStart(void* parser, const char* name, uint8_t nil, int64_t count,
                           const qk_xml_attribute* attributes);
ZOK_EXPORT int cbElemEnd(void* parser, const char* name);
ZOK_EXPORT int cbCharData(void* parser, const char* text, int64_t length);

// ---- list operations ---------------------------------------------------------
// Positions are 1-based; every list service used is the host's.

// Sets the count values to the ordinary missing value, then fills them in
// order from the list's numeric items (N S I # B; other items are skipped)
// until count values are filled or the items end.  The number filled; 0 for
// a null list or values, or a count below 1.
ZOK_EXPORT int32_t zgetnum(host_list* list, int32_t count, double* values);
// Sets the items at first, first + 1, ... to the count values (each item
// becomes N, or I).  0, or -1 at the first set that fails (the items before
// it stay set).  A count below 1 sets nothing.
ZOK_EXPORT int32_t zslsetd(host_list* list, int64_t first, const double* values, int32_t count);
ZOK_EXPORT int32_t zslseti(host_list* list, int64_t first, const int64_t* values, int32_t count);
// Reads the items at first, first + 1, ... as 64-bit integers.  0, or -1 at
// the first that cannot be read (the values before it are stored).
ZOK_EXPORT int32_t zslgeti(host_list* list, int64_t first, int64_t* values, int32_t count);
// The complement of a in b: a new list (in ctx, null: the current task's)
// holding a's items in order, less every text item whose text occurs in b
// (compared as slsrchc compares).  Sublist items are copied as they are: they
// refer to a's lists.  Into *result the new list and its count is returned;
// 0 with *result null when a is null or empty or nothing is left; -1 when
// the copy cannot be made or result is null.  A null or empty b gives a copy
// of a.
ZOK_EXPORT int64_t slcmplc(host_list_ctx* ctx, host_list* a, host_list* b, host_list** result);
// The number of items of names hit by a rename: each item of renames that is
// a sublist with text items "OLD" and "NEW", both non-empty and not the same
// name (compared as names are: ignoring case and trailing blanks), counts
// every item of names named OLD, each once.  0 when either list is null or
// empty.
ZOK_EXPORT int64_t zslsrch(host_list_ctx* ctx, host_list* renames, host_list* names);

// ---- interval specifications in lists ----------------------------------------
// A list holds an interval specification in named items (the first of each
// name counts): "INTERVAL" the interval's name, "SINTERVAL" the name of its
// seasonal cycle, "NSEASONS" the seasons per cycle (a 16-bit integer),
// "TIMEUNIT" "D" (dates), "DT" (datetimes or times), "N" (observations) or
// "UND", and "IDFORMAT" the display format of the date identifier (name,
// width and ".", at most 19 characters).

// Reads an interval specification from the list: with interval, "INTERVAL"
// parsed into it; with info, "SINTERVAL" parsed into its cycle (a name that does not parse leaves
// what the parser left and is no failure), "NSEASONS" into its season count
// and, when interval is given too, the interval's default display format.
// 0, or -1 for a null list, both records null, an item missing or of another
// type, or an "INTERVAL" that does not parse (what was read before stays).
ZOK_EXPORT int32_t zsclint(host_list* list, interval_record* interval, interval_data_info* info);
// Writes an interval specification into the list: with interval, "INTERVAL"
// and "TIMEUNIT"; with info, "SINTERVAL", "NSEASONS" and "IDFORMAT".  Items are set where the
// list has them, else appended.  0, or -1 for a null list, both records
// null, or an "INTERVAL", "TIMEUNIT" or "SINTERVAL" that cannot be set (a
// name whose stored length lies outside its field cannot).  "NSEASONS" and
// "IDFORMAT" are set when they can be (a count outside 16 bits, or a format
// text over 19 characters, is not); they never change the result.
ZOK_EXPORT int32_t zintscl(const interval_record* interval, const interval_data_info* info,
                           host_list* list);

// ---- double-array trie ---------------------------------------------------------
// A trie built by the caller (Aoe 1989): cell s is a state; its transition
// on byte c goes to cell t = base + c when cell t's check is s.  A negative
// base marks a state whose remaining key is stored as a tail text, at
// position -base of the tail texts.  The byte 4 ends a key: as the last
// transition of a key that ends inside the cells, and after every tail text.
// The start state is cell 1; cell 0 is never reached.
struct da_cell {
  int32_t check;     //  0 the state the cell is reached from
  int32_t base;      //  4 offset of the state's transitions, or minus its tail's position
  int32_t value;     //  8 the value of a key that reaches the cell
  int32_t reserved;  // 12 not read by the lookup
};
static_assert(sizeof(da_cell) == 16);
struct da_trie {
  int32_t largest;      //  0 the largest cell index (cells holds largest + 1 cells)
  int32_t reserved;     //  4
  const char* tails;    //  8 the tail texts
  const da_cell* cells; // 16
};
ZOK_OFFSET(da_trie, largest, 0);
ZOK_OFFSET(da_trie, tails, 8);
ZOK_OFFSET(da_trie, cells, 16);
static_assert(sizeof(da_trie) == 24);

// The value of the key (length bytes, each taken as unsigned), 0 when the
// trie does not hold it (or for a null key or trie, or a negative length).
ZOK_EXPORT int32_t dalookup(const char* key, int32_t length, const da_trie* trie);

// ---- the XML module ---------------------------------------------------------------
// Loads the host module "ZOKPXML " (value is handed to the loader) and calls
// its entry for the module's record.  0 with *handle the loaded image (it
// stays loaded until the caller releases it with widelet) and *result the
// record; otherwise the status (the loader's, the entry's, or 0x80000803 for
// a module without an entry), with both outputs null and the module
// released.
ZOK_EXPORT int32_t pxmlload(int64_t value, host_image** handle, const pxml_module_record** result);

}  // extern "C"
