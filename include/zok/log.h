// Log and print output, the host formatter and the message catalogue.
//
// Every text the host writes passes through one formatter: printf-like, plus
// the host's own directives (see host/log/format.cpp for the full list).
// Output goes to one of two destinations, the log and the print output; a
// third value names "whatever is selected".
#pragma once

#include <cstdarg>

#include "zok/abi.h"

extern "C" {

// Destinations for xpselec.
enum : int {
  XP_DEFAULT = 0,   // the step's default destination (the print output)
  XP_LOG = -1,
  XP_PRINT = -2,
};

// The current output line of a destination.  The print engine keeps it; the
// product reads and sets the fields below at these offsets.
struct host_outline {
  int32_t line_size;     //  0  columns in a line
  int32_t page_size;     //  4  lines in a page
  int32_t reserved0;     //  8
  int32_t count_a;       // 12  counter reset by callers around titles
  uint8_t centre;        // 16  1 when lines are centred
  uint8_t reserved1[3];  // 17
  int32_t column;        // 20  current column (1-based; 1 = empty line)
  char* buffer;          // 24  the line being composed (line_size + 2 bytes)
  int32_t capacity;      // 32  bytes in buffer
  int32_t reserved2;     // 36
  int32_t line_pos;      // 40  number on the page of the next line written (1-based)
  int32_t start_col;     // 44  column at which lines are placed when written
  int32_t count_b;       // 48  counter reset by callers around titles
  int32_t reserved3;     // 52
  uint8_t kind;          // 56  'd' ordinary line, 'h' heading line
  uint8_t reserved4[7];  // 57
};
ZOK_OFFSET(host_outline, line_size, 0);
ZOK_OFFSET(host_outline, count_a, 12);
ZOK_OFFSET(host_outline, centre, 16);
ZOK_OFFSET(host_outline, column, 20);
ZOK_OFFSET(host_outline, buffer, 24);
ZOK_OFFSET(host_outline, line_pos, 40);
ZOK_OFFSET(host_outline, start_col, 44);
ZOK_OFFSET(host_outline, count_b, 48);
ZOK_OFFSET(host_outline, kind, 56);

// ---- formatted output --------------------------------------------------
ZOK_HOST_API void xpslog(const char* fmt, ...);   // one formatted line to the log
ZOK_HOST_API void xpsout(const char* fmt, ...);   // one formatted line to the print output
ZOK_HOST_API void xps(const char* fmt, ...);      // text to the selected destination, line kept open
ZOK_HOST_API void xebug(const char* fmt, ...);    // internal-error line to the log
// Formats into buf (at most cap bytes, then a NUL when room is left); returns the
// number of bytes stored, never more than cap.
ZOK_HOST_API int xpsstr(char* buf, int cap, const char* fmt, ...);
// Formats text (len bytes, or NUL-terminated when len < 0) with *ap into buf (at most
// cap bytes, NUL-terminated when room is left); returns the number of bytes stored.
// The services that take a va_list* copy it: the caller's list is not consumed and
// can be used again.  A null ap formats nothing: the text is taken as it stands.
ZOK_HOST_API int xpslstv(int ctx, char* buf, int cap, const char* text, int len, va_list* ap);
// Writes a line from a format of len bytes (NUL-terminated when len < 0) and an
// argument list to the selected destination.
ZOK_HOST_API int xpslf(int ctx, const char* text, int len, va_list* ap);
ZOK_HOST_API int xpskip(int lines);               // ends the open line and skips lines
ZOK_HOST_API int xpoflsh(int ctx);                // ends and writes the open line
ZOK_HOST_API int xpselec(int ctx, int dest);      // selects XP_LOG, XP_PRINT or XP_DEFAULT
// Line record of the selected destination (which = 0), or of XP_LOG / XP_PRINT.
ZOK_HOST_API host_outline* xpoutl(void* ctx, int which);
ZOK_HOST_API int xpopen(void* ctx);               // opens the step's print output
ZOK_HOST_API int xplogl(int ctx);                 // log line size
ZOK_HOST_API int xpprnl(int ctx);                 // print line size
ZOK_HOST_API int xpmsgl(int ctx);                 // message line size
// Logs "ERROR: " and the text of a host status code: message (XP_STATUS_GROUP,
// code & 0xFFFF), else the code in hexadecimal.  Code 0 logs nothing.
ZOK_HOST_API void xprrlog(int ctx, int code);
ZOK_HOST_API void xpsnlog(void* ctx, const char* fmt, ...);  // a line to the log
ZOK_HOST_API void xpsnprn(void* ctx, const char* fmt, ...);  // a line to the print output
ZOK_HOST_API void xppage(void* ctx);              // starts a new print page

// ---- message catalogue -------------------------------------------------
// Texts of host status codes live in this group, numbered by the code's low 16 bits.
enum : int { XP_STATUS_GROUP = 9 };
// Raw text of message (group, number): 0 and the text (NUL-terminated, owned by the
// host for the session), or XP_MSG_ABSENT with nothing written.
ZOK_HOST_API int wkread(int group, int number, const char** text, int* len);
// Message (group, number) formatted with the arguments, as one log line; 0 or the wkread code.
ZOK_HOST_API int xpmlog(int group, int number, ...);
// Message formatted into a blank-padded field of len bytes; returns the text length
// (at most len).  An absent message writes nothing and returns 0.
ZOK_HOST_API int xpmstr(char* buf, int len, int group, int number, ...);
// Message formatted into buf (at most cap bytes, NUL-terminated when room is left);
// returns the bytes stored.  An absent message writes nothing and returns 0.
ZOK_HOST_API int xpmpstr(int ctx, char* buf, int cap, int group, int number, va_list* ap);

// ---- where the lines go (the program and the tests set these) ----------
typedef void (*zok_line_sink)(void* arg, int dest, const char* line, int len);
// Sends every finished log (XP_LOG) or print (XP_PRINT) line to sink; null restores
// the default (log to standard error, print to standard output).
ZOK_HOST_API void zok_out_sink(zok_line_sink sink, void* arg);
// Drops the open lines unwritten and restores the starting state: options re-read,
// page 1 line 1 on both destinations, the default destination selected.  The sink stays.
ZOK_HOST_API void zok_out_reset(void);

}  // extern "C"

// The code wkread returns for a message the catalogue does not hold.
inline constexpr int XP_MSG_ABSENT = static_cast<int>(0x80001001u);
