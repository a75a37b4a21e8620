// Plot data of the current BY group: after every open and every move the
// engine reads the group's rows through the navigators and refills the
// DISPLAY part of the list tree, the rows of COORDS, STATS and HLIST, the
// LIMITS and VLIST items, and the display items SIMPART, NXVALS, NZVALS,
// NHVALS, HMAX, DISTTYPE and SCALE, then has the titles set.  It computes no
// statistics: it copies values, scales monetary values by a power of 1000,
// normalises densities, negates loss limits and formats statistics as text.
//
// Rows are lists hung in their target list under their 1-based number,
// written "%*i" in the width rskg::row_width of the count they are numbered
// against.  Items in a row are named by the upper-cased variable names (at
// most 32 characters).  Every routine clears its target lists before it
// starts and again when a list service fails, so that the display never
// holds a half-built list.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "riskgraph/state.h"
#include "runtime/varstring.h"
#include "zok/list.h"

// Statuses of the extraction (besides the navigator's and -999).
enum : int32_t {
  RSKG_SIM_EMPTY = 1,       // the group has no observations (SIM routines)
  RSKG_EMPTY = 50,          // the group has no observations (PLC, PLS, PDF routines)
  RSKG_ALL_MISSING = 51,    // every plotted value is missing: a warning
  RSKG_MISSING_ITEM = 100,  // a list or item the routine needs is missing
  RSKG_TOO_FEW_VARS = 120,  // too few display variables
  RSKG_NO_SIMPART = 150,    // the simulation part or its label cannot be found
  RSKG_STOPPED = -1,        // mbynavg: stopped, its message in the varstring
};

extern "C" {

// Refreshes the display from the current group of every open navigator.
// 0; -999 when the final display items cannot be set; the failing
// routine's status; or -1 when msg was given and the refresh stopped (the
// message is then in msg).  A warning (51) puts its message in msg and the
// refresh completes.
int mbynavg(host_list_ctx* ctx, rskg_state* state, varstring* msg);

// Profit/loss curve: X, the plotted value and further values, and SCALED.
int mbynavg_plc(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                double* scale);
// Profit/loss surface: X, Z, the plotted value, further values and SCALED;
// the grid's counts of X and Z values.
int mbynavg_pls(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                int32_t* nxvals, int32_t* nzvals, double* scale);
// Simulated densities (profit, percentage, density, cumulative).
int mbynavg_d(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
              double* scale);
// Statistics of one simulation: STATS rows and the limits.
int mbynavg_s(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* stats,
              host_list* limits, char* disttype, double scale, zbynav_label* simpart_label);
// Risk-factor importance: the factor names into VLIST, importances into HLIST.
int mbynavg_h(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* vlist,
              host_list* hlist);
// Statistics over simulation time.
int mbynavg_stat(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                 host_list* stats, host_name_part* simpart, zbynav_label* simpart_label,
                 char* disttype, double* scale);
// Risk-factor importance over simulation time.
int mbynavg_sens(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_name_part* simpart,
                 char* disttype, host_list* hlist, int64_t* nhvals, double* hmax);

// The display scale of a column: 10^(3k) for the largest magnitude m of its
// values that are not missing, k = floor(log10(m) / 3), one less when
// negative (so 0.5 gives 1e-6); 1 for m at most 1.1e-16; the missing value
// when every value is missing.
double getscale(int64_t count, const double* values);

// The distribution type of the simulation part: 'X' for "EXPOSURE", 'V' for
// "P/L", 'O' otherwise (case aside).  An empty simulation part becomes the
// first row's (trimmed, at most 32 characters).  *length receives the
// length of the simulation-part texts (the entry's NLNG).  0, or 150 when
// the variable list has no SIMULATIONPART entry with a length.
int get_disttype(host_list_ctx* ctx, host_list* vars, const char* column, int32_t* length,
                 char* disttype, host_name_part* simpart);
// The simulation-part label from the first row (up to 256 characters,
// trailing blanks removed): the entry's length; 0 (nothing changed) when
// that is 0 or less; -1 when there is no SIMULATIONPARTLABEL entry.
int get_distlab(host_list_ctx* ctx, host_list* vars, const char* column, zbynav_label* label);

}  // extern "C"
