// The host's tables of formats and informats, and the fields they render.
//
// Each row gives the default, narrowest and widest width, the default and
// largest number of decimals, and the routine that renders (or reads).  The
// families of date formats share one routine; the row's separator and
// variant say which member it is (see format_date.cpp for the forms).
//
// The formats here are those the system renders: the numeric formats, the
// character formats, the display formats of intervals and the date, time and
// datetime formats its data sets and variable lists name.
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "data/format.h"
#include "zok/host.h"

namespace zok::fmt {

namespace {

constexpr int16_t kCharMax = 32767;

#define NUM(name, dw, mn, mx, dd, md, fn) {name, CAT_NUM, dw, mn, mx, dd, md, fn, 0, 0}
#define DATE(name, dw, mn, mx, v, sep) {name, CAT_DATE, dw, mn, mx, 0, 0, render_date, sep, v}
#define TIME(name, dw, mn, mx, v) {name, CAT_TIME, dw, mn, mx, 0, 9, render_time, 0, v}
#define DTDATE(name, dw, mn, mx, v, sep) {name, CAT_DATETIME, dw, mn, mx, 0, 0, render_datetime, sep, v}

const format_def kFormats[] = {
    NUM("", 12, 1, 32, 0, 31, render_fixed),
    NUM("F", 12, 1, 32, 0, 31, render_fixed),
    NUM("BEST", 12, 1, 32, 0, 0, render_best),
    NUM("COMMA", 6, 1, 32, 0, 31, render_comma),
    NUM("D", 12, 1, 32, -1, 31, render_d),
    NUM("E", 12, 7, 32, -1, 25, render_e),
    NUM("Z", 12, 1, 32, 0, 31, render_z),
    NUM("PERCENT", 6, 4, 32, 0, 31, render_percent),
    NUM("PVALUE", 6, 3, 32, -1, 30, render_pvalue),
    {"$", CAT_CHAR, 8, 1, kCharMax, 0, 0, nullptr, 0, 0},
    {"$CHAR", CAT_CHAR, 8, 1, kCharMax, 0, 0, nullptr, 0, 0},
    DATE("DATE", 7, 5, 11, V_DATE, 0),
    DATE("DAY", 2, 2, 32, V_DAY, 0),
    DATE("DDMMYY", 8, 2, 10, V_DMY, '/'),
    DATE("DDMMYYB", 8, 2, 10, V_DMY, ' '),
    DATE("DDMMYYC", 8, 2, 10, V_DMY, ':'),
    DATE("DDMMYYD", 8, 2, 10, V_DMY, '-'),
    DATE("DDMMYYN", 8, 2, 8, V_DMY, 0),
    DATE("DDMMYYP", 8, 2, 10, V_DMY, '.'),
    DATE("DDMMYYS", 8, 2, 10, V_DMY, '/'),
    DATE("MMDDYY", 8, 2, 10, V_MDY, '/'),
    DATE("MMDDYYB", 8, 2, 10, V_MDY, ' '),
    DATE("MMDDYYC", 8, 2, 10, V_MDY, ':'),
    DATE("MMDDYYD", 8, 2, 10, V_MDY, '-'),
    DATE("MMDDYYN", 8, 2, 8, V_MDY, 0),
    DATE("MMDDYYP", 8, 2, 10, V_MDY, '.'),
    DATE("MMDDYYS", 8, 2, 10, V_MDY, '/'),
    DATE("YYMMDD", 8, 2, 10, V_YMD, '-'),
    DATE("YYMMDDB", 8, 2, 10, V_YMD, ' '),
    DATE("YYMMDDC", 8, 2, 10, V_YMD, ':'),
    DATE("YYMMDDD", 8, 2, 10, V_YMD, '-'),
    DATE("YYMMDDN", 8, 2, 8, V_YMD, 0),
    DATE("YYMMDDP", 8, 2, 10, V_YMD, '.'),
    DATE("YYMMDDS", 8, 2, 10, V_YMD, '/'),
    DATE("JULIAN", 5, 5, 7, V_JULIAN, 0),
    DATE("MONNAME", 9, 1, 32, V_MONNAME, 0),
    DATE("MONTH", 2, 1, 32, V_MONTH, 0),
    DATE("MONYY", 5, 5, 7, V_MONYY, 0),
    DATE("QTR", 1, 1, 32, V_QTR, 0),
    DATE("YEAR", 4, 2, 32, V_YEAR, 0),
    DATE("YYMM", 7, 5, 32, V_YYMM, 'M'),
    DATE("YYMMC", 7, 5, 32, V_YYMM, ':'),
    DATE("YYMMD", 7, 5, 32, V_YYMM, '-'),
    DATE("YYMMN", 6, 4, 32, V_YYMM, 0),
    DATE("YYMMP", 7, 5, 32, V_YYMM, '.'),
    DATE("YYMMS", 7, 5, 32, V_YYMM, '/'),
    DATE("MMYY", 7, 5, 32, V_MMYY, 'M'),
    DATE("MMYYC", 7, 5, 32, V_MMYY, ':'),
    DATE("MMYYD", 7, 5, 32, V_MMYY, '-'),
    DATE("MMYYN", 6, 4, 32, V_MMYY, 0),
    DATE("MMYYP", 7, 5, 32, V_MMYY, '.'),
    DATE("MMYYS", 7, 5, 32, V_MMYY, '/'),
    DATE("YYMON", 7, 5, 32, V_YYMON, 0),
    DATE("YYQ", 6, 4, 32, V_YYQ, 'Q'),
    DATE("YYQC", 6, 4, 32, V_YYQ, ':'),
    DATE("YYQD", 6, 4, 32, V_YYQ, '-'),
    DATE("YYQN", 5, 3, 32, V_YYQ, 0),
    DATE("YYQP", 6, 4, 32, V_YYQ, '.'),
    DATE("YYQS", 6, 4, 32, V_YYQ, '/'),
    DATE("WEEKDATE", 29, 3, 37, V_WEEKDATE, 0),
    DATE("WEEKDATX", 29, 3, 37, V_WEEKDATX, 0),
    DATE("WEEKDAY", 1, 1, 32, V_WEEKDAY, 0),
    DATE("DOWNAME", 9, 1, 32, V_DOWNAME, 0),
    DATE("WORDDATE", 18, 3, 32, V_WORDDATE, 0),
    DATE("WORDDATX", 18, 3, 32, V_WORDDATX, 0),
    DATE("WEEKV", 11, 3, 32, V_WEEKV, 0),
    DATE("NLDATE", 20, 10, 32, V_NLDATE, 0),
    {"DATETIME", CAT_DATETIME, 16, 7, 40, 0, 9, render_datetime, 0, 0},
    DTDATE("DTDATE", 7, 5, 9, V_DATE, 0),
    DTDATE("DTMONYY", 5, 5, 7, V_MONYY, 0),
    DTDATE("DTWKDATX", 29, 3, 37, V_WEEKDATX, 0),
    DTDATE("DTYEAR", 4, 2, 4, V_YEAR, 0),
    DTDATE("DTYYQC", 4, 4, 6, V_YYQ, ':'),
    TIME("TIME", 8, 2, 20, T_TIME),
    TIME("TOD", 8, 2, 20, T_TOD),
    TIME("HHMM", 5, 2, 20, T_HHMM),
    TIME("HOUR", 2, 2, 20, T_HOUR),
    TIME("MMSS", 5, 2, 20, T_MMSS),
};

#undef NUM
#undef DATE
#undef TIME
#undef DTDATE

// Informats.  Reading rules (format_read.cpp): numbers in plain or E
// notation; COMMA also drops commas and dollar signs; the date informats take
// the forms their formats write (and one- or two-digit days and months); a
// two-digit year yy is 20yy below 20 and 19yy from 20 on.
const informat_def kInformats[] = {
    {"", CAT_NUM, 12, 1, 32, 31, read_plain, 0},
    {"F", CAT_NUM, 12, 1, 32, 31, read_plain, 0},
    {"BEST", CAT_NUM, 12, 1, 32, 31, read_plain, 0},
    {"COMMA", CAT_NUM, 12, 1, 32, 31, read_comma, 0},
    {"$", CAT_CHAR, 8, 1, kCharMax, 0, nullptr, 0},
    {"$CHAR", CAT_CHAR, 8, 1, kCharMax, 0, nullptr, 1},
    {"DATE", CAT_DATE, 7, 7, 32, 0, read_date, V_DATE},
    {"DDMMYY", CAT_DATE, 6, 6, 32, 0, read_date, V_DMY},
    {"MMDDYY", CAT_DATE, 6, 6, 32, 0, read_date, V_MDY},
    {"YYMMDD", CAT_DATE, 6, 6, 32, 0, read_date, V_YMD},
    {"DATETIME", CAT_DATETIME, 18, 13, 40, 9, read_datetime, 0},
    {"TIME", CAT_TIME, 8, 2, 32, 9, read_time, 0},
};

// Case-blind name match; trailing blanks of the given name do not count.
bool same_name(std::string_view given, const char* row) {
  while (!given.empty() && given.back() == ' ') given.remove_suffix(1);
  const size_t n = std::strlen(row);
  if (given.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = given[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != row[i]) return false;
  }
  return true;
}

}  // namespace

int format_count() { return static_cast<int>(sizeof kFormats / sizeof kFormats[0]); }
int informat_count() { return static_cast<int>(sizeof kInformats / sizeof kInformats[0]); }
const format_def& format_at(int i) { return kFormats[i]; }
const informat_def& informat_at(int i) { return kInformats[i]; }

const format_def* find_format(std::string_view name) {
  for (const format_def& f : kFormats)
    if (same_name(name, f.name)) return &f;
  return nullptr;
}

const informat_def* find_informat(std::string_view name) {
  for (const informat_def& f : kInformats)
    if (same_name(name, f.name)) return &f;
  return nullptr;
}

char missing_letter(double x) {
  // The third byte tells the kind: FE '.', FF '_', FD 'A' down to E4 'Z'.
  const unsigned kind = static_cast<unsigned>(std::bit_cast<uint64_t>(x) >> 40) & 0xFF;
  if (kind == 0xFF) return '_';
  if (kind >= 0xE4 && kind <= 0xFD) return static_cast<char>('A' + (0xFD - kind));
  return '.';
}

double missing_value(char c) { return host_missing_values[static_cast<unsigned char>(c)]; }

std::string render_field(const format_def& f, double x, int w, int d) {
  std::string text;
  if (host_is_missing(x)) {
    text.assign(1, missing_letter(x));
  } else if (std::isfinite(x) && f.render) {
    text = f.render(f, x, w, d);
  }
  const auto n = static_cast<int>(text.size());
  if (n == 0 || n > w) return std::string(static_cast<size_t>(w), '*');
  return std::string(static_cast<size_t>(w - n), ' ') + text;
}

std::string render_text_field(std::string_view text, int w) {
  size_t n = text.size() < static_cast<size_t>(w) ? text.size() : static_cast<size_t>(w);
  if (n < text.size()) {
    // Never end inside a UTF-8 sequence: step back over continuation bytes
    // and drop the lead byte whose sequence was cut.
    size_t lead = n;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    n = lead;
  }
  std::string out(text.substr(0, n));
  out.append(static_cast<size_t>(w) - n, ' ');
  return out;
}

}  // namespace zok::fmt
