// Copies the lines of a kernel-layer journal into the log or the print file:
// the journal is dumped into an output stream whose callbacks turn each line
// of 4-byte characters into the session encoding and write it as one line,
// and is then cleared.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/qk.h"

// Flags of jnltolog (they combine).
enum : int32_t {
  JNL_PAGE_EJECT = 1,  // a line ending in the page-eject marker starts a new page
  JNL_TO_PRINT = 4,    // write to the print file instead of the log
};

// jnltolog's result when the journal cannot dump itself.
inline constexpr int32_t JNL_DUMP_FAILED = static_cast<int32_t>(0x80000805u);

// The stream handed to the journal's dump: the kernel layer's stream record
// (slots 0 .. 12) followed by the bridge's own slots.
struct jnltolog_stream {
  qk_stream base;             //  0 .. 12 tag and callbacks
  void* context;              // 13 host output context of the writes
  qk_transcoder* transcoder;  // 14 to the session encoding, or null
  int32_t flags;              // 15
  int32_t reserved;
};
ZOK_OFFSET(jnltolog_stream, context, 13 * 8);
ZOK_OFFSET(jnltolog_stream, transcoder, 14 * 8);
ZOK_OFFSET(jnltolog_stream, flags, 15 * 8);

extern "C" {

// Writes every line of the journal to the log (or the print file with
// JNL_TO_PRINT) and clears it.  0, or JNL_DUMP_FAILED with the journal left
// as it was.  A null journal holds nothing.
int32_t jnltolog(void* context, qk_journal* journal, int32_t flags);

// Stream callbacks.  A line longer than 8191 characters becomes several
// output lines; raw bytes are written in lines of at most 999 bytes.
int jnltolog_writeline(jnltolog_stream* stream, const char32_t* text, int64_t count);
int jnltolog_write(jnltolog_stream* stream, const char* bytes, int64_t count);
int jnltolog_destroy(jnltolog_stream* stream);
int jnltolog_flush(jnltolog_stream* stream);

}  // extern "C"
