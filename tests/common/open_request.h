// The request to open a data set through xoopen, as the tests make it: the
// library `lib` (empty: WORK) blank-padded, the member counted, in `mode`.
#pragma once

#include <cstdint>
#include <cstring>

#include "zok/dataset.h"

inline host_open_request open_request(const char* lib, const char* member, uint32_t mode) {
  host_open_request rq{};
  std::memset(rq.libref, ' ', 8);
  std::memcpy(rq.libref, lib, std::strlen(lib));
  rq.member_len = static_cast<int16_t>(std::strlen(member));
  std::memcpy(rq.member, member, std::strlen(member));
  rq.mode = mode;
  rq.open_value = -1;
  rq.one = 1;
  return rq;
}
