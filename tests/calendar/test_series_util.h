// Data-set helpers of the series and custom-interval tests: a library in a
// temporary directory, and counts of the data sets the host opened and
// closed (common/dataset_counts.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/dataset_counts.h"
#include "data/library.h"

namespace caltest {

// A library assigned to a fresh temporary directory, removed at the end.
struct temp_library {
  std::string dir;
  explicit temp_library(const char* libref) {
    char t[] = "/tmp/zok_cal2_XXXXXX";
    const char* made = mkdtemp(t);
    EXPECT_NE(made, nullptr);
    dir = made ? made : "";
    char err[256];
    EXPECT_EQ(zok_libname(libref, dir.c_str(), err, sizeof err), 0) << err;
  }
  temp_library(const temp_library&) = delete;
  temp_library& operator=(const temp_library&) = delete;
  ~temp_library() { std::filesystem::remove_all(dir); }
  // Writes <member>.csv, and <member>.meta.json when a sidecar is given.
  void write(const std::string& member, const std::string& csv,
             const std::string& sidecar = std::string()) const {
    std::ofstream(dir + "/" + member + ".csv", std::ios::binary) << csv;
    if (!sidecar.empty()) std::ofstream(dir + "/" + member + ".meta.json", std::ios::binary) << sidecar;
  }
};

}  // namespace caltest
