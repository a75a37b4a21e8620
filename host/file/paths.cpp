// Splitting paths, making directories and removing what a path names.
// Removal looks at the path itself (lstat), so a symbolic link is removed as
// a link and a directory it leads to is never touched.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "zok/file.h"

namespace {

// Longest path accepted, in bytes; valid_path and xxmkdir reject anything longer.
constexpr size_t kMaxPath = 4095;
// Longest single directory name xxmkdir accepts, in bytes.
constexpr size_t kMaxFileName = 255;

// Paths arrive as a pointer and a length, not NUL-terminated. The path must be non-empty, at most
// kMaxPath bytes, and hold no NUL, because the system calls would stop at the first NUL and act on
// a shorter path.
bool valid_path(const char* p, int len) {
  if (!p || len <= 0 || static_cast<size_t>(len) > kMaxPath) return false;
  return std::string_view(p, static_cast<size_t>(len)).find('\0') == std::string_view::npos;
}

// The strict less-than leaves room for the NUL that put appends: a 5-byte piece needs a cap of at
// least 6. An empty piece fits any positive cap.
bool fits(std::string_view s, const char* out, int cap) {
  return out && cap > 0 && s.size() < static_cast<size_t>(cap);
}

// The caller must check fits first. An empty view, such as a default-constructed dir or last, may
// have a null data pointer, so only the NUL is written for it.
void put(std::string_view s, char* out) {
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
}

// The device type, 8 characters, case-blind.
bool is_disk(const char* device) {
  if (!device) return false;
  // Reads exactly 8 bytes, so device must point to 8 readable bytes. Lower-case letters are folded
  // before comparing with the blank-padded "DISK    ", so "disk    " matches but "disk" followed
  // by other bytes does not.
  for (int i = 0; i < 8; ++i) {
    const char c = device[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != "DISK    "[i]) return false;
  }
  return true;
}

}  // namespace

// Splits a path into its parent and its last name. "/a/b/" gives "/a" and "b", "file" gives "" and
// "file", "/" gives "/" and "", and "//x" gives "/" and "x".
int32_t xxname2(const char* path, int path_len, char* parent, int parent_cap, int* parent_len,
                char* name, int name_cap, int* name_len) {
  // Lengths are zeroed first, so every failure reports 0 for both.
  if (parent_len) *parent_len = 0;
  if (name_len) *name_len = 0;
  if (!valid_path(path, path_len)) return XX_BAD_PATH;
  std::string_view p(path, static_cast<size_t>(path_len));
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // Trailing slashes are stripped but one slash is kept, so "///" becomes "/" and names the root,
  // with no last name.
  std::string_view dir, last;
  if (p == "/") {
    dir = p;
  } else if (const size_t slash = p.rfind('/'); slash == std::string_view::npos) {
    last = p;
  } else {
    last = p.substr(slash + 1);
    // Repeated separators before the name are dropped ("a//b" gives "a"). If nothing remains, the
    // parent was all slashes and is kept as "/".
    dir = p.substr(0, slash);
    while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
    if (dir.empty()) dir = p.substr(0, 1);  // the root
  }
  // Both buffers are checked before either is written, so on XX_TOO_LONG neither changes.
  if (!fits(dir, parent, parent_cap) || !fits(last, name, name_cap)) return XX_TOO_LONG;
  put(dir, parent);
  put(last, name);
  if (parent_len) *parent_len = static_cast<int>(dir.size());
  if (name_len) *name_len = static_cast<int>(last.size());
  return XX_OK;
}

int32_t xxmkdir(void*, const char* parent, int parent_len, const char* name, int name_len,
                const char* device) {
  if (!is_disk(device)) return XX_BAD_DEVICE;
  if (!name || name_len <= 0 || static_cast<size_t>(name_len) > kMaxFileName) return XX_BAD_NAME;
  const std::string_view n(name, static_cast<size_t>(name_len));
  // The name must be a single component. ".", "..", a slash or a NUL would make the directory land
  // somewhere other than directly inside parent.
  if (n == "." || n == ".." || n.find('/') != std::string_view::npos ||
      n.find('\0') != std::string_view::npos)
    return XX_BAD_NAME;
  // A parent_len of 0 is allowed and makes the name relative to the working directory; a negative
  // length is rejected.
  if (parent_len < 0 || (parent_len > 0 && !valid_path(parent, parent_len))) return XX_BAD_PATH;
  std::string path;
  if (parent_len > 0) {
    path.assign(parent, static_cast<size_t>(parent_len));
    // A separator is added only when the parent lacks one: "/tmp" with "x" gives "/tmp/x", and "/"
    // with "x" gives "/x".
    if (path.back() != '/') path += '/';
  }
  path += n;
  // The joined path can exceed kMaxPath even when each part is within its own limit.
  if (path.size() > kMaxPath) return XX_BAD_PATH;
  // The process umask further restricts 0777.
  if (mkdir(path.c_str(), 0777) == 0) return XX_OK;
  switch (errno) {
    case EEXIST: return XX_EXISTS;
    // A missing parent and a parent that is not a directory are both reported as not found.
    case ENOENT: case ENOTDIR: return XX_NOT_FOUND;
    case ENAMETOOLONG: return XX_BAD_PATH;
    default: return XX_REFUSED;
  }
}

int32_t wxremov(const char* path, int path_len) {
  if (!valid_path(path, path_len)) return XX_BAD_PATH;
  std::string p(path, static_cast<size_t>(path_len));
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are stripped before lstat. With a trailing slash, a link to a directory would
  // be followed, and the directory would be removed instead of the link.
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? XX_NOT_FOUND : XX_REFUSED;
  if (S_ISDIR(st.st_mode)) {
    if (rmdir(p.c_str()) == 0) return XX_OK;
    // A non-empty directory is reported as ENOTEMPTY or EEXIST depending on the system; both map
    // to XX_NOT_EMPTY.
    return errno == ENOTEMPTY || errno == EEXIST ? XX_NOT_EMPTY : errno == ENOENT ? XX_NOT_FOUND : XX_REFUSED;
  }
  if (unlink(p.c_str()) == 0) return XX_OK;
  return errno == ENOENT ? XX_NOT_FOUND : XX_REFUSED;
}
