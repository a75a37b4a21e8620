// Writing the user's files safely (safe_file.h).
//
// A change of several files is made in this order, under the directory's
// exclusive lock:
//   1. each new version is complete in its temporary (written and synced
//      before the lock is taken);
//   2. each existing target is linked to a t.old-* name, so that it can be
//      put back;
//   3. the commit record, naming every temporary and old link, is written
//      to its own temporary, synced and renamed into place, and the
//      directory synced: from here on the change is made;
//   4. each temporary is renamed over its target (or the target removed);
//   5. the dropped files and the old links are removed, then the record.
// A crash before 3 leaves the old files and temporaries of a process that
// no longer runs; a crash after it leaves a record that the next open rolls
// forward: it renames the temporaries that are still there and removes the
// rest.  When a rename cannot be done (the target became a directory, say)
// the change is rolled back instead, from the old links; where a target
// already replaced has none (no hard links on the file system), it cannot
// be, and the record stays for the next open to finish the change.
//
// A step's change (safe_commit_step) spans directories: each holds its
// part's record, and the change is made once a marker is written in the
// first part's directory.  A part is undone only where it is certain that
// the marker is not there: its directory is read, it is the very one the
// step wrote (its device, inode and birth time), and the marker is absent;
// and never where the part itself shows the change made (a previous
// version gone, its target the new one).  Where that cannot be told (no
// permission, the directory missing, moved, made again, or replaced as an
// unmounted file system leaves its mount point) nothing is changed, and
// the part's files are refused.  The marker goes only once every part is known to be
// settled: a directory other than the marker's, its part made, renames its
// record to the mark that it is settled (so that no record of a made step
// can outlive its marker), marks beside the marker that it is, then
// removes its own mark.  A directory that cannot be read, or is empty,
// never counts as settled.  A step that meets no fault writes no mark: its
// writer removes every record itself, and then the marker; killed between
// the two, it leaves the new versions' inodes, listed in the marker, to
// show in each directory that its part was made.
//
// A crash of the machine keeps each directory's changes only up to its last
// sync, and those of two file systems in no order, so whatever a later
// change relies on is synced first: the records before the marker; the
// marker before a previous version goes (the old links removed, or a target
// without one replaced), whether the writer or a later open does it; each
// record's removal, or its rename to the mark, before the marker goes; and
// the marker's removal before an undo puts back a previous version.  A sync
// that fails leaves the change for the next open to finish.
#include "data/safe_file.h"
#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

namespace zok::data {
namespace {

using json = nlohmann::json;

constexpr const char* kTempTag = ".tmp-";
constexpr const char* kOldTag = ".old-";
constexpr const char* kRecordSuffix = ".commit";
// How long a writer waits for another process's lock before giving up.
constexpr auto kLockPatience = std::chrono::seconds(60);
// A commit record is a few file names; anything longer is not one.
constexpr off_t kMaxRecord = 1 << 16;
// More directories than a step's change ever spans.
constexpr long kMaxParts = 1 << 16;

std::string join(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  if (dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

std::string sys_error(const std::string& path, const char* what, int e) {
  return path + ": " + what + ": " + std::strerror(e) + ".";
}

std::string cannot_sync(const std::string& dir, int e) {
  return sys_error(dir.empty() ? "." : dir, "cannot sync the directory", e);
}

// ---- the process's own temporaries --------------------------------------------

// Commits (and the removal of abandoned temporaries) run one at a time in a
// process, so that an interrupted process removes only temporaries that no
// change has taken.  Taken before `registry_lock`.
std::mutex& commit_lock() {
  static std::mutex* m = new std::mutex;  // kept to the end: used at exit
  return *m;
}

struct registry {
  std::mutex lock;
  std::set<std::string> live;  // paths of temporaries being written
  bool closed = false;          // the process is ending: no new temporary
};
registry& temporaries() {
  static registry* r = new registry;
  return *r;
}

std::atomic<safe_crash_hook> crash_hook{nullptr};
std::atomic<safe_name_source> name_source{nullptr};
std::atomic<safe_fault_hook> fault_hook{nullptr};
std::atomic<int> fault_calls{0};
std::atomic<safe_trace_hook> trace_hook{nullptr};

// The system calls that change files, each asking the test hook first
// whether it is to fail.
bool faulted(safe_call kind) {
  safe_fault_hook h = fault_hook.load();
  if (!h) return false;
  const int e = h(++fault_calls, kind);
  if (e == 0) return false;
  errno = e;
  return true;
}
// Tells the trace hook of a call that changed a directory (or synced one),
// passing on its result.
int traced(int rc, safe_call kind, const char* path) {
  if (rc < 0) return rc;
  const int e = errno;
  if (safe_trace_hook h = trace_hook.load()) h(kind, path);
  errno = e;
  return rc;
}
int sys_open(const char* path, int flags, mode_t mode = 0) {
  if (faulted(safe_call::open)) return -1;
  const int fd = ::open(path, flags, mode);
  return flags & O_CREAT ? traced(fd, safe_call::open, path) : fd;
}
ssize_t sys_write(int fd, const void* p, size_t n) {
  return faulted(safe_call::write) ? -1 : ::write(fd, p, n);
}
int sys_fsync(int fd) { return faulted(safe_call::sync) ? -1 : ::fsync(fd); }
int sys_fdatasync(int fd) { return faulted(safe_call::sync) ? -1 : ::fdatasync(fd); }
int sys_close(int fd) {
  if (faulted(safe_call::close)) {
    const int e = errno;
    ::close(fd);  // a descriptor is never kept: the failure is reported
    errno = e;
    return -1;
  }
  return ::close(fd);
}
int sys_rename(const char* from, const char* to) {
  return faulted(safe_call::rename) ? -1 : traced(::rename(from, to), safe_call::rename, to);
}
int sys_link(const char* from, const char* to) {
  return faulted(safe_call::link) ? -1 : traced(::link(from, to), safe_call::link, to);
}
int sys_unlink(const char* path) {
  return faulted(safe_call::unlink) ? -1 : traced(::unlink(path), safe_call::unlink, path);
}

// 16 hexadecimal digits no other process can guess.
std::string random_suffix() {
  if (safe_name_source src = name_source.load()) return src();
  unsigned char b[8];
  ssize_t n = ::getrandom(b, sizeof b, 0);
  if (n != static_cast<ssize_t>(sizeof b)) {
    // getrandom does not fail for 8 bytes on a running system; should it,
    // the clock and a counter still make names that do not repeat, and the
    // exclusive create keeps them safe.
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t v = (uint64_t(ts.tv_nsec) << 20) ^ uint64_t(ts.tv_sec) ^ (counter++ << 44);
    std::memcpy(b, &v, sizeof b);
  }
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

std::string scratch_name(const std::string& target, const char* tag) {
  return target + tag + std::to_string(::getpid()) + "-" + random_suffix();
}

// The process id in a name made by scratch_name (or by earlier versions of
// this writer, which left "t.tmp-<pid>" and "t.old-<pid>"); 0 when the name
// is not one.
// Only the files of this writer's targets are considered (records,
// sidecars, catalog entries), so a user's own "notes.tmp-12" is never one.
long scratch_owner(std::string_view name) {
  for (const char* tag : {kTempTag, kOldTag}) {
    size_t at = name.rfind(tag);
    if (at == std::string_view::npos || at == 0) continue;
    std::string_view stem = name.substr(0, at);
    auto ends = [&](std::string_view s) {
      return stem.size() > s.size() && stem.substr(stem.size() - s.size()) == s;
    };
    if (!ends(".csv") && !ends(".json") && !ends(kRecordSuffix) && !ends(".forward")) return 0;
    std::string_view rest = name.substr(at + std::strlen(tag));
    size_t dash = rest.find('-');
    std::string_view pid = rest.substr(0, dash);
    if (pid.empty() || pid.size() > 9) return 0;
    for (char c : pid)
      if (c < '0' || c > '9') return 0;
    if (dash != std::string_view::npos) {
      std::string_view r = rest.substr(dash + 1);
      if (r.size() != 16) return 0;
      for (char c : r)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return std::stol(std::string(pid));
  }
  return 0;
}

int sync_dir(const std::string& dir) {
  const char* path = dir.empty() ? "." : dir.c_str();
  int fd = sys_open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = sys_fsync(fd) == 0 ? traced(0, safe_call::sync, path) : errno == EINVAL ? 0 : errno;
  ::close(fd);
  return rc;
}

// sync_dir for a directory whose changes another is about to rely on,
// where this process may search it without reading it: then every file
// system is synced, which needs no permission.
int sync_dir_for_others(const std::string& dir) {
  const int e = sync_dir(dir);
  if (e != EACCES) return e;
  ::sync();  // waits for the writes on Linux
  return 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A file name of a record: one entry of the directory, nothing else.
bool plain_name(const std::string& s) {
  return !s.empty() && s.size() < 256 && s != "." && s != ".." &&
         s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

// ---- commit records -------------------------------------------------------------

struct record_entry {
  std::string target;
  std::string next;  // the new version's temporary; empty: the target is removed
  std::string old;   // the link to the previous version; empty: none
  bool existed = false;
  // The new version's inode (a step's change; 0: not recorded), which
  // shows where the target already is the new version.
  ino_t ino = 0;
};

struct record {
  std::vector<record_entry> entries;
  std::vector<std::string> drop;
  // A step's part (safe_commit_step): the change's id and the path of the
  // marker that says it is made.  Empty in the record of one directory's
  // change.
  std::string id, marker;
  // Which part of the step it is (0: the marker's own directory), and the
  // device, inode and birth time of the marker's directory when the step
  // began; -1 and none in the records of earlier writers, which knew the
  // marker only by its path.  A directory made again under the marker's
  // name may get its inode back, never its birth time: where the file
  // system keeps none, the inode alone proves nothing.
  long part = -1;
  bool has_home = false, has_birth = false;
  dev_t home_dev = 0;
  ino_t home_ino = 0;
  int64_t birth_sec = 0;
  uint32_t birth_nsec = 0;
};

constexpr const char* kMarkSuffix = ".forward";
constexpr const char* kSettledSuffix = ".settled";
constexpr const char* kTickSuffix = ".done";

std::string step_record_name() { return std::string(safe_step_group) + kRecordSuffix; }
std::string marker_name(const std::string& id) {
  return std::string(safe_step_group) + "-" + id + kMarkSuffix;
}

// An id as safe_commit_step makes them: <pid>-<16 hex>.
bool valid_id(const std::string& id) {
  const size_t dash = id.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 || id.size() != dash + 17) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = i < dash ? (c >= '0' && c <= '9')
                    : i == dash ? true
                                : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return false;
  }
  return true;
}

std::string record_text(const record& r) {
  json j = json::object();
  json e = json::array();
  for (const record_entry& x : r.entries) {
    e.push_back({{"target", x.target}, {"new", x.next}, {"old", x.old}, {"existed", x.existed}});
    if (x.ino != 0) e.back()["ino"] = x.ino;
  }
  j["changes"] = std::move(e);
  j["drop"] = r.drop;
  if (!r.id.empty()) {
    j["step"] = {{"id", r.id}, {"marker", r.marker}, {"part", r.part}};
    if (r.has_home) j["step"]["home"] = {{"dev", r.home_dev}, {"ino", r.home_ino}};
    if (r.has_home && r.has_birth) j["step"]["home"]["birth"] = {r.birth_sec, r.birth_nsec};
  }
  return j.dump() + "\n";
}

// The text of a small file of this writer (a record or a marker): 0;
// ENOENT; EINVAL when it is not a regular file of at most kMaxRecord bytes.
int read_small(const std::string& path, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? EINVAL : errno;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecord) {
    ::close(fd);
    return EINVAL;
  }
  text.assign(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  return 0;
}

// Reads and checks a record: every name is a plain file name, and the
// temporaries and old links are the ones this writer makes for their
// target, so that a planted record can move nothing else.  0; ENOENT when
// there is none; EINVAL when it is not a record.
int read_record(const std::string& path, record& r) {
  std::string text;
  if (int e = read_small(path, text)) return e;
  try {
    json j = json::parse(text);
    auto starts = [](const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; };
    for (const json& e : j.at("changes")) {
      record_entry x;
      x.target = e.at("target").get<std::string>();
      x.next = e.at("new").get<std::string>();
      x.old = e.at("old").get<std::string>();
      x.existed = e.at("existed").get<bool>();
      if (e.contains("ino")) {
        if (!e.at("ino").is_number_unsigned()) return EINVAL;
        x.ino = static_cast<ino_t>(e.at("ino").get<uint64_t>());
      }
      // Every name is one in this directory: a record cannot point outside it.
      if (!plain_name(x.target) ||
          (!x.next.empty() && (!plain_name(x.next) || !starts(x.next, x.target + kTempTag))) ||
          (!x.old.empty() && (!plain_name(x.old) || !starts(x.old, x.target + kOldTag))))
        return EINVAL;
      r.entries.push_back(std::move(x));
    }
    for (const json& d : j.at("drop")) {
      std::string s = d.get<std::string>();
      // Only other spellings of a target's name are ever dropped.
      auto spelling = [&](const record_entry& x) {
        return s != x.target && s.size() == x.target.size() &&
               ::strncasecmp(s.c_str(), x.target.c_str(), s.size()) == 0;
      };
      if (!plain_name(s) || std::none_of(r.entries.begin(), r.entries.end(), spelling)) return EINVAL;
      r.drop.push_back(std::move(s));
    }
    if (j.contains("step")) {
      // The marker is a file of its own name, in a directory named in full.
      r.id = j.at("step").at("id").get<std::string>();
      r.marker = j.at("step").at("marker").get<std::string>();
      const std::string tail = "/" + marker_name(r.id);
      if (!valid_id(r.id) || r.marker.size() <= tail.size() || r.marker[0] != '/' ||
          r.marker.find('\0') != std::string::npos ||
          r.marker.compare(r.marker.size() - tail.size(), tail.size(), tail) != 0)
        return EINVAL;
      const json& step = j.at("step");
      if (step.contains("part")) {
        const json& part = step.at("part");
        if (!part.is_number_unsigned() || part.get<uint64_t>() >= uint64_t(kMaxParts)) return EINVAL;
        r.part = static_cast<long>(part.get<uint64_t>());
      }
      if (step.contains("home")) {
        const json& dev = step.at("home").at("dev");
        const json& ino = step.at("home").at("ino");
        if (!dev.is_number_unsigned() || !ino.is_number_unsigned()) return EINVAL;
        r.has_home = true;
        r.home_dev = static_cast<dev_t>(dev.get<uint64_t>());
        r.home_ino = static_cast<ino_t>(ino.get<uint64_t>());
        if (step.at("home").contains("birth")) {
          const json& b = step.at("home").at("birth");
          if (!b.is_array() || b.size() != 2 || !b.at(0).is_number_integer() || !b.at(1).is_number_unsigned() ||
              b.at(1).get<uint64_t>() >= 1000000000u)
            return EINVAL;
          r.has_birth = true;
          r.birth_sec = b.at(0).get<int64_t>();
          r.birth_nsec = static_cast<uint32_t>(b.at(1).get<uint64_t>());
        }
      }
    }
  } catch (const std::exception&) {
    // Any failure of the JSON library (a syntax error, a field of another
    // type, a number out of range) means the file is not a record.
    return EINVAL;
  }
  return r.entries.empty() ? EINVAL : 0;
}

// Whether roll_back can put back every previous version: a target that
// existed and has no old link (the file system has no hard links, or the
// link failed) is lost once its new version has replaced it, and undoing
// the rest would leave a mixture.  Such a change can only be finished.
bool undoable(const std::string& dir, const record& r) {
  for (const record_entry& x : r.entries) {
    if (!x.existed || (!x.old.empty() && exists(join(dir, x.old)))) continue;
    const bool replaced = x.next.empty() ? !exists(join(dir, x.target)) : !exists(join(dir, x.next));
    if (replaced) return false;
  }
  return true;
}

// Puts the previous versions back and removes the new ones; 0 or errno.
int roll_back(const std::string& dir, const record& r) {
  int failed = 0;
  for (const record_entry& x : r.entries) {
    const std::string target = join(dir, x.target);
    if (!x.old.empty() && exists(join(dir, x.old))) {
      // When the target is still the old file the two names are one file
      // and rename does nothing: the old name goes below.
      // An old name kept after a failed rename is the only copy left of
      // the previous version: it stays for the next attempt.
      if (sys_rename(join(dir, x.old).c_str(), target.c_str()) != 0) failed = errno;
      else sys_unlink(join(dir, x.old).c_str());
    } else if (!x.existed && !x.next.empty() && !exists(join(dir, x.next))) {
      // The target is new and its temporary has been renamed to it.
      if (sys_unlink(target.c_str()) != 0 && errno != ENOENT) failed = errno;
    }
    if (!x.next.empty()) sys_unlink(join(dir, x.next).c_str());
  }
  return failed;
}

// Puts a change's new version of one target in place (or removes the
// target); nothing when that is done already.  0 or errno.
int replace_target(const std::string& dir, const record_entry& x) {
  const std::string target = join(dir, x.target);
  if (x.next.empty()) {
    if (sys_unlink(target.c_str()) != 0 && errno != ENOENT) return errno;
  } else if (exists(join(dir, x.next))) {
    if (sys_rename(join(dir, x.next).c_str(), target.c_str()) != 0) return errno;
  }
  return 0;
}

// Removes the dropped spellings and the old links of a change made.
void remove_previous(const std::string& dir, const record& r) {
  for (const std::string& d : r.drop) sys_unlink(join(dir, d).c_str());
  for (const record_entry& x : r.entries)
    if (!x.old.empty()) sys_unlink(join(dir, x.old).c_str());
}

// remove_previous, and the change's renames made durable; 0, or the errno
// of the directory's sync.
int clean_up_made(const std::string& dir, const record& r) {
  remove_previous(dir, r);
  return sync_dir(dir);
}

// Completes a change; on a rename that cannot be done, rolls it back
// (*rolled_back set) where every previous version can be put back.  0, or the errno of the failure (err says what).  The
// record stays only when neither way could be finished.
int roll_forward(const std::string& dir, const std::string& record_path, const record& r,
                 std::string& err, int first_step, bool* rolled_back) {
  int step = first_step;
  for (const record_entry& x : r.entries) {
    const std::string target = join(dir, x.target);
    const int rc = replace_target(dir, x);
    if (rc != 0) {
      err = sys_error(target, x.next.empty() ? "cannot remove" : "cannot replace", rc);
      if (undoable(dir, r) && roll_back(dir, r) == 0 &&
          (sys_unlink(record_path.c_str()) == 0 || errno == ENOENT)) {
        *rolled_back = true;
        return rc;
      }
      err += " The change is recorded in " + record_path +
             " and will be finished when the directory is next opened.";
      return rc;
    }
    safe_crash_point(step++);
  }
  for (const std::string& d : r.drop) sys_unlink(join(dir, d).c_str());
  safe_crash_point(step++);
  for (const record_entry& x : r.entries)
    if (!x.old.empty()) sys_unlink(join(dir, x.old).c_str());
  safe_crash_point(step++);
  // The renames reach the disk before the record goes, so a record that
  // outlives a crash of the machine finds its work done.
  sync_dir(dir);
  if (sys_unlink(record_path.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    err = sys_error(record_path, "cannot remove", e);
    return e;
  }
  safe_crash_point(step++);
  return 0;
}

// ---- directories opened by this process ----------------------------------------

std::mutex swept_lock;
std::set<std::pair<dev_t, ino_t>> swept;

// The identity of a directory this process has not swept yet; false for one
// it has (or that is not a directory).
bool not_swept(const std::string& dir, std::pair<dev_t, ino_t>& id) {
  struct stat st;
  id = {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  id = {st.st_dev, st.st_ino};
  std::lock_guard<std::mutex> g(swept_lock);
  return swept.count(id) == 0;
}

// Removes a file of the pattern scratch_name makes when the process that
// made it no longer runs and no process holds its lock.
void remove_if_abandoned(const std::string& dir, const std::string& name) {
  long owner = scratch_owner(name);
  if (owner <= 0 || safe_process_alive(owner)) return;
  const std::string path = join(dir, name);
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  // A writer holds the lock of its temporary: one of another machine's
  // process (whose id means nothing here) is left alone.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
    sys_unlink(path.c_str());
  ::close(fd);
}

}  // namespace

// ---- dir_lock -------------------------------------------------------------------------

int dir_lock::take(const std::string& dir, bool exclusive, bool wait) {
  if (fd_ < 0) {
    fd_ = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return errno;
  }
  if (!wait) {
    while (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return EWOULDBLOCK;
      if (errno != EINTR) return 0;  // no locks on this file system
    }
    return 0;
  }
  const auto give_up = std::chrono::steady_clock::now() + kLockPatience;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
    int e = errno;
    if (e == EINTR) continue;
    if (e != EWOULDBLOCK) return 0;  // no locks on this file system
    if (std::chrono::steady_clock::now() >= give_up) return ETIMEDOUT;
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
}

void dir_lock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
  fd_ = -1;
}

// ---- new_file -----------------------------------------------------------------------

int new_file::create(const std::string& dir, const std::string& target) {
  discard();
  errno_ = 0;
  target_ = target;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = scratch_name(target, kTempTag);
    std::string path = join(dir, name);
    int e = 0;
    {
      // Registered as it is made, so that an interrupt at any moment finds it.
      std::unique_lock<std::mutex> g(temporaries().lock);
      if (temporaries().closed) {
        // The process is being interrupted: the thread that removed the
        // temporaries ends it with the signal's status.  Failing here would
        // race it to an exit of its own, with an error that is not the
        // cause, so this thread waits for the end, as a commit does.
        g.unlock();
        for (;;) ::pause();
      }
      fd_ = sys_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd_ >= 0) temporaries().live.insert(path);
      else e = errno;
    }
    if (fd_ >= 0) {
      name_ = std::move(name);
      path_ = std::move(path);
      // Held while the file is a temporary: tells it from an abandoned one.
      ::flock(fd_, LOCK_EX | LOCK_NB);
      buf_.reserve(kBuffer);
      return 0;
    }
    if (e != EEXIST && e != EINTR) return errno_ = e;
  }
  return errno_ = EEXIST;
}

void new_file::put(const char* s, size_t n) {
  if (errno_ || fd_ < 0) return;
  buf_.append(s, n);
  if (buf_.size() >= kBuffer) flush();
}

void new_file::flush() {
  size_t done = 0;
  while (!errno_ && done < buf_.size()) {
    ssize_t w = sys_write(fd_, buf_.data() + done, buf_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) errno_ = errno;
    else done += static_cast<size_t>(w);
  }
  buf_.clear();
}

int new_file::finish() {
  if (fd_ < 0) return errno_ ? errno_ : EBADF;
  flush();
  // Synced so that the data is on the disk before any name points to it:
  // some file systems report a full disk only here.
  if (!errno_ && sys_fdatasync(fd_) != 0 && errno != EINVAL) errno_ = errno;
  // The lock goes with the descriptor; from here on the pid in the name and
  // the directory's lock keep the temporary.
  if (sys_close(fd_) != 0 && !errno_ && errno != EINTR) errno_ = errno;
  fd_ = -1;
  return errno_;
}

void new_file::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path_.empty()) return;
  sys_unlink(path_.c_str());
  committed();
}

void new_file::committed() {
  {
    std::lock_guard<std::mutex> g(temporaries().lock);
    temporaries().live.erase(path_);
  }
  path_.clear();
  name_.clear();
}

// ---- changes ----------------------------------------------------------------------------

namespace {

// A new version of a step's target and its inode: once the step is made,
// the target is that file.
using version_mark = std::pair<std::string, ino_t>;

// Whether every target is a file (or absent) and every new version still
// there, before anything is changed; else false with err.  The new
// versions' inodes go to *versions.
bool targets_replaceable(const std::string& dir, const std::vector<file_change>& changes,
                         std::string& err, std::vector<version_mark>* versions = nullptr) {
  for (const file_change& c : changes) {
    struct stat st;
    const std::string target = join(dir, c.target);
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      err = target + ": cannot replace: it is not a file.";
      return false;
    }
    // A temporary removed meanwhile (by a sweep that took this process for
    // a dead one) must fail the change, not leave the old version in place.
    if (c.version && ::lstat(c.version->temp_path().c_str(), &st) != 0) {
      err = target + ": cannot replace: its new version " + c.version->temp_path() + " is gone.";
      return false;
    }
    if (c.version && versions) versions->emplace_back(c.target, st.st_ino);
  }
  return true;
}

// The record of a change, with each existing target linked to an old name
// so that the change can be undone.
record linked_olds(const std::string& dir, const std::vector<file_change>& changes) {
  record r;
  for (const file_change& c : changes) {
    record_entry x;
    x.target = c.target;
    if (c.version) x.next = c.version->temp_name();
    const std::string target = join(dir, c.target);
    x.existed = exists(target);
    // Where the file system has no hard links the change cannot be undone
    // once made; it is still made whole, by a roll forward.
    for (int attempt = 0; x.existed && attempt < 100; ++attempt) {
      std::string old = scratch_name(c.target, kOldTag);
      if (sys_link(target.c_str(), join(dir, old).c_str()) == 0) {
        x.old = std::move(old);
        break;
      }
      if (errno != EEXIST) break;
    }
    r.entries.push_back(std::move(x));
  }
  return r;
}

void unlink_olds(const std::string& dir, const record& r) {
  for (const record_entry& x : r.entries)
    if (!x.old.empty()) sys_unlink(join(dir, x.old).c_str());
}

// Writes a small file of this writer (a record, a marker) whole under
// `name` in dir, through a synced temporary; 0 or errno.
int put_small(const std::string& dir, const std::string& name, const std::string& text) {
  new_file f;
  int e = f.create(dir, name);
  if (e == 0) {
    f.put(text);
    e = f.finish();
  }
  if (e == 0 && sys_rename(f.temp_path().c_str(), join(dir, name).c_str()) != 0) e = errno;
  if (e == 0) f.committed();
  return e;
}

// What a step's marker says: the change's directories (its own first, by
// the path it had when the step began) and, for each, the new versions the
// step puts there with their inodes (none in an earlier writer's marker).
struct marker_text {
  std::vector<std::string> parts;
  std::vector<std::vector<version_mark>> versions;
};

// Reads a step's marker.  False when it cannot be read or is of another
// change.
bool read_marker(const std::string& path, const std::string& id, marker_text& m) {
  std::string text;
  if (read_small(path, text) != 0) return false;
  try {
    const json j = json::parse(text);
    if (j.at("id").get<std::string>() != id) return false;
    m = marker_text();
    for (const json& d : j.at("parts")) m.parts.push_back(d.get<std::string>());
    if (j.contains("versions")) {
      for (const json& part : j.at("versions")) {
        m.versions.emplace_back();
        for (const json& v : part) {
          const std::string name = v.at(0).get<std::string>();
          if (!plain_name(name) || !v.at(1).is_number_unsigned()) return false;
          m.versions.back().emplace_back(name, static_cast<ino_t>(v.at(1).get<uint64_t>()));
        }
      }
    }
    m.versions.resize(m.parts.size());
    return !m.parts.empty();
  } catch (const std::exception&) {
    return false;
  }
}

// The record of a step's change `id` in dir, when dir still has one.
bool part_record(const std::string& dir, const std::string& id, record& r) {
  return read_record(join(dir, step_record_name()), r) == 0 && r.id == id;
}

// Beside a step's marker, the mark that its part-th directory is settled;
// in that directory, the mark that it is, left until it is counted there.
std::string tick_name(const std::string& id, long part) {
  return std::string(safe_step_group) + "-" + id + "." + std::to_string(part) + kTickSuffix;
}
std::string settled_name(const std::string& id) { return std::string(safe_step_group) + "-" + id + kSettledSuffix; }

// Whether the rest of a name after a step's id is that of a mark beside
// its marker: ".<n>.done".
bool tick_rest(const std::string& rest) {
  const size_t tail = std::strlen(kTickSuffix);
  if (rest.size() <= tail + 1 || rest.compare(rest.size() - tail, tail, kTickSuffix) != 0) return false;
  const std::string n = rest.substr(1, rest.size() - tail - 1);
  return !n.empty() && n.size() < 6 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A directory as a step's records know the marker's: its device and inode,
// and its birth time where the file system keeps one.
struct dir_identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool has_birth = false;
  int64_t birth_sec = 0;
  uint32_t birth_nsec = 0;
};

bool identify_dir(const std::string& dir, dir_identity& id) {
  struct statx sx;
  if (::statx(AT_FDCWD, dir.empty() ? "." : dir.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return false;
  id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  id.ino = static_cast<ino_t>(sx.stx_ino);
  id.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
  id.birth_sec = id.has_birth ? sx.stx_btime.tv_sec : 0;
  id.birth_nsec = id.has_birth ? sx.stx_btime.tv_nsec : 0;
  return true;
}

// Whether `home` is certainly the directory where the step of r put its
// marker: the same device, inode and birth time.  Without a birth time to
// compare, a directory made again under the same name could have the same
// inode: that proves nothing.
bool is_step_home(const std::string& home, const record& r) {
  dir_identity id;
  return r.has_home && r.has_birth && identify_dir(home, id) && id.has_birth && id.dev == r.home_dev &&
         id.ino == r.home_ino && id.birth_sec == r.birth_sec && id.birth_nsec == r.birth_nsec;
}

// How a step's change went, as one of its directories can tell.
enum class outcome { made, undone, unknown };
struct verdict {
  outcome how = outcome::unknown;
  // The marker's directory as it is reached now; for `unknown`, the one
  // that cannot be seen, and why.
  std::string home, why;
  // The directory's place among the step's (0: the marker's own); -1 when
  // an earlier writer's record does not say.
  long part = -1;
  // Made, though the marker is gone: the directory's own files show it
  // (past_commit).
  bool marker_gone = false;
  // Unknown for any process: the files are all there and do not tell.
  bool untellable = false;
};

// How the step of the record r, found in dir, went, as its marker tells.
// Made when the marker is there; undone only where that is certain not to
// be so: the marker's directory is read, it is the one the step wrote (its
// device, inode and birth time, or its own part's record still in it, show
// it), and the marker is not in it.  Anything else (no permission, the
// directory missing, moved, or another put in its place, as an unmounted
// file system leaves its mount point) cannot be told.
verdict decide(const std::string& dir, const record& r) {
  verdict v;
  v.part = r.part;
  struct stat st;
  // In its own directory the marker is found where it stands, whatever the
  // directory is called now.
  if (::lstat(join(dir, marker_name(r.id)).c_str(), &st) == 0) {
    v.how = outcome::made;
    v.home = dir;
    v.part = 0;
    return v;
  }
  if (errno != ENOENT) {
    v.home = dir.empty() ? "." : dir;
    v.why = std::strerror(errno);
    return v;
  }
  if (r.part == 0) {
    v.how = outcome::undone;
    v.home = dir;
    return v;
  }
  v.home = parent_of(r.marker);
  if (::lstat(r.marker.c_str(), &st) == 0) {
    v.how = outcome::made;
    return v;
  }
  struct stat home, here;
  if (errno != ENOENT || ::stat(v.home.c_str(), &home) != 0) {
    v.why = std::strerror(errno);
    return v;
  }
  // An earlier writer's record names the marker of its own directory by
  // its path too.
  const bool own = r.part < 0 && ::stat(dir.empty() ? "." : dir.c_str(), &here) == 0 && same_file(here, home);
  record first;
  if (own || is_step_home(v.home, r) || part_record(v.home, r.id, first)) {
    v.how = outcome::undone;
    return v;
  }
  v.why = "it is not the directory the step wrote (another is in its place, or it is not mounted)";
  return v;
}

// What a directory's part of a step shows by itself, its marker gone.
enum class evidence { none, made, unclear };

// Whether a step's part went past the commit point: a target that existed
// is the new version (or is removed) and its previous version is gone,
// which only a made step leaves, for an undo puts a previous version back
// before its old link goes.  Such a part is never undone, whatever the
// marker says: undoing would lose the previous version and keep the rest
// new.  `unclear` where an earlier writer's record does not say which file
// the new version is, so that a target rolled back cannot be told from one
// replaced.
evidence past_commit(const std::string& dir, const record& r) {
  bool unclear = false;
  for (const record_entry& x : r.entries) {
    if (!x.existed || (!x.old.empty() && exists(join(dir, x.old)))) continue;
    const std::string target = join(dir, x.target);
    struct stat st;
    if (x.next.empty()) {
      if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) return evidence::made;
    } else if (!exists(join(dir, x.next))) {
      if (x.ino == 0) unclear = true;
      else if (::lstat(target.c_str(), &st) == 0 && st.st_ino == x.ino) return evidence::made;
    }
  }
  return unclear ? evidence::unclear : evidence::none;
}

// How the step of the record r, found in dir, went: as its marker tells,
// unless the directory's own files show that it was made.
verdict judge(const std::string& dir, const record& r) {
  verdict v = decide(dir, r);
  if (v.how != outcome::undone) return v;
  switch (past_commit(dir, r)) {
    case evidence::made:
      v.how = outcome::made;
      v.marker_gone = true;
      break;
    case evidence::unclear:
      v.how = outcome::unknown;
      v.home = dir.empty() ? "." : dir;
      v.why = "the step's marker is gone, and the files there do not show which data sets the step replaced";
      v.untellable = true;
      break;
    case evidence::none:
      break;
  }
  return v;
}

std::string undecided_text(const std::string& path, const record& r, const verdict& v) {
  std::string t = "the step " + r.id + " recorded in " + path +
                  " is unfinished, and whether it was made cannot be told: " + v.home + ": " + v.why +
                  ". Nothing has been changed";
  if (v.untellable) return t + ".";
  return t + "; the step is finished when a process that can reach " + v.home + " opens the step's libraries.";
}

// A directory's place among its step's, for an earlier writer's record,
// which does not say: found by the directories' identity in the marker's
// list.  -1 when it is not there.
long part_of(const std::string& dir, const record& r, const std::string& home) {
  if (r.part >= 0) return r.part;
  marker_text m;
  struct stat here, st;
  if (!read_marker(join(home, marker_name(r.id)), r.id, m) || ::stat(dir.empty() ? "." : dir.c_str(), &here) != 0)
    return -1;
  for (size_t i = 1; i < m.parts.size(); ++i)
    if (::stat(m.parts[i].c_str(), &st) == 0 && same_file(st, here)) return static_cast<long>(i);
  return -1;
}

// Marks beside the marker, in home, that the step's part-th directory is
// settled; 0 or errno.
int tick(const std::string& home, const std::string& id, long part) {
  const int fd = sys_open(join(home, tick_name(id, part)).c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno != EEXIST) return errno;
  if (fd >= 0) sys_close(fd);
  return sync_dir(home);
}

// A directory other than the marker's, its part of a made step settled,
// turns its record into the mark that it is settled (a rename: there is
// never both, nor neither), durable before it is counted beside the
// marker, and removes the mark once it is counted.  Until then the marker
// stays, for the record could still be there.  0 or errno.
int retire_part(const std::string& dir, const std::string& path, const record& r, const std::string& home,
                long part) {
  // An earlier writer's directory that the marker does not list: its
  // record goes, and the marker is left.
  if (part < 1) return sys_unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
  const std::string mark = join(dir, settled_name(r.id));
  if (sys_rename(path.c_str(), mark.c_str()) != 0) return errno;
  if (sync_dir(dir) == 0 && tick(home, r.id, part) == 0) sys_unlink(mark.c_str());
  return 0;
}

// Whether dir shows by itself that its part of a made step is settled: no
// record is in it and a new version of the step stands at its target.  An
// unreadable, missing or empty directory shows nothing.
bool shows_version(const std::string& dir, const std::vector<version_mark>& versions) {
  record r;
  if (read_record(join(dir, step_record_name()), r) != ENOENT) return false;
  for (const version_mark& v : versions) {
    struct stat st;
    if (::lstat(join(dir, v.first).c_str(), &st) == 0 && st.st_ino == v.second) return true;
  }
  return false;
}

// Removes a made step's marker, in home, once every part is known to be
// settled: home holds no record of the step, and each other directory is
// counted beside the marker, or shows it itself (its mark that it is
// settled, or a new version in place and no record).  What the count
// rests on is made durable first: a crash of the machine must not bring
// back a record without its marker.  The marks go with the marker.
void drop_marker(const std::string& home, const std::string& id, const marker_text& m) {
  record r;
  const int rc = read_record(join(home, step_record_name()), r);
  if (rc == 0 ? r.id == id : rc != ENOENT) return;
  std::vector<std::string> marks, shown{home};
  for (size_t i = 1; i < m.parts.size(); ++i) {
    if (exists(join(home, tick_name(id, static_cast<long>(i))))) continue;
    const std::string mark = join(m.parts[i], settled_name(id));
    if (exists(mark)) {
      marks.push_back(mark);
    } else if (!shows_version(m.parts[i], m.versions[i])) {
      return;
    }
    shown.push_back(m.parts[i]);
  }
  for (const std::string& d : shown)
    if (sync_dir_for_others(d) != 0) return;
  if (sys_unlink(join(home, marker_name(id)).c_str()) != 0 && errno != ENOENT) return;
  for (size_t i = 1; i < m.parts.size(); ++i) sys_unlink(join(home, tick_name(id, static_cast<long>(i))).c_str());
  for (const std::string& mark : marks) sys_unlink(mark.c_str());
}

int settle_as(const std::string& dir, const std::string& path, const record& r, const verdict& v,
              std::string& err, bool others);

// Settles the parts of a made step's change that directories still hold,
// its marker in home, then removes the marker when every part is known to
// be settled: the first process to open any directory of the change
// settles all of it.  A directory whose lock another holds, or that this
// process may not change or see, keeps its part (and the step its marker)
// for its own next open.  The caller holds commit_lock.
void settle_parts(const std::string& home, const std::string& id) {
  marker_text m;
  if (!read_marker(join(home, marker_name(id)), id, m)) return;
  for (size_t i = 0; i < m.parts.size(); ++i) {
    // The marker's own directory is where it is now, whatever its name.
    const std::string& d = i == 0 ? home : m.parts[i];
    record other;
    if (!part_record(d, id, other)) continue;
    dir_lock lock;
    if (lock.take(d, true, false) != 0) continue;
    // Read again under the lock: another process may have settled it.
    if (!part_record(d, id, other)) continue;
    verdict v;
    v.how = outcome::made;
    v.home = home;
    v.part = static_cast<long>(i);
    std::string ignored;
    settle_as(d, join(d, step_record_name()), other, v, ignored, false);
  }
  drop_marker(home, id, m);
}

// Settles a directory's part of a step's change as the step went: made,
// its new versions put in place; undone, its previous versions put back.
// Then, with `others`, the other directories' parts.  The caller holds the
// directory's lock, exclusive, and commit_lock.
int settle_as(const std::string& dir, const std::string& path, const record& r, const verdict& v,
              std::string& err, bool others) {
  if (v.how == outcome::undone) {
    if (int e = roll_back(dir, r)) {
      err = sys_error(path, "cannot undo the unfinished change it records", e);
      return e;
    }
    sync_dir(dir);
    if (sys_unlink(path.c_str()) != 0 && errno != ENOENT) {
      const int e = errno;
      err = sys_error(path, "cannot remove", e);
      return e;
    }
    return 0;
  }
  for (const record_entry& x : r.entries) {
    if (int e = replace_target(dir, x)) {
      err = sys_error(join(dir, x.target), x.next.empty() ? "cannot remove" : "cannot replace", e) +
            " The change is recorded in " + path + " and will be finished when the directory is next opened.";
      return e;
    }
  }
  clean_up_made(dir, r);
  // A part whose marker is gone has nothing to count beside it.
  const long part = v.marker_gone ? 0 : v.part >= 0 ? v.part : part_of(dir, r, v.home);
  const int e = part == 0 ? (sys_unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0)
                          : retire_part(dir, path, r, v.home, part);
  if (e != 0) {
    err = sys_error(path, "cannot remove", e);
    return e;
  }
  if (others && !v.marker_gone) settle_parts(v.home, r.id);
  return 0;
}

// Settles a directory's part of a step's change, and the others with it;
// safe_unknown_outcome, changing nothing, where how the step went cannot
// be told.  The caller holds the directory's lock, exclusive, and
// commit_lock.
int settle_step_part(const std::string& dir, const std::string& path, const record& r, std::string& err) {
  const verdict v = judge(dir, r);
  if (v.how == outcome::unknown) {
    err = undecided_text(path, r, v);
    return safe_unknown_outcome;
  }
  // What the settle follows, the marker there or gone, is durable first: a
  // crash of the machine must not bring back the other way.
  if (!v.marker_gone) {
    if (int e = sync_dir_for_others(v.home)) {
      err = cannot_sync(v.home, e) + " The step recorded in " + path + " is left unfinished; nothing has been changed.";
      return e;
    }
  }
  return settle_as(dir, path, r, v, err, true);
}

// A directory's mark that its part of a step is settled, left where the
// marker's directory could not be marked: counted there, and removed, once
// the marker can be reached; removed once the marker is gone.  The caller
// holds the directory's lock, exclusive, and commit_lock.
void count_settled(const std::string& dir, const std::string& name) {
  const std::string path = join(dir, name);
  record r;
  if (read_record(path, r) != 0 || r.id.empty() || name != settled_name(r.id)) return;
  const std::string home = parent_of(r.marker);
  struct stat st;
  if (::lstat(r.marker.c_str(), &st) == 0) {
    const long part = part_of(dir, r, home);
    if (part < 1 || sync_dir(dir) != 0 || tick(home, r.id, part) != 0) return;
    sys_unlink(path.c_str());
    settle_parts(home, r.id);
  } else if (errno == ENOENT && ::stat(home.c_str(), &st) == 0 && sync_dir_for_others(home) == 0) {
    sys_unlink(path.c_str());
  }
}

// The id of a file of a step's change (its marker, its marks), and what
// follows it in the name: ".forward", ".settled", ".<n>.done".
bool step_file(const std::string& name, std::string& id, std::string& rest) {
  const std::string head = std::string(safe_step_group) + "-";
  if (name.compare(0, head.size(), head) != 0) return false;
  const size_t dot = name.find('.', head.size());
  if (dot == std::string::npos) return false;
  id = name.substr(head.size(), dot - head.size());
  rest = name.substr(dot);
  return valid_id(id);
}

}  // namespace

int safe_commit(const std::string& dir, const std::string& group,
                const std::vector<file_change>& changes, const std::vector<std::string>& drop,
                std::string& err) {
  std::lock_guard<std::mutex> serial(commit_lock());
  if (!targets_replaceable(dir, changes, err)) return 1;

  // One new file and nothing else: a rename replaces it in one step.
  if (changes.size() == 1 && drop.empty() && changes[0].version) {
    const file_change& c = changes[0];
    if (sys_rename(c.version->temp_path().c_str(), join(dir, c.target).c_str()) != 0) {
      err = sys_error(join(dir, c.target), "cannot replace", errno);
      return 1;
    }
    c.version->committed();
    safe_crash_point(2);
    return 0;
  }

  record r = linked_olds(dir, changes);
  r.drop = drop;
  safe_crash_point(2);

  const std::string record_path = join(dir, group + kRecordSuffix);
  if (int e = put_small(dir, group + kRecordSuffix, record_text(r))) {
    err = sys_error(record_path, "cannot record the change", e);
    unlink_olds(dir, r);
    return 1;
  }
  // The change is made from here on: a crash leaves a record to finish.
  sync_dir(dir);
  safe_crash_point(3);
  bool rolled_back = false;
  const int rc = roll_forward(dir, record_path, r, err, 4, &rolled_back);
  // The temporaries are now targets, or removed by a roll back.
  for (const file_change& c : changes)
    if (c.version) c.version->committed();
  return rc == 0 ? 0 : 1;
}

int safe_commit_step(const std::vector<dir_change>& parts, std::string& err, bool* later,
                     std::vector<std::string>* warnings) {
  if (later) *later = false;
  if (parts.empty()) return 0;
  std::lock_guard<std::mutex> serial(commit_lock());
  // The new versions' inodes let a directory show by itself, once its
  // record is gone, that its part was made (drop_marker, past_commit).
  std::vector<std::vector<version_mark>> versions(parts.size());
  for (size_t i = 0; i < parts.size(); ++i)
    if (!targets_replaceable(parts[i].dir, parts[i].changes, err, &versions[i])) return 1;
  // A directory whose sync fails keeps the change, but may lose it in a
  // crash of the machine: the step says so.  (A file system that cannot
  // sync a directory says EINVAL, which sync_dir takes for done.)
  auto unsynced = [&](const std::string& dir, int e) {
    if (e != 0 && warnings)
      warnings->push_back(cannot_sync(dir, e) +
                          " The data sets the step replaced there may not survive a crash of the machine.");
  };
  // The marker is found from any directory of the change, whatever the
  // working directory of the process that looks.
  std::vector<std::string> full(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    char* real = ::realpath(parts[i].dir.empty() ? "." : parts[i].dir.c_str(), nullptr);
    if (!real) {
      err = sys_error(parts[i].dir, "cannot change the files of the directory", errno);
      return 1;
    }
    full[i] = real;
    std::free(real);
  }
  dir_identity home;
  if (!identify_dir(full[0], home)) {
    err = sys_error(parts[0].dir, "cannot change the files of the directory", errno);
    return 1;
  }
  const std::string id = std::to_string(::getpid()) + "-" + random_suffix();
  const std::string marker = join(full[0], marker_name(id));
  auto taken = [&] {
    // From the marker on, the temporaries belong to the change.
    for (const dir_change& p : parts)
      for (const file_change& c : p.changes)
        if (c.version) c.version->committed();
  };

  // 1. In each directory, the old versions linked and the part's record.
  std::vector<record> recs;
  size_t recorded = 0;
  auto undo = [&] {
    for (size_t i = 0; i < recs.size(); ++i) {
      unlink_olds(parts[i].dir, recs[i]);
      if (i < recorded) sys_unlink(join(parts[i].dir, step_record_name()).c_str());
    }
  };
  for (size_t i = 0; i < parts.size(); ++i) {
    recs.push_back(linked_olds(parts[i].dir, parts[i].changes));
    record& r = recs.back();
    for (record_entry& x : r.entries)
      for (const version_mark& v : versions[i])
        if (!x.next.empty() && v.first == x.target) x.ino = v.second;
    r.drop = parts[i].drop;
    r.id = id;
    r.marker = marker;
    r.part = static_cast<long>(i);
    // The other directories can tell the marker's from another put in its
    // place.
    r.has_home = i > 0;
    r.home_dev = home.dev;
    r.home_ino = home.ino;
    r.has_birth = home.has_birth;
    r.birth_sec = home.birth_sec;
    r.birth_nsec = home.birth_nsec;
    if (int e = put_small(parts[i].dir, step_record_name(), record_text(r))) {
      err = sys_error(join(parts[i].dir, step_record_name()), "cannot record the change", e);
      undo();
      return 1;
    }
    ++recorded;
  }
  for (const dir_change& p : parts) {
    if (int e = sync_dir(p.dir)) {
      err = sys_error(p.dir, "cannot record the change", e);
      undo();
      return 1;
    }
  }
  safe_crash_point(2);

  // 2. The marker: from here on the change is made.  A replacement that
  // cannot be undone waits until the marker is durable: a crash of the
  // machine that took the marker would have the next open undo the rest.
  json m = {{"id", id}, {"parts", full}, {"versions", versions}};
  if (int e = put_small(full[0], marker_name(id), m.dump() + "\n")) {
    err = sys_error(marker, "cannot record the change", e);
    undo();
    return 1;
  }
  int marker_sync = sync_dir(full[0]);
  unsynced(parts[0].dir, marker_sync);
  auto marker_durable = [&] {
    if (marker_sync != 0) marker_sync = sync_dir(full[0]);
    return marker_sync == 0;
  };
  taken();
  safe_crash_point(3);
  auto finish_later = [&] {
    err += " The change is recorded in " + marker + " and will be finished when its directories are next opened.";
    if (later) *later = true;
    return 1;
  };

  // 3. Every target replaced; a failure undoes the whole change, the marker
  // first, its removal durable before any previous version is put back, so
  // that a crash while undoing is undone by the next open.  A change that
  // can no longer be undone (a target replaced that had no old link) keeps
  // its marker: the next open of each directory finishes it.
  int step = 4;
  for (size_t i = 0; i < parts.size(); ++i) {
    for (const record_entry& x : recs[i].entries) {
      if (x.existed && x.old.empty() && !marker_durable()) {
        err = cannot_sync(parts[0].dir, marker_sync);
        return finish_later();
      }
      const int e = replace_target(parts[i].dir, x);
      if (e != 0) {
        err = sys_error(join(parts[i].dir, x.target), x.next.empty() ? "cannot remove" : "cannot replace", e);
        bool can_undo = true;
        for (size_t k = 0; k < parts.size() && can_undo; ++k) can_undo = undoable(parts[k].dir, recs[k]);
        if (!can_undo || (sys_unlink(marker.c_str()) != 0 && errno != ENOENT)) return finish_later();
        // Where the marker's removal cannot be made durable nothing is put
        // back: the next open does it, once it has made the removal durable.
        if (const int unsynced_removal = sync_dir(full[0])) {
          if (warnings)
            warnings->push_back(cannot_sync(parts[0].dir, unsynced_removal) +
                                " Should the machine crash before the libraries are next opened, the step may be "
                                "finished instead.");
          err += " The files as they were are put back when the directories are next opened.";
          return 1;
        }
        bool undone = true;
        for (size_t k = 0; k < parts.size(); ++k) {
          const std::string path = join(parts[k].dir, step_record_name());
          if (roll_back(parts[k].dir, recs[k]) != 0 ||
              (sys_unlink(path.c_str()) != 0 && errno != ENOENT))
            undone = false;
        }
        if (!undone)
          err += " The files as they were are put back when the directories are next opened.";
        return 1;
      }
      safe_crash_point(step++);
    }
  }

  // 4. Made: what is left is removing the old versions, which needs the
  // marker durable, and the records.  Each directory's sync comes after
  // its record's removal, which the directory keeps after its renames:
  // the marker goes only once every record's removal is durable, for a
  // crash of the machine must not leave a record without its marker, which
  // the next open would undo.  A record that could not be removed for good
  // keeps the marker: the next open of its directory finds the change made.
  if (!marker_durable()) return 0;
  bool records_gone = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    remove_previous(parts[i].dir, recs[i]);
    if (sys_unlink(join(parts[i].dir, step_record_name()).c_str()) != 0) records_gone = false;
    const int e = sync_dir(parts[i].dir);
    unsynced(parts[i].dir, e);
    if (e != 0) records_gone = false;
    safe_crash_point(step++);
  }
  // The committer holds every directory's lock: the records it removed are
  // gone for good.
  if (records_gone) sys_unlink(marker.c_str());
  safe_crash_point(step++);
  return 0;
}

bool safe_pending(const std::string& dir, const std::string& group) {
  return exists(join(dir, group + kRecordSuffix));
}

int safe_recover(const std::string& dir, const std::string& group, std::string& err) {
  const std::string path = join(dir, group + kRecordSuffix);
  record r;
  int rc = read_record(path, r);
  if (rc == ENOENT) return 0;
  if (rc == EINVAL) {
    err = path + ": this file is not the record of a change this program made; it is left as it "
                 "is, and the files it concerns cannot be used until it is removed.";
    return rc;
  }
  if (rc != 0) {
    err = sys_error(path, "cannot read", rc);
    return rc;
  }
  std::lock_guard<std::mutex> serial(commit_lock());
  if (!r.id.empty()) return settle_step_part(dir, path, r, err);
  // A change undone is settled too: the files are the previous ones.
  bool rolled_back = false;
  rc = roll_forward(dir, path, r, err, 1000, &rolled_back);
  if (rolled_back) {
    err.clear();
    return 0;
  }
  return rc;
}

bool safe_concerns(const std::string& dir, const std::string& group, const std::string& target) {
  record r;
  if (read_record(join(dir, group + kRecordSuffix), r) != 0) return false;
  return std::any_of(r.entries.begin(), r.entries.end(),
                     [&](const record_entry& x) { return equal_case_blind(x.target, target); });
}

bool safe_pending_name(const std::string& dir, const std::string& group, const std::string& target,
                       std::string& read_as) {
  record r;
  if (read_record(join(dir, group + kRecordSuffix), r) != 0) return false;
  // Matched case-blind: a change may concern another spelling of the name
  // a reader looks for.
  // A step's change is read the way it went, when that can be told.
  bool made = true;
  if (!r.id.empty()) {
    const verdict v = judge(dir, r);
    if (v.how == outcome::unknown) return false;
    made = v.how == outcome::made;
  }
  for (const record_entry& x : r.entries) {
    if (!equal_case_blind(x.target, target)) continue;
    if (!made) {
      if (!x.old.empty() && exists(join(dir, x.old))) read_as = x.old;
      else if (x.existed) read_as = x.target;
      else read_as.clear();
    } else if (x.next.empty()) {
      read_as.clear();
    } else {
      read_as = exists(join(dir, x.next)) ? x.next : x.target;
    }
    return true;
  }
  return false;
}

void safe_sweep(const std::string& dir, bool again) {
  std::pair<dev_t, ino_t> id;
  if (!not_swept(dir, id) && !again) return;
  // Never waited for: while another process holds the lock, the sweep is
  // left for a later open.
  dir_lock lock;
  if (lock.take(dir, true, false) != 0) return;
  {
    std::lock_guard<std::mutex> g(swept_lock);
    if (!swept.insert(id).second && !again) return;
  }
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  // Changes first: their temporaries and old links are not abandoned.
  const size_t suffix = std::strlen(kRecordSuffix);
  bool unfinished = false;
  for (const std::string& n : names) {
    if (n.find('/') != std::string::npos) continue;
    if (n.size() <= suffix || n.compare(n.size() - suffix, suffix, kRecordSuffix) != 0) continue;
    std::string err;
    if (safe_recover(dir, n.substr(0, n.size() - suffix), err) != 0) unfinished = true;
  }
  if (unfinished) return;
  for (const std::string& n : names)
    if (scratch_owner(n) > 0) remove_if_abandoned(dir, n);
  // Markers of steps' changes: the parts other directories still hold are
  // settled, and the marker goes once every part is known to be.  The
  // marks that a directory's part is settled are counted; those of a
  // marker that is gone go too.
  for (const std::string& n : names) {
    std::string id, rest;
    if (!step_file(n, id, rest)) continue;
    std::lock_guard<std::mutex> serial(commit_lock());
    if (rest == kMarkSuffix) {
      settle_parts(dir, id);
    } else if (rest == kSettledSuffix) {
      count_settled(dir, n);
    } else if (tick_rest(rest) && !exists(join(dir, marker_name(id)))) {
      sys_unlink(join(dir, n).c_str());
    }
  }
}

void safe_abandon_temporaries() {
  commit_lock().lock();  // never released: the process is ending
  std::lock_guard<std::mutex> g(temporaries().lock);
  for (const std::string& p : temporaries().live) sys_unlink(p.c_str());
  temporaries().live.clear();
  // Other threads run on until the process ends: none may start a
  // temporary that nothing would remove.
  temporaries().closed = true;
}

bool safe_process_alive(long pid) {
  if (pid <= 0) return false;
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

void safe_set_crash_hook(safe_crash_hook hook) { crash_hook.store(hook); }

void safe_set_trace_hook(safe_trace_hook hook) { trace_hook.store(hook); }

void safe_set_name_source(safe_name_source source) { name_source.store(source); }

void safe_set_fault_hook(safe_fault_hook hook) {
  fault_calls.store(0);
  fault_hook.store(hook);
}

void safe_crash_point(int step) {
  if (safe_crash_hook h = crash_hook.load()) h(step);
}

}  // namespace zok::data
