// Output delivery: output objects, their classes and methods, the argument
// elements every method call passes, text objects, and the session services
// the zok program calls around a run.
//
// The product never sees inside an output object: it reads the object's class
// record and the method entries of that class (a method is found by its id in
// the class's buckets, then in its parent classes), and calls the method's
// function with an array of argument elements.  The records below are the
// parts of that layout the product reads; the host fills the rest.
#pragma once

#include "zok/abi.h"

extern "C" {

struct plv_object;
struct plv_arg;
struct plv_method;
struct plv_text;  // a text object; made by plvtxt, plvtxts, plvmsg, plvmsgs; owned by the host

// Every method function, and the functions of the two fixed slots, receive
// (object, entry or slot data, the descriptor's value, element count, elements,
// descriptor) and return a status: 0 or positive for success, negative for
// failure.
typedef int64_t (*plv_method_fn)(plv_object* object, void* data, int64_t value, int64_t count,
                                 plv_arg* elements, const plv_method* method);

struct plv_method {
  plv_method_fn fn;   //  0 the function
  const char* name;   //  8 host's own: what the method does, for traces
  int32_t value;      // 16 passed to the function, widened with its sign
  int32_t reserved;   // 20
};
ZOK_OFFSET(plv_method, fn, 0);
ZOK_OFFSET(plv_method, value, 16);
static_assert(sizeof(plv_method) == 24);

struct plv_method_entry {
  const plv_method_entry* next;  //  0 next entry of the bucket; null ends the chain
  void* data;                    //  8 passed to the method's function
  const plv_method* method;      // 16
  int32_t id;                    // 24 method id
  int32_t reserved;              // 28
};
ZOK_OFFSET(plv_method_entry, next, 0);
ZOK_OFFSET(plv_method_entry, data, 8);
ZOK_OFFSET(plv_method_entry, method, 16);
ZOK_OFFSET(plv_method_entry, id, 24);
static_assert(sizeof(plv_method_entry) == 32);

struct plv_class {
  const char* name;                          //   0 host's own: the class name
  const plv_class* parent;                   //   8 null at the top
  const plv_method_entry* const* buckets;    //  16 mask + 1 bucket heads
  void* reserved0[3];                        //  24
  const plv_method* slot_a;                  //  48 fixed slot A
  void* slot_a_data;                         //  56
  void* reserved1[2];                        //  64
  const plv_method* slot_b;                  //  80 fixed slot B
  void* slot_b_data;                         //  88
  void* reserved2[4];                        //  96
  uint32_t mask;                             // 128 bucket index = method id AND mask
  uint32_t reserved3;                        // 132
};
ZOK_OFFSET(plv_class, parent, 8);
ZOK_OFFSET(plv_class, buckets, 16);
ZOK_OFFSET(plv_class, slot_a, 48);
ZOK_OFFSET(plv_class, slot_a_data, 56);
ZOK_OFFSET(plv_class, slot_b, 80);
ZOK_OFFSET(plv_class, slot_b_data, 88);
ZOK_OFFSET(plv_class, mask, 128);
static_assert(sizeof(plv_class) == 136);

// Every output object begins with its class.
struct plv_object {
  const plv_class* cls;  // 0
};
ZOK_OFFSET(plv_object, cls, 0);

// One argument element, 24 bytes.  Which fields hold the value depends on the
// type code; the bytes a type does not use are zero.
struct plv_arg {
  uint16_t attr;      //  0 attribute id
  uint16_t type;      //  2 type code (PLV_T_...)
  uint32_t reserved;  //  4
  union {
    int64_t i64;
    int32_t i32;        // PLV_T_INT: the low half
    double f64;         // PLV_T_DOUBLE
    const char* chars;  // PLV_T_CHARS: blank-padded character data
    const double* f64s; // PLV_T_DOUBLES
    plv_object* object; // PLV_T_OBJECT: input object, or where a created object is written
    void* cell;         // PLV_T_CELL: value cell read when a row is emitted
    plv_text* text;     // PLV_T_TEXTOBJ
    int64_t* handle;    // PLV_T_HANDLE: cell that receives a handle
    struct {
      uint16_t reserved;
      uint16_t count;   // PLV_T_TEXT: length; PLV_T_LIST: number of handles
      uint32_t reserved2;
    } n;
  } v;                //  8
  union {
    const void* ptr;    // PLV_T_TEXT: the text; PLV_T_LIST: array of 64-bit handles
    int32_t flag;       // PLV_T_FLAG: the flag, or the answer of a query
  } x;                // 16
};
ZOK_OFFSET(plv_arg, attr, 0);
ZOK_OFFSET(plv_arg, type, 2);
ZOK_OFFSET(plv_arg, v.i64, 8);
ZOK_OFFSET(plv_arg, v.n.count, 10);
ZOK_OFFSET(plv_arg, x.ptr, 16);
ZOK_OFFSET(plv_arg, x.flag, 16);
static_assert(sizeof(plv_arg) == 24);

// Type codes of an element.
enum : uint16_t {
  PLV_T_NONE = 0,      // an element left empty: ignored
  PLV_T_INT = 3,       // 32-bit integer at 8
  PLV_T_DOUBLE = 5,    // double at 8
  PLV_T_CHARS = 6,     // pointer at 8 to blank-padded characters
  PLV_T_DOUBLES = 11,  // pointer at 8 to doubles
  PLV_T_OBJECT = 12,   // object at 8 (input, or output slot)
  PLV_T_FLAG = 13,     // 32-bit integer at 16 (a query's answer is written there)
  PLV_T_CELL = 17,     // pointer at 8 to a value cell
  PLV_T_TEXT = 20,     // length at 10, pointer at 16
  PLV_T_LIST = 27,     // count at 10, pointer at 16 to 64-bit handles
  PLV_T_TEXTOBJ = 66,  // text object at 8
  PLV_T_HANDLE = 67,   // pointer at 8 to a 64-bit cell that receives a handle
};

// Method ids.
enum : int32_t {
  PLV_M_OPEN = 147,         // open a child object (written to the PLV_A_SLOT element)
  PLV_M_FACT = 164,         // one factoid row
  PLV_M_END_COLUMNS = 298,
  PLV_M_END_ROWS = 299,
  PLV_M_GROUP = 300,        // open a group of graphs
  PLV_M_DYNAMIC = 316,      // dynamic variables, (name, value) pairs
  PLV_M_ROW = 329,          // emit a row from the columns' value cells
  PLV_M_COLUMN = 338,
  PLV_M_MATRIX = 388,       // a complete matrix table
  PLV_M_BIND = 422,         // bind a data object to a template; the instance comes back in element 0
  PLV_M_CLOSE = 428,        // close an output instance
  PLV_M_TITLE_AGAIN = 435,  // a new procedure title follows
  PLV_M_TITLE = 439,        // procedure title
  PLV_M_GRAPH = 2826,       // draw a graph template from data handles
};

// Values the fixed slots are called with.
enum : int32_t {
  PLV_SLOT_QUERY = 2,  // slot A: answers the PLV_T_FLAG elements
  PLV_SLOT_CLOSE = 4,  // slot B: closes a group of graphs
};

// Attribute ids.
enum : uint16_t {
  PLV_A_NONE = 0,           // unnamed object element (methods 422, 428)
  PLV_A_COLTYPE = 103,      // column data type: 5, 3, 6 or 66
  PLV_A_MTX_RA = 105,
  PLV_A_NAME = 138,
  PLV_A_FAMILY = 143,       // "plv"
  PLV_A_SLOT = 144,         // receives the created object
  PLV_A_KIND = 146,         // "manager", "data", "factoid"
  PLV_A_OPEN_MODE = 148,
  PLV_A_LABEL2 = 267,
  PLV_A_FACT_STYLE = 270,
  PLV_A_FACT_KIND = 272,
  PLV_A_MTX_278 = 278,
  PLV_A_MTX_280 = 280,
  PLV_A_CELL = 285,         // value cell of a column
  PLV_A_GROUP_FLAG = 286,
  PLV_A_VALUE = 287,        // value of a factoid row or a dynamic variable
  PLV_A_PATH = 288,         // path of a group of graphs
  PLV_A_WIDTH = 289,        // width of a character column; length of a group's name
  PLV_A_LABEL = 296,
  PLV_A_ROWS_DONE = 300,
  PLV_A_DYN_NAME = 311,
  PLV_A_TEMPLATE = 339,
  PLV_A_MTX_366 = 366,
  PLV_A_MTX_371 = 371,
  PLV_A_MSG_GROUP = 383,
  PLV_A_MTX_VALUES = 389,
  PLV_A_MTX_NROWS = 390,
  PLV_A_MTX_NCOLS = 391,
  PLV_A_MTX_COLLABELS = 399,
  PLV_A_MTX_COLLABEL_STRIDE = 400,
  PLV_A_MTX_COLLABEL_WIDTH = 401,
  PLV_A_MTX_ROWLABELS = 409,
  PLV_A_MTX_ROWLABEL_STRIDE = 410,
  PLV_A_MTX_ROWLABEL_WIDTH = 411,
  PLV_A_TITLE_440 = 440,
  PLV_A_PROC_TITLE = 577,
  PLV_A_HANDLE = 784,       // cell receiving the handle of a graph's data
  PLV_A_QUERY_1334 = 1334,  // asked of the manager: 1 when graphs are delivered
  PLV_A_TITLE_2558 = 2558,
  PLV_A_GRAPH_DATA = 2640,  // 1: the binding feeds a graph
  PLV_A_DATA_HANDLES = 2829,
};

// Statuses of the output layer: 32-bit codes with the high bit set, returned
// widened with their sign, so every failure is negative.
enum : int32_t {
  PLV_E_NOT_FOUND = static_cast<int32_t>(0x80008001u),  // no such method in the class chain
  PLV_E_ARGUMENT = static_cast<int32_t>(0x80008002u),   // an element is missing, malformed or of the wrong type
  PLV_E_STATE = static_cast<int32_t>(0x80008003u),      // the call does not fit the object's state
  PLV_E_OBJECT = static_cast<int32_t>(0x80008004u),     // not an object, instance, text or handle of this host
  PLV_E_TEMPLATE = static_cast<int32_t>(0x80008005u),   // a graph template the host does not know
  PLV_E_MEMORY = static_cast<int32_t>(0x80008006u),
  PLV_E_KIND = static_cast<int32_t>(0x80008007u),       // not valid for this kind of object
  PLV_E_INTERNAL = static_cast<int32_t>(0x80008008u),
};

// ---- set-up ------------------------------------------------------------------
// Makes the root output object of the running step (or of the session when no
// step runs) into *root.  0, or a negative status (a null root).
ZOK_HOST_API int32_t xobinit(plv_object** root, int32_t flags);

// ---- text objects ----------------------------------------------------------
// The text objects live until the step that made them ends.  Null only when
// memory runs out.
// A text of len bytes (NUL-terminated when len < 0); trailing blanks dropped.
ZOK_HOST_API plv_text* plvtxt(const char* text, int32_t len);
// A text formatted by the host formatter from fmt (len bytes, or NUL-terminated
// when len < 0) and the arguments.
ZOK_HOST_API plv_text* plvtxts(const char* fmt, int32_t len, ...);
// Catalogue message (group, number) as it stands.
ZOK_HOST_API plv_text* plvmsg(int32_t group, int32_t number);
// Catalogue message (group, number) formatted with the arguments.
ZOK_HOST_API plv_text* plvmsgs(int32_t group, int32_t number, ...);

// ---- the session (the zok program) -----------------------------------------
// Starts delivering: with out_dir the report DIR/report.html is written at the
// end, with every graph as SVG; with transcript_path a JSON-lines record of every
// object, attribute, dynamic variable, row and graph is written to that file.
// Either may be null.  A session still running is ended first.  0, or 1 when
// the transcript cannot be opened (nothing is started then; the reason is logged).
ZOK_HOST_API int zok_plv_session_begin(const char* out_dir, const char* transcript_path);
// Releases what is still open, writes the report and closes the transcript.
// 0, or 1 when the report or the transcript cannot be written (logged).
ZOK_HOST_API int zok_plv_session_end(void);

}  // extern "C"
