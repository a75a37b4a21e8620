// A pool and a library RF in a fresh directory for the risk-factor data-set
// tests, with helpers to write fixtures, open handles, build records and
// look at what was written.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_library.h"
#include "data/library.h"
#include "pool_fixture.h"
#include "riskengine/dsio.h"
#include "riskengine/dsio_internal.h"
#include "runtime/strings.h"
#include "zok/log.h"

using LogLines = LogCapture;


inline host_name_part part(const std::string& text) {
  host_name_part p{};
  p.len = static_cast<int16_t>(text.size());
  std::memset(p.text, ' ', sizeof p.text);
  std::memcpy(p.text, text.data(), text.size());
  return p;
}

inline ds_output_name output_name(const std::string& lib, const std::string& member) {
  return {part(lib), part(member)};
}

// varstrings over texts the caller keeps.
class Names {
 public:
  explicit Names(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (auto& t : texts_)
      v_.push_back(varstring{static_cast<uint16_t>(t.size()), static_cast<uint16_t>(t.size()), t.data()});
  }
  varstring* data() { return v_.data(); }
  int32_t size() const { return static_cast<int32_t>(v_.size()); }
  varstring& operator[](size_t i) { return v_[i]; }

 private:
  std::vector<std::string> texts_;
  std::vector<varstring> v_;
};

class DsioTest : public PoolTest, protected TempLibrary {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    ASSERT_TRUE(make_library("RF"));
  }

  ds_read_request request(const std::string& member, int32_t open_type, int32_t check_mode = DS_CHECK_NONE) {
    ds_read_request rq{};
    rq.libref = part("RF");
    rq.member = part(member);
    rq.pool = pool_;
    rq.open_type = open_type;
    rq.check_mode = check_mode;
    return rq;
  }
  ds_handle* open(const std::string& member, int32_t open_type, int32_t check_mode = DS_CHECK_NONE,
                  varstring* names = nullptr, int32_t count = 0, int32_t sorted = 1) {
    const ds_read_request rq = request(member, open_type, check_mode);
    return ds_init_read(&rq, names, nullptr, count, sorted);
  }
  // The data set read whole (null when it cannot be opened or read).
  ds_data* read(const std::string& member, int32_t open_type, int32_t check_mode = DS_CHECK_NONE) {
    ds_handle* h = open(member, open_type, check_mode);
    if (!h) return nullptr;
    ds_data* d = ds_read(h);
    ds_close(h);
    return d;
  }

  // A variable's type and length in a data set of RF ({0, 0} when absent).
  std::pair<int, int> variable(const std::string& member, const char* name) {
    ds_handle* h = open(member, DS_TIMESERIES);
    if (!h) return {0, 0};
    int32_t number = 0;
    host_var_attr a{};
    std::pair<int, int> out{0, 0};
    if (xvfind(h->ds, name, static_cast<int>(std::strlen(name)), &number, 0) == 0 && xvname(h->ds, number, &a) == 0)
      out = {a.type, a.length};
    ds_close(h);
    return out;
  }
};

inline std::vector<std::string> list_names(const ds_varlist* list) {
  std::vector<std::string> out;
  for (const ds_varnode* n = list ? list->head : nullptr; n; n = n->next) out.emplace_back(n->name->text, n->name->length);
  return out;
}

inline std::vector<double> values(const double* v, size_t n) { return v ? std::vector<double>(v, v + n) : std::vector<double>{}; }
