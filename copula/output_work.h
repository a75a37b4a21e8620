// Put-maps and cells of the output data sets.  A put-map reads its cells at
// every row written, so the cells live as long as the map: the fitted
// copula's and the pseudo-observations' for the step, the draws' for one
// SIMULATE statement.
#pragma once

#include <cstdint>

struct host_putmap;

// Widths of the fitted copula's character variables.
enum : int32_t {
  COPULA_OUT_TEXT = 32,   // _FIT_, _MODEL_, _VARIABLE_, _METHOD_
  COPULA_OUT_TYPE = 8,    // _TYPE_
  COPULA_OUT_STATUS = 12, // _STATUS_
};

struct copula_fit_output {       // OUTCOPULA= and OUTPSEUDO= of one FIT
  host_putmap* outcopula_map;
  host_putmap* outpseudo_map;
  // OUTCOPULA= cells: the fixed variables, then the numeric cells (the
  // parameters, then for NORMAL and T one per VAR variable).
  char fit_cell[COPULA_OUT_TEXT];
  char model_cell[COPULA_OUT_TEXT];
  char variable_cell[COPULA_OUT_TEXT];
  char type_cell[COPULA_OUT_TYPE];
  char status_cell[COPULA_OUT_STATUS];
  char method_cell[COPULA_OUT_TEXT];
  double nvar_cell;
  double* values;                // parameter_cells + var_cells doubles (step pool)
  int32_t parameter_cells;
  int32_t var_cells;
  uint8_t has_status;            // _STATUS_ was defined
  // OUTPSEUDO= cells: one double per VAR variable (step pool).
  double* pseudo_values;
  int32_t pseudo_cells;
};

struct copula_sim_output {       // OUT= and OUTUNIFORM= of one SIMULATE
  host_putmap* out_map;
  host_putmap* outuniform_map;
  double* out_values;            // one double per variable (step pool)
  double* outuniform_values;
  int32_t cells;
};
