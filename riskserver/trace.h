// The component server's trace convention and trace writers.
//
// A logger is enabled at level L when its own level is set and at most L; or,
// without an own level, when its inherited level is set and at most L; or,
// with neither, when the logger service says so.  A null logger is never
// enabled.  Level 2 carries argument and result detail; every other trace,
// and both performance (ARM) events, are written at level 3.  Texts are
// rendered only for an enabled logger, so disabled tracing costs two reads.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zok/abi.h"
#include "zok/dwp.h"
#include "zok/qk.h"

enum : int32_t {
  RSK_TRACE_DETAIL = 2,  // arguments and results
  RSK_TRACE_INFO = 3,    // everything else
};
enum : uint32_t {
  RSK_ARM_START = 0x807FC109u,  // start of a call
  RSK_ARM_STOP = 0x807FC10Au,   // end of a call
};

extern "C" {

// The logger's render operation on a format of 4-byte characters (length in
// characters); the rendered text belongs to the logger service.  Null logger:
// null.
ZOK_EXPORT const char32_t* LoggerRender(qk_logger* logger, const char32_t* format,
                                        uint64_t length, ...);
// The logger's capture operation on an event code and its argument words;
// the event belongs to the logger service.  Null logger: null.
ZOK_EXPORT qk_logger_event* LoggerCapture(qk_logger* logger, uint32_t code, ...);

// Writes a trace through the monitor's trace journal (a null monitor or
// journal writes nothing): the format's "%s" directives, which pass 8-bit
// texts here, are turned into "%hs" first.
ZOK_EXPORT void voiTraceHVXMonitor(dwp_monitor* monitor, const char32_t* format, ...);
// The same through a journal (null: nothing); a format too long to rewrite in
// place writes a fixed notice instead.
ZOK_EXPORT void voiTraceHVXJnl(qk_journal* journal, const char32_t* format, ...);
// Forward to the context's trace operation (null context: nothing) with the
// context's notification service, or its runtime object, as the handle.
ZOK_EXPORT void voiTraceHVXCtxt(dwp_context* context, const void* second, ...);
ZOK_EXPORT void voiTraceQKCtxt(dwp_context* context, const void* second, ...);

}  // extern "C"

// 1 when the logger is enabled at level (the convention above), else 0.
int LoggerEnabled(qk_logger* logger, int32_t level);

// A text trace: rendered and written at level when the logger is enabled
// there.  line and file are the source location the line names.
void LoggerTrace(qk_logger* logger, int32_t level, int line, const char* file,
                 const char32_t* format, ...);
// A text made elsewhere (the runtime's text service), written at level as it
// stands; the caller has found the logger enabled there.  A null logger or
// text writes nothing.
void LoggerWrite(qk_logger* logger, int32_t level, int line, const char* file,
                 const char32_t* text);
// A performance event (RSK_ARM_START or RSK_ARM_STOP): captured with the
// logger's first word and written at level 3 when the logger is enabled there.
void LoggerArm(qk_logger* logger, uint32_t code, int line, const char* file);

#define RSK_TRACE(logger, level, format, ...) \
  LoggerTrace((logger), (level), __LINE__, __FILE__, (format)__VA_OPT__(, ) __VA_ARGS__)
#define RSK_ARM(logger, code) LoggerArm((logger), (code), __LINE__, __FILE__)

// The trace writers' rewrite of a format of length characters: every "s"
// conversion without a length modifier gets an "h" ("%-20s" -> "%-20hs");
// "%%" stays literal.  Writes the rewritten format and a terminator into out
// when out is not null (room for the result and the terminator); returns the
// rewritten length without the terminator.
uint64_t voiTraceRewrite(const char32_t* format, uint64_t length, char32_t* out);

// Rewritten formats that need this many characters, terminator included, or
// more do not fit the writers' local buffer.
inline constexpr uint64_t RSK_TRACE_LOCAL = 250;
