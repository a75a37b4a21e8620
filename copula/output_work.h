// Put-maps and cells of the output data sets.
#pragma once

#include <cstdint>

struct host_putmap;

struct copula_fit_output {       // OUTCOPULA= and OUTPSEUDO= of one FIT
  host_putmap* outcopula_map;
  host_putmap* outpseudo_map;
};

struct copula_sim_output {       // OUT= and OUTUNIFORM= of one SIMULATE
  host_putmap* out_map;
  host_putmap* outuniform_map;
};

struct copula_step_output {      // shared by the step's output data sets
  int64_t rows_written;
};
