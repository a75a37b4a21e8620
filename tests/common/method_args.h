// Method arguments as a test writes them in a call's argument list.
#pragma once

#include <cstdint>
#include <cstring>

#include "zok/object.h"

inline zok_method_arg number(double v) {
  zok_method_arg a{};
  a.type = HOST_ARG_NUMBER;
  a.number = v;
  return a;
}
inline zok_method_arg text(const char* t) {
  zok_method_arg a{};
  a.type = HOST_ARG_TEXT;
  a.text = t;
  a.length = static_cast<int32_t>(std::strlen(t));
  return a;
}
inline zok_method_arg integer(int32_t v) {
  zok_method_arg a{};
  a.type = HOST_ARG_INTEGER;
  a.integer = v;
  return a;
}
inline zok_method_arg object(int64_t id) {
  zok_method_arg a{};
  a.type = HOST_ARG_OBJECT;
  a.object = id;
  return a;
}
