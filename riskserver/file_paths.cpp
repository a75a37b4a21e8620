// Names and paths: member file names and extensions, splitting, joining and
// comparing paths.  None of these touches the file system.
#include <cstring>

#include "runtime/strings.h"
#include "zok/file.h"
#include "zok/host.h"
#include "zok/riskfile.h"

namespace {

struct member_extension {
  char memtype[9];
  char extension[9];
};
constexpr member_extension kExtensions[] = {
    {"CATALOG ", "zok7bcat"}, {"DATA    ", "zok7bdat"}, {"DATASET ", "zok7bdat"},
    {"UTILITY ", "zok7butl"}, {"PUTILITY", "zok7bput"}, {"INDEX   ", "zok7bndx"},
    {"MDDB    ", "zok7bmdb"}, {"VIEW    ", "zok7bvew"}, {"DATAVIEW", "zok7bvew"},
};

int32_t measured(const char* text, int32_t length) { return length < 0 ? wzstlen(text) : length; }

// A member type that names no extension: null, or one beginning with a blank
// or "*".
bool no_type(const char* memtype) { return !memtype || memtype[0] == ' ' || memtype[0] == '*'; }

// The extension of a member type and its length without trailing blanks.
int32_t extension_of(const char* memtype, char* extension, int32_t* length) {
  const int32_t st = zfilext(memtype, extension);
  if (st == 0) *length = wzstrip(extension, 8);
  return st;
}

// The last "/" in [0, end), or -1.
int32_t last_slash(const char* p, int32_t end) {
  for (int32_t i = end - 1; i >= 0; --i)
    if (p[i] == '/') return i;
  return -1;
}

}  // namespace

int32_t zfilext(const char* memtype, char* extension) {
  if (!memtype) return XX_BAD_TYPE;
  // Member types are compared without regard to case; a type stops at a NUL.
  char key[8];
  int32_t i = 0;
  for (; i < 8 && memtype[i]; ++i) key[i] = wzupch(memtype[i]);
  for (; i < 8; ++i) key[i] = ' ';
  for (const member_extension& m : kExtensions) {
    if (std::memcmp(key, m.memtype, 8) == 0) {
      if (extension) std::memcpy(extension, m.extension, 8);
      return 0;
    }
  }
  return XX_BAD_TYPE;
}

int32_t zxname(char* out, int32_t* length, const char* member, int32_t member_len,
               const char* memtype, const char* dir, int32_t dir_len) {
  char extension[8];
  int32_t extension_len = 0;
  if (!no_type(memtype)) {
    if (extension_of(memtype, extension, &extension_len) != 0) return XX_BAD_TYPE;
  }
  member_len = member ? measured(member, member_len) : 0;
  if (member_len == 0 || member[0] == '\0') return XX_BAD_NAME;
  int32_t n = 0;
  if (dir) {
    if (dir_len < 0) dir_len = wzstrip(dir, wzstlen(dir));
    if (dir_len > 0) {
      std::memcpy(out, dir, static_cast<size_t>(dir_len));
      n = dir_len;
      if (out[n - 1] != '/') out[n++] = '/';
    }
  }
  // The name is lower-cased in the output, never in the caller's text.
  std::memcpy(out + n, member, static_cast<size_t>(member_len));
  wzstrlo(out + n, member_len);
  n += member_len;
  if (extension_len > 0) {
    out[n++] = '.';
    std::memcpy(out + n, extension, static_cast<size_t>(extension_len));
    n += extension_len;
  }
  out[n] = '\0';
  if (length) *length = n;
  return 0;
}

int32_t zchfext(char* path, int32_t* length, const char* memtype) {
  char extension[8];
  int32_t extension_len = 0;
  if (no_type(memtype) || extension_of(memtype, extension, &extension_len) != 0 || extension_len == 0)
    return XX_BAD_TYPE;
  const int32_t len = length ? measured(path, *length) : wzstlen(path);
  if (!path || len <= 0 || path[len - 1] == '/') return 1;
  const char* ext = nullptr;
  int32_t name_len = 0, ext_len = 0;
  zchopst(path, len, nullptr, nullptr, nullptr, &name_len, &ext, &ext_len);
  // A path ending in "/" names a directory, and a last component that
  // begins with "." has no name to give an extension to.
  if (name_len == 0) return 1;
  int32_t n;
  if (ext) {
    char* at = path + (ext - path);
    std::memcpy(at, extension, static_cast<size_t>(extension_len));
    n = len - ext_len + extension_len;
  } else {
    path[len] = '.';
    std::memcpy(path + len + 1, extension, static_cast<size_t>(extension_len));
    n = len + 1 + extension_len;
  }
  path[n] = '\0';
  if (length) *length = n;
  return 0;
}

int32_t zchopst(const char* path, int32_t length, const char** dir, int32_t* dir_len,
                const char** name, int32_t* name_len, const char** extension,
                int32_t* extension_len) {
  const int32_t len = path ? measured(path, length) : 0;
  int32_t d_len = 0, n_start = 0, n_len = 0, e_start = -1, e_len = 0;
  if (len > 0 && path[len - 1] == '/') {
    // The name is the component before the final "/".
    if (len == 1) {
      d_len = 1;
      n_start = 1;
    } else {
      const int32_t before = last_slash(path, len - 1);
      d_len = before + 1;
      n_start = before + 1;
      n_len = len - 1 - n_start;
    }
  } else if (len > 0) {
    d_len = last_slash(path, len) + 1;
    n_start = d_len;
    n_len = len - n_start;
    const void* dot = std::memchr(path + n_start, '.', static_cast<size_t>(n_len));
    if (dot) {
      const auto at = static_cast<int32_t>(static_cast<const char*>(dot) - path);
      n_len = at - n_start;
      e_start = at + 1;
      e_len = len - e_start;
    }
  }
  if (dir) *dir = path;
  if (dir_len) *dir_len = d_len;
  if (name) *name = path ? path + n_start : nullptr;
  if (name_len) *name_len = n_len;
  if (extension) *extension = e_start >= 0 ? path + e_start : nullptr;
  if (extension_len) *extension_len = e_len;
  return 0;
}

int32_t zlnknam(char* out, const char* dir, int32_t dir_len, const char* name, int32_t name_len) {
  int32_t n = 0;
  if (dir) {
    dir_len = measured(dir, dir_len);
    if (dir_len > 0) {
      std::memcpy(out, dir, static_cast<size_t>(dir_len));
      n = dir_len;
      if (out[n - 1] != '/') out[n++] = '/';
    }
  }
  name_len = name ? measured(name, name_len) : 0;
  if (name_len > 0) std::memcpy(out + n, name, static_cast<size_t>(name_len));
  n += name_len > 0 ? name_len : 0;
  out[n] = '\0';
  return n;
}

int32_t zfphcom(const char* a, int32_t a_len, const char* b, int32_t b_len) {
  if (!a || !b) return 1;
  a_len = measured(a, a_len);
  b_len = measured(b, b_len);
  // One trailing "/" is not significant, except that of the root.
  if (a_len > 1 && a[a_len - 1] == '/') --a_len;
  if (b_len > 1 && b[b_len - 1] == '/') --b_len;
  if (a_len != b_len) return 1;
  return wzstcom(a, a_len, b, b_len);
}

int32_t zdhpth(const char* path, int32_t length) {
  const int32_t len = path ? measured(path, length) : 0;
  if (len > 0 && path[0] == '/') return 0;
  return last_slash(path, len - 1) < 0 ? 1 : 0;
}
