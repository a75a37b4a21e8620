// Renaming a file.  rename(2) replaces the target in one step, so a reader
// sees the old file or the new one and never neither; when it fails nothing
// has changed.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "data/dataset_impl.h"
#include "zok/file.h"

namespace {

constexpr size_t kMaxPath = 4095;

bool valid_path(const char* p, int len) {
  if (!p || len <= 0 || static_cast<size_t>(len) > kMaxPath) return false;
  return std::string_view(p, static_cast<size_t>(len)).find('\0') == std::string_view::npos;
}

}  // namespace

int32_t xxrenam(const char* old_path, int old_len, const char* new_path, int new_len) {
  if (!valid_path(old_path, old_len) || !valid_path(new_path, new_len)) return XX_BAD_PATH;
  const std::string from(old_path, static_cast<size_t>(old_len));
  const std::string to(new_path, static_cast<size_t>(new_len));
  int32_t status = XX_OK;
  if (zok::data::held_rename(from, to, &status)) return status;
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT ? XX_NOT_FOUND : XX_RENAME;
  if (!S_ISREG(st.st_mode)) return XX_NOT_FILE;
  if (std::rename(from.c_str(), to.c_str()) != 0) return errno == ENOENT ? XX_NOT_FOUND : XX_RENAME;
  return XX_OK;
}
