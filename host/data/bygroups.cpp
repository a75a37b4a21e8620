// BY groups: runs of observations with equal BY values, walked group by
// group; the groups must come in sorted order unless NOTSORTED was given.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/control.h"
#include "data/dataset_impl.h"
#include "data/format.h"
#include "zok/host.h"
#include "zok/log.h"

using namespace zok::data;

namespace {

// Sort rank of a numeric value: the special missing values first ('._'
// lowest, then '.', then '.A' to '.Z'), then the numbers in order.
int compare_num(double a, double b) {
  uint64_t ba, bb;
  std::memcpy(&ba, &a, 8);
  std::memcpy(&bb, &b, 8);
  bool ma = host_is_missing(a), mb = host_is_missing(b);
  auto rank = [](uint64_t bits) {
    unsigned third = static_cast<unsigned>((bits >> 40) & 0xFF);
    if (third == 0xFF) return 0;  // ._
    if (third == 0xFE) return 1;  // .
    return 2 + (0xFD - static_cast<int>(third));  // .A = 2 ... .Z = 27
  };
  if (ma || mb) {
    if (ma && mb) return rank(ba) - rank(bb);
    return ma ? -1 : 1;
  }
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares two records on the BY variables: 0 when in one group, else the
// sign of the first difference, already turned for DESCENDING.
int compare_keys(const ds_impl* d, const unsigned char* r1, const unsigned char* r2) {
  for (size_t k = 0; k < d->by.size(); ++k) {
    const column& c = d->t.columns[static_cast<size_t>(d->by[k])];
    int cmp;
    if (c.type == VAR_NUM) {
      double a, b;
      std::memcpy(&a, r1 + c.offset, 8);
      std::memcpy(&b, r2 + c.offset, 8);
      cmp = compare_num(a, b);
    } else {
      cmp = std::memcmp(r1 + c.offset, r2 + c.offset, static_cast<size_t>(c.length));
    }
    if (cmp != 0) return (d->by_desc[k] ? -cmp : cmp) < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

int32_t xbyset(host_dataset* ds, int count, const int32_t* numbers, const uint8_t* descending,
               int notsorted) {
  ds_impl* d = impl_of(ds);
  if (!d || count < 0 || (count > 0 && !numbers)) return XO_BAD_REQUEST;
  std::vector<int> by;
  for (int k = 0; k < count; ++k) {
    if (numbers[k] < 1 || numbers[k] > static_cast<int32_t>(d->t.columns.size())) return XO_BAD_VAR;
    by.push_back(numbers[k] - 1);
  }
  d->by = by;
  d->by_desc.assign(static_cast<size_t>(count), 0);
  for (int k = 0; descending && k < count; ++k) d->by_desc[static_cast<size_t>(k)] = descending[k] ? 1 : 0;
  d->by_notsorted = notsorted != 0;
  d->by_active = false;
  return XO_OK;
}

int32_t xbyrwnd(host_dataset* ds, int how) {
  ds_impl* d = impl_of(ds);
  if (!d || !d->readable) return XO_WRONG_MODE;
  if (how == 'F') {
    d->by_active = true;
    d->group_start = d->group_end = d->group_pos = d->next_group = 0;
    d->current = nullptr;
    return XO_OK;
  }
  if (how == 'B') {
    if (!d->by_active) {
      // Not walking groups yet: the whole data set is the current group.
      d->by_active = true;
      d->group_start = 0;
      d->group_end = d->next_group = d->t.nobs();
    }
    d->group_pos = d->group_start;
    d->current = nullptr;
    return XO_OK;
  }
  return XO_BAD_REQUEST;
}

int32_t xbynext(host_dataset* ds) {
  ds_impl* d = impl_of(ds);
  if (!d || !d->readable) return XO_WRONG_MODE;
  if (!d->by_active) xbyrwnd(ds, 'F');
  int64_t n = d->t.nobs();
  // Rows the stacked WHERE clauses leave out belong to no group.
  const int64_t start = where_next(d, d->next_group, n);
  if (start >= n) {
    d->group_start = d->group_end = d->group_pos = n;
    return d->face->status = XO_EOF;
  }
  int64_t end = start + 1;
  if (d->by.empty()) {
    end = n;
  } else {
    end = where_next(d, end, n);
    while (end < n && compare_keys(d, d->t.row(start), d->t.row(end)) == 0) end = where_next(d, end + 1, n);
    const int64_t before = where_prev(d, start);
    if (before >= 0 && !d->by_notsorted && compare_keys(d, d->t.row(before), d->t.row(start)) > 0) {
      xpslog("%1zBY variables are not properly sorted on data set %s (observation %lld).",
             d->display().c_str(), static_cast<long long>(start + 1));
      return d->face->status = XO_NOT_SORTED;
    }
  }
  d->group_start = d->group_pos = start;
  d->group_end = d->next_group = end;
  d->current = nullptr;
  return d->face->status = XO_OK;
}

int32_t xybyget(host_cursor* cursor) {
  if (!cursor) return XO_BAD_REQUEST;
  ds_impl* d = impl_of(cursor->ds);
  if (!d || !d->readable) return XO_WRONG_MODE;
  if (!d->by_active) xbyrwnd(cursor->ds, 'B');
  if (!d->where.empty()) d->group_pos = where_next(d, d->group_pos, d->group_end);
  if (d->group_pos >= d->group_end) {
    d->current = nullptr;
    return d->face->status = XO_EOF;
  }
  ds_current(d, d->group_pos++, cursor);
  return d->face->status = XO_OK;
}

namespace {

// A BY value as the BY line shows it: through the variable's format when it
// has one the value takes, else BEST12 for a number and the text itself for
// a character value; without the blanks around it.
std::string by_value(const column& c, const unsigned char* record) {
  std::string out;
  if (c.type == VAR_NUM) {
    double v;
    std::memcpy(&v, record + c.offset, sizeof v);
    if (c.format.empty() ||
        zok_format_value(c.format.data(), static_cast<int>(c.format.size()), v, out) != ZOK_FMT_OK)
      zok_format_value("BEST12.", 7, v, out);
  } else {
    const char* text = reinterpret_cast<const char*>(record + c.offset);
    if (c.format.empty() ||
        zok_format_text(c.format.data(), static_cast<int>(c.format.size()), text, c.length, out) !=
            ZOK_FMT_OK)
      out.assign(text, static_cast<size_t>(c.length));
  }
  const size_t b = out.find_first_not_of(' ');
  const size_t e = out.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

}  // namespace

int32_t xbyline(host_dataset* ds, char* buf, int32_t cap) {
  host_gcb* gcb = zok_gcb();
  host_step* step = gcb ? gcb->step : nullptr;
  if (buf && cap > 0) buf[0] = '\0';
  if (!ds) {
    zok_step_byline_set(step, std::string());
    return 0;
  }
  if (buf && cap <= 0) return XO_BAD_REQUEST;
  ds_impl* d = impl_of(ds);
  if (!d) return XO_BAD_REQUEST;
  if (!d->readable) return XO_WRONG_MODE;
  std::string line;
  if (!d->by.empty() && d->by_active && d->group_start < d->group_end &&
      d->group_start < d->t.nobs()) {
    const unsigned char* first = d->t.row(d->group_start);
    for (int k : d->by) {
      const column& c = d->t.columns[static_cast<size_t>(k)];
      if (!line.empty()) line += ' ';
      line += c.name + "=" + by_value(c, first);
    }
  }
  zok_step_byline_set(step, line);
  if (buf) {
    const size_t n = std::min(line.size(), static_cast<size_t>(cap) - 1);
    std::memcpy(buf, line.data(), n);
    buf[n] = '\0';
  }
  return static_cast<int32_t>(std::min<size_t>(line.size(), INT32_MAX));
}
