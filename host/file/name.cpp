// Physical file names: a file in a directory, and the files of a library
// member by its member type.  Every name is checked before anything is built
// from it, so a name can never lead outside its directory.
#include <cstring>
#include <string>
#include <string_view>

#include "data/table.h"
#include "zok/file.h"
#include "text.h"

using zok::upper;

namespace {

constexpr size_t kMaxPath = 4095;  // PATH_MAX less the NUL
constexpr size_t kMaxFileName = 255;

// The member types and the member's file each one names.
struct member_type {
  const char* name;
  zok::data::store_file file;
};
constexpr member_type kTypes[] = {
    {"ZOK7BDAT", zok::data::store_file::records},
    {"ZOK7BNDX", zok::data::store_file::sidecar},
};

// 0 with *type null (no member type), 0 with *type set, or XX_BAD_TYPE.
int32_t type_of(const char* memtype, const member_type** type) {
  *type = nullptr;
  if (!memtype || memtype[0] == ' ' || memtype[0] == '\0') return XX_OK;
  for (const member_type& t : kTypes) {
    bool same = true;
    for (int i = 0; i < 8 && same; ++i) same = upper(memtype[i]) == t.name[i];
    if (same) {
      *type = &t;
      return XX_OK;
    }
  }
  return XX_BAD_TYPE;
}

// A file name as it stands: not empty, not "." or "..", no "/" or NUL.
bool valid_file_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxFileName || s == "." || s == "..") return false;
  return s.find('/') == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

}  // namespace

int32_t xxname(const char* dir, int dir_len, const char* name, int name_len, const char* memtype,
               char* path, int cap, int* path_len) {
  if (path_len) *path_len = 0;
  if (!path || cap <= 0) return XX_TOO_LONG;
  path[0] = '\0';
  if (!name || name_len <= 0) return XX_BAD_NAME;
  if (dir_len < 0 || (dir_len > 0 && !dir)) return XX_BAD_PATH;
  const member_type* type;
  if (const int32_t rc = type_of(memtype, &type)) return rc;

  std::string file;
  std::string_view n(name, static_cast<size_t>(name_len));
  if (type) {
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    const std::string member(n);
    if (!zok::data::store_valid_name(member)) return XX_BAD_NAME;
    file = zok::data::store_file_name(member, type->file);
  } else {
    if (!valid_file_name(n)) return XX_BAD_NAME;
    file.assign(n);
  }

  std::string out;
  if (dir_len > 0) {
    std::string_view d(dir, static_cast<size_t>(dir_len));
    if (d.find('\0') != std::string_view::npos || d.size() > kMaxPath) return XX_BAD_PATH;
    out.assign(d);
    if (out.back() != '/') out += '/';
  }
  out += file;
  if (out.size() > kMaxPath) return XX_BAD_PATH;
  if (out.size() + 1 > static_cast<size_t>(cap)) return XX_TOO_LONG;
  std::memcpy(path, out.c_str(), out.size() + 1);
  if (path_len) *path_len = static_cast<int>(out.size());
  return XX_OK;
}
