// Library references: a library is a directory known by a short name.  WORK
// is a temporary directory made on first use and removed at the end of the
// session, unless the user names a directory to keep.
#include "data/library.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>

namespace {

std::mutex lock;
// Upper-case name -> absolute directory.  The directories' texts are kept for
// the session (never freed), so a path the host has handed out stays
// readable after its library is deassigned or assigned elsewhere.
std::map<std::string, const std::string*> libs;
std::set<std::string> paths;
bool work_temporary = false;

const std::string* kept(const std::string& path) { return &*paths.insert(path).first; }

std::string key_of(const char* name) {
  std::string key(name ? name : "");
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key.empty() ? std::string("WORK") : key;
}

// Caller holds the lock.
const std::string* make_work() {
  auto it = libs.find("WORK");
  if (it != libs.end()) return it->second;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zok-work-XXXXXX";
  if (!mkdtemp(templ.data())) return nullptr;
  work_temporary = true;
  return libs["WORK"] = kept(templ);
}

}  // namespace

int zok_libname_valid(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > 8) return 0;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return 0;
  for (size_t i = 0; i < n; ++i)
    if (!(std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) return 0;
  return 1;
}

namespace {

// Text the user wrote, as a message shows it: at most 64 characters (a UTF-8
// sequence counts as one), then "...".
std::string shown(const char* text) {
  std::string s = text ? text : "";
  size_t cut = 0, chars = 0;
  while (cut < s.size() && (chars < 64 || (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)) {
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) ++chars;
    ++cut;
  }
  return cut < s.size() ? s.substr(0, cut) + "..." : s;
}

}  // namespace

int zok_libname(const char* name, const char* dir, char* err, int errcap) {
  if (!zok_libname_valid(name)) {
    std::snprintf(err, static_cast<size_t>(errcap), "\"%s\" is not a valid library name.",
                  shown(name).c_str());
    return 1;
  }
  char real[PATH_MAX];
  struct stat st;
  if (!dir || !realpath(dir, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::snprintf(err, static_cast<size_t>(errcap), "Library %s: directory \"%s\" does not exist.",
                  name, shown(dir).c_str());
    return 2;
  }
  std::string key = key_of(name);
  std::lock_guard<std::mutex> g(lock);
  if (key == "WORK") {
    std::snprintf(err, static_cast<size_t>(errcap), "The WORK library cannot be reassigned.");
    return 3;
  }
  libs[key] = kept(real);
  return 0;
}

int zok_libname_clear(const char* name) {
  std::string key = key_of(name);
  if (key == "WORK") return 2;
  std::lock_guard<std::mutex> g(lock);
  return libs.erase(key) ? 0 : 1;
}

const char* zok_libpath(const char* name) {
  std::string key = key_of(name);
  std::lock_guard<std::mutex> g(lock);
  if (key == "WORK") {
    const std::string* w = make_work();
    return w ? w->c_str() : nullptr;
  }
  auto it = libs.find(key);
  return it == libs.end() ? nullptr : it->second->c_str();
}

int zok_work_set(const char* dir, char* err, int errcap) {
  std::error_code ec;
  if (!dir || !*dir) {
    std::snprintf(err, static_cast<size_t>(errcap), "no WORK directory given");
    return 1;
  }
  std::filesystem::create_directories(dir, ec);
  char real[PATH_MAX];
  if (!realpath(dir, real) || !std::filesystem::is_directory(real, ec)) {
    std::snprintf(err, static_cast<size_t>(errcap), "cannot use \"%s\" as the WORK directory", dir);
    return 2;
  }
  std::lock_guard<std::mutex> g(lock);
  libs["WORK"] = kept(real);
  work_temporary = false;
  return 0;
}

void zok_work_cleanup(void) {
  std::lock_guard<std::mutex> g(lock);
  auto it = libs.find("WORK");
  if (it == libs.end()) return;
  if (work_temporary) {
    std::error_code ec;
    std::filesystem::remove_all(*it->second, ec);
  }
  libs.erase(it);
  work_temporary = false;
}

int zok_libnames(char (*names)[9], int cap) {
  std::lock_guard<std::mutex> g(lock);
  int n = 0;
  for (const auto& [k, v] : libs) {
    if (n < cap) std::snprintf(names[n], 9, "%s", k.c_str());
    ++n;
  }
  return n;
}

int zok_libnext(const char* previous, char* next) {
  std::string after(previous ? previous : "");
  while (!after.empty() && after.back() == ' ') after.pop_back();
  for (char& c : after) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard<std::mutex> g(lock);
  auto it = after.empty() ? libs.begin() : libs.upper_bound(after);
  if (it == libs.end()) return 0;
  std::snprintf(next, 9, "%s", it->first.c_str());
  return 1;
}
