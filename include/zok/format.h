// The host's formats and informats: looking a format up by name, rendering a
// number through it into a caller's field, and reading text through an
// informat.
//
// Format references.  A reference is a small integer, never a pointer, so that
// a wrong one is refused with a status instead of being followed:
//   89, 99    the two fixed references for a numeric value that has no usable
//             format of its own; both render BEST in the width given
//   1000+i    format i of the host's format table (kind 'F')
//   2000+i    informat i of the host's informat table (kind 'I')
// The formats and informats are all built in, so a reference stays valid for
// the whole session and is the same for every task context; the format code
// that xfrname hands back is the reference itself.  Releasing references
// (xfrdel) therefore only checks them.
//
// Every service writes into the caller's buffer at most the number of bytes
// the caller states, and never a terminator unless that is said.
#pragma once

#include "zok/abi.h"

typedef int64_t host_fmtref;

enum : int {
  HOST_FMTREF_VALUESET = 89,  // numeric value sets without a format
  HOST_FMTREF_BYVALUE = 99,   // numeric BY values without a format
  HOST_FMTREF_ALL = 999,      // xfrdel: every reference of the context
};

// Category codes of host_format_info.category.
enum : int8_t {
  HOST_FMTCAT_CHAR = 0,
  HOST_FMTCAT_NUM = 4,
  HOST_FMTCAT_DATE = 8,
  HOST_FMTCAT_TIME = 9,
  HOST_FMTCAT_DATETIME = 10,
};

// What the host knows of a format or informat; xfrname fills it on request.
struct host_format_info {
  char name[33];             // upper case, NUL-terminated ("" for the w.d form)
  char kind;                 // 'F' format, 'I' informat
  char type;                 // 'N' numeric values, 'C' character values
  int8_t category;           // HOST_FMTCAT_*
  int16_t default_width;     // width used when none is given
  int16_t min_width;         // narrowest width the format accepts
  int16_t max_width;         // widest width the format accepts
  int16_t default_decimals;  // -1: chosen from the width (E, D, PVALUE)
  int16_t max_decimals;      // 0: the format takes no decimals
  int32_t code;              // the format code, equal to the reference
};
ZOK_OFFSET(host_format_info, kind, 33);
ZOK_OFFSET(host_format_info, category, 35);
ZOK_OFFSET(host_format_info, default_width, 36);
ZOK_OFFSET(host_format_info, min_width, 38);
ZOK_OFFSET(host_format_info, code, 48);

extern "C" {

// Looks a format (kind 'F', 70) or informat (kind 'I', 73) up by name: length
// bytes, compared without regard to case; trailing blanks do not count.  A
// format name is given without width and decimals ("DATE", "$CHAR", "F").
// The task context is accepted for the call's shape; every context sees the
// same built-in table.  Returns the reference, or 0 when the name is not known
// (or the kind is neither 'F' nor 'I', or the name is empty).  *code (when
// given) receives the format code, 0 on failure; *info (when given) is filled
// on success and left alone on failure.
ZOK_HOST_API host_fmtref xfrname(void* task_context, const char* name, int length, int kind,
                                 host_format_info* info, int* code);

// Releases format references of a task context: one reference, or
// HOST_FMTREF_ALL for all of them.  Built-in references hold nothing, so this
// is 0 for HOST_FMTREF_ALL and for any valid reference, 1 for a value that is
// no reference.
ZOK_HOST_API int xfrdel(void* task_context, host_fmtref ref);

// Renders a number through a format reference into exactly width bytes at
// place: right-aligned and blank-padded, no terminator.  A width above the
// format's widest renders at the widest and pads; a narrower one than the
// value needs shows fewer decimals, E notation or stars as the format does.
// Returns 0; 1 when the reference is unknown, 2 when it names an informat or
// a character format (the field then holds the value rendered by BEST, so
// nothing is lost from view); 3 when place is null or width is not 1..32767
// (nothing written).
ZOK_HOST_API int xpfs(int width, host_fmtref ref, char* place, double value);

// Renders a number through a format code with a width and decimals, as a
// variable's format attributes give them, into out (capacity bytes): the
// field, right-aligned, is written from out[0]; the bytes after it are left as
// they were.  A width of 0 takes the format's default width, a width above
// capacity (or above the format's widest) is narrowed to fit; decimals < 0 or
// 0 take the format's default decimals.  Code 0 with a width (a format of a
// width and decimals but no name, as 8.3) renders as F: width wide with
// those decimals; code 0 without a width (a variable without format) renders
// with BEST.  Returns 0; 1 for an unknown code, 2 for an informat or
// character format code (the field holds BEST as for xpfs), 3 when out is null
// or capacity < 1 (nothing written).
ZOK_HOST_API int xfxpn(int width, int decimals, int code, double value, char* out, int capacity);

// Reads text through an informat reference: the first width bytes of the
// text (0: the informat's default width; all of it when shorter).  A numeric
// informat stores a double (result_size must be 8); a character informat
// stores result_size bytes, blank-padded.  Returns 0; 1 for an unknown or
// non-informat reference, 2 for a width outside the informat's range or
// decimals outside 0..31, 3 for a null text, null result or wrong result
// size (nothing stored), 4 when the text is not valid for the informat (a
// numeric result is then the ordinary missing value), 5 when a character
// text is longer than the result (what fits is stored).  The character
// informat $ drops leading blanks, $CHAR keeps them.
ZOK_HOST_API int xffmt(host_fmtref ref, int width, int decimals, const char* text, int length,
                       void* result, int result_size);

// The host's numeric reader: reads length bytes of text as one number,
// leading and trailing blanks skipped.  The code says what the text may hold,
// as a sum of:
//    1  a leading sign, + or -
//    2  a decimal point and fraction digits
//    4  an exponent, E or e, with an optional sign and digits
//    8  a missing-value notation: ".", "._" or "." and a letter A-Z (either
//       case), read as the host's missing value of that name
// so 15 reads every plain decimal number.  Digits are required: a blank text,
// or a text with anything else in it, is refused.  Returns 0 with *value set;
// 1 for a null text or value, a negative length or a code outside 1..15;
// 2 when the text is not a number of that kind (*value = ordinary missing).
ZOK_HOST_API int wzifmn(const char* text, int length, int code, double* value);

}  // extern "C"
