// The point functions and the analysis-kind predicates leave the module
// zokrskt for the risk engine module that loads it; the bracketing and the
// two-point interpolation they rest on stay inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zok/module.h"

TEST(PointExports, PointFunctionsAndPredicatesLeaveTheModule) {
  zok_module m;
  char err[256] = "";
  ASSERT_EQ(zok_module_load("zokrskt", &m, err, sizeof err), ZOK_MOD_OK) << err;
  for (const char* name :
       {"get_dimension", "get_dimension_value_addr", "get_first_dimension_in_point", "get_next_dimension_in_point",
        "num_dimensions_in_point", "zinterpolate", "is_sensitivity", "is_scenario", "is_mtm",
        "is_montecarlo_based_simulation", "is_scenario_based_simulation", "is_simulation", "number_of_categories",
        "number_of_outvars", "is_exposure_type_variable", "is_loss_type_variable", "using_a_crossclass",
        "is_readobj_stmt"})
    EXPECT_NE(dlsym(m.handle, name), nullptr) << name;
  for (const char* name : {"_Z10find_indexPKdiPiS1_d", "_Z20linear_interpolationddddd", "find_index",
                           "linear_interpolation"})
    EXPECT_EQ(dlsym(m.handle, name), nullptr) << name;
  zok_module_unload(&m);
}
