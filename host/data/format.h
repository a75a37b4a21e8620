// The host's formats and informats, inside the host.  The exported services
// (include/zok/format.h) and the rest of the host go through these tables.
//
// A format renders a value at a width w (and decimals d) into a field of
// exactly w characters: numeric, date and time formats right-align, character
// formats left-align.  A missing value shows as "." (or its letter, "_" for ._)
// in the last column; a value that no form of the format can show in w
// columns shows w stars.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Host-internal functions the host's unit tests call directly: a build with
// the tests (ZOK_TESTS) exports them, any other keeps them hidden.
#ifndef ZOK_HOST_INTERNAL
#define ZOK_HOST_INTERNAL
#endif

// Status of the internal entries.
enum : int {
  ZOK_FMT_OK = 0,
  ZOK_FMT_UNKNOWN = 1,     // no format of that name
  ZOK_FMT_INVALID = 2,     // not a format specification, or width/decimals out of range
  ZOK_FMT_WRONG_TYPE = 3,  // a character format for a number, or the other way round
};

// Renders a number through a format specification ("DATE9.", "BEST12.",
// "8.2", "comma16.12"; a missing width takes the format's default).  out gets
// the whole field.  Returns ZOK_FMT_*; out is left empty on failure.
ZOK_HOST_INTERNAL int zok_format_value(const char* spec, int speclen, double value,
                                       std::string& out);

// Renders text through a character format specification ("$20.", "$CHAR8.";
// "$." takes the text's own length).  Returns ZOK_FMT_*.
ZOK_HOST_INTERNAL int zok_format_text(const char* spec, int speclen, const char* text, int len,
                                      std::string& out);

namespace zok::fmt {

enum : int8_t { CAT_CHAR = 0, CAT_NUM = 4, CAT_DATE = 8, CAT_TIME = 9, CAT_DATETIME = 10 };

// Variants of the date and time families (format_date.cpp, format_read.cpp).
enum : int8_t {
  V_DATE = 1, V_DAY, V_DMY, V_MDY, V_YMD, V_JULIAN, V_MONNAME, V_MONTH, V_MONYY, V_QTR,
  V_YEAR, V_YYMM, V_MMYY, V_YYMON, V_YYQ, V_WEEKDATE, V_WEEKDATX, V_WEEKDAY, V_DOWNAME,
  V_WORDDATE, V_WORDDATX, V_WEEKV, V_NLDATE,
};
enum : int8_t { T_TIME = 1, T_TOD, T_HHMM, T_HOUR, T_MMSS };

struct format_def;

// Renders x (finite, not missing) at width w and decimals d (already the
// format's default when none was given; -1 for "chosen from the width").
// Returns the text without padding; a text longer than w becomes stars.
using render_fn = std::string (*)(const format_def& f, double x, int w, int d);

struct format_def {
  const char* name;  // upper case; "" is the w.d form
  int8_t category;   // CAT_*
  int16_t default_width, min_width, max_width;
  int16_t default_decimals;  // -1: chosen from the width
  int16_t max_decimals;
  render_fn render;  // null for character formats
  char sep;          // separator of date families (0: none)
  int8_t variant;    // which member of a family (see format_date.cpp)
};

struct informat_def;

// Reads a trimmed, non-empty text (numeric informats) at decimals d; 0, or
// non-zero when the text is not valid.
using read_fn = int (*)(const informat_def& f, std::string_view text, int d, double* value);

struct informat_def {
  const char* name;
  int8_t category;
  int16_t default_width, min_width, max_width, max_decimals;
  read_fn read;  // null for character informats
  int8_t variant;
};

// Lookups by name, case-blind, trailing blanks ignored; null when unknown.
const format_def* find_format(std::string_view name);
const informat_def* find_informat(std::string_view name);
int format_count();
int informat_count();
const format_def& format_at(int i);
const informat_def& informat_at(int i);

// A field of exactly w characters for a number: missing values, non-finite
// values, the format's own rendering, stars when it does not fit.
std::string render_field(const format_def& f, double x, int w, int d);
// A field of exactly w characters for a text: cut at w bytes (never inside a
// UTF-8 sequence) and blank-padded.
std::string render_text_field(std::string_view text, int w);

// BEST: the most significant digits of x that fit in w columns (up to 15).
std::string best_text(double x, int w);

// |x| rounded half away from zero at d decimals (decimal rounding on the
// shortest digits of x), as its integer part and its d fraction digits read
// as an integer.  False when the integer part is 9e15 or more, x is not
// finite or d is outside 0..18.
bool rounded_parts(double x, int d, int64_t* whole, int64_t* frac);

// Reads a numeric informat; 0, or non-zero for text that is not valid (the
// value is then the ordinary missing value).  Blank text reads as missing.
int read_number(const informat_def& f, std::string_view text, int d, double* value);

// Host missing values.
char missing_letter(double x);  // '.', '_' or 'A'..'Z'
double missing_value(char c);   // the host's value for '.', '_' or 'A'..'Z'

// Numeric renderers and readers (format_number.cpp, format_read.cpp) and
// date and time renderers (format_date.cpp), for the table.
std::string render_best(const format_def&, double x, int w, int d);
std::string render_fixed(const format_def&, double x, int w, int d);
std::string render_comma(const format_def&, double x, int w, int d);
std::string render_e(const format_def&, double x, int w, int d);
std::string render_z(const format_def&, double x, int w, int d);
std::string render_percent(const format_def&, double x, int w, int d);
std::string render_pvalue(const format_def&, double x, int w, int d);
std::string render_d(const format_def&, double x, int w, int d);

std::string render_date(const format_def&, double x, int w, int d);
std::string render_time(const format_def&, double x, int w, int d);
std::string render_datetime(const format_def&, double x, int w, int d);

int read_plain(const informat_def&, std::string_view text, int d, double* value);
int read_comma(const informat_def&, std::string_view text, int d, double* value);
int read_date(const informat_def&, std::string_view text, int d, double* value);
int read_time(const informat_def&, std::string_view text, int d, double* value);
int read_datetime(const informat_def&, std::string_view text, int d, double* value);

}  // namespace zok::fmt
