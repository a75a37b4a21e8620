// The test drivers of the unit-test procedure's statements, one per file,
// and what they share: reading option slots, timing a phase, and the line of
// a statement this build cannot run yet.
//
// A driver gets the parsed statement, writes what it does to the log and
// returns 0, or non-zero when it failed (it has logged why).
#pragma once

#include <cstdint>

#include "riskengine/shash.h"
#include "zok/dataset.h"
#include "zok/parse.h"

struct ds_varlist;

extern "C" {

int runSHASHTest(xs_statement* statement);
int runSMSTest(xs_statement* statement);
int runDSIOTest(xs_statement* statement);
int runTransitionMatrixTest(xs_statement* statement);
int runAggrMapTest(xs_statement* statement);
int runPointTest(xs_statement* statement);

}  // extern "C"

// Whether flag bit k of the statement is set.
bool rsktst_flag(const xs_statement* statement, int k);

// Slot k of the statement when its option was given, else null.
const xs_option_slot* rsktst_slot(const xs_statement* statement, int k);

// The number option of slot k as an integer, truncated toward zero; 0 when
// the option was not given.  A value outside low .. high is an error line
// naming the option's keyword, and the result is non-zero (*out untouched).
int rsktst_integer_option(const xs_statement* statement, int k, const char* keyword, int64_t low,
                          int64_t high, int64_t* out);

// A text option's text and its length without trailing blanks ("" and 0
// when the option was not given).
struct rsktst_text {
  const char* text = "";
  int length = 0;
};
rsktst_text rsktst_text_option(const xs_statement* statement, int k);

// Splits a one- or two-level data-set name into its parts, without trailing
// blanks.  A name the host cannot split leaves both parts empty; opening
// them then fails with the statement's own error line.
void rsktst_split_name(const rsktst_text& name, host_name_part* libref, host_name_part* member);
// Splits the input and output data-set names of a statement, logging the
// input path and the parts of both.
void rsktst_split_paths(const rsktst_text& in, const rsktst_text& out, host_name_part* libref,
                        host_name_part* member, host_name_part* out_libref, host_name_part* out_member);

// VARNAME= names checked among themselves: a name given twice (names compare
// case-blind) is one error line naming it, and the result is 1; else 0.
int rsktst_check_repeated_varnames(const varstring* names, int32_t count);

// Whether a variable list holds a node of the name (case-blind, same length).
bool rsktst_listed(const ds_varlist* list, const varstring& name);

// VARNAME= checked against the input data set: a name given twice or one
// that is not a numeric variable of the input is one error line naming it,
// and the result is 1; else 0.  An input that cannot be opened passes: the
// statement's own open reports it.  What the check takes from the
// statement's pool goes back to it.
int rsktst_check_varnames(const varstring* names, int32_t count, const host_name_part& libref,
                          const host_name_part& member, const rsktst_text& input, qk_pool* pool);

// The error line of a statement whose driver this build does not have;
// returns 1 (failed).
int rsktst_unavailable(const xs_statement* statement);

// The time a phase takes, when timing is on: the task's CPU and elapsed
// time at its start, and the differences logged at its end.
struct rsktst_clock {
  bool on = false;
  double cpu = 0, elapsed = 0;

  void start();
  void stop() const;
};
