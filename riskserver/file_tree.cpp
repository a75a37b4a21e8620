// Directories and files through the host's file services: making
// directories with their parents, emptying and removing directory trees,
// renaming, walking a tree with a callback, and resolving a file
// specification to its full path.
//
// Every file reference and open directory is held by a small guard that
// releases it on every path out.  The walks decide what an entry is from the
// kind the directory reports for the entry itself, so a symbolic link is
// deleted or reported as a link and never followed, and every directory of a
// walk, its top included, is opened refusing links: a walk cannot leave its
// tree, and a top path that is a link is no directory to walk or empty.
// Removing a tree whose top is a link removes the link alone.
#include <cstring>
#include <memory>
#include <string>

#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/file.h"
#include "zok/log.h"
#include "zok/riskfile.h"

namespace {

constexpr int32_t kBuffer = ZFILE_PATH_BUFFER;
constexpr int32_t kHostPath = 4096;  // the longest path the host takes, and its NUL

void* task() { return v_global_gcb_anchor ? v_global_gcb_anchor->step : nullptr; }

int32_t measured(const char* text, int32_t length) { return length < 0 ? wzstlen(text) : length; }

// A temporary file reference bound to a path, released when it goes.
class file_ref {
 public:
  file_ref() { std::memset(name_, ' ', sizeof name_); }
  ~file_ref() {
    if (assigned_) xxrdasg(task(), name_);
  }
  file_ref(const file_ref&) = delete;
  file_ref& operator=(const file_ref&) = delete;
  int32_t assign(const char* path, int32_t length) {
    const int32_t st = xxrasgn(task(), name_, path, length);
    assigned_ = st == 0;
    return st;
  }
  const char* name() const { return name_; }

 private:
  char name_[8];
  bool assigned_ = false;
};

// An open directory, closed when it goes.
class open_dir {
 public:
  open_dir() = default;
  ~open_dir() {
    if (handle_) xxdclos(task(), handle_);
  }
  open_dir(const open_dir&) = delete;
  open_dir& operator=(const open_dir&) = delete;
  int32_t open(const file_ref& ref, int32_t flags) { return xxrdopn(task(), ref.name(), flags, &handle_); }
  uint64_t handle() const { return handle_; }

 private:
  uint64_t handle_ = 0;
};

// The buffers of one directory of a walk: the entry's path and its name.
struct walk_buffers {
  char path[kBuffer];
  char name[kBuffer];
};

// Steps 1 and 2 of a walk: the directory's path with its "/" in the
// buffer, the reference bound and the directory opened.  0, 1 (a path that
// does not fit, a failure) or -1 (no such path); *dir_len gets the length of
// the path with its "/".
int32_t open_walk(const char* path, int32_t length, walk_buffers& b, file_ref& ref, open_dir& dir,
                  int32_t* dir_len) {
  if (!path) return 1;
  length = measured(path, length);
  if (length <= 0) {
    path = ".";
    length = 1;
  }
  const bool slash = path[length - 1] == '/';
  if (length + (slash ? 0 : 1) + 1 > kBuffer) return 1;
  std::memcpy(b.path, path, static_cast<size_t>(length));
  if (!slash) b.path[length++] = '/';
  b.path[length] = '\0';
  *dir_len = length;
  int32_t st = ref.assign(b.path, length);
  if (st == 0) st = dir.open(ref, XX_NOFOLLOW);
  if (st == 0) return 0;
  return st == XX_NOT_FOUND ? -1 : 1;
}

enum class next_entry { entry, skipped, end };

// The next entry other than "." and "..", its path built after the
// directory's in the buffer.  A name that does not fit sets *result to 1 and
// is passed over; a failure to read sets it and ends the walk.
next_entry read_entry(const open_dir& dir, walk_buffers& b, int32_t dir_len, int32_t* length,
                      bool* is_dir, int32_t* result) {
  int name_len = 0;
  int32_t kind = 0;
  const int32_t st = xxdnext(task(), dir.handle(), b.name, kBuffer, &name_len, &kind);
  if (st == XX_EOF) return next_entry::end;
  if (st == XX_TOO_LONG) {
    *result = 1;
    return next_entry::skipped;
  }
  if (st != 0) {
    *result = 1;
    return next_entry::end;
  }
  // "." and ".." are no entries to walk, whatever room is left for them.
  if (std::strcmp(b.name, ".") == 0 || std::strcmp(b.name, "..") == 0) return next_entry::skipped;
  // The name, the directory's path and a terminator must fit the buffer.
  if (name_len >= kBuffer - dir_len) {
    *result = 1;
    return next_entry::skipped;
  }
  std::memcpy(b.path + dir_len, b.name, static_cast<size_t>(name_len) + 1);
  *length = dir_len + name_len;
  *is_dir = kind == XX_ENTRY_DIR;
  return next_entry::entry;
}

// Deletes what the directory holds, to the depth; with `dry`, deletes
// nothing and only finds whether the walk would reach a directory below the
// depth (1) or a name that does not fit (1).
int32_t delete_tree(const char* path, int32_t length, int32_t depth, bool dry) {
  auto b = std::make_unique<walk_buffers>();
  file_ref ref;
  open_dir dir;
  int32_t dir_len = 0;
  if (const int32_t st = open_walk(path, length, *b, ref, dir, &dir_len)) return st;
  int32_t result = 0;
  for (;;) {
    int32_t len = 0;
    bool is_dir = false;
    const next_entry e = read_entry(dir, *b, dir_len, &len, &is_dir, &result);
    if (e == next_entry::end) break;
    if (e == next_entry::skipped) continue;
    if (!is_dir) {
      if (dry) continue;
      if (const int32_t st = zfildel(b->path, len)) {
        result = st;
        break;
      }
      continue;
    }
    // A directory below the depth stays, so the contents are not all gone.
    if (depth == 0) {
      result = 1;
      break;
    }
    const int32_t st = delete_tree(b->path, len, depth - 1, dry);
    if (st > 0) {
      result = st;
      break;
    }
    if (!dry && wxremov(b->path, len) != 0) {
      result = 1;
      break;
    }
  }
  return result;
}

int32_t search_tree(const char* path, int32_t length, int32_t depth, zfile_visit_fn visit,
                    void* user) {
  auto b = std::make_unique<walk_buffers>();
  file_ref ref;
  open_dir dir;
  int32_t dir_len = 0;
  if (const int32_t st = open_walk(path, length, *b, ref, dir, &dir_len)) return st;
  int32_t result = 0;
  for (;;) {
    int32_t len = 0;
    bool is_dir = false;
    const next_entry e = read_entry(dir, *b, dir_len, &len, &is_dir, &result);
    if (e == next_entry::end) break;
    if (e == next_entry::skipped) continue;
    if (is_dir && depth != 0) {
      if (const int32_t st = search_tree(b->path, len, depth - 1, visit, user)) return st;
    }
    if (const int32_t st = visit(b->path, len, dir_len, is_dir ? 1 : 0, user)) return st;
  }
  return result;
}

// A copy of the caller's path, left-justified, and its length without the
// blanks around it (0 when there is nothing).
int32_t justified(const char* path, int32_t length, std::string& copy) {
  length = measured(path, length);
  if (!path || length <= 0) return 0;
  copy.assign(path, static_cast<size_t>(length));
  int32_t trimmed = 0;
  wzstjls(copy.data(), length, 'L', &trimmed, nullptr);
  return trimmed;
}

// Whether the path's last component is a symbolic link, as its directory
// lists it (a trailing "/" does not lead through the link).
bool is_link(const char* path, int32_t length) {
  auto parent = std::make_unique<char[]>(kHostPath);
  auto b = std::make_unique<walk_buffers>();
  int parent_len = 0, name_len = 0;
  if (xxname2(path, length, parent.get(), kHostPath, &parent_len, b->path, kBuffer, &name_len) != 0)
    return false;
  file_ref ref;
  open_dir dir;
  if (ref.assign(parent_len > 0 ? parent.get() : ".", parent_len > 0 ? parent_len : 1) != 0 ||
      dir.open(ref, 0) != 0)
    return false;
  for (;;) {
    int entry_len = 0;
    int32_t kind = 0;
    const int32_t st = xxdnext(task(), dir.handle(), b->name, kBuffer, &entry_len, &kind);
    if (st == XX_TOO_LONG) continue;
    if (st != 0) return false;
    if (entry_len == name_len && std::memcmp(b->name, b->path, static_cast<size_t>(name_len)) == 0)
      return kind == XX_ENTRY_LINK;
  }
}

// Empties the directory to the depth, or deletes nothing when the tree
// lies deeper than the depth (or cannot be walked): a removal that cannot
// be finished is not begun.  What zdelfil returns.
int32_t delete_whole(const char* path, int32_t length, int32_t depth) {
  if (const int32_t st = delete_tree(path, length, depth, true)) return st;
  return delete_tree(path, length, depth, false);
}

}  // namespace

int32_t zmkdir(const char* path, int32_t length) { return zmkdirs(path, length, 1); }

int32_t zmkdirs(const char* path, int32_t length, int32_t no_parents) {
  length = path ? measured(path, length) : 0;
  if (length > 1 && path[length - 1] == '/') --length;
  auto parent = std::make_unique<char[]>(kHostPath);
  auto name = std::make_unique<char[]>(kHostPath);
  int parent_len = 0, name_len = 0;
  if (const int32_t st = xxname2(path, length, parent.get(), kHostPath, &parent_len, name.get(),
                                 kHostPath, &name_len))
    return st;
  // The root and the current directory are there: the parents end at them.
  const bool top = parent_len == 0 || (parent_len == 1 && parent[0] == '/');
  if (!no_parents && !top && zfexist(parent.get(), parent_len) != 0) {
    if (const int32_t st = zmkdirs(parent.get(), parent_len, 0)) return st;
  }
  return xxmkdir(task(), parent.get(), parent_len, name.get(), name_len, "DISK    ");
}

int32_t zdelfil(const char* path, int32_t length, int32_t depth) {
  return delete_tree(path, length, depth, false);
}

int32_t zclrdir(const char* path, int32_t length) {
  std::string copy;
  const int32_t trimmed = justified(path, length, copy);
  if (trimmed == 0) return 1;
  return delete_whole(copy.data(), trimmed, 1) > 0 ? 1 : 0;
}

int32_t zrmdir(const char* path, int32_t length) {
  std::string copy;
  const int32_t trimmed = justified(path, length, copy);
  if (trimmed == 0) return 1;
  // A link is removed as itself: what it leads to is no tree of this path.
  if (is_link(copy.data(), trimmed)) return wxremov(copy.data(), trimmed) != 0 ? 1 : 0;
  const int32_t st = delete_whole(copy.data(), trimmed, 5);
  if (st > 0) return st;
  if (st < 0) return 0;
  return wxremov(copy.data(), trimmed) != 0 ? 1 : 0;
}

int32_t zmvfile(const char* old_path, int32_t old_len, const char* new_name, int32_t new_len) {
  old_len = old_path ? measured(old_path, old_len) : 0;
  new_len = new_name ? measured(new_name, new_len) : 0;
  auto dir = std::make_unique<char[]>(kHostPath);
  auto name = std::make_unique<char[]>(kHostPath);
  auto target = std::make_unique<char[]>(kHostPath);
  int dir_len = 0, name_len = 0, target_len = 0;
  if (xxname2(old_path, old_len, dir.get(), kHostPath, &dir_len, name.get(), kHostPath, &name_len) != 0)
    return 1;
  if (xxname(dir.get(), dir_len, new_name, new_len, nullptr, target.get(), kHostPath, &target_len) != 0)
    return 1;
  return xxrenam(old_path, old_len, target.get(), target_len) != 0 ? 1 : 0;
}

int32_t zfileopSearchTree(const char* path, int32_t length, int32_t depth, zfile_visit_fn visit,
                          void* user) {
  if (!visit) return 1;
  return search_tree(path, length, depth, visit, user);
}

int32_t zfexist(const char* path, int32_t length) {
  file_ref ref;
  if (ref.assign(path, measured(path, length)) != 0) return 1;
  return xxrexsp(task(), ref.name()) == 0 ? 0 : 1;
}

int32_t zisdir(const char* path, int32_t length) {
  file_ref ref;
  if (ref.assign(path, length) != 0) return 1;
  open_dir dir;
  return dir.open(ref, 0) == 0 ? 0 : 1;
}

int32_t zfildel(const char* path, int32_t length) {
  file_ref ref;
  if (ref.assign(path, measured(path, length)) != 0) return 1;
  return xxrdele(task(), ref.name()) == 0 ? 0 : 1;
}

int32_t zfulpth(const char* spec, int32_t length, char* out, int32_t* out_len) {
  length = spec ? measured(spec, length) : 0;
  if (length <= 0) {
    spec = ".";
    length = 1;
  }
  const char* path = spec;
  int32_t path_len = length;
  int32_t first = 0;
  while (first < length && spec[first] == ' ') ++first;
  if (first < length && spec[first] == '(') {
    const char* rest = spec + first + 1;
    const int32_t rest_len = length - first - 1;
    if (rest_len <= 0) return 1;
    const int32_t quote = wzstopt(rest, rest_len, "'\"", 2, 0);
    if (quote == 0) return 1;
    const auto* open = static_cast<const char*>(std::memchr(rest, quote, static_cast<size_t>(rest_len)));
    const int32_t after = rest_len - static_cast<int32_t>(open - rest) - 1;
    if (after <= 0) return 1;
    const auto* close = static_cast<const char*>(std::memchr(open + 1, quote, static_cast<size_t>(after)));
    if (!close || close == open + 1) {
      xpmlog(667, 702, length, spec);
      return 1;
    }
    path = open + 1;
    path_len = static_cast<int32_t>(close - path);
  }
  file_ref ref;
  if (ref.assign(path, path_len) != 0) return 1;
  char full[kBuffer];
  int full_len = 0;
  // A full path must leave room for its terminator in the buffer.
  if (xxrinfo(task(), ref.name(), full, kBuffer, &full_len) != 0) return 1;
  if (out_len) *out_len = full_len;
  if (out) std::memcpy(out, full, static_cast<size_t>(full_len));
  return 0;
}
