// The copula procedure's graphs: a scatter-plot matrix or one scatter plot
// per pair of VAR variables, of a FIT's observations or of a SIMULATE's
// draws, and for a SIMULATE of two variables the contour and surface plots
// of the copula's distribution function or density.  copplot_fit and
// copplot_sim are declared in procedure.h.
//
// Every graph is a data object bound to a phantom template: its columns read
// the control record's plot cells when a row is emitted, and a graph template
// then draws it from the data's handle.
#pragma once

#include <cstdint>

#include "copula/control.h"

// Messages of group 671 (and two labels of group 0) the plots use.
enum : int32_t {
  COPPLOT_MSG_MEMORY = 301,        // memory could not be had (no inserts)
  COPPLOT_MSG_SCATTER = 401,       // a scatter plot's data name and title
  COPPLOT_MSG_INSET = 402,         // the inset's data name
  COPPLOT_MSG_OBSNUM = 403,        // group 0: the label of _ObsNum
  COPPLOT_MSG_FAMILY = 404,        // 404 + family code: the family's name
  COPPLOT_MSG_MATRIX = 410,        // the matrix's data name and title
  COPPLOT_MSG_GROUP = 411,         // the group of scatter plots (read raw)
  COPPLOT_MSG_VERSUS = 412,        // between the two names of a label (read raw)
  COPPLOT_MSG_CONTOUR = 413,       // the contour plot
  COPPLOT_MSG_DENSITY = 414,       // group 0: the label of a density
  COPPLOT_MSG_SIM_MATRIX = 415,    // a SIMULATE's matrix label (its name: length, text)
  COPPLOT_MSG_SURFACE = 416,       // the surface plot
};

// Grid lines a side of the contour data: finer for the t copula, whose
// distribution function is summed from its density on the grid.
inline constexpr int32_t COPPLOT_GRID_T = 100;
inline constexpr int32_t COPPLOT_GRID = 40;

extern "C" {

// One set of plots of a FIT's current BY group, on the scale the raw-data
// switch selects.  0, or 1 when memory fails (message (671, 301); the set is
// skipped or cut short, the run goes on).
int32_t copplot_fit1(copula_fit_record* fit);

// One set of plots of a SIMULATE's draws: which 1 the data-scale draws,
// 2 the uniform draws.  0, or 1 as for copplot_fit1.
int32_t copplot_sim1(copula_sim_record* sim, int32_t which);

// Appends the pair (i, j) to the request's list, from the request's pool.
// 0, or 1 when memory fails (the list then unchanged; nothing logged).
int32_t coradds(copula_plot_request* request, int32_t i, int32_t j);

// Draws one scatter plot: from_sim 0 with the FIT (sim null), 1 with the
// SIMULATE and which as for copplot_sim1 (fit null).  Returns 0.
int32_t copsplt(copula_control* control, copula_plot_pair* pair, int32_t from_sim, int32_t which,
                copula_fit_record* fit, copula_sim_record* sim);

// The contour and surface plots of a two-variable SIMULATE's copula: its
// distribution function (cdf 1) or density (cdf 0) on the grid
// u1 = i/(G+1), u2 = (j+1)/(G+1), i = 1 .. G, j = 0 .. G-1.  0, or 1 when
// memory fails (message (671, 301)).
int32_t contourplot(copula_sim_record* sim, int32_t cdf);

}  // extern "C"

// Pieces the scatter, matrix and contour plots share (plot_scatter.cpp).
namespace copplot {

// n zeroed bytes from the pool; null when n < 1 or memory fails.
void* pool_zeroed(qk_pool* pool, int64_t bytes);
// Name of VAR variable k (0-based), empty past the list; and as a text object.
const char* var_name(const copula_control* c, int32_t k, int32_t* len);
plv_text* var_text(const copula_control* c, int32_t k);
// Catalogue text (671, number) into a blank field of `size` bytes, raw or
// formatted without inserts; its length.
int raw_text(int number, char* field, int size);
int msg_text(int number, char* field, int size);
// "<family> COPULA" into a blank field of 256 bytes; its length.
int family_title(int32_t family, char* field);
// A data object opened through the manager (null on failure).
plv_object* open_data(copula_control* c, plv_text* name);
// A double column bound to its value cell.
void column(plv_object* d, plv_text* name, plv_text* label, double* cell);
// The _ObsNum column, bound to the control record's observation-number cell.
void obsnum_column(copula_control* c, plv_object* d);
void dynamic_text(plv_object* d, const char* name, plv_text* value);
// Ends the columns and binds the data to a phantom template: the instance to
// the control record, the data's handle to *handle.
void bind(copula_control* c, plv_object* d, const char* phantom, int64_t* handle);
// Ends the rows and closes the control record's instance.
void finish_rows(copula_control* c, plv_object* d);
// Draws graph template `graph` from the data of *handle.
void draw(copula_control* c, const char* name, plv_text* label, const char* graph,
          int64_t* handle);

}  // namespace copplot
