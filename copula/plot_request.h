// What a FIT or SIMULATE statement asks of its plots, and the pairs of
// variables its scatter plots show.
#pragma once

#include <cstdint>

#include "zok/plv.h"
#include "zok/qk.h"

// One scatter plot: the positions of its two VAR variables and its title.
// Allocated zeroed from the request's pool by coradds.
struct copula_plot_pair {
  int16_t title_length;
  char title[256];              // blank-padded
  int32_t first;                // i: the plot's vertical variable
  int32_t second;               // j < i: its horizontal variable
  int32_t inset;                // copies of the request's level fields
  int32_t level_a;
  int32_t level_b;
  int32_t level_count;          // k
  double* levels[3];            // k doubles each; the first holds 1 - level[m]
  int16_t yname_length;         // never set: the names go to the host empty
  char yname[32];
  int16_t xname_length;
  char xname[32];
  double nobs;                  // never set: 0
  double corr;                  // never set: 0
  copula_plot_pair* next;
};

struct copula_plot_request {
  int32_t matrix;                // 1 a scatter-plot matrix, 0 scatter plots
  int32_t nvar;                  // NVAR=
  int32_t all;                   // NVAR=ALL
  int32_t histogram;
  int32_t scatter_limit;
  // Work fields of the plotting routines.
  int32_t pair_count;
  int32_t level_a;               // level fields copied into every pair; no
  double* levels;                //   statement sets them, so all are 0
  int32_t level_count;
  int32_t inset;
  int32_t level_b;
  copula_plot_pair* pairs;       // first pair, in drawing order
  copula_plot_pair* last_pair;
  qk_pool* pool;                 // the BY group's pool (FIT) or the step pool (SIMULATE)
  plv_object* group;             // the open group of scatter plots
};
