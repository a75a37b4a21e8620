// System options: a fixed table of names with their types, limits and
// defaults, set by OPTIONS statements and the command line.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <string>

#include "zok/host.h"
#include "text.h"

using zok::upper;

namespace {

// Each option holds one of three kinds of value, and the kind decides how zok_option_set parses a
// value and which getter reports rc 0.
enum opt_type { OPT_BOOL, OPT_INT, OPT_TEXT };

// One row of the option table: dflt is the stored text form that a reset restores, and lo and hi
// bound only OPT_INT values, both inclusive.
struct option_def {
  const char* name;
  opt_type type;
  const char* dflt;
  long lo, hi;  // limits of integer options
};

// A row's index here is also its index in values, and names are matched without regard to case.
constexpr option_def defs[] = {
    {"LINESIZE", OPT_INT, "100", 64, 256},
    {"PAGESIZE", OPT_INT, "60", 15, 32767},
    {"DEBUG", OPT_TEXT, "", 0, 0},
    {"NOTES", OPT_BOOL, "1", 0, 0},
    {"STIMER", OPT_BOOL, "0", 0, 0},
    {"GENERIC", OPT_BOOL, "0", 0, 0},
    {"INTERVALDS", OPT_TEXT, "", 0, 0},
    {"CENTER", OPT_BOOL, "0", 0, 0},
    // Threads the numerical libraries (BLAS) may run on.
    {"THREADS", OPT_INT, "1", 1, 256},
};
constexpr int kCount = sizeof defs / sizeof defs[0];

std::mutex lock;
// Current text form of each option, with booleans stored as "1" or "0"; every read or write takes
// lock, and loaded makes the first access fill in the defaults.
std::string values[kCount];
bool loaded = false;

// Called with lock held; it also serves as the reset, dropping every setting.
void load_defaults() {
  for (int i = 0; i < kCount; ++i) values[i] = defs[i].dflt;
  loaded = true;
}

// A linear search; a null or unknown name gives -1, which with_option reports as rc 1.
int find(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kCount; ++i)
    if (strcasecmp(defs[i].name, name) == 0) return i;
  return -1;
}

// Reads a boolean option's text form; -1 when it is not one.
int parse_bool(const char* v) {
  std::string u = upper(v);
  // Only these eight spellings, after upper, are accepted; any other text, such as "2", gives -1.
  if (u == "1" || u == "YES" || u == "ON" || u == "TRUE") return 1;
  if (u == "0" || u == "NO" || u == "OFF" || u == "FALSE") return 0;
  return -1;
}

// Runs f(index) under the lock with defaults loaded; rc = 1 for an unknown name.
template <class F>
auto with_option(const char* name, int* rc, F f) {
  std::lock_guard<std::mutex> g(lock);
  if (!loaded) load_defaults();
  int i = find(name);
  // rc is set before f runs, so the typed getters can overwrite it with 2 when the option is of
  // another type.
  if (rc) *rc = i < 0 ? 1 : 0;
  return f(i);
}

}  // namespace

char* xoptcgt(const char* name, int* rc) {
  // The result points into a per-thread copy taken under the lock, so it stays valid until this
  // thread's next call; an unknown name gives an empty string.
  thread_local std::string copy;
  copy = with_option(name, rc, [](int i) { return i < 0 ? std::string() : values[i]; });
  return copy.data();
}

int xoptbgt(const char* name, int* rc) {
  return with_option(name, rc, [&](int i) {
    if (i < 0) return 0;
    // A non-boolean option still yields a value, 1 only when its text is exactly "1" (THREADS at
    // its default), together with rc 2.
    if (defs[i].type != OPT_BOOL && rc) *rc = 2;
    return values[i] == "1" ? 1 : 0;
  });
}

int xoptbst(const char* name, int value) {
  int rc;
  return with_option(name, &rc, [&](int i) {
    if (i < 0) return 1;
    if (defs[i].type != OPT_BOOL) return 2;
    values[i] = value ? "1" : "0";
    return 0;
  });
}

int xoptigt(const char* name, int* rc) {
  return with_option(name, rc, [&](int i) {
    if (i < 0) return 0;
    if (defs[i].type != OPT_INT && rc) *rc = 2;
    // atoi of the stored text; DEBUG at its default "" gives 0, with rc 2.
    return std::atoi(values[i].c_str());
  });
}

int zok_option_set(const char* name, const char* value) {
  // This is checked before the name is looked up, so an unknown name with a null value returns 2
  // rather than 1.
  if (!value) return 2;
  int rc;
  return with_option(name, &rc, [&](int i) {
    if (i < 0) return 1;
    switch (defs[i].type) {
      case OPT_BOOL: {
        int b = parse_bool(value);
        if (b < 0) return 2;
        values[i] = b ? "1" : "0";
        return 0;
      }
      case OPT_INT: {
        char* end = nullptr;
        long v = std::strtol(value, &end, 10);
        // The whole text must be one number within the limits: for LINESIZE "100" is stored, while
        // "100x", "" or "63" return 2 and keep the old value; storing to_string(v) turns "+080"
        // into "80".
        if (end == value || *end != '\0' || v < defs[i].lo || v > defs[i].hi) return 2;
        values[i] = std::to_string(v);
        return 0;
      }
      case OPT_TEXT:
        values[i] = value;
        return 0;
    }
    return 2;
  });
}

int zok_option_describe(const char* name, char* buf, int cap) {
  // cap counts the terminator, so at most cap-1 bytes of text are copied and cap 1 gives an empty
  // string.
  if (!buf || cap <= 0) return 1;
  std::string text;
  int rc;
  with_option(name, &rc, [&](int i) {
    if (i < 0) return 0;
    switch (defs[i].type) {
      case OPT_BOOL:
        text = std::string(defs[i].name) + " is a switch: 1, YES, ON or TRUE turns it on, 0, NO, OFF or FALSE off";
        break;
      case OPT_INT:
        text = std::string(defs[i].name) + " takes a whole number from " + std::to_string(defs[i].lo) +
               " to " + std::to_string(defs[i].hi);
        break;
      case OPT_TEXT:
        text = std::string(defs[i].name) + " takes a text";
        break;
    }
    return 0;
  });
  // For an unknown name text stays empty and rc is 1, so buf gets an empty string and 1 is
  // returned.
  const size_t n = std::min(text.size(), static_cast<size_t>(cap) - 1);
  std::memcpy(buf, text.data(), n);
  buf[n] = '\0';
  return rc;
}

// Restores every default, dropping all settings made since.
void zok_options_reset(void) {
  std::lock_guard<std::mutex> g(lock);
  load_defaults();
}
