// Host services as the access layer's tests see them: the tests place
// failures in them, and count the data-set calls made while NOTES was on.
#pragma once

#include <cstdint>
#include <string>

#include "zok/dataset.h"

namespace dsxtest {

struct fault_plan {
  std::string open_prefix;               // an open of a member starting with this (case-blind) fails
  int32_t open_status = XO_IO_ERROR;
  bool sort = false;                     // zsortxo fails
  int rename_at = 0;                     // the n-th xxrenam from now fails (1: the next one)
  int put_at = 0;                        // the n-th xyvput from now fails
  int add_at = 0;                        // the n-th add through a data set's routine from now fails
};
extern fault_plan faults;

// Opens, reopens, closes and sorts made while the NOTES option was on.
extern int calls_with_notes;
// Library walks made while the GENERIC option was on, and all walks.
extern int walks_with_generic;
extern int walks;

inline void clear_faults() { faults = fault_plan{}; }

}  // namespace dsxtest
