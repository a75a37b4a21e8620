// Statement parsing: the procedure block, the grammar record a procedure hands
// to the host's table-driven parser, the parsed statements, and the parser's
// services.
//
// A procedure's statements are read by one LL(1) predictive parser driven by
// constant tables that a build-time generator makes from a grammar file.  The
// parser runs the grammar's semantic actions; the host carries out the action
// kinds it knows (storing options in the statement's slots, setting flag bits,
// building variable lists) and hands the others to the procedure's action
// routine.
#pragma once

#include "zok/abi.h"
#include "zok/host.h"

struct host_outline;
struct xs_parse_state;
struct xs_token;
struct xs_action;
struct xs_statement;

extern "C" {

// ---- routine types -----------------------------------------------------------
// A routine in a form the host can call (made by vir2g).
typedef void (*zok_routine)(void);

// Token routine: reads the next token of the statements being parsed into
// *token and returns its class (a terminal number; 0 for a character no
// terminal stands for).
typedef int (*xs_token_fn)(xs_parse_state* state, xs_token* token);

// Semantic routine and procedure action routine: carries out one action.  The
// token is the parser's current token (the one the grammar expects right after
// the action).  0, or a non-zero status that becomes the parse status (the
// first one given is kept).
typedef int (*xs_action_fn)(xs_parse_state* state, const xs_token* token, const xs_action* action);

// ---- the procedure block -------------------------------------------------------
struct proc_block {
  xs_statement* statements;      //  0 the procedure statement, then the others in source order
  xs_statement* current;         //  8 the statement being parsed
  int16_t parse_status;          // 16 0 after a clean parse, else the code to end the step with
  int16_t reserved0[3];          // 18
  xs_action_fn action_callback;  // 24 the procedure's action routine (kinds the host leaves to it)
  void* action_context;          // 32 handed to the action routine (xs_parse_state.context)
  int32_t log_line_size;         // 40
  int32_t print_line_size;       // 44
  host_outline* output_line;     // 48 from xpoutl
  int32_t message_line_size;     // 56
  int32_t reserved1;             // 60
  void* restriction_context;     // 64 registered by the restriction module
  uint8_t syn_trace;             // 72 1: DEBUG contains SYN
  uint8_t sem_trace;             // 73 1: DEBUG contains SEM
  uint8_t reserved2[6];          // 74
};
ZOK_OFFSET(proc_block, statements, 0);
ZOK_OFFSET(proc_block, current, 8);
ZOK_OFFSET(proc_block, parse_status, 16);
ZOK_OFFSET(proc_block, action_callback, 24);
ZOK_OFFSET(proc_block, action_context, 32);
ZOK_OFFSET(proc_block, log_line_size, 40);
ZOK_OFFSET(proc_block, print_line_size, 44);
ZOK_OFFSET(proc_block, output_line, 48);
ZOK_OFFSET(proc_block, message_line_size, 56);
ZOK_OFFSET(proc_block, restriction_context, 64);
ZOK_OFFSET(proc_block, syn_trace, 72);
ZOK_OFFSET(proc_block, sem_trace, 73);
static_assert(sizeof(proc_block) == 80);

// ---- the grammar record ----------------------------------------------------------
// 336 bytes.  Symbols: terminals 1 .. terminal_count (the first token_classes
// of them are the tokenizer's classes, the last is the end marker "$$$"),
// nonterminals from first_nonterminal on, semantic actions 1 .. n (negative in
// the production list).  All tables are 16-bit signed integers except the
// symbol text and the two cost tables, which are bytes.
struct xs_parse_table {
  int16_t version;                //   0 1
  int16_t first_nonterminal;      //   2 terminal_count + 1
  int16_t terminal_count;         //   4
  int16_t parse_list_length;      //   6 elements of prslst
  const int16_t* prdlst;          //   8 productions: length, then the right side right to left
  const int16_t* prdndx;          //  16 start of each production in prdlst
  const int16_t* lhstbl;          //  24 left side of each production (nonterminal counted from 0)
  const int16_t* prslst;          //  32 predict table, row-displacement compressed
  const int16_t* prsndx;          //  40 row base of each nonterminal (may be negative)
  const int16_t* actmap;          //  48 kind of each action
  const int16_t* argndx;          //  56 start of each action's arguments in argtbl, -1 for none
  const int16_t* argtbl;          //  64 argument lists: a count, then the values
  const uint8_t* symtbl;          //  72 terminal names: a length byte, then the text
  const int16_t* symndx;          //  80 offset of each terminal's name in symtbl
  const int16_t* symmap;          //  88 terminal number of each name
  const uint8_t* delcost;         //  96 cost of deleting each terminal
  const uint8_t* inscost;         // 104 cost of inserting each terminal, then each nonterminal
  const int16_t* insndx;          // 112 start of each nonterminal's insertion string in instbl
  const int16_t* instbl;          // 120 insertion strings: a count, then the terminals
  int16_t impossible_cost;        // 128 127: the cost that marks an impossible repair
  int16_t fixed63;                // 130 63
  int32_t insertion_list_length;  // 132 elements of instbl
  xs_token_fn token_routine;      // 136 null: completed with the host tokenizer
  xs_action_fn semantic_routine;  // 144 null: completed with the host semantic routine
  uint8_t reserved0[40];          // 152
  int32_t token_classes;          // 192
  uint8_t reserved1[52];          // 196
  void* tracker;                  // 248 the source being parsed (xtanch); null: completed
  uint8_t reserved2[80];          // 256
};
ZOK_OFFSET(xs_parse_table, version, 0);
ZOK_OFFSET(xs_parse_table, first_nonterminal, 2);
ZOK_OFFSET(xs_parse_table, terminal_count, 4);
ZOK_OFFSET(xs_parse_table, parse_list_length, 6);
ZOK_OFFSET(xs_parse_table, prdlst, 8);
ZOK_OFFSET(xs_parse_table, prdndx, 16);
ZOK_OFFSET(xs_parse_table, lhstbl, 24);
ZOK_OFFSET(xs_parse_table, prslst, 32);
ZOK_OFFSET(xs_parse_table, prsndx, 40);
ZOK_OFFSET(xs_parse_table, actmap, 48);
ZOK_OFFSET(xs_parse_table, argndx, 56);
ZOK_OFFSET(xs_parse_table, argtbl, 64);
ZOK_OFFSET(xs_parse_table, symtbl, 72);
ZOK_OFFSET(xs_parse_table, symndx, 80);
ZOK_OFFSET(xs_parse_table, symmap, 88);
ZOK_OFFSET(xs_parse_table, delcost, 96);
ZOK_OFFSET(xs_parse_table, inscost, 104);
ZOK_OFFSET(xs_parse_table, insndx, 112);
ZOK_OFFSET(xs_parse_table, instbl, 120);
ZOK_OFFSET(xs_parse_table, impossible_cost, 128);
ZOK_OFFSET(xs_parse_table, fixed63, 130);
ZOK_OFFSET(xs_parse_table, insertion_list_length, 132);
ZOK_OFFSET(xs_parse_table, token_routine, 136);
ZOK_OFFSET(xs_parse_table, semantic_routine, 144);
ZOK_OFFSET(xs_parse_table, token_classes, 192);
ZOK_OFFSET(xs_parse_table, tracker, 248);
static_assert(sizeof(xs_parse_table) == 336);

// ---- parsed statements -------------------------------------------------------------
// Option slot k of a statement (24 bytes).
struct xs_option_slot {
  uint8_t given;      //  0 non-zero when the option appeared (a stored name or text: its
                      //    value type, 1 number, 2 text, 3 name, 5 library name; else 1)
  uint8_t reserved[7];
  union {
    double number;    //  8 a number or a constant
    int64_t length;   //    the length of a text (also of a data-set specification), or
                      //    the total length of a text list, terminators included
    int32_t count;    //    the number of names of a variable list, of the numbers of a
                      //    number list, or of the texts of a text list (its count slot)
    void* handle;     //    an open data set, once the data-set layer opens one; a
                      //    record the procedure's action routine made
  } value;
  void* text;         // 16 the text (NUL-terminated), the name list (xs_name_block),
                      //    the BY list (xs_by_list), the data-set specification as
                      //    written, a text list (its texts one after another, each
                      //    NUL-terminated) or a number list (the doubles)
};
ZOK_OFFSET(xs_option_slot, given, 0);
ZOK_OFFSET(xs_option_slot, value, 8);
ZOK_OFFSET(xs_option_slot, text, 16);
static_assert(sizeof(xs_option_slot) == 24);

// One parsed statement (96 bytes).
struct xs_statement {
  xs_statement* next;      //  0 the next statement in source order
  char name[32];           //  8 the statement's first word as written, blank-padded
  uint8_t flags[32];       // 40 flag bit k: byte k / 8, mask 0x80 >> (k % 8)
  xs_option_slot* slots;   // 72 slots 0 .. slot_count - 1 (null when none)
  int32_t slot_count;      // 80 one more than the begin-statement action's number
  int32_t number;          // 84 the begin-statement action's number (0 for BY)
  int32_t line;            // 88 where the statement begins (lines of the step, from 1)
  int32_t column;          // 92
};
ZOK_OFFSET(xs_statement, next, 0);
ZOK_OFFSET(xs_statement, name, 8);
ZOK_OFFSET(xs_statement, flags, 40);
ZOK_OFFSET(xs_statement, slots, 72);
ZOK_OFFSET(xs_statement, slot_count, 80);
ZOK_OFFSET(xs_statement, number, 84);
static_assert(sizeof(xs_statement) == 96);
enum : int { XS_FLAG_BITS = 256 };

// A name list (VAR): a chain of blocks; each holds the 0-based index of its
// last name, then its names, each a length byte followed by the text.
struct xs_name_block {
  xs_name_block* next;     //  0
  int32_t last_index;      //  8 index of the block's last name (-1 while empty)
  int32_t used;            // 12 bytes of names[] in use
  uint8_t names[4080];     // 16
};
ZOK_OFFSET(xs_name_block, next, 0);
ZOK_OFFSET(xs_name_block, last_index, 8);
ZOK_OFFSET(xs_name_block, used, 12);
ZOK_OFFSET(xs_name_block, names, 16);
static_assert(sizeof(xs_name_block) == 4096);

// A BY list as written.  Resolving it against DATA= into variable numbers is the
// data-set layer's; until then `numbers` is null.
struct xs_by_item {
  const char* name;        //  0 the (first) name, NUL-terminated; null for forms 7 to 9
  const char* name2;       //  8 the second name of a range; null otherwise
  int16_t name_len;        // 16
  int16_t name2_len;       // 18
  int16_t form;            // 20 1 name, 2 a - b, 3 a -- b, 4 a -NUMERIC- b, 5 a -CHARACTER- b,
                           //    6 prefix a:, 7 _NUMERIC_, 8 _CHARACTER_ / _CHAR_, 9 _ALL_
  uint8_t descending;      // 22 1 when DESCENDING stands before it
  uint8_t reserved;        // 23
};
ZOK_OFFSET(xs_by_item, name, 0);
ZOK_OFFSET(xs_by_item, name2, 8);
ZOK_OFFSET(xs_by_item, name_len, 16);
ZOK_OFFSET(xs_by_item, name2_len, 18);
ZOK_OFFSET(xs_by_item, form, 20);
ZOK_OFFSET(xs_by_item, descending, 22);
static_assert(sizeof(xs_by_item) == 24);

struct xs_by_list {
  int32_t count;           //  0 items
  uint8_t notsorted;       //  4 1 when NOTSORTED appeared anywhere in the list
  uint8_t reserved[3];     //  5
  xs_by_item* items;       //  8
  int32_t* numbers;        // 16 variable numbers once resolved (null until then)
};
ZOK_OFFSET(xs_by_list, count, 0);
ZOK_OFFSET(xs_by_list, notsorted, 4);
ZOK_OFFSET(xs_by_list, items, 8);
ZOK_OFFSET(xs_by_list, numbers, 16);
static_assert(sizeof(xs_by_list) == 24);

// ---- tokens, actions and the parser state ----------------------------------------------
// Token classes: the first terminals of every grammar.
enum : int {
  XS_ENDJB = 1, XS_NAMEX, XS_QS, XS_INT, XS_NBR, XS_COMPOUND, XS_FMT, XS_DATE, XS_TIME,
  XS_DATETIME, XS_MISSING, XS_VLITERAL, XS_CATNAME, XS_ZOKDS,
  XS_RESERVED1, XS_RESERVED2, XS_RESERVED3, XS_RESERVED4, XS_RESERVED5,
  XS_TOKEN_CLASSES = 19
};

// Token flag bits.
enum : int32_t {
  XS_TOKEN_UNTERMINATED = 1,  // a quoted string or comment that is not closed
  XS_TOKEN_BAD_VALUE = 2,     // a date, time or number constant whose value is not valid
  XS_TOKEN_SYNTHETIC = 4,     // made by the parser (end of the text, end marker)
  XS_TOKEN_SIGNED = 8,        // a number whose sign was written in front of it
};

struct xs_token {
  int16_t klass;           //  0 terminal number; 0 for a character no terminal stands for
  int16_t reserved0;       //  2
  int32_t length;          //  4 bytes of text
  const char* text;        //  8 as written in the source
  double value;            // 16 numbers, dates (days), times and datetimes (seconds), missing values
  int32_t line;            // 24 lines of the step, from 1
  int32_t column;          // 28 characters, from 1
  int64_t offset;          // 32 byte offset in the source
  int32_t flags;           // 40 XS_TOKEN_...
  int32_t reserved1;       // 44
};
ZOK_OFFSET(xs_token, klass, 0);
ZOK_OFFSET(xs_token, length, 4);
ZOK_OFFSET(xs_token, text, 8);
ZOK_OFFSET(xs_token, value, 16);
ZOK_OFFSET(xs_token, line, 24);
ZOK_OFFSET(xs_token, column, 28);
ZOK_OFFSET(xs_token, offset, 32);
ZOK_OFFSET(xs_token, flags, 40);
static_assert(sizeof(xs_token) == 48);

struct xs_action {
  int16_t number;          //  0 1-based action number
  int16_t kind;            //  2 from actmap
  int16_t argc;            //  4 number of arguments
  int16_t reserved;        //  6
  const int16_t* args;     //  8 argc values (null when none)
};
ZOK_OFFSET(xs_action, number, 0);
ZOK_OFFSET(xs_action, kind, 2);
ZOK_OFFSET(xs_action, argc, 4);
ZOK_OFFSET(xs_action, args, 8);

// The parser's state, handed to the token, semantic and action routines.
struct xs_parse_state {
  proc_block* proc;            //  0
  xs_parse_table* table;       //  8
  xs_statement* statement;     // 16 the statement being built (also proc->current)
  void* context;               // 24 proc_block's action context
  void* argument;              // 32 the argument given to xsproc
  int32_t flags;               // 40 trace flags: 1 semantic trace, 2 syntax trace
  uint8_t suppress;            // 44 1 once the statement has an error: actions are not carried out
  uint8_t reserved0[3];        // 45
  const char* source;          // 48 the statements being parsed
  int64_t source_length;       // 56
  int64_t offset;              // 64 the token routine's position in source
  int32_t line;                // 72 line and column at offset
  int32_t column;              // 76
  int32_t statement_index;     // 80 0 for the first statement of the step
  int32_t reserved1;           // 84
  void* host;                  // 88 the parser's own data
};
ZOK_OFFSET(xs_parse_state, proc, 0);
ZOK_OFFSET(xs_parse_state, table, 8);
ZOK_OFFSET(xs_parse_state, statement, 16);
ZOK_OFFSET(xs_parse_state, context, 24);
ZOK_OFFSET(xs_parse_state, flags, 40);
ZOK_OFFSET(xs_parse_state, suppress, 44);
ZOK_OFFSET(xs_parse_state, source, 48);
ZOK_OFFSET(xs_parse_state, offset, 64);
ZOK_OFFSET(xs_parse_state, statement_index, 80);

// Trace flags of xsproc.
enum : int { XS_TRACE_SEM = 1, XS_TRACE_SYN = 2 };

// Parse status values the parser itself gives (the action routine may give others).
enum : int {
  XS_STATUS_ERROR = 22,     // a statement has a syntax error or a value the grammar does not allow
  XS_STATUS_NOMEM = 1016,   // memory ran out while parsing
};

// Action kinds the host carries out (xsem); every other kind goes to the
// procedure's action routine.  Slot k is element k of the statement's slots.
//   1  the procedure statement (only the first statement may run it)
//   2  a BY statement
//   3  (n) begin a statement with option slots 0 .. n
//   4  end of the statement
//   5  (k) set flag bit k
//   6  (k, type, longest) store the next token in slot k: type 1 its number,
//      2 its text (a quoted string without its quotes), 3 a name, 5 a library
//      name; a text longer than `longest` (when above 0) is refused
//   8, 25, 26  a VAR list; 9, 10, 16, 29, 32, 48  a BY list (either one with a
//      refused name is not kept: its slot is left not given)
//   15, 17, 36  a data-set specification opened while parsing (36 2 also reads
//      past data-set options up to their closing parenthesis)
//   20 (low [, high])  range check of the next number
//   30  host settings (nothing to do here)
//   33 (k, v)  store the constant v in slot k
//   50 to 54, below
enum : int {
  // (k, type, count slot, longest) begins a list kept in slot k: type 1
  // numbers, 2 texts (names or quoted strings).  When the count slot is not 0
  // it receives the number of texts as well.  Texts longer than `longest`
  // (when above 0) are refused.
  XS_KIND_LIST_BEGIN = 50,
  // (1) the next token is an item of the list; (2) the next name ends a range
  // whose first name was the item before it (a1 - a5 adds a2 to a5).
  XS_KIND_LIST_ITEM = 51,
  // Stores the list: a text list as its texts one after another, each with its
  // NUL, and their total length in value.length; a number list as its doubles
  // and their number in value.count.  A list with a refused item is not
  // stored: its slot and its count slot are left as they were before it, and
  // a range whose first name was refused reports nothing more.
  XS_KIND_LIST_END = 52,
  // (k) the next token is a data-set name (a name, two-level name, name
  // literal, format-like name or quoted string): slot k keeps its text,
  // unquoted, as a text (given 2).  Nothing is opened: the procedure opens it.
  XS_KIND_DSNAME_TEXT = 53,
  // Data-set options after such a name: an error (the next action, 36 2,
  // reads past them).
  XS_KIND_DSOPTIONS_REFUSED = 54,
};

// ---- services ------------------------------------------------------------------------
// Parses the statements of the source the table's tracker names (the current
// step's when null), leaving the statements in proc and the status in its
// parse_status; returns the status.  `argument` is handed to the routines in
// the state; the two reserved arguments are ignored.
ZOK_HOST_API int xsproc(xs_parse_table* table, proc_block* proc, int flags, void* argument,
                        void* reserved1, void* reserved2);
// The host tokenizer.
ZOK_HOST_API int xttk(xs_parse_state* state, xs_token* token);
// The host semantic routine: carries out the action kinds the host knows and
// hands the others (the restriction kinds 41 to 47 among them) to proc_block's
// action routine.
ZOK_HOST_API int xsem(xs_parse_state* state, const xs_token* token, const xs_action* action);
// Value of a numeric token (INT, NBR, DATE, TIME, DATETIME, MISSING); the
// ordinary missing value for any other token.
ZOK_HOST_API double xtoknum(const xs_token* token);
// Makes a routine callable by the host; 0 with *entry set, or non-zero (a null
// routine) with *entry null.
ZOK_HOST_API int vir2g(zok_routine routine, zok_routine* entry, void* task_context,
                       host_pidb* pidb);
// The current step's source tracker (its statements as written); null when no
// step is running.
ZOK_HOST_API void* xtanch(void);
// Non-zero when grammar text must be translated to the session encoding.
ZOK_HOST_API int16_t wztxdotr(void);
// Translates a grammar record's symbol text to the session encoding: *record
// is replaced by a copy (from the host pool) whose symbol table is translated.
// 0, or non-zero when the arguments do not describe the record's symbol table
// or memory runs out (the record is then left as it was).
ZOK_HOST_API int xsfixsym(int token_classes, int terminals, int symtbl_length,
                          xs_parse_table** record);

}  // extern "C"
