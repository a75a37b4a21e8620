// Internal services of the print engine shared by the log area's files.
#pragma once

#include <cstddef>

#include "log/format.h"

namespace zok::log {

// Writes one whole line from a format of len bytes to dest (XP_LOG, XP_PRINT,
// or XP_DEFAULT for the selected destination), after what is already composed
// in that destination's open line.
void write_line(int dest, const char* fmt, size_t len, va_box& args);

// Writes text as one literal line (no directives) to dest.
void write_text_line(int dest, const char* text, size_t len);

// Writes text as one literal line of its own to dest, whatever another thread
// is composing there: the open line stays open, the line is not wrapped, and
// NOTES does not apply.
void write_separate_line(int dest, const char* text, size_t len);

}  // namespace zok::log
