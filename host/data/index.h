// Indexes inside the host: the key form of values, the reading position of a
// data set read through an index, and the hooks the data-set services call
// when records are read, rewritten or deleted.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "zok/host.h"

struct host_cursor;

namespace zok::data {

struct ds_impl;

// The key form of a number as an unsigned integer: its order is the host's
// order of numbers (missing values first: "._", ".", ".A" to ".Z"), and its
// eight bytes, most significant first, are what wzcsdbl writes.  The IEEE
// bits of a number are made monotonic the usual way: a non-negative number
// gets its sign bit set, a negative one has every bit inverted.  The host's
// missing values are negative NaNs whose third byte tells them apart
// (0xFF "._", 0xFE ".", 0xFD ".A" down to 0xE4 ".Z"), so inverted they come
// below every number and in the host's order; only their top three bytes
// count.  -0 reads as +0, and a NaN that is not a missing value as ".".
inline uint64_t key_bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  if (host_is_missing(v)) {
    b &= 0xFFFFFF0000000000ull;
  } else if ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull &&
             (b & 0x000FFFFFFFFFFFFFull) != 0) {
    b = 0xFFFFFE0000000000ull;
  } else if (b == 0x8000000000000000ull) {
    b = 0;
  }
  return (b >> 63) ? ~b : b ^ 0x8000000000000000ull;
}

inline void put_key_bits(uint64_t k, unsigned char* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<unsigned char>(k);
    k >>= 8;
  }
}

inline uint64_t get_key_bits(const unsigned char* in) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | in[i];
  return k;
}

// Where the reads of a data set stand in the index they go through.
struct index_cursor {
  uint64_t in_use = 0;          // the index (its handle); 0: reads in stored order
  bool has_lower = false, lower_inclusive = true;
  bool has_upper = false, upper_inclusive = true;
  std::string lower, upper;     // the range's keys
  bool started = false;         // false: the next read begins at the range's start
  bool at_end = false;          // the range is read to its end
  std::string last_key;         // key and row of the record read last
  int64_t last_row = -1;
  size_t slot = 0;              // its place in the index while `version` holds
  uint64_t version = 0;
  bool slot_known = false;
};

// Makes the indexes a data set's definitions name (at its open) and removes
// them (at its close).
void index_open(ds_impl* d);
void index_close(ds_impl* d);
// The next read through the index in use.
int32_t index_next(ds_impl* d, host_cursor* cursor);
// XO_OP_LAST within the range of the index in use.
int32_t index_last(ds_impl* d, host_cursor* cursor);
// Reads through the index begin again at the range's start.
void index_rewind(ds_impl* d);
// A positioning on `row` outside the index: reads through it go on after it.
void index_seen(ds_impl* d, int64_t row);
// Row `row` is about to be rewritten with `record`, or deleted.
void index_rewrite(ds_impl* d, int64_t row, const unsigned char* record);
void index_delete(ds_impl* d, int64_t row);

}  // namespace zok::data
