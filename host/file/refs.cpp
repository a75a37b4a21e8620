// File references and directory handles.  A reference binds a name to the
// full physical path of a file: its directory resolved when it is bound, its
// last component as it stands, so that deleting through a reference to a
// symbolic link deletes the link and never what it leads to.  Directories are
// opened as file descriptors (O_DIRECTORY, and O_NOFOLLOW when asked), so a
// walk that refuses links cannot be led through one even when an entry is
// replaced by a link between reading it and opening it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/handles.h"
#include "file/files.h"
#include "zok/file.h"

namespace {

constexpr size_t kMaxPath = 4095;  // PATH_MAX less the NUL

struct open_dir {
  DIR* dir = nullptr;
  ~open_dir() {
    if (dir) closedir(dir);
  }
};

std::mutex lock;
std::map<std::string, std::string> references;  // name (trimmed) -> full path
zok::handle_table<open_dir> directories;
uint64_t generated = 0;  // names of temporary references made so far

int32_t status_of(int err) {
  switch (err) {
    case ENOENT: return XX_NOT_FOUND;
    case ENOTDIR: case ELOOP: return XX_NOT_DIR;
    case ENAMETOOLONG: return XX_BAD_PATH;
    default: return XX_REFUSED;
  }
}

// The name of an 8-byte reference without its trailing blanks, "" for a
// blank one; false when it is no valid name.
bool ref_name(const char* fileref, std::string& name) {
  if (!fileref) return false;
  std::string_view s(fileref, 8);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  name.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    // A generated name begins with "#", which no given name may.
    if (!(letter || (digit && i > 0) || (c == '#' && i == 0 && s.size() == 8))) return false;
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return true;
}

// The full physical path of `path`: its directory resolved, the last
// component as it stands (a path ending in "." or ".." is resolved whole).
int32_t full_path(std::string p, std::string& out) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") {
    out = p;
    return XX_OK;
  }
  const size_t slash = p.rfind('/');
  const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  char real[PATH_MAX];
  if (name == "." || name == "..") {
    if (!realpath(p.c_str(), real)) return status_of(errno) == XX_NOT_DIR ? XX_NOT_FOUND : status_of(errno);
    out = real;
    return XX_OK;
  }
  if (!realpath(parent.c_str(), real)) {
    const int32_t st = status_of(errno);
    return st == XX_NOT_DIR ? XX_NOT_FOUND : st;
  }
  struct stat st;
  if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) return XX_NOT_FOUND;
  out = real;
  if (out != "/") out += '/';
  out += name;
  return out.size() > kMaxPath ? XX_BAD_PATH : XX_OK;
}

// The path of an assigned reference, or null; the caller holds the lock.
const std::string* path_of(const char* fileref) {
  std::string name;
  if (!ref_name(fileref, name) || name.empty()) return nullptr;
  auto it = references.find(name);
  return it == references.end() ? nullptr : &it->second;
}

// "#" and seven base-36 digits of the count: never a name a caller can give.
std::string new_name() {
  for (;;) {
    uint64_t n = ++generated;
    std::string name(8, '0');
    name[0] = '#';
    for (int i = 7; i > 0 && n; --i, n /= 36) name[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
    if (!references.count(name)) return name;
  }
}

}  // namespace

int32_t xxrasgn(void*, char* fileref, const char* path, int path_len) {
  std::string name;
  if (!ref_name(fileref, name) || (!name.empty() && name[0] == '#')) return XX_BAD_NAME;
  if (!path || path_len <= 0 || static_cast<size_t>(path_len) > kMaxPath) return XX_BAD_PATH;
  const std::string p(path, static_cast<size_t>(path_len));
  if (p.find('\0') != std::string::npos) return XX_BAD_PATH;
  std::string full;
  if (const int32_t st = full_path(p, full)) return st;
  std::lock_guard<std::mutex> g(lock);
  if (name.empty()) {
    name = new_name();
    std::memcpy(fileref, name.data(), 8);
  }
  references[name] = std::move(full);
  return XX_OK;
}

int32_t xxrdasg(void*, const char* fileref) {
  std::string name;
  if (!ref_name(fileref, name) || name.empty()) return XX_NO_REF;
  std::lock_guard<std::mutex> g(lock);
  return references.erase(name) ? XX_OK : XX_NO_REF;
}

int32_t xxrexsp(void*, const char* fileref) {
  std::lock_guard<std::mutex> g(lock);
  const std::string* p = path_of(fileref);
  if (!p) return XX_NO_REF;
  struct stat st;
  return lstat(p->c_str(), &st) == 0 ? XX_OK : XX_NOT_FOUND;
}

int32_t xxrdele(void*, const char* fileref) {
  std::lock_guard<std::mutex> g(lock);
  const std::string* p = path_of(fileref);
  if (!p) return XX_NO_REF;
  struct stat st;
  if (lstat(p->c_str(), &st) != 0) return status_of(errno) == XX_NOT_DIR ? XX_NOT_FOUND : status_of(errno);
  if (S_ISDIR(st.st_mode)) return XX_IS_DIR;
  if (unlink(p->c_str()) != 0) return errno == EISDIR ? XX_IS_DIR : status_of(errno);
  return XX_OK;
}

int32_t xxrinfo(void*, const char* fileref, char* path, int cap, int* path_len) {
  if (path_len) *path_len = 0;
  std::lock_guard<std::mutex> g(lock);
  const std::string* p = path_of(fileref);
  if (!p) return XX_NO_REF;
  if (!path || cap <= 0 || p->size() + 1 > static_cast<size_t>(cap)) return XX_TOO_LONG;
  std::memcpy(path, p->c_str(), p->size() + 1);
  if (path_len) *path_len = static_cast<int>(p->size());
  return XX_OK;
}

int32_t xxrdopn(void*, const char* fileref, int32_t flags, uint64_t* dir) {
  if (dir) *dir = 0;
  if (!dir) return XX_NO_HANDLE;
  std::lock_guard<std::mutex> g(lock);
  const std::string* p = path_of(fileref);
  if (!p) return XX_NO_REF;
  const int fd = open(p->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                      ((flags & XX_NOFOLLOW) ? O_NOFOLLOW : 0));
  if (fd < 0) return status_of(errno);
  auto d = std::make_unique<open_dir>();
  d->dir = fdopendir(fd);
  if (!d->dir) {
    const int err = errno;
    close(fd);
    return status_of(err);
  }
  *dir = directories.add(std::move(d));
  return XX_OK;
}

int32_t xxdnext(void*, uint64_t dir, char* name, int cap, int* name_len, int32_t* kind) {
  if (name_len) *name_len = 0;
  if (kind) *kind = 0;
  std::lock_guard<std::mutex> g(lock);
  open_dir* d = directories.find(dir);
  if (!d) return XX_NO_HANDLE;
  errno = 0;
  const dirent* e = readdir(d->dir);
  if (!e) return errno ? status_of(errno) : XX_EOF;
  const size_t n = std::strlen(e->d_name);
  if (name_len) *name_len = static_cast<int>(n);
  unsigned char type = e->d_type;
  if (type == DT_UNKNOWN) {
    struct stat st;
    if (fstatat(dirfd(d->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
  }
  if (kind) *kind = type == DT_DIR ? XX_ENTRY_DIR : type == DT_LNK ? XX_ENTRY_LINK : XX_ENTRY_FILE;
  if (!name || cap <= 0 || n + 1 > static_cast<size_t>(cap)) return XX_TOO_LONG;
  std::memcpy(name, e->d_name, n + 1);
  return XX_OK;
}

int32_t xxdclos(void*, uint64_t dir) {
  std::lock_guard<std::mutex> g(lock);
  return directories.remove(dir) ? XX_OK : XX_NO_HANDLE;
}

void zok_file_counts(int* refs, int* dirs) {
  std::lock_guard<std::mutex> g(lock);
  if (refs) *refs = static_cast<int>(references.size());
  if (dirs) *dirs = static_cast<int>(directories.size());
}
