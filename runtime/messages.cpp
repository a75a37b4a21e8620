#include "runtime/messages.h"

#include <cstdarg>
#include <cstring>

#include "zok/log.h"

namespace {

// Formatted copies of a message for rskmlog_errinfo: 5000 bytes and the
// terminator.
constexpr int kErrinfoText = 5000;

// Stands for "whatever destination is selected": no xpselec value is positive.
constexpr int kCurrent = 1;

// Writes a message with the argument list to the destination dest (the
// default destination is selected again afterwards), or to the current one
// (kCurrent, the selection untouched, flushed when asked).
int write_message(const int32_t* alias, int group, int number, int dest, bool flush, va_list* ap,
                  rsk_errinfo* info) {
  const int32_t g = get_alias_groupno(alias, group);
  if (dest != kCurrent) xpselec(0, dest);
  const char* text = nullptr;
  int len = 0;
  const int rc = wkread(g, number, &text, &len);
  if (rc != 0) {
    if (dest != kCurrent) xpselec(0, XP_DEFAULT);
    return rc;
  }
  if (info) {
    char copy[kErrinfoText + 1];
    int n = xpslstv(0, copy, kErrinfoText, text, len, ap);
    n = n < 0 ? 0 : n > kErrinfoText ? kErrinfoText : n;
    copy[n] = '\0';
    info->length = static_cast<int16_t>(n);
    if (info->text && info->capacity > 0) xpsstr(info->text, info->capacity, "%s", copy);
  }
  xpslf(0, text, len, ap);
  if (dest == kCurrent) return flush ? xpoflsh(0) : 0;
  xpoflsh(0);
  return xpselec(0, XP_DEFAULT);
}

}  // namespace

int32_t get_alias_groupno(const int32_t* alias, int32_t group) {
  if (group != RSK_ALIAS_GROUP || !alias) return group;
  switch (*alias) {
    case RSK_ALIAS_21: return 875;
    case RSK_ALIAS_41: return 876;
    case RSK_ALIAS_61: return 877;
    default: return 874;
  }
}

int rskmlog(const int32_t* alias, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = write_message(alias, group, number, XP_LOG, true, &ap, nullptr);
  va_end(ap);
  return r;
}

int rskmprn(const int32_t* alias, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = write_message(alias, group, number, XP_PRINT, true, &ap, nullptr);
  va_end(ap);
  return r;
}

int rskmout(const int32_t* alias, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = write_message(alias, group, number, kCurrent, true, &ap, nullptr);
  va_end(ap);
  return r;
}

int rskm(const int32_t* alias, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = write_message(alias, group, number, kCurrent, false, &ap, nullptr);
  va_end(ap);
  if (r != 0) return r;
  // Blank the open line after the current column so that no leftover text
  // is carried into what is composed next, within the line and the buffer.
  host_outline* line = xpoutl(nullptr, 0);
  if (!line || !line->buffer) return 0;
  const int64_t first = line->column;          // byte after the current column
  int64_t last = line->line_size;              // the line's last position
  if (last > static_cast<int64_t>(line->capacity) - 1) last = line->capacity - 1;
  if (first >= 0 && last >= first)
    std::memset(line->buffer + first, ' ', static_cast<size_t>(last - first + 1));
  return 0;
}

int rskmlog_errinfo(rsk_errinfo* info, const int32_t* alias, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = write_message(alias, group, number, XP_LOG, true, &ap, info);
  va_end(ap);
  return r;
}

int rskmstr(const int32_t* alias, char* buf, int size, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  const int r = xpmpstr(0, buf, size, get_alias_groupno(alias, group), number, &ap);
  va_end(ap);
  return r;
}

int rskkread(const int32_t* alias, int group, int number, const char** text, int* length) {
  return wkread(get_alias_groupno(alias, group), number, text, length);
}
