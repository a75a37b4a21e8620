// What every open of a results data set shares: declaring the entries of a
// variable list to a navigator (correcting them from the data set's own
// variable records), the text of a variable's format, turning the group pass
// into the grouping lists of the list tree, and the FORMATS and LABELS lists
// that tell the frames how to format and title the plotted columns.
//
// A variable entry is a sublist named by the variable with the character
// items NAME, LABEL, TYPE ("numeric" or "character": only a first letter C
// or c means character) and FORMAT.  Declared as a data variable it gains
// NLNG (a character variable's length) or DATEFMT (1 date, 2 datetime or
// time, 0 other), NFCODE (the host's format code, 0 when the format is not
// known), NFL and NFD (the format's width and decimals), all numbers.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "riskgraph/state.h"
#include "zok/dataset.h"
#include "zok/list.h"

enum : int32_t {
  RSKG_FORMAT_TEXT = 40,  // characters of a format text
  RSKG_ROLE_GROUPING = 0, // BY and CC variables
  RSKG_ROLE_DATA = 1,
};

extern "C" {

// Declares every entry of the list with the role.  An entry whose variable
// the data set lacks is removed from the list and freed.  0; 1 when an entry
// was removed; 100 when an entry cannot be read from the list; -999 when an
// item cannot be stored; or the navigator's code (100, 130, 180, 9999).
int mbynavvd(host_list_ctx* ctx, zbynav_state* nav, host_list* list, int32_t role);

// Writes the variable's format text into the 40 characters at out, blank-
// padded: the name, the width when not 0, ".", the decimals when not 0
// ("ABC12.", "8.2", "."); a longer text is cut at 40.  Returns its length.
int getfmt(const host_var_attr* var, char* out);

// Runs the main navigator's group pass and fills BYSELECT or CCSELECT,
// BYGROUP, BYINFO and BYGRPINFO; sets n_byvars, n_by and n_cc (kept when a
// later step fails) and the main navigator's descriptors and key table.
// 0; 9 when the data set has no grouping variables (the lists stay empty);
// the pass's own code; or -999.
int mbynavb(host_list_ctx* ctx, rskg_state* state);

// Fills the FORMATS and LABELS lists given (either may be null, not both)
// for the columns of the first row of data: FORMATS from the entries of
// the first two columns (with date_only, only of those whose DATEFMT is not
// 0 or that have none), LABELS from every column's entry.  0; 100 for no
// lists, an empty variable or data list or a first item that is not a row;
// -999 when an item cannot be stored (both lists are then empty).
int setfmtlab(host_list_ctx* ctx, host_list* vars, host_list* data, int32_t date_only,
              host_list* formats, host_list* labels);

// 1 when an entry of the list carries a DATEFMT other than 0, else 0.
int checkdateformat(host_list_ctx* ctx, host_list* vars);

}  // extern "C"
