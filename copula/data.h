// Reading the input data: binding the VAR variables to the observation
// buffer, reading a BY group with its list of excluded rows, and the two
// observation iterators (rows held in memory, rows read again from the data
// set).  copbdat, coprdat and setupParms are declared in procedure.h.
#pragma once

#include <cstdint>

#include "copula/control.h"

// Messages of group 671 written by the reading and margin routines.
enum : int32_t {
  COPULA_MSG_GROUP_SKIPPED = 101,     // a group's FIT statements are skipped (data set named)
  COPULA_MSG_NO_MEMORY = 202,         // the group's rows or excluded list do not fit in memory
  COPULA_MSG_T_BY_CAL = 205,          // a T fit with 6 or more variables runs by calibration
  COPULA_MSG_CHARACTER_BOUND = 207,   // a VAR variable is character (its name)
  COPULA_MSG_OUT_OF_RANGE = 2022,     // rows outside (0, 1) under uniform margins (their count)
  COPULA_MSG_EXCLUDED = 2023,         // rows excluded, by variable and cause (counts and list)
  COPULA_MSG_TOO_FEW = 2058,          // too few usable rows (their count)
  COPULA_MSG_ALL_EXCLUDED = 2059,     // every row of the group is excluded (FIT name, count)
  COPULA_MSG_CONSTANT = 2095,         // a VAR variable is constant (FIT, variable, value, count)
  COPULA_MSG_NEVER_FITTED = 2096,     // a FIT fitted in no BY group: nothing written (FIT name)
  COPULA_MSG_CDF_LOAD = 2090,         // the empirical-distribution extension cannot be loaded
  COPULA_MSG_CDF_CREATE = 2091,       // an empirical distribution cannot be created
  COPULA_MSG_CDF_BUILD = 2092,        // an empirical distribution cannot be built (variable)
  COPULA_MSG_NO_MARGINS = 2093,       // a SIMULATE has no fitted empirical margins (its name)
  COPULA_MSG_NO_PSEUDO = 2094,        // no room for the pseudo-observations
};

// Largest magnitude a usable value may have: a hundredth of the square root
// of the largest double, so that squares and their sums over a group of up to
// ten thousand rows stay finite.
inline constexpr double COPULA_VALUE_LIMIT = 1.3407807929942597e152;

extern "C" {

// The two halves of copbdat.  cconrdav clears the reading fields and makes
// the observation buffer from the pool (0, or 1 when there is no memory);
// setupDs binds the VAR variables through a get-map (0; 1 without an input
// data set or a get-map; 2 when the data set cannot be read by observation
// number).
int32_t cconrdav(copula_control* control, qk_pool* pool);
int32_t setupDs(copula_control* control);

// Copies the group's usable rows into the in-memory block: 0, or 999 when
// the group cannot be read again as it was the first time (the host's status
// is logged when there is one).
int32_t readDataToMemory(copula_fit_record* fit);

// The observation iterators.  The first routine resets the walk (0); the
// next delivers one row into control->current_obs and returns 1, or returns 0
// at the end.  Under empirical margins with the raw-data switch 0 both
// deliver the pseudo-observations; otherwise the raw rows.
int32_t GetInitInMemory(copula_fit_record* fit);
int32_t GetNextInMemory(copula_fit_record* fit);
int32_t GetInitData(copula_fit_record* fit);
int32_t GetNextData(copula_fit_record* fit);

// The rows the in-memory iterators deliver: the first of them (VAR values
// each, row after row) with their number in *count, or null (and 0) when the
// group's rows are walked otherwise.
const double* copula_rows_in_memory(copula_fit_record* fit, int64_t* count);

// Refreshes the observation buffer from the current record and judges it:
// 0 usable, 2 a missing value (or, while range checks are on, a magnitude
// above COPULA_VALUE_LIMIT), 4 (range checks on, uniform margins) a value
// outside the open interval (0, 1).
int32_t checkCurrentObs(copula_fit_record* fit, double* row, int32_t m);

// The excluded-row list.  copmcti empties it and allocates max(hint, 64)
// entries from the pool (0, or 1 without memory); copmcta appends, growing by
// half when full (0, or 1 without memory, the list then unchanged); copmctc
// is 1, and moves the cursor on, when k is the next listed number.
int32_t copmcti(copula_excl_list* list, qk_pool* pool, int64_t hint);
int32_t copmcta(copula_excl_list* list, int64_t k);
int32_t copmctc(copula_excl_list* list, int64_t k);

// Result of coprdat when the group has rows but every one is excluded: the
// FIT fails for this group's data (its ERROR is logged).
inline constexpr int32_t COPULA_ALL_EXCLUDED = 3;

// Whether a VAR variable takes one value in every usable row of the group
// just read: 0 when none does, else 1 after the FIT's ERROR naming it.
int32_t copconst(copula_fit_record* fit);

// Sets n doubles to value; returns value.
double vzfdl(double* a, int64_t n, double value);

// Releases the empirical-distribution extension of the group and every
// distribution it made.
void copmrel(copula_control* c);

}  // extern "C"

// Hands take every usable row the iterators deliver, in their order: from
// the block without a call a row when the group is held in memory, else
// through the iterators.
template <class Take>
void copula_each_row(copula_fit_record* fit, Take&& take) {
  copula_control* c = fit->control;
  int64_t held = 0;
  if (const double* rows = copula_rows_in_memory(fit, &held)) {
    for (int64_t k = 0; k < held; ++k) take(rows + k * c->var_count);
    return;
  }
  c->first_obs(fit);
  while (c->next_obs(fit))
    if (!c->row_excluded) take(c->current_obs);
}
