// The trace convention, the logger forwarders and the text and ARM writers.
#include "riskserver/trace.h"

#include <cstdio>
#include <cstring>

#include "runtime/kernel.h"

namespace {

// Looks up an operation in the logger's method table; operation numbers count from 1, so entry
// number - 1 is read and cast to that operation's function type.
template <class Fn>
Fn method(const qk_logger* logger, int number) {
  return reinterpret_cast<Fn>(logger->methods[number - 1]);
}

// The offset of the file's short name within its path.
int64_t short_name_offset(const char* file) {
  const char* slash = file ? std::strrchr(file, '/') : nullptr;
  // For "src/rsk/trace.cpp" the last slash is at index 7, so the short name starts at 8; a path
  // without a slash, or a null one, gives 0, the whole path.
  return slash ? slash - file + 1 : 0;
}

}  // namespace

int LoggerEnabled(qk_logger* logger, int32_t level) {
  if (!logger) return 0;
  // An own level decides alone: with level 3, a request at 3 or 4 is enabled and one at 2 is not.
  // The inherited level is read only when the own level is 0.
  if (logger->level != 0) return logger->level <= level ? 1 : 0;
  if (logger->inherited != 0) return logger->inherited <= level ? 1 : 0;
  return method<qk_lg_is_enabled_fn>(logger, QK_LG_IS_ENABLED)(logger, level) != 0 ? 1 : 0;
}

const char32_t* LoggerRender(qk_logger* logger, const char32_t* format, uint64_t length, ...) {
  if (!logger) return nullptr;
  va_list ap;
  va_start(ap, length);
  // The argument list goes by address, so the render operation reads the variadic arguments
  // itself.
  const char32_t* text = method<qk_lg_render_fn>(logger, QK_LG_RENDER)(logger, 0, format, length, &ap);
  va_end(ap);
  return text;
}

qk_logger_event* LoggerCapture(qk_logger* logger, uint32_t code, ...) {
  if (!logger) return nullptr;
  va_list ap;
  va_start(ap, code);
  qk_logger_event* event = method<qk_lg_capture_fn>(logger, QK_LG_CAPTURE)(logger, code, &ap);
  va_end(ap);
  return event;
}

void LoggerTrace(qk_logger* logger, int32_t level, int line, const char* file,
                 const char32_t* format, ...) {
  // Checked before rendering, so a disabled logger never renders the format.
  if (!LoggerEnabled(logger, level)) return;
  va_list ap;
  va_start(ap, format);
  const char32_t* text = method<qk_lg_render_fn>(logger, QK_LG_RENDER)(logger, 0, format,
                                                                       skStrTLen(format), &ap);
  va_end(ap);
  LoggerWrite(logger, level, line, file, text);
}

void LoggerWrite(qk_logger* logger, int32_t level, int line, const char* file,
                 const char32_t* text) {
  // A null text, such as a failed render, writes nothing.
  if (!logger || !text) return;
  char line_text[16];
  // Sixteen bytes hold any int in decimal, sign and terminator included.
  std::snprintf(line_text, sizeof line_text, "%d", line);
  method<qk_lg_write_fn>(logger, QK_LG_WRITE)(logger, level, 0, 0, 0, line_text, file,
                                              short_name_offset(file), text, nullptr);
}

void LoggerArm(qk_logger* logger, uint32_t code, int line, const char* file) {
  if (!LoggerEnabled(logger, RSK_TRACE_INFO)) return;
  uint64_t first_word;
  // The logger's first eight bytes are copied out and become the event's first argument word; the
  // other four words are zero.
  std::memcpy(&first_word, logger, sizeof first_word);
  const qk_logger_event* event = LoggerCapture(logger, code, first_word, uint64_t{0}, uint64_t{0},
                                               uint64_t{0}, uint64_t{0});
  if (!event) return;
  char line_text[16];
  std::snprintf(line_text, sizeof line_text, "%d", line);
  // The event is written in place of a text, which is passed as null.
  method<qk_lg_write_fn>(logger, QK_LG_WRITE)(logger, RSK_TRACE_INFO, 0, 0, 0, line_text, file,
                                              short_name_offset(file), nullptr, event);
}
