// Helpers of the calendar tests.  Day numbers of calendar dates come from the
// C library (timegm), independently of the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "calendar/interval.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace caltest {

static_assert(sizeof(time_t) == 8, "the tests need a 64-bit time_t");

// Days from 1 January 1960 of a proleptic Gregorian date.
inline double D(int year, int month, int day) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = 12;  // away from any boundary
  const time_t s = timegm(&t);
  return static_cast<double>((s - 43200) / 86400 + 3653);
}

// The record parsed from a name; the parse must succeed.
inline interval_record I(const char* name) {
  interval_record r;
  EXPECT_EQ(zintstr(name, -1, &r), 0) << name;
  return r;
}


inline double dot() { return host_missing_values[static_cast<unsigned char>('.')]; }

inline double special(char letter) { return host_missing_values[static_cast<unsigned char>(letter)]; }

inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Expects the host's ordinary missing value.
#define EXPECT_DOT(x) EXPECT_EQ(caltest::bits(x), caltest::bits(caltest::dot()))

}  // namespace caltest
