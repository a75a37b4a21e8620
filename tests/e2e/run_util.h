// Runs the zok program and collects its exit status and both output streams.
#pragma once

#include <cstdio>
#include <cstdlib>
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

// args are passed to a shell, so tests quote what needs quoting.
inline zok_result run_zok(const std::string& args) {
  char dir[] = "/tmp/zok_e2e_XXXXXX";
  zok_result r;
  if (!mkdtemp(dir)) return r;
  std::string d = dir;
  std::string cmd = std::string(ZOK_BIN) + " " + args + " >" + d + "/out 2>" + d + "/err </dev/null";
  int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(d + "/out");
  r.err = slurp(d + "/err");
  std::system(("rm -rf " + d).c_str());
  return r;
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
