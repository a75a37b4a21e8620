// Method arguments as a test writes them in a call's argument list, and the
// call itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// Calls method slot of object id; the host must take the call (the method's
// own result is in the record).
inline zok_method_result call_method(int64_t id, int32_t slot, std::vector<zok_method_arg> args) {
  zok_method_result r{};
  EXPECT_EQ(zok_object_call(id, slot, args.data(), static_cast<int32_t>(args.size()), &r), HOST_OBJ_OK);
  return r;
}
