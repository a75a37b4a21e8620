// A library in a fresh temporary directory, its members CSV files: a base of
// the fixtures whose tests write and read data sets.  The directory goes
// with the object.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/library.h"

class TempLibrary {
 protected:
  TempLibrary() = default;
  ~TempLibrary() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  // Makes the directory and assigns it the libref; false (with the failure
  // reported) when either cannot be done.
  bool make_library(const char* libref) {
    char t[] = "/tmp/zok_library_XXXXXX";
    if (!mkdtemp(t)) {
      ADD_FAILURE() << "cannot make a temporary directory";
      return false;
    }
    dir_ = t;
    char err[256];
    const int rc = zok_libname(libref, dir_.c_str(), err, sizeof err);
    EXPECT_EQ(rc, 0) << err;
    return rc == 0;
  }

  void write(const std::string& member, const std::string& csv) const {
    std::ofstream(dir_ + "/" + member + ".csv", std::ios::binary) << csv;
  }
  std::string file(const std::string& member) const {
    std::ifstream in(dir_ + "/" + member + ".csv", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& member) const { return std::filesystem::exists(dir_ + "/" + member + ".csv"); }

  std::string dir_;
};
