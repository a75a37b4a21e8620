// Internal services of the print engine shared by the log area's files.
#pragma once

#include <cstddef>
#include <string_view>

#include "log/format.h"

namespace zok::log {

// Writes one whole line from a format of len bytes to dest (XP_LOG, XP_PRINT,
// or XP_DEFAULT for the selected destination), after what is already composed
// in that destination's open line.  A message is counted by its identity `id`
// (empty: the format text itself).
void write_line(int dest, const char* fmt, size_t len, va_box& args, std::string_view id = {});

// A step's repeated messages: counted from repeats_begin; repeats_end writes
// one line for each message that was held back, saying how many were.  The
// step runner calls them; so do the host's tests, hence the export.
__attribute__((visibility("default"))) void repeats_begin();
__attribute__((visibility("default"))) void repeats_end();

// Writes text as one literal line (no directives) to dest.
void write_text_line(int dest, const char* text, size_t len);

// Writes text as one literal line of its own to dest, whatever another thread
// is composing there: the open line stays open, the line is not wrapped, and
// NOTES does not apply.
void write_separate_line(int dest, const char* text, size_t len);

// Called with every finished print-file (XP_PRINT) line besides the sink,
// on the thread that delivers it, with the print engine's lock held (the
// observer must take no lock another writer may hold while printing).  The
// output delivery registers one to put a step's listing in the report.
void print_observer(void (*observer)(const char* line, size_t len));

}  // namespace zok::log
