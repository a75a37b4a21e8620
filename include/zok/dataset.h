// Data sets, variables and put-maps.
#pragma once

#include "zok/abi.h"

extern "C" {

// Attributes of a variable handed to the put-map service before the variable is
// added to an output data set.
struct host_var_attr {
  const char* name;
  int16_t name_len;
  int16_t type;            // 1 numeric, 2 character
  int32_t length;
  const char* label;
  int16_t label_len;
  int16_t reserved0[3];
  const char* format;      // format name, blank-padded to format_len
  int16_t format_len;
  int16_t format_width;
  int16_t format_decimals;
  int16_t reserved1;
};
ZOK_OFFSET(host_var_attr, format, 32);
ZOK_OFFSET(host_var_attr, format_len, 40);
ZOK_OFFSET(host_var_attr, format_width, 42);
ZOK_OFFSET(host_var_attr, format_decimals, 44);

}  // extern "C"
