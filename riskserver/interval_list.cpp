// Interval specifications in host lists: zsclint reads one into an interval
// record and the data information of a series, zintscl writes one from them.
#include <cstdio>
#include <cstring>

#include "calendar/interval.h"
#include "zok/riskserver.h"

namespace {

constexpr int32_t kNameField = static_cast<int32_t>(sizeof(interval_record::name)) - 1;
constexpr int32_t kFormatField = static_cast<int32_t>(sizeof(interval_data_info::format_name));
constexpr int32_t kIdFormatMax = 19;  // longest "IDFORMAT" text

// The text of a named item; false when the list has none or it is no text.
bool text_item(host_list* list, const char* name, const char*& text, int32_t& length) {
  return slgnc(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text, &length) == SL_OK;
}

bool set_text(host_list* list, const char* name, const char* text, int32_t length) {
  return slsnc(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, text, length) == SL_OK;
}

// Sets an interval's stored name under that item name.  A stored length
// outside the name field cannot be set: it would reach past the record.
bool set_interval_name(host_list* list, const char* item, const interval_record& r) {
  if (r.name_length < 0 || r.name_length > kNameField) return false;
  return set_text(list, item, r.name, r.name_length);
}

const char* time_unit(char unit) {
  switch (unit) {
    case 'd': return "D";
    case 's': return "DT";
    case 'o': return "N";
    default: return "UND";
  }
}

}  // namespace

int32_t zsclint(host_list* list, interval_record* interval, interval_data_info* info) {
  if (!list || (!interval && !info)) return -1;
  const char* text = nullptr;
  int32_t length = 0;
  if (interval) {
    if (!text_item(list, "INTERVAL", text, length) || zintstr(text, length, interval) != ZINT_OK)
      return -1;
    if (!info) return 0;
  }
  if (!text_item(list, "SINTERVAL", text, length)) return -1;
  zintstr(text, length, &info->cycle);  // a cycle that does not parse is no failure
  int16_t nseasons = 0;
  if (slgns(list, "NSEASONS", 8, 1, 1, &nseasons) != SL_OK) return -1;
  info->nseasons = nseasons;
  if (interval) {
    // The caller's buffer for a format name is 32 blank-filled bytes; the
    // names given are at most 8 characters, and never more than the field
    // takes.
    char name[32];
    std::memset(name, ' ', sizeof name);
    int16_t name_length = 0, width = 0, min_width = 0;
    zintfmt(interval, name, &name_length, &width, &min_width);
    const int32_t n = name_length < 0 ? 0 : name_length > kFormatField ? kFormatField : name_length;
    std::memcpy(info->format_name, name, static_cast<size_t>(n));
    info->format_name_length = static_cast<int16_t>(n);
    info->format_width = width;
  }
  return 0;
}

int32_t zintscl(const interval_record* interval, const interval_data_info* info, host_list* list) {
  if (!list || (!interval && !info)) return -1;
  if (interval) {
    const char* unit = time_unit(interval->unit);
    if (!set_interval_name(list, "INTERVAL", *interval) ||
        !set_text(list, "TIMEUNIT", unit, static_cast<int32_t>(std::strlen(unit))))
      return -1;
    if (!info) return 0;
  }
  if (!set_interval_name(list, "SINTERVAL", info->cycle)) return -1;
  // The season count is kept in 16 bits; one that does not fit is not set.
  if (info->nseasons >= INT16_MIN && info->nseasons <= INT16_MAX)
    slsns(list, "NSEASONS", 8, 1, 1, static_cast<int16_t>(info->nseasons));
  // The format name is taken with its stated length, but never beyond its
  // field nor past a NUL; a text longer than the item takes is not set.
  const int32_t n = info->format_name_length < 0 ? 0
                    : info->format_name_length > kFormatField ? kFormatField
                                                              : info->format_name_length;
  char idformat[kIdFormatMax + 1];
  const int written = std::snprintf(idformat, sizeof idformat, "%.*s%i.", static_cast<int>(n),
                                    info->format_name, static_cast<int>(info->format_width));
  if (written > 0 && written <= kIdFormatMax) set_text(list, "IDFORMAT", idformat, written);
  return 0;
}
