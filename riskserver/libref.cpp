// Library references for directories, generated names, and looking up a
// libref's path and engine or a library member, through the host's library
// services with the task context of the current step.  The libref functions
// switch the GENERIC option off for their work and restore it on every path.
#include <cstring>

#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/riskfile.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int32_t kGenerated = 100;        // generated names tried, biases 0 to 99
constexpr int32_t kNotAssigned = static_cast<int32_t>(0x80003806u);
constexpr uint32_t kStatusMask = 0x803fffffu;

void* task() { return v_global_gcb_anchor ? v_global_gcb_anchor->step : nullptr; }

int32_t measured(const char* text, int32_t length) { return length < 0 ? wzstlen(text) : length; }

bool not_assigned(int32_t status) {
  return (static_cast<uint32_t>(status) & kStatusMask) == static_cast<uint32_t>(kNotAssigned);
}

// GENERIC off while it lives, back on when it was on.
class generic_off {
 public:
  generic_off() {
    int rc = 0;
    was_on_ = xoptbgt("GENERIC", &rc) == 1 && rc == 0;
    if (was_on_) xoptbst("GENERIC", 0);
  }
  ~generic_off() {
    if (was_on_) xoptbst("GENERIC", 1);
  }
  generic_off(const generic_off&) = delete;
  generic_off& operator=(const generic_off&) = delete;

 private:
  bool was_on_ = false;
};

// What the host says of a libref (the record cleared first).
int32_t libinfo(const char* name, host_libinfo& info) {
  std::memset(&info, 0, sizeof info);
  std::memcpy(info.libref, name, 8);
  return xhlinf2(task(), &info);
}

// A name the host can take as a libref: 1 to 8 letters, digits or _, not
// starting with a digit, blank-padded to 8.
bool valid_libref(const char* name) {
  const int32_t n = wzstrip(name, 8);
  if (n == 0) return false;
  for (int32_t i = 0; i < n; ++i) {
    const char c = name[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The first free generated name "X......." for the directory; false (with
// the internal error) when all of them are in use.
bool generated_name(const char* who, const char* dir, int32_t length, char* name) {
  for (int32_t bias = 0; bias < kGenerated; ++bias) {
    znammgl(name, 8, 'X', dir, length, 0, bias);
    host_libinfo info;
    if (not_assigned(libinfo(name, info))) return true;
  }
  xebug(who, kGenerated, length, dir);
  return false;
}

// The candidates of zlibnm2 in order: the base name, then with a suffix 0 to
// 9, then 10 to 99.  A one-digit suffix follows the base name, or replaces
// its eighth character; a two-digit one follows a base of at most 6
// characters, else replaces characters seven and eight.
void candidate(const char* base, int32_t base_len, int32_t k, char* name) {
  std::memset(name, ' ', 8);
  if (base_len > 0) std::memcpy(name, base, static_cast<size_t>(base_len));
  if (k == 0) return;
  const int32_t suffix = k - 1;
  if (suffix < 10) {
    name[base_len < 8 ? base_len : 7] = static_cast<char>('0' + suffix);
  } else {
    const int32_t at = base_len <= 6 ? base_len : 6;
    name[at] = static_cast<char>('0' + suffix / 10);
    name[at + 1] = static_cast<char>('0' + suffix % 10);
  }
}

enum class choice { fresh, reused, failed };

// zlibnm2's choice of a name: a free one (to be assigned), or one assigned
// to this very directory with a blank engine or one beginning with "V".
choice name_from_directory(const char* dir, int32_t length, char* name) {
  const char* last = nullptr;
  int32_t last_len = 0;
  zchopst(dir, length, nullptr, nullptr, &last, &last_len, nullptr, nullptr);
  const int32_t base_len = last_len < 8 ? last_len : 8;
  for (int32_t k = 0; k <= 100; ++k) {
    candidate(last, base_len, k, name);
    // A name that is no valid libref is passed over like one in use.
    if (!valid_libref(name)) continue;
    host_libinfo info;
    const int32_t st = libinfo(name, info);
    if (not_assigned(st)) return choice::fresh;
    if (st == 0 && (info.engine[0] == ' ' || info.engine[0] == 'V') && info.path &&
        info.path_len == length && std::memcmp(info.path, dir, static_cast<size_t>(length)) == 0)
      return choice::reused;
  }
  return generated_name("zlibnm2: bias=%i directory=%*s", dir, length, name) ? choice::fresh
                                                                            : choice::failed;
}

// Steps common to both: assign a fresh name, read it back, hand out its
// path, and give way to another libref of the same directory and engine.
int32_t finish(const char* dir, int32_t length, const char* name, bool fresh, const char* engine,
               char* libref, char* path, int32_t* path_len, int32_t* new_name) {
  if (fresh) {
    const int32_t st = xhlasn2(task(), name, dir, length, engine);
    if (st < 0) {
      xprrlog(0, st);
      xpmlog(598, 5800, length, dir);
      return 1;
    }
  }
  host_libinfo info;
  const int32_t st = libinfo(name, info);
  if (st < 0) {
    xprrlog(0, st);
    xpmlog(598, 5801);
    if (fresh) xhldas2(task(), name);
    return 1;
  }
  if (path && path_len) {
    *path_len = info.path_len;
    if (info.path && info.path_len > 0) std::memcpy(path, info.path, static_cast<size_t>(info.path_len));
  }
  char other[8];
  if (fresh && checkLibAssigned(&info, other)) {
    xhldas2(task(), info.libref);
    std::memcpy(libref, other, 8);
  } else {
    // The libref as the host reads it back (its own spelling of the name).
    std::memcpy(libref, info.libref, 8);
    if (new_name && fresh) *new_name = 1;
  }
  return 0;
}

void engine_of(const char* given, char* engine) {
  if (given && given[0] != ' ' && given[0] != '\0')
    std::memcpy(engine, given, 8);
  else
    std::memset(engine, ' ', 8);
}

}  // namespace

void znammgl(char* out, int32_t n, char first, const char* text, int32_t length,
             int32_t digits_only, int32_t bias) {
  if (!out || n < 1) return;
  // Arithmetic modulo 2^64, the bias sign-extended.
  uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(bias));
  length = text ? measured(text, length) : 0;
  for (int32_t i = 0; i < length; ++i) h = h * 1021u + static_cast<unsigned char>(text[i]);
  out[0] = first;
  const uint64_t size = digits_only ? 10 : 36;
  const char* alphabet = digits_only ? kAlphabet + 26 : kAlphabet;
  for (int32_t i = 1; i < n; ++i) {
    h = (h * 1021u) % 1000003u;
    out[i] = alphabet[h % size];
  }
}

int32_t zlibnam(const char* dir, int32_t length, char* libref, char* path, int32_t* path_len,
                int32_t* new_name, const char* engine) {
  length = dir ? measured(dir, length) : 0;
  if (new_name) *new_name = 0;
  generic_off off;
  char eng[8];
  engine_of(engine, eng);
  char name[8];
  if (!generated_name("zlibnam: bias=%i directory=%*s", dir, length, name)) return 1;
  return finish(dir, length, name, true, eng, libref, path, path_len, new_name);
}

int32_t zlibnm2(const char* dir, int32_t length, char* libref, char* path, int32_t* path_len,
                int32_t* new_name, const char* engine) {
  length = dir ? measured(dir, length) : 0;
  if (new_name) *new_name = 0;
  generic_off off;
  char eng[8];
  engine_of(engine, eng);
  char name[8];
  const choice c = name_from_directory(dir, length, name);
  if (c == choice::failed) return 1;
  return finish(dir, length, name, c == choice::fresh, eng, libref, path, path_len, new_name);
}

int32_t checkLibAssigned(const host_libinfo* info, char* other) {
  if (!info) return 0;
  host_libinfo walk;
  std::memset(&walk, ' ', sizeof walk.libref);
  for (;;) {
    // Cleared before each call but for the libref the walk goes on from.
    char previous[8];
    std::memcpy(previous, walk.libref, 8);
    std::memset(&walk, 0, sizeof walk);
    std::memcpy(walk.libref, previous, 8);
    if (xhlnxt2(task(), &walk) != 0) return 0;
    if (zcomstr(walk.libref, info->libref, 8) == 0 || !walk.path || walk.path_len == 0) continue;
    if (zfphcom(walk.path, walk.path_len, info->path, info->path_len) == 0 &&
        std::memcmp(walk.engine, info->engine, 8) == 0) {
      if (other) std::memcpy(other, walk.libref, 8);
      return 1;
    }
  }
}

int32_t zlib2ph(const char* libref, const char** path, int32_t* length) {
  if (!libref) return 1;
  generic_off off;
  host_libinfo walk;
  std::memset(walk.libref, ' ', sizeof walk.libref);
  for (;;) {
    char previous[8];
    std::memcpy(previous, walk.libref, 8);
    std::memset(&walk, 0, sizeof walk);
    std::memcpy(walk.libref, previous, 8);
    if (xhlnxt2(task(), &walk) != 0) return 1;
    if (zcomstr(walk.libref, libref, 8) == 0) {
      if (path) *path = walk.path;
      if (length) *length = walk.path_len;
      return 0;
    }
  }
}

int32_t zlibeng(const char* libref, char* engine) {
  if (!libref) return 1;
  host_libinfo info;
  if (not_assigned(libinfo(libref, info))) return 1;
  if (engine) std::memcpy(engine, info.engine, 8);
  return 0;
}

int32_t zdfxst(const char* libref, const char* member, int32_t length, const char* memtype) {
  host_member_request rq;
  std::memset(&rq, 0, sizeof rq);
  if (libref) std::memcpy(rq.libref, libref, 8);
  length = member ? measured(member, length) : 0;
  const int32_t n = length < 32 ? length : 32;
  rq.member_len = static_cast<int16_t>(n);
  if (n > 0) std::memcpy(rq.member, member, static_cast<size_t>(n));
  bool again = false;
  if (memtype && zcomstr(memtype, "DATA", 4) == 0) {
    vzmp("DATA", 4, rq.memtype, 8);
    again = true;
  } else if (memtype) {
    std::memcpy(rq.memtype, memtype, 8);
  } else {
    std::memset(rq.memtype, ' ', 8);
  }
  const int32_t st = xdfxst2(task(), &rq);
  if (st == 0 || !again) return st;
  vzmp("VIEW", 4, rq.memtype, 8);
  return xdfxst2(task(), &rq);
}

int32_t zcomstr(const char* a, const char* b, int32_t n) {
  if (n <= 0) return 0;
  if (!a || !b) return 1;
  return wzbcup(a, b, n) == 0 ? 0 : 1;
}

int32_t wzstopt(const char* text, int32_t length, const char* set, int32_t set_size,
                int32_t fallback) {
  if (!text || !set || length < 1) return fallback;
  for (int32_t i = 0; i < length; ++i)
    for (int32_t j = 0; j < set_size; ++j)
      if (text[i] == set[j]) return static_cast<unsigned char>(text[i]);
  return fallback;
}
