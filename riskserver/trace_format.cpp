// Trace writers for formats of 4-byte characters whose "%s" directives take
// 8-bit texts: the journal reads "%s" as a text of 4-byte characters and
// "%hs" as an 8-bit one, so each such "s" gets an "h" before the format goes
// on.  Every directive is parsed whole (flags, width, precision, length), so
// "%-20s" and "%.*s" are rewritten as surely as "%s", a directive that
// already names a length ("%ls", "%hs") is kept, and "%%" stays a literal
// percent sign.
#include <cstdarg>

#include "riskserver/trace.h"
#include "runtime/kernel.h"
#include "runtime/pools.h"

namespace {

constexpr int32_t kTraceLevel = 1;
constexpr int kPoolZero = 2;
constexpr char32_t kTooLong[] =
    U"***** Trace format string exceeded maximum length - ignoring ...";

bool is_flag(char32_t c) { return c == U'-' || c == U'+' || c == U' ' || c == U'0' || c == U'#'; }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_length(char32_t c) {
  return c == U'h' || c == U'l' || c == U'L' || c == U'j' || c == U'z' || c == U't' || c == U'q';
}

void write(qk_journal* journal, const char32_t* format, uint64_t length, va_list* ap) {
  reinterpret_cast<qk_msg_to_jnl_fn>(journal->methods[QK_M_MSG_TO_JNL - 1])(
      journal, kTraceLevel, reinterpret_cast<uintptr_t>(format), length, ap);
}

}  // namespace

uint64_t voiTraceRewrite(const char32_t* format, uint64_t length, char32_t* out) {
  uint64_t o = 0;
  auto put = [&](char32_t c) {
    if (out) out[o] = c;
    ++o;
  };
  uint64_t i = 0;
  while (i < length) {
    const char32_t c = format[i++];
    put(c);
    if (c != U'%') continue;
    while (i < length && is_flag(format[i])) put(format[i++]);
    if (i < length && format[i] == U'*') {
      put(format[i++]);
    } else {
      while (i < length && is_digit(format[i])) put(format[i++]);
    }
    if (i < length && format[i] == U'.') {
      put(format[i++]);
      if (i < length && format[i] == U'*') {
        put(format[i++]);
      } else {
        while (i < length && is_digit(format[i])) put(format[i++]);
      }
    }
    bool has_length = false;
    while (i < length && is_length(format[i])) {
      has_length = true;
      put(format[i++]);
    }
    if (i < length && format[i] == U's' && !has_length) put(U'h');
    // The conversion itself, '%' of "%%" included, is never a new directive.
    if (i < length) put(format[i++]);
  }
  if (out) out[o] = U'\0';
  return o;
}

void voiTraceHVXMonitor(dwp_monitor* monitor, const char32_t* format, ...) {
  if (!monitor || !monitor->journal || !format) return;
  const uint64_t length = skStrTLen(format);
  const uint64_t need = voiTraceRewrite(format, length, nullptr) + 1;
  char32_t local[RSK_TRACE_LOCAL];
  char32_t* buffer = local;
  const int64_t bytes = static_cast<int64_t>(need * sizeof(char32_t));
  if (need >= RSK_TRACE_LOCAL) {
    if (!monitor->pool) return;
    buffer = static_cast<char32_t*>(vmalcp_handler(monitor->pool, bytes, kPoolZero));
    if (!buffer) return;
  }
  voiTraceRewrite(format, length, buffer);
  va_list ap;
  va_start(ap, format);
  write(monitor->journal, buffer, need - 1, &ap);
  va_end(ap);
  if (buffer != local) vmfree_handler(monitor->pool, buffer, bytes, 0);
}

void voiTraceHVXJnl(qk_journal* journal, const char32_t* format, ...) {
  if (!journal || !format) return;
  const uint64_t length = skStrTLen(format);
  const uint64_t need = voiTraceRewrite(format, length, nullptr) + 1;
  va_list ap;
  va_start(ap, format);
  if (need >= RSK_TRACE_LOCAL) {
    write(journal, kTooLong, sizeof kTooLong / sizeof kTooLong[0] - 1, &ap);
  } else {
    char32_t local[RSK_TRACE_LOCAL];
    voiTraceRewrite(format, length, local);
    write(journal, local, need - 1, &ap);
  }
  va_end(ap);
}
