// Option processing of the copula procedure: the statement checks, the VAR,
// FIT, DEFINE and SIMULATE records, and the small services they are built
// with (the name table, the growable pointer list, the host name-list reader
// and the case-blind comparison).
#pragma once

#include <cstdint>

#include "copula/control.h"
#include "zok/parse.h"

extern "C" {

// Checks how the statements combine and turns them into the control record's
// lists.  0, or 1 after logging the message of the first failed check.  A
// non-zero parse status ends the step with that status.
int32_t handleoptions(copula_control* control);

// Counts the statements by kind, remembers the last NLOPTIONS statement and
// refuses the combinations the procedure cannot run.  0 or 1.
int32_t checkStatement(copula_control* control);

// One VAR statement (0 or 1) and one SIMULATE statement (0 or 1).
int32_t parse_copula_var(copula_control* control, const xs_statement* statement);
int32_t parse_copula_sim(copula_control* control, const xs_statement* statement);

// One FIT and one DEFINE statement (0 or 1).
int32_t parse_copula_fit(copula_control* control, const xs_statement* statement);
int32_t parse_copula_define(copula_control* control, const xs_statement* statement);

// The name table: copvard returns the node of that name (ignoring case) and
// kind, making it from copies of name and label when there is none; no memory
// ends the step with code 1016.  copvars only looks.
copula_name_node* copvard(const char* name, int32_t name_length, const char* label,
                          int32_t label_length, int32_t kind, copula_control* control);
copula_name_node* copvars(const char* name, int32_t name_length, int32_t kind,
                          copula_control* control);

// Appends an item to a list from the step pool: 16 slots at first, doubled
// when full.  No memory ends the step with code 1016.
void coplst(copula_ptr_list* list, void* item, copula_control* control);

// The index-th name (0-based) of a host name list: 0 with *text and *length
// set, or 1 when the list has no such name.
int32_t zgetnmr(const xs_name_block* list, int32_t index, const char** text, int32_t* length);

// Compares two blank-padded texts ignoring case: 0 when equal, else plus or
// minus the 1-based position of the first difference, negative when a sorts
// first.  The shorter text counts as padded with blanks.
int32_t wzstcmn(const char* a, int32_t a_length, const char* b, int32_t b_length);

}  // extern "C"

// Messages of group 671 that option processing adds to those of the table of
// statement checks.
enum : int32_t {
  COPULA_MSG_CHARACTER_VAR = 208,  // a VAR variable is character
  COPULA_MSG_CHARACTER_VAR_WHY = 211,  // the same, with the value that made it so
  COPULA_MSG_DUPLICATE_VAR = 209,  // a VAR name is given twice
  COPULA_MSG_SIM_NAMED_LIKE_FIT = 39,  // a SIMULATE named like a FIT it does not draw from
  COPULA_MSG_IDLE_OPTIONS = 210,   // options accepted that have no effect (their names)
  COPULA_MSG_CHARACTER_LEFT_OUT = 212,      // character variables left out of the default VAR list
  COPULA_MSG_CHARACTER_LEFT_OUT_WHY = 213,  // the same, each with the value that made it so
};

// Largest SEED= and NDRAWS= value: 2 to the 53rd, the largest integer a
// double holds exactly with all smaller integers.
inline constexpr double COPULA_COUNT_LIMIT = 9007199254740992.0;
