// The INTERVALDS system option: which names are custom intervals and where
// their calendar data sets are.  The option is read again at every use, so a
// changed option takes effect at once.
//
// Value: entries "name=libref.member" (or "name=member", library WORK),
// tokens separated by blanks, parentheses, commas and equals signs.
#include <cstring>
#include <mutex>
#include <string>

#include "calendar/calendar_internal.h"
#include "calendar/custom.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

constexpr char kDelimiters[] = " (),=";
constexpr int kField = 32;
constexpr int kLibrefMax = 8;  // longest library reference the host opens
constexpr int kMaxName = 21;   // longest interval name

// Catalogue message: more entries than the table holds.
constexpr int kMsgGroup = 160;
constexpr int kMsgTooMany = 1;

// 1 when the byte is one of the delimiters (the NUL never is).
int match(char byte, const char* delimiters) {
  if (byte == 0) return 0;
  return std::strchr(delimiters, byte) != nullptr ? 1 : 0;
}

// Finds the next token of text[0..length): 1 when there is none; otherwise
// start = leading delimiters, end = position after the token.
int skip(const char* text, int length, const char* delimiters, int* start, int* end) {
  int i = 0;
  while (i < length && match(text[i], delimiters)) ++i;
  if (i >= length) return 1;
  int j = i;
  while (j < length && !match(text[j], delimiters)) ++j;
  *start = i;
  *end = j;
  return 0;
}

void clear_entry(custom_interval_entry* e) {
  std::memset(e, 0, sizeof *e);
  std::memset(e->name, ' ', sizeof e->name);
  std::memset(e->libref, ' ', sizeof e->libref);
  std::memset(e->member, ' ', sizeof e->member);
}

// Text into a 32-byte blank-padded field; the length stored is the field's
// length without trailing blanks.
void put_field(const char* text, int length, char* field, int16_t* field_length) {
  vzmp(text, length < kField ? length : kField, field, kField);
  *field_length = static_cast<int16_t>(wzstrip(field, kField));
}

// The warning is written once per option value: the option is read at every
// use of a custom interval, and one notice is enough for the user.
void warn_too_many(const std::string& value) {
  static std::mutex lock;
  static std::string warned;
  {
    std::lock_guard<std::mutex> g(lock);
    if (warned == value) return;
    warned = value;
  }
  xpmlog(kMsgGroup, kMsgTooMany, static_cast<int>(CUSTOM_INTERVAL_ENTRIES),
         static_cast<int>(CUSTOM_INTERVAL_ENTRIES));
}

bool is_empty(const custom_interval_entry& e) { return e.name_length <= 0; }

// The interval's name upper-cased into out (capacity kMaxName + 1); its length.
int upper_name(const interval_record* r, char* out) {
  int n = r->name_length;
  if (n < 0) n = 0;
  if (n > kMaxName) n = kMaxName;
  const int stored = static_cast<int>(strnlen(r->name, kMaxName + 1));
  if (n > stored) n = stored;
  wztxxlt(2, r->name, out, n);
  out[n] = 0;
  return n;
}

}  // namespace

void parseIntervalOptions(custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES], int* count) {
  if (count) *count = 0;
  if (!table) return;
  int rc = 0;
  const char* raw = xoptcgt("INTERVALDS", &rc);
  if (rc != 0 || !raw) return;
  // Our own upper-cased copy: the option text belongs to the host.
  std::string value(raw);
  wztxxlt(2, value.data(), value.data(), static_cast<int>(value.size()));

  const char* p = value.data();
  int left = static_cast<int>(value.size());
  int n = 0;
  for (;;) {
    int s = 0, e = 0;
    if (skip(p, left, kDelimiters, &s, &e) != 0) break;
    const char* name = p + s;
    const int name_len = e - s;
    p += e;
    left -= e;
    int s2 = 0, e2 = 0;
    if (skip(p, left, kDelimiters, &s2, &e2) != 0) break;  // a name without a data set
    const char* ref = p + s2;
    const int ref_len = e2 - s2;
    p += e2;
    left -= e2;

    if (n == CUSTOM_INTERVAL_ENTRIES) {
      warn_too_many(value);
      break;
    }
    custom_interval_entry* entry = &table[n];
    clear_entry(entry);
    const int dot = wzstpos(ref, ref_len, '.');
    const char* lib = dot >= 0 ? ref : "WORK";
    const int lib_len = dot >= 0 ? dot : 4;
    const char* mem = dot >= 0 ? ref + dot + 1 : ref;
    const int mem_len = dot >= 0 ? ref_len - dot - 1 : ref_len;
    // A library reference the host cannot open, or a member name longer
    // than a member can be, would open some other data set once cut to its
    // field: such an entry defines nothing.
    if (lib_len <= kLibrefMax && mem_len <= kField) {
      put_field(name, name_len, entry->name, &entry->name_length);
      put_field(lib, lib_len, entry->libref, &entry->libref_length);
      put_field(mem, mem_len, entry->member, &entry->member_length);
    }
    ++n;
  }
  if (count) *count = n;
}

int getCustomIntervalDSRef(custom_interval_entry* out, const interval_record* interval,
                           int* multiplier, int* shift) {
  if (multiplier) *multiplier = -1;
  if (shift) *shift = -1;
  if (out) clear_entry(out);
  if (!out || !interval) return -1;

  custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES];
  int count = 0;
  parseIntervalOptions(table, &count);
  char name[kMaxName + 1];
  const int len = upper_name(interval, name);
  if (len == 0) return -1;

  for (int i = 0; i < count; ++i) {
    const custom_interval_entry& e = table[i];
    if (is_empty(e)) continue;
    if (wzstcom(e.name, e.name_length, name, len) == 0) {
      *out = e;
      if (multiplier) *multiplier = 1;
      if (shift) *shift = 0;
      return 0;
    }
  }

  if (interval->multiplier <= 0) return -1;
  // The rest of the name after an entry name: the multiplier, or the
  // multiplier, a point and the shift, as the parser read them.
  char m_text[16], ms_text[32];
  const int m_len = wzcichr(interval->multiplier, m_text);
  std::memcpy(ms_text, m_text, static_cast<size_t>(m_len));
  ms_text[m_len] = '.';
  const int ms_len =
      m_len + 1 +
      wzcichr(static_cast<int>(static_cast<int64_t>(interval->shift_minus_one) + 1), ms_text + m_len + 1);
  for (int i = 0; i < count; ++i) {
    const custom_interval_entry& e = table[i];
    if (is_empty(e) || e.name_length > len) continue;
    if (std::memcmp(e.name, name, static_cast<size_t>(e.name_length)) != 0) continue;
    const char* rest = name + e.name_length;
    const int rest_len = len - e.name_length;
    int m = -1, s = -1;
    if (rest_len == m_len && std::memcmp(rest, m_text, static_cast<size_t>(m_len)) == 0) {
      m = interval->multiplier;
      s = 0;
    } else if (rest_len == ms_len && std::memcmp(rest, ms_text, static_cast<size_t>(ms_len)) == 0) {
      m = interval->multiplier;
      s = interval->shift_minus_one;
    } else if (interval->multiplier == 1 && interval->shift_minus_one == 0 && rest_len == 2 &&
               std::memcmp(rest, ".1", 2) == 0) {
      m = 1;
      s = 0;
    }
    if (m >= 0) {
      *out = e;
      if (multiplier) *multiplier = m;
      if (shift) *shift = s;
      return 0;
    }
  }
  return -1;
}

int getcustomname(const char* name, int length) {
  if (!name || length <= 0 || length > kField) return 0;
  char up[kField];
  wztxxlt(2, name, up, length);
  custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES];
  int count = 0;
  parseIntervalOptions(table, &count);
  for (int i = 0; i < count; ++i)
    if (!is_empty(table[i]) && wzstcom(table[i].name, table[i].name_length, up, length) == 0)
      return ZINT_CUSTOM;
  return 0;
}
