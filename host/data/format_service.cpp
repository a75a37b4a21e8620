// The format services: lookup by name, references, rendering into callers'
// fields and reading through informats (include/zok/format.h), and the
// specification-driven entries the rest of the host uses (data/format.h).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "data/format.h"
#include "zok/format.h"
#include "zok/host.h"

namespace {

using namespace zok::fmt;

constexpr host_fmtref kFormatBase = 1000;
constexpr host_fmtref kInformatBase = 2000;

// What a reference or code stands for: a format, an informat, or nothing.
struct target {
  const format_def* f = nullptr;
  const informat_def* inf = nullptr;
};

const format_def& best_format() { return *find_format("BEST"); }

target decode(host_fmtref ref) {
  target t;
  if (ref == HOST_FMTREF_VALUESET || ref == HOST_FMTREF_BYVALUE) {
    t.f = &best_format();
  } else if (ref >= kFormatBase && ref < kFormatBase + format_count()) {
    t.f = &format_at(static_cast<int>(ref - kFormatBase));
  } else if (ref >= kInformatBase && ref < kInformatBase + informat_count()) {
    t.inf = &informat_at(static_cast<int>(ref - kInformatBase));
  }
  return t;
}

int index_of(const format_def* f) {
  for (int i = 0; i < format_count(); ++i)
    if (&format_at(i) == f) return i;
  return -1;
}
int index_of(const informat_def* f) {
  for (int i = 0; i < informat_count(); ++i)
    if (&informat_at(i) == f) return i;
  return -1;
}

void fill_info(host_format_info* info, const char* name, char kind, int8_t category, int16_t dw,
               int16_t mn, int16_t mx, int16_t dd, int16_t md, host_fmtref ref) {
  std::memset(info, 0, sizeof *info);
  std::strncpy(info->name, name, sizeof info->name - 1);
  info->kind = kind;
  info->type = category == CAT_CHAR ? 'C' : 'N';
  info->category = category;
  info->default_width = dw;
  info->min_width = mn;
  info->max_width = mx;
  info->default_decimals = dd;
  info->max_decimals = md;
  info->code = static_cast<int32_t>(ref);
}

// The numeric field for a value through a format, or through BEST when the
// format cannot take numbers; the status says which.
int numeric_field(const target& t, double value, int width, int decimals, std::string& field) {
  int status = 0;
  const format_def* f = t.f;
  if (!f) {
    status = t.inf ? 2 : 1;
    f = &best_format();
  } else if (f->category == CAT_CHAR) {
    status = 2;
    f = &best_format();
  }
  int w = std::min(width, static_cast<int>(f->max_width));
  int d = decimals > 0 ? std::min(decimals, static_cast<int>(f->max_decimals)) : f->default_decimals;
  if (f->max_decimals == 0) d = f->default_decimals;
  field = render_field(*f, value, w, d);
  return status;
}

// Splits a specification with the host splitter.  *name_len 0 is the w.d form.
bool split_spec(const char* spec, int speclen, char (&name)[257], int* name_len, int* w, int* d) {
  if (!spec || speclen <= 0 || speclen > 32767) return false;
  host_fmt_request req{};
  req.text = spec;
  req.length = static_cast<int16_t>(speclen);
  std::memset(name, ' ', sizeof name);
  int16_t w16 = -1, d16 = -1;
  if (zspltfm(&req, name, &w16, &d16) != 0) return false;
  // The splitter keeps the width in 16 bits; a written width above 32767
  // would come back wrapped, so the digits before the point are checked here.
  std::string_view t(spec, static_cast<size_t>(speclen));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  const size_t dot = t.find('.');
  size_t end = dot == std::string_view::npos ? t.size() : dot, start = end;
  while (start > 0 && t[start - 1] >= '0' && t[start - 1] <= '9') --start;
  if (end - start > 5) return false;
  long written = 0;
  for (size_t i = start; i < end; ++i) written = written * 10 + (t[i] - '0');
  if (written > 32767) return false;
  int n = 256;
  while (n > 0 && name[n - 1] == ' ') --n;
  *name_len = n;
  *w = w16;
  *d = d16;
  return true;
}

}  // namespace

// ---- specification-driven entries ----------------------------------------

int zok_format_value(const char* spec, int speclen, double value, std::string& out) {
  out.clear();
  char name[257];
  int n, w, d;
  if (!split_spec(spec, speclen, name, &n, &w, &d)) return ZOK_FMT_INVALID;
  const format_def* f = find_format(std::string_view(name, static_cast<size_t>(n)));
  if (!f) return ZOK_FMT_UNKNOWN;
  if (f->category == CAT_CHAR) return ZOK_FMT_WRONG_TYPE;
  if (w <= 0) w = f->default_width;
  if (w < f->min_width || w > f->max_width) return ZOK_FMT_INVALID;
  if (d < 0) {
    d = f->default_decimals;
  } else if (d > f->max_decimals || (d > 0 && d >= w)) {
    return ZOK_FMT_INVALID;
  }
  out = render_field(*f, value, w, d);
  return ZOK_FMT_OK;
}

int zok_format_text(const char* spec, int speclen, const char* text, int len, std::string& out) {
  out.clear();
  if (len < 0 || (!text && len > 0)) return ZOK_FMT_INVALID;
  char name[257];
  int n, w, d;
  if (!split_spec(spec, speclen, name, &n, &w, &d)) return ZOK_FMT_INVALID;
  const format_def* f = find_format(std::string_view(name, static_cast<size_t>(n)));
  if (!f) return ZOK_FMT_UNKNOWN;
  if (f->category != CAT_CHAR) return ZOK_FMT_WRONG_TYPE;
  if (d > 0) return ZOK_FMT_INVALID;
  if (w <= 0) w = std::max(len, 1);
  if (w < f->min_width || w > f->max_width) return ZOK_FMT_INVALID;
  out = render_text_field(std::string_view(text ? text : "", static_cast<size_t>(len)), w);
  return ZOK_FMT_OK;
}

// ---- exported services --------------------------------------------------

host_fmtref xfrname(void* task_context, const char* name, int length, int kind,
                    host_format_info* info, int* code) {
  if (code) *code = 0;
  if (!name || length <= 0) return 0;
  const std::string_view n(name, static_cast<size_t>(length));
  host_fmtref ref = 0;
  if (kind == 'F') {
    const format_def* f = find_format(n);
    if (!f || !*f->name) return 0;
    ref = kFormatBase + index_of(f);
    if (info)
      fill_info(info, f->name, 'F', f->category, f->default_width, f->min_width, f->max_width,
                f->default_decimals, f->max_decimals, ref);
  } else if (kind == 'I') {
    const informat_def* f = find_informat(n);
    if (!f || !*f->name) return 0;
    ref = kInformatBase + index_of(f);
    if (info)
      fill_info(info, f->name, 'I', f->category, f->default_width, f->min_width, f->max_width, 0,
                f->max_decimals, ref);
  } else {
    return 0;
  }
  if (code) *code = static_cast<int>(ref);
  return ref;
}

int xfrdel(void* task_context, host_fmtref ref) {
  if (ref == HOST_FMTREF_ALL) return 0;
  const target t = decode(ref);
  return t.f || t.inf ? 0 : 1;
}

int xpfs(int width, host_fmtref ref, char* place, double value) {
  if (!place || width < 1 || width > 32767) return 3;
  std::string field;
  const int status = numeric_field(decode(ref), value, width, 0, field);
  // The format renders at most its widest; the rest of the caller's field is
  // blank on the left, as for any right-aligned value.
  const size_t pad = static_cast<size_t>(width) - field.size();
  std::memset(place, ' ', pad);
  std::memcpy(place + pad, field.data(), field.size());
  return status;
}

int xfxpn(int width, int decimals, int code, double value, char* out, int capacity) {
  if (!out || capacity < 1) return 3;
  // A format of a width and no name ("8.3", "10.") is the plain number
  // format of that width and decimals; only a variable with no format at all
  // (no width either) is shown best-fit.
  const target t = code != 0 ? decode(code)
                   : width > 0 ? target{find_format("F"), nullptr}
                               : decode(HOST_FMTREF_BYVALUE);
  const format_def* f = t.f && t.f->category != CAT_CHAR ? t.f : &best_format();
  int w = width > 0 ? width : f->default_width;
  w = std::clamp(w, 1, capacity);
  std::string field;
  const int status = numeric_field(t, value, w, decimals, field);
  const size_t pad = static_cast<size_t>(w) - field.size();
  std::memset(out, ' ', pad);
  std::memcpy(out + pad, field.data(), field.size());
  return status;
}

int xffmt(host_fmtref ref, int width, int decimals, const char* text, int length, void* result,
          int result_size) {
  const target t = decode(ref);
  if (!t.inf) return 1;
  const informat_def& f = *t.inf;
  if (!result || length < 0 || (!text && length > 0)) return 3;
  const int w = width > 0 ? width : f.default_width;
  if (w < f.min_width || w > f.max_width) return 2;
  if (decimals < 0 || decimals > f.max_decimals) return 2;
  std::string_view s(text ? text : "", static_cast<size_t>(std::min(length, w)));
  if (f.category != CAT_CHAR) {
    if (result_size != 8) return 3;
    double v;
    const int rc = read_number(f, s, decimals, &v);
    std::memcpy(result, &v, sizeof v);
    return rc ? 4 : 0;
  }
  if (result_size < 1) return 3;
  if (f.variant == 0)  // $ drops leading blanks, $CHAR keeps them
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  std::string_view kept = s;
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  const size_t n = std::min(s.size(), static_cast<size_t>(result_size));
  auto* r = static_cast<char*>(result);
  std::memcpy(r, s.data(), n);
  std::memset(r + n, ' ', static_cast<size_t>(result_size) - n);
  return kept.size() > static_cast<size_t>(result_size) ? 5 : 0;
}
