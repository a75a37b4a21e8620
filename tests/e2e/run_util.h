// Runs the zok program and collects its exit status and both output streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct zok_result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// args are passed to a shell, so tests quote what needs quoting; a prefix
// (a command that runs the program) goes before the program's path, which
// is the build's unless another is given.
inline zok_result run_zok(const std::string& args, const std::string& prefix = "",
                          const std::string& program = ZOK_BIN) {
  char dir[] = "/tmp/zok_e2e_XXXXXX";
  zok_result r;
  if (!mkdtemp(dir)) return r;
  std::string d = dir;
  std::string cmd = prefix + program + " " + args + " >" + d + "/out 2>" + d + "/err </dev/null";
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(d + "/out");
  r.err = slurp(d + "/err");
  std::system(("rm -rf " + d).c_str());
  return r;
}

// The log with its wrapped messages joined again: the log breaks a long line
// at a blank and carries it on after the margin of its mark.
inline std::string unwrapped(std::string log) {
  for (size_t p; (p = log.find("\n ")) != std::string::npos;) {
    const size_t text = log.find_first_not_of(' ', p + 1);
    log.replace(p, (text == std::string::npos ? log.size() : text) - p, " ");
  }
  return log;
}

// How often `part` occurs in text, overlapping occurrences each counted.
inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Writes a program to a fresh temporary file and returns its path.
inline std::string write_program(const std::string& text) {
  char path[] = "/tmp/zok_prog_XXXXXX.zok";
  int fd = mkstemps(path, 4);
  if (fd < 0) return "";
  ssize_t n = write(fd, text.data(), text.size());
  (void)n;
  close(fd);
  return path;
}

// A scratch copy of one folder of the test data (under ZOK_E2E_DATA), removed
// at the end: the programs of a test read its data sets there and write
// theirs beside them.
class ScratchLibrary {
 public:
  explicit ScratchLibrary(const std::string& folder) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/zok_e2e_lib_XXXXXX";
    dir_ = mkdtemp(tmpl) ? tmpl : "";
    if (dir_.empty()) return;
    for (const auto& e : fs::directory_iterator(std::string(ZOK_E2E_DATA) + "/" + folder))
      fs::copy_file(e.path(), fs::path(dir_) / e.path().filename());
  }
  ~ScratchLibrary() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ScratchLibrary(const ScratchLibrary&) = delete;
  ScratchLibrary& operator=(const ScratchLibrary&) = delete;

  const std::string& dir() const { return dir_; }
  // Whether the program left the data set `member` in the library.
  bool has(const std::string& member) const {
    return std::filesystem::exists(std::filesystem::path(dir_) / (member + ".csv"));
  }

 private:
  std::string dir_;
};

// Runs a program with the library D assigned to dir, in a wide log (lines
// of 256), so that tests can look for whole messages.
inline zok_result run_with_library(const std::string& program, const std::string& dir) {
  const std::string prog = write_program(program);
  zok_result r = run_zok("run " + prog + " --lib d=" + dir + " --option LINESIZE=256");
  std::remove(prog.c_str());
  return r;
}

// A PROC RSKT program over a scratch copy of a folder of data sets, assigned
// as the library D.
class RsktProgram : public ::testing::Test {
 protected:
  explicit RsktProgram(const std::string& folder) : lib_(folder) {}

  zok_result run(const std::string& statements) {
    const std::string p = write_program("libname d '" + lib_.dir() + "';\nproc rskt;\n" + statements + "\nrun;\n");
    zok_result r = run_zok("run " + p);
    std::remove(p.c_str());
    return r;
  }
  std::string file(const std::string& member) const { return slurp(lib_.dir() + "/" + member + ".csv"); }
  bool has(const std::string& member) const { return lib_.has(member); }

  ScratchLibrary lib_;
};
