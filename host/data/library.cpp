// Library references: a library is a directory known by a short name.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <climits>
#include <cstdlib>

#include "data/library.h"

namespace {

std::mutex lock;
std::map<std::string, std::string> libs;  // upper-case name -> absolute directory

}  // namespace

int zok_libname_valid(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > 8) return 0;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return 0;
  for (size_t i = 0; i < n; ++i)
    if (!(std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) return 0;
  return 1;
}

int zok_libname(const char* name, const char* dir, char* err, int errcap) {
  if (!zok_libname_valid(name)) {
    std::snprintf(err, static_cast<size_t>(errcap), "\"%s\" is not a valid library name.",
                  name ? name : "");
    return 1;
  }
  char real[PATH_MAX];
  struct stat st;
  if (!dir || !realpath(dir, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::snprintf(err, static_cast<size_t>(errcap), "Library %s: directory \"%s\" does not exist.",
                  name, dir ? dir : "");
    return 2;
  }
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> g(lock);
  libs[key] = real;
  return 0;
}

const char* zok_libpath(const char* name) {
  if (!name) return nullptr;
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> g(lock);
  auto it = libs.find(key);
  return it == libs.end() ? nullptr : it->second.c_str();
}
