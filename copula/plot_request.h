// What a FIT or SIMULATE statement asks of its plots.
#pragma once

#include <cstdint>

struct copula_plot_request {
  int32_t matrix;                // 1 a scatter-plot matrix, 0 scatter plots
  int32_t nvar;                  // NVAR=
  int32_t all;                   // NVAR=ALL
  int32_t histogram;
  int32_t scatter_limit;
};
