// The kernel layer (QK): its handle is a table of numbered slots.  Every slot is
// eight bytes; a slot holds either a service entry or a pointer to a record.
// Slots not listed are reserved and hold null until a service is placed there.
#pragma once

#include <cstdarg>

#include "zok/abi.h"

extern "C" {

struct qk_handle;

// Status for an operation an object does not support.
enum : uint32_t { QK_UNSUPPORTED = 0x803FC004u };

// ---- pools -------------------------------------------------------------
enum : uint64_t { QK_POOL_ZERO = 0x80000000u };  // zero-fill flag of the allocate entry

struct qk_pool;
struct qk_pool_ops {
  void* (*alloc)(qk_pool* pool, uint64_t size, uint64_t flags);  // null when short of memory
  void (*release)(qk_pool* pool, void* block);
  void (*destroy)(qk_pool* pool);                                // frees every block
  // Resizes a block of the pool to size bytes and returns it, moved or not,
  // with its first min(old size, size) bytes kept; with QK_POOL_ZERO the
  // bytes it gains are zero.  A null block is allocated as by alloc.  Null
  // when the pool cannot supply the size: the block is then unchanged and
  // still the caller's.  A pool that cannot resize leaves this null.
  void* (*resize)(qk_pool* pool, void* block, uint64_t size, uint64_t flags) = nullptr;
};
struct qk_pool {
  const qk_pool_ops* ops;
};
ZOK_OFFSET(qk_pool, ops, 0);

// Pool-parameter record handed to the pool service; all zero asks for defaults.
struct qk_pool_params {
  uint64_t initial;
  uint64_t increment;
  uint64_t flags;
};

// ---- journals and loggers ---------------------------------------------
// A journal or logger object begins with a pointer to its method table.
// Methods are numbered from 1: method k is methods[k - 1].  Methods 5 to 8
// take a variable argument list:
//   5 message to buffer  (obj, a1..a5, va_list*)
//   6 message to journal (obj, uint64 level, a2, a3, va_list*)
//   7 status to buffer   (obj, int64 status, a2, a3, a4, va_list*)
//   8 status to journal  (obj, uint64 level, int64 status, va_list*)
// A journal keeps the lines posted to it until it is cleared; its full table:
//   1 release      (jnl) -> 0: ends the journal and frees it
//   3 clear        (jnl) -> 0: drops every entry
//   6 message to journal: a2 is a format of 4-byte characters, a3 its length
//     in characters; the format's directives are printf's, with %s taking a
//     text of 4-byte characters and %hs an 8-bit text
//   8 status to journal: the status's text is the catalogue message
//     (XP_STATUS_GROUP, status & 0xFFFF) formatted with the inserts; a status
//     without a text is posted as "Status 0x........." and its inserts dropped
//   10 has entries (jnl) -> byte, 0 when the journal is empty
//   11 dump        (jnl, flags, 0, qk_stream* or null, 0, 0, 0, 0, 0) -> 0 or a
//     status: every entry in posting order, one line each, through the
//     stream's line-write callback with QK_DUMP_LINES, else its UTF-8 bytes
//     through the raw-write callback; a null stream writes nothing; a
//     non-zero callback result ends the dump with that result
//   2, 4, 5, 7, 9 answer QK_UNSUPPORTED
struct qk_journal {
  void* const* methods;
};
// A logger (slot QK_SLOT_LOGGER_GET) belongs to the logger service for the
// session.  Levels number detail downwards: 1 trace, 2 debug, 3 info, 4 warn,
// 5 error, 6 fatal; a logger writes what is at least as important as its
// level.  Its methods:
//   1 capture    (lg, uint32 event code, va_list*) -> qk_logger_event* or null:
//     records an event with the five 64-bit words the list holds
//   2 is enabled (lg, int32 level) -> byte: the service's own answer, asked
//     when neither level word of the logger is set
//   3 render     (lg, 0, format, uint64 length, va_list*) -> text or null: the
//     format (4-byte characters, directives as a journal's method 6) rendered
//     into a NUL-terminated text of 4-byte characters; null for a null format
//   4 write      (lg, int32 level, 0, 0, 0, const char* line, const char* file,
//     int64 name offset, const char32_t* text, const qk_logger_event* event)
//     -> 0: one whole log line naming the logger and the level, the source
//     location (the file's short name starts at the offset; the line is
//     decimal text; either may be null), then the text, or the event when
//     the text is null
//   5 to 8 answer QK_UNSUPPORTED
// Rendered texts and captured events belong to the service: each stays valid
// until the same thread renders (or captures) again.  Any thread may use a
// logger; a written line is never mixed with another thread's output.
struct qk_logger {
  void* const* methods;  //  0 method table; this word also goes with ARM events
  int32_t level = 0;     //  8 own level, 0 when not set
  int32_t inherited = 0; // 12 own level of the nearest dotted ancestor with one
};
ZOK_OFFSET(qk_logger, methods, 0);
ZOK_OFFSET(qk_logger, level, 8);
ZOK_OFFSET(qk_logger, inherited, 12);

struct qk_logger_event {
  uint32_t code;     // 0 event code
  uint32_t reserved;
  uint64_t args[5];  // 8 the captured words
};
ZOK_OFFSET(qk_logger_event, args, 8);

enum : int {
  QK_LG_CAPTURE = 1,
  QK_LG_IS_ENABLED = 2,
  QK_LG_RENDER = 3,
  QK_LG_WRITE = 4,
  QK_LOGGER_METHODS = 8,
};
enum : int32_t {
  QK_LEVEL_TRACE = 1,
  QK_LEVEL_DEBUG = 2,
  QK_LEVEL_INFO = 3,
  QK_LEVEL_WARN = 4,
  QK_LEVEL_ERROR = 5,
  QK_LEVEL_FATAL = 6,
};
typedef qk_logger_event* (*qk_lg_capture_fn)(qk_logger* lg, uint32_t code, va_list* ap);
typedef uint8_t (*qk_lg_is_enabled_fn)(qk_logger* lg, int32_t level);
typedef const char32_t* (*qk_lg_render_fn)(qk_logger* lg, uint64_t a2, const char32_t* format,
                                           uint64_t length, va_list* ap);
typedef int (*qk_lg_write_fn)(qk_logger* lg, int32_t level, uint64_t a3, uint64_t a4,
                              uint64_t a5, const char* line, const char* file,
                              int64_t name_offset, const char32_t* text,
                              const qk_logger_event* event);
enum : int {
  QK_M_MSG_TO_BUF = 5,
  QK_M_MSG_TO_JNL = 6,
  QK_M_STATUS_TO_BUF = 7,
  QK_M_STATUS_TO_JNL = 8,
};
typedef int (*qk_msg_to_buf_fn)(void* obj, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                uintptr_t, va_list*);
typedef int (*qk_msg_to_jnl_fn)(void* obj, uint64_t level, uintptr_t, uintptr_t, va_list*);
typedef int (*qk_status_to_buf_fn)(void* obj, int64_t status, uintptr_t, uintptr_t, uintptr_t,
                                   va_list*);
typedef int (*qk_status_to_jnl_fn)(void* obj, uint64_t level, int64_t status, va_list*);

enum : int {
  QK_M_RELEASE = 1,
  QK_M_CLEAR = 3,
  QK_M_HAS_ENTRIES = 10,
  QK_M_DUMP = 11,
  QK_JOURNAL_METHODS = 11,  // entries in a journal's method table
};
enum : uint64_t { QK_DUMP_LINES = 0x20000 };  // dump flag: lines of 4-byte characters

// Statuses of the journal, stream and encoding services.
enum : uint32_t {
  QK_INVALID = 0x803FC012u,  // a null or malformed argument
  QK_NO_ROOM = 0x803FC013u,  // the destination cannot hold the result
  QK_BAD_CHAR = 0x803FC014u, // a character the target encoding cannot hold
  QK_IO_FAILED = 0x803FC015u, // a file could not be opened, written or closed
};

struct qk_stream;
typedef int (*qk_jnl_release_fn)(qk_journal* jnl);
typedef int (*qk_jnl_clear_fn)(qk_journal* jnl);
typedef uint8_t (*qk_jnl_has_entries_fn)(qk_journal* jnl);
typedef int (*qk_jnl_dump_fn)(qk_journal* jnl, uint64_t flags, uint64_t a3, qk_stream* stream,
                              uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9);

// Parameter record of journal creation; all zero asks for the defaults (no
// field is read yet).
struct qk_journal_params {
  uint64_t reserved[3];
};
// Slot QK_SLOT_JOURNAL_CREATE: a new empty journal (released with its method
// 1), or null when memory is short.
typedef qk_journal* (*qk_journal_create_fn)(qk_handle*, const qk_journal_params* params,
                                            const char* name);

// ---- output streams ------------------------------------------------------
// The record a journal dumps into, in 8-byte slots numbered from 0.  The
// writer fills the tag and the callbacks; slots from 13 on belong to the
// writer (the record may be longer than this part).
enum : uint32_t { QK_STREAM_TAG = 0x6F76656Eu };
typedef int (*qk_stream_fn)(qk_stream* stream);
typedef int (*qk_stream_write_fn)(qk_stream* stream, const char* bytes, int64_t count);
typedef int (*qk_stream_writeline_fn)(qk_stream* stream, const char32_t* text, int64_t count);
struct qk_stream {
  uint32_t tag;                      //  0 QK_STREAM_TAG
  uint32_t reserved0;
  void* reserved1;                   //  1
  qk_stream_fn close;                //  2
  qk_stream_fn flush;                //  3
  void* reserved4[2];                //  4, 5
  qk_stream_write_fn write;          //  6 raw bytes
  qk_stream_writeline_fn writeline;  //  7 one line of 4-byte characters
  void* reserved8[5];                //  8 .. 12
};
ZOK_OFFSET(qk_stream, tag, 0);
ZOK_OFFSET(qk_stream, close, 2 * 8);
ZOK_OFFSET(qk_stream, flush, 3 * 8);
ZOK_OFFSET(qk_stream, write, 6 * 8);
ZOK_OFFSET(qk_stream, writeline, 7 * 8);
static_assert(sizeof(qk_stream) == 13 * 8);

// ---- encodings -------------------------------------------------------------
// The encoding service record (slot QK_SLOT_ENCODING), in 8-byte slots
// numbered from 0.  Encoding identifiers are those of host_encoding.
enum : int32_t { QK_ENCODING_UTF8 = 20 };
enum : int { QK_ENC_SLOT_TRANSCODER = 16 };

// A transcoder is an object whose first word points to its method table,
// numbered from 1 as a journal's:
//   2 release (tc) -> 0
//   4 convert (tc, source, source bytes, destination, capacity in bytes,
//              uint64* produced bytes, 0) -> 0, or a status with nothing
//              produced (QK_NO_ROOM, QK_BAD_CHAR, QK_INVALID)
//   1, 3 answer QK_UNSUPPORTED
// The transcoders of slot 16 convert 4-byte characters into the target
// encoding; the session's own transcoder (host_charset) converts session text
// (UTF-8) into 4-byte characters, refusing bytes that are not UTF-8 with
// QK_BAD_CHAR; its release does nothing (it lives for the session).
struct qk_transcoder {
  void* const* methods;
};
enum : int { QK_TC_RELEASE = 2, QK_TC_CONVERT = 4, QK_TRANSCODER_METHODS = 4 };
typedef int (*qk_tc_release_fn)(qk_transcoder* tc);
typedef int (*qk_tc_convert_fn)(qk_transcoder* tc, const void* source, uint64_t source_bytes,
                                void* destination, uint64_t capacity, uint64_t* produced,
                                uint64_t a7);

struct qk_encoding_service;
// Slot 16: a transcoder from the source encoding (0: the kernel layer's
// 4-byte characters, the only one offered) to the target; null for an
// encoding the service does not know or when memory is short.
typedef qk_transcoder* (*qk_transcoder_create_fn)(qk_encoding_service* service, int32_t target,
                                                  uint64_t source, uint64_t flags);
struct qk_encoding_service {
  int32_t session_encoding;                 //  0 the default session encoding
  int32_t reserved0;
  void* reserved1[15];                      //  1 .. 15
  qk_transcoder_create_fn transcoder_create;  // 16
};
ZOK_OFFSET(qk_encoding_service, session_encoding, 0);
ZOK_OFFSET(qk_encoding_service, transcoder_create, QK_ENC_SLOT_TRANSCODER * 8);

// ---- the extension "vorlix": the end of a submission environment ------------
// Loaded by name through slot 6 (length 6).  Methods, numbered from 1:
//   3 release    (ext) -> 0
//   4 task query (ext, void* task, 0, 0) -> 0 when the task has no other user
//     of its submission environment, else non-zero.  The stand-in knows of no
//     other user and answers 0.
// Every other method answers QK_UNSUPPORTED.
struct qk_extension;
enum : int { QK_VORLIX_TASK_QUERY = 4, QK_VORLIX_METHODS = 4 };
typedef int (*qk_vorlix_query_fn)(qk_extension* ext, void* task, uint64_t a3, uint64_t a4);

// ---- the extension "qkioe": file streams ------------------------------------
// Loaded by name through slot 6 (length 5).  Methods, numbered from 1:
//   3 release      (ext) -> 0; streams stay open until they are closed
//   4 build path   (ext, directory, its length, file name, its length,
//                  extension, its length, qk_path** path, uint64_t* detail, 0)
//                  -> 0, or a status with *path null.  The parts are texts of
//                  4-byte characters, lengths in characters; the path is
//                  "directory/name.extension" (no "/" without a directory, no
//                  "." without an extension).  Refused with QK_INVALID: a
//                  part holding a NUL, a name or extension holding "/", an
//                  empty name; with QK_BAD_CHAR a character that is not a
//                  Unicode scalar value.
//   5 open stream  (ext, qk_path* path, uint64_t detail, const
//                  qk_ioe_open_params*, const qk_ioe_open_options*, 0,
//                  const char32_t* purpose (NUL-terminated), int32_t* status,
//                  0) -> a stream, or null with *status set (QK_INVALID for
//                  parameters the stand-in does not offer, QK_IO_FAILED when
//                  the file cannot be opened).  The stand-in opens the file
//                  for writing, creating it or cutting it to nothing.
//   6 release path (ext, qk_path* path, 0) -> 0
// Every other method answers QK_UNSUPPORTED.
//
// A stream's methods, numbered from 1:
//   1 write (stream, const void* bytes, uint64_t count, 0, 0, 0) -> 0 or QK_IO_FAILED
//   2 close (stream) -> 0 or QK_IO_FAILED; the stream is freed either way
enum : int {
  QK_IOE_BUILD_PATH = 4,
  QK_IOE_OPEN = 5,
  QK_IOE_RELEASE_PATH = 6,
  QK_IOE_METHODS = 6,
  QK_IOS_WRITE = 1,
  QK_IOS_CLOSE = 2,
  QK_IOSTREAM_METHODS = 2,
};
struct qk_path;
struct qk_iostream {
  void* const* methods;
};

// Open parameters (216 bytes, zero except the fields below).  The stand-in
// offers one kind of stream: a byte stream written from its start.
struct qk_ioe_open_params {
  uint8_t reserved0[32];
  uint32_t access;         //  32 2: write
  uint32_t disposition;    //  36 1: create, or cut an existing file to nothing
  uint64_t buffer_size;    //  40 bytes buffered before a write reaches the file (1 to 1 MiB)
  uint32_t record_format;  //  48 1: a stream of bytes
  uint32_t sharing;        //  52 0: not shared
  uint8_t reserved1[160];
};
ZOK_OFFSET(qk_ioe_open_params, access, 32);
ZOK_OFFSET(qk_ioe_open_params, disposition, 36);
ZOK_OFFSET(qk_ioe_open_params, buffer_size, 40);
ZOK_OFFSET(qk_ioe_open_params, record_format, 48);
ZOK_OFFSET(qk_ioe_open_params, sharing, 52);
static_assert(sizeof(qk_ioe_open_params) == 216);

// Open options (32 bytes); the stand-in offers none: all zero.
struct qk_ioe_open_options {
  uint64_t reserved[4];
};
static_assert(sizeof(qk_ioe_open_options) == 32);

typedef int (*qk_ioe_build_path_fn)(qk_extension* ext, const char32_t* dir, uint64_t dir_len,
                                    const char32_t* name, uint64_t name_len,
                                    const char32_t* extension, uint64_t ext_len, qk_path** path,
                                    uint64_t* detail, uint64_t a10);
typedef qk_iostream* (*qk_ioe_open_fn)(qk_extension* ext, qk_path* path, uint64_t detail,
                                       const qk_ioe_open_params* params,
                                       const qk_ioe_open_options* options, uint64_t a6,
                                       const char32_t* purpose, int32_t* status, uint64_t a9);
typedef int (*qk_ioe_release_path_fn)(qk_extension* ext, qk_path* path, uint64_t a3);
typedef int (*qk_ios_write_fn)(qk_iostream* stream, const void* bytes, uint64_t count,
                               uint64_t a4, uint64_t a5, uint64_t a6);
typedef int (*qk_ios_close_fn)(qk_iostream* stream);

// ---- the extension "qkexml": XML parsers ------------------------------------
// Loaded by name through slot 6 (length 6).  Methods, numbered from 1:
//   3  release (ext) -> 0; parsers made through it stay usable until they are
//      released
//   10 create  (ext, const char* name, qk_journal* journal, void* user,
//      int64_t text encoding, int64_t callback encoding) -> a parser, or null
//      (memory short, an encoding not offered; the reason is posted to the
//      journal when there is one).  The name (NUL-terminated) heads the
//      parser's messages.  Encodings are host_encoding identifiers: 20
//      (UTF-8), or 0 for the text's own declaration (UTF-8 when it has none)
//      and for UTF-8 callbacks; no other is offered.
// Every other method answers QK_UNSUPPORTED.
//
// A parser's methods, numbered from 1:
//   3  release (parser) -> 0; touches neither the journal nor the user data
//   4  parse   (parser, const char* text, uint64_t length, int32_t final)
//      -> 0, or a status: QK_XML_MALFORMED when the text is not well-formed
//      XML, the handler's own status when a handler returned non-zero (the
//      parse stops there), QK_INVALID for a null parser or text.  final 1
//      says that the text ends the document; texts may come in pieces with
//      final 0 before the last.  A failure's message, "NAME: what at line L,
//      column C." (both counted from 1), goes to the journal and the log.
//      Once a parse has failed or ended, the parser refuses more text.
// Every other method answers QK_UNSUPPORTED.
//
// The parser calls the routines in the first three words of the user data,
// the user data first: word 0 character data (text, length in bytes; a text
// may come in several pieces), word 1 element end (name), word 2 element
// start (name, nil, attribute count, attributes).  Every element, an empty
// one too, has a start and an end.  nil is 1 when the element has an
// attribute xsi:nil with the value "true" or "1".  Names are NUL-terminated
// and written as in the text: no namespace processing, so "xsi:nil" and
// "xmlns:xsi" arrive as attributes like any other.  Texts are UTF-8, with
// references replaced.  External entities and external DTDs are never read.
enum : int { QK_XML_CREATE = 10, QK_XML_METHODS = 10 };
enum : int { QK_XMLP_RELEASE = 3, QK_XMLP_PARSE = 4, QK_XMLPARSER_METHODS = 4 };
enum : uint32_t { QK_XML_MALFORMED = 0x803FC016u };

struct qk_xml_attribute {
  const char* name;      //  0 NUL-terminated
  int64_t name_length;   //  8 bytes
  const char* value;     // 16 NUL-terminated
  int64_t value_length;  // 24 bytes
};
ZOK_OFFSET(qk_xml_attribute, name_length, 8);
ZOK_OFFSET(qk_xml_attribute, value, 16);
ZOK_OFFSET(qk_xml_attribute, value_length, 24);
static_assert(sizeof(qk_xml_attribute) == 32);

struct qk_xml_parser {
  void* const* methods;
};
typedef int (*qk_xml_chardata_fn)(void* user, const char* text, int64_t length);
typedef int (*qk_xml_end_fn)(void* user, const char* name);
typedef int (*qk_xml_start_fn)(void* user, const char* name, uint8_t nil, int64_t count,
                               const qk_xml_attribute* attributes);
typedef qk_xml_parser* (*qk_xml_create_fn)(qk_extension* ext, const char* name,
                                           qk_journal* journal, void* user,
                                           int64_t text_encoding, int64_t callback_encoding);
typedef int (*qk_xmlp_release_fn)(qk_xml_parser* parser);
typedef int (*qk_xmlp_parse_fn)(qk_xml_parser* parser, const char* text, uint64_t length,
                                int32_t final);

// ---- time --------------------------------------------------------------
struct qk_time_record {
  int32_t tz_offset;   // seconds subtracted from the clock by qkzdttme
  int32_t reserved;
  void (*refresh)(void);
};
ZOK_OFFSET(qk_time_record, tz_offset, 0);
ZOK_OFFSET(qk_time_record, refresh, 8);

// ---- options -----------------------------------------------------------
// Value types of the option lookup.
enum : int32_t { QK_OPT_TEXT = 1, QK_OPT_BOOL = 2, QK_OPT_INT = 3, QK_OPT_DOUBLE = 4 };

// ---- the kernel record (slot QK_SLOT_KERNEL) ------------------------------
// With QK_KERNEL_THREAD_CONTEXTS set, the kernel keeps a context per thread:
// an opaque pointer that work handed to another thread carries along.  The
// operations take the mode QK_CONTEXT_THREAD; any other mode is refused.
//   context_get:     the calling thread's current context, or null
//   context_set:     makes context (null: none) the thread's current one;
//                    0, or QK_INVALID for another mode
//   context_release: the thread lets go of context: when it is the thread's
//                    current one, the thread has none afterwards
enum : uint32_t { QK_KERNEL_THREAD_CONTEXTS = 0x1 };
enum : int32_t { QK_CONTEXT_THREAD = 3 };
struct qk_kernel {
  uint32_t flags;  //  0 off unless a test or the runtime sets them
  uint32_t reserved;
  void* (*context_get)(qk_kernel* kernel, int32_t mode);                  //  8
  int32_t (*context_set)(qk_kernel* kernel, int32_t mode, void* context);  // 16
  void (*context_release)(qk_kernel* kernel, int32_t mode, void* context); // 24
};
ZOK_OFFSET(qk_kernel, flags, 0);
ZOK_OFFSET(qk_kernel, context_get, 8);
ZOK_OFFSET(qk_kernel, context_set, 16);
ZOK_OFFSET(qk_kernel, context_release, 24);

// ---- slot numbers ------------------------------------------------------
enum qk_slot : int {
  QK_SLOT_TIME = 0,            // qk_time_record*
  QK_SLOT_POOL_CREATE = 1,     // qk_pool* (handle, const qk_pool_params*, qk_pool* parent, const char* name)
  QK_SLOT_POOL_DESTROY = 2,    // void (handle, qk_pool*)
  QK_SLOT_JOURNAL_CREATE = 3,  // qk_journal* (handle, const qk_journal_params*,
                               //              const char* name)
  QK_SLOT_LOGGER_GET = 4,      // qk_logger* (handle, const char32_t* name, uint64_t length)
  QK_SLOT_EVENT_CREATE = 5,    // events
  QK_SLOT_EXT_LOAD = 6,        // void* (handle, const char32_t* name, uint64_t length, int flags)
  QK_SLOT_EXT_UNLOAD = 7,      // void (handle, void* extension)
  QK_SLOT_KERNEL = 8,          // qk_kernel*
  QK_SLOT_JOURNAL = 9,         // qk_journal*: the default journal
  QK_SLOT_OPTION_GET = 14,     // int (handle, const char32_t* key, uint64_t keylen, int type,
                               //      void* value, uint64_t* size); 0 when found
  QK_SLOT_ENCODING = 27,       // qk_encoding_service*
  QK_SLOT_COUNT = 32
};

typedef qk_pool* (*qk_pool_create_fn)(qk_handle*, const qk_pool_params*, qk_pool* parent,
                                      const char* name);
typedef void (*qk_pool_destroy_fn)(qk_handle*, qk_pool*);
// Slot 4: the logger of that UTF-32 name (made on first lookup, kept for the
// session), or null when the service refuses the name.
typedef qk_logger* (*qk_logger_get_fn)(qk_handle*, const char32_t* name, uint64_t length);
typedef void* (*qk_ext_load_fn)(qk_handle*, const char32_t* name, uint64_t length, int flags);
typedef void (*qk_ext_unload_fn)(qk_handle*, void* extension);
typedef int (*qk_option_get_fn)(qk_handle*, const char32_t* key, uint64_t keylen, int type,
                                void* value, uint64_t* size);

struct qk_handle {
  qk_time_record* time;                 //  0
  qk_pool_create_fn pool_create;        //  1
  qk_pool_destroy_fn pool_destroy;      //  2
  qk_journal_create_fn journal_create;  //  3
  qk_logger_get_fn logger_get;          //  4
  void* event_create;                   //  5
  qk_ext_load_fn ext_load;              //  6
  qk_ext_unload_fn ext_unload;          //  7
  qk_kernel* kernel;                    //  8
  qk_journal* journal;                  //  9
  void* reserved_10_13[4];              // 10..13
  qk_option_get_fn option_get;          // 14
  void* reserved_15_26[12];             // 15..26
  qk_encoding_service* encoding;        // 27
  void* reserved_28_31[4];              // 28..31
};
ZOK_OFFSET(qk_handle, time, QK_SLOT_TIME * 8);
ZOK_OFFSET(qk_handle, pool_create, QK_SLOT_POOL_CREATE * 8);
ZOK_OFFSET(qk_handle, pool_destroy, QK_SLOT_POOL_DESTROY * 8);
ZOK_OFFSET(qk_handle, journal_create, QK_SLOT_JOURNAL_CREATE * 8);
ZOK_OFFSET(qk_handle, logger_get, QK_SLOT_LOGGER_GET * 8);
ZOK_OFFSET(qk_handle, event_create, QK_SLOT_EVENT_CREATE * 8);
ZOK_OFFSET(qk_handle, ext_load, QK_SLOT_EXT_LOAD * 8);
ZOK_OFFSET(qk_handle, ext_unload, QK_SLOT_EXT_UNLOAD * 8);
ZOK_OFFSET(qk_handle, kernel, QK_SLOT_KERNEL * 8);
ZOK_OFFSET(qk_handle, journal, QK_SLOT_JOURNAL * 8);
ZOK_OFFSET(qk_handle, option_get, QK_SLOT_OPTION_GET * 8);
ZOK_OFFSET(qk_handle, encoding, QK_SLOT_ENCODING * 8);
static_assert(sizeof(qk_handle) == QK_SLOT_COUNT * 8);

// The host's kernel-layer handle (the one host_gcb points to).
ZOK_HOST_API qk_handle* qk_host_handle(void);

// Places the journal-creation and encoding services in a handle's slots.
ZOK_HOST_API void qk_install_journal_services(qk_handle* handle);
// Places the logger service, the kernel record and a new default journal in
// a handle's slots (after the journal services).
ZOK_HOST_API void qk_install_kernel_services(qk_handle* handle);

// ---- the logger service's levels, set by the host ----------------------------
// Sets the own level of the logger of that (UTF-8) name, making it when it
// does not exist, and brings every logger's inherited level up to date.
ZOK_HOST_API void zok_logger_set_level(const char* name, int32_t level);

}  // extern "C"
