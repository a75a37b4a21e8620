// Opening a results data set of the risk engine.
//
// The member name says what the data set is:
//   member   type  plot family  FRAME  main navigator
//   PLCURVE  1     1 PLC        "PLC"  0
//   PLSURF   2     2 PLS        "PLS"  0
//   SIMDENS  3     3 PDF        "PDF"  0
//   SIMSTAT  4     3 PDF        "PDF"  1
//   SIMRFIM  5     3 PDF        "PDF"  2
//   SIMTIME  6     4 SIM        "SIM"  1 (SIMSTAT) or 2 (SIMRFIM)
// A SIMTIME request shows the SIMSTAT and SIMRFIM data sets of its library
// over simulation time.  Each type has its default BY variables and display
// variables; the cross-classification (CC) variables and the currency come
// from the results library's catalog entries PROPERS.BYVARS (one variable
// entry per CC variable) and PROPERS.GENERAL (item CURRENCY).
//
// The open fills the engine state and its list tree: LIBNAME, MEMNAME,
// DSLABEL, FRAME, the variable lists, the widget texts, one navigator per
// data set shown (the simulation families open the other simulation data
// sets of the library on navigators of their own, moved together with the
// main one), the grouping lists and the first group's plot.  An open on a
// state that was opened before first closes what is there.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "riskgraph/state.h"
#include "zok/dataset.h"
#include "zok/list.h"

enum : int32_t {
  RSKG_DS_SIMTIME = 6,
  RSKG_NO_TYPE = -1,
  RSKG_OPEN_TEXT = 200,   // characters of an open's failure text
  RSKG_CURRENCY = 8,      // characters of the currency
  RSKG_BYLINE = 200,      // characters of DISPLAY's BYLINE
  RSKG_NOT_THERE = 150,   // open_add: the data set is not in the library
  RSKG_NO_PLOT_TYPE = 180,
};

extern "C" {

// The data-set type of a member name (case aside), or -1.
int gettype(const host_name_part* member);

// Appends a variable entry to the list under its name: a new list with the
// character items NAME, LABEL, TYPE and FORMAT (NUL-terminated texts).
// 0, or 1 when a step fails (nothing is left behind).
int add_var_list(host_list_ctx* ctx, host_list* list, const char* name, const char* label,
                 const char* type, const char* format);

// The currency of the results library whose 8-character blank-padded
// libref is given: item CURRENCY of its PROPERS.GENERAL entry, cut to 8
// characters and blank-padded; 8 blanks when there is none.  0, or -1
// when the entry cannot be read.
int propers_general(host_list_ctx* ctx, const char* libref, char* currency);

// Fills the state from the lists the open built and runs the family's
// open.  libref: 8 characters, blank-padded; member: as requested (its
// length is cut to the text without trailing blanks); label: the window
// label (likewise); currency: 8 characters.  A state that holds an earlier
// open is closed and given a new empty tree first.  0, or the status: 150
// for an empty libref or member, 180 for no usable type (message 7006), 100
// when the widget texts or FRAME cannot be stored (message 7019), -999 for
// a list that cannot be made or stored, or the family open's status.
int rskgopn(host_list_ctx* ctx, int64_t object_id, rskg_state* state, const char* libref,
            host_name_part* member, zbynav_label* label, host_list* display, host_list* cc,
            host_list* by, int32_t type, const char* currency);

// The open of the profit/loss curve and surface: 0 or a status.
int open_pl(host_list_ctx* ctx, rskg_state* state);
// The open of the simulation densities and statistics (a SIMDENS, SIMSTAT
// or SIMRFIM request): 0 or a status.
int open_pdf(host_list_ctx* ctx, rskg_state* state);
// The open of the simulations over time (a SIMTIME request): 0 or a status.
int open_sim(host_list_ctx* ctx, rskg_state* state);

// The navigator slot of a simulation data-set type (SIMDENS 0, SIMSTAT 1,
// SIMRFIM 2; SIMTIME as SIMSTAT), its member name into *member; -1 and
// length 0 for any other type.
int getmem(int32_t type, host_name_part* member);
// Opens simulation data set `type` (3, 4 or 5) of the library on a
// navigator of its own in its slot, declares its family's display
// variables and the main navigator's grouping variables, and runs its
// group pass.  0; 150 (no message) when the library has no such data set;
// or a status.  A data set that cannot be opened leaves its slot empty; one
// that fails later keeps its navigator in the state the failure left it.
int open_add(host_list_ctx* ctx, rskg_state* state, int32_t type);
// Declares every grouping variable of BYINFO (its sublists' names and
// TYPEs) to the navigator as a required BY variable and sets the sublist's
// NAME to the data set's spelling.  0; 100 for an entry or name that cannot
// be read; -999; or the navigator's status (1 for a missing variable).
int mbynavvb(host_list_ctx* ctx, zbynav_state* nav, host_list* byinfo);
// Fills PSEUDOMAP for the simulations over time: one entry per analysis
// number, simulation case and simulation part, named by its running number,
// holding ANALYSISNUMBER, SIMULATIONCASE (with two BY variables),
// SIMULATIONPART, RESULTNAME and PSEUDOVALUE, the caption.  `family` is the
// main data set's DISPVARS sublist.  Moves the navigators.  0; 120 for an
// empty family; 100 when an entry or grouping variable it needs is
// missing; 110 (message 7061) when there is no combination; -999.
int simtime_pseudomap(host_list_ctx* ctx, rskg_state* state, host_list* family);

// What the open method of the graph class does with a data-set name and a
// window label (each of any length; the label keeps at most 256
// characters): builds the default lists of the data set's type, reads the
// CC variables and the currency from the catalog, and opens
// (rskgopn).  0; or 1 with the failure text in text (RSKG_OPEN_TEXT
// characters at most, not terminated) and its length in *text_length.
int rskg_open_dataset(host_list_ctx* ctx, int64_t object_id, rskg_state* state, const char* name,
                      int32_t name_length, const char* label, int32_t label_length, char* text,
                      int32_t* text_length);

}  // extern "C"
