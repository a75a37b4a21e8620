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
// A step's change, which spans directories, is made and settled in
// safe_step.cpp, from the same records.
#include "data/safe_file.h"
#include "data/safe_file_internal.h"
#include "text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <strings.h>
#include <sys/stat.h>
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

using namespace detail;

namespace {

using json = nlohmann::json;

// How long a writer waits for another process's lock before giving up.
constexpr auto kLockPatience = std::chrono::seconds(60);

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

// Whether the fault hook makes this call fail (errno set).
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
ssize_t sys_write(int fd, const void* p, size_t n) {
  return faulted(safe_call::write) ? -1 : ::write(fd, p, n);
}
int sys_fsync(int fd) { return faulted(safe_call::sync) ? -1 : ::fsync(fd); }
int sys_fdatasync(int fd) { return faulted(safe_call::sync) ? -1 : ::fdatasync(fd); }
int sys_link(const char* from, const char* to) {
  return faulted(safe_call::link) ? -1 : traced(::link(from, to), safe_call::link, to);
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

}  // namespace

// ---- what the step's writer shares ------------------------------------------------------

namespace detail {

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

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Taken before the registry's lock.
std::mutex& commit_lock() {
  static std::mutex* m = new std::mutex;  // kept to the end: used at exit
  return *m;
}

int sys_open(const char* path, int flags, mode_t mode) {
  if (faulted(safe_call::open)) return -1;
  const int fd = ::open(path, flags, mode);
  return flags & O_CREAT ? traced(fd, safe_call::open, path) : fd;
}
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
int sys_unlink(const char* path) {
  return faulted(safe_call::unlink) ? -1 : traced(::unlink(path), safe_call::unlink, path);
}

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

int sync_dir(const std::string& dir) {
  const char* path = dir.empty() ? "." : dir.c_str();
  int fd = sys_open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int rc = sys_fsync(fd) == 0 ? traced(0, safe_call::sync, path) : errno == EINVAL ? 0 : errno;
  ::close(fd);
  return rc;
}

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

bool plain_name(const std::string& s) {
  return !s.empty() && s.size() < 256 && s != "." && s != ".." &&
         s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}


// ---- commit records -------------------------------------------------------------

namespace {

json identity_json(const dir_identity& id) {
  json j = {{"dev", id.dev}, {"ino", id.ino}};
  if (id.has_birth) j["birth"] = {id.birth_sec, id.birth_nsec};
  return j;
}

// False when j is not a directory's identity.
bool read_identity(const json& j, dir_identity& id) {
  const json& dev = j.at("dev");
  const json& ino = j.at("ino");
  if (!dev.is_number_unsigned() || !ino.is_number_unsigned()) return false;
  id.dev = static_cast<dev_t>(dev.get<uint64_t>());
  id.ino = static_cast<ino_t>(ino.get<uint64_t>());
  if (!j.contains("birth")) return true;
  const json& b = j.at("birth");
  if (!b.is_array() || b.size() != 2 || !b.at(0).is_number_integer() || !b.at(1).is_number_unsigned() ||
      b.at(1).get<uint64_t>() >= 1000000000u)
    return false;
  id.has_birth = true;
  id.birth_sec = b.at(0).get<int64_t>();
  id.birth_nsec = static_cast<uint32_t>(b.at(1).get<uint64_t>());
  return true;
}

// A full path of a directory as a record names it.
bool full_path(const std::string& s) { return !s.empty() && s[0] == '/' && s.find('\0') == std::string::npos; }

// The step's part of a record; false when it is not one.
bool read_step(const json& step, record& r) {
  // The marker is a file of its own name, in a directory named in full.
  r.id = step.at("id").get<std::string>();
  r.marker = step.at("marker").get<std::string>();
  const std::string tail = "/" + marker_name(r.id);
  if (!valid_id(r.id) || r.marker.size() <= tail.size() || !full_path(r.marker) ||
      r.marker.compare(r.marker.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  if (step.contains("part")) {
    const json& part = step.at("part");
    if (!part.is_number_unsigned() || part.get<uint64_t>() >= uint64_t(kMaxParts)) return false;
    r.part = static_cast<long>(part.get<uint64_t>());
  }
  if (step.contains("home")) {
    if (!read_identity(step.at("home"), r.home)) return false;
    r.has_home = true;
  }
  if (step.contains("parts")) {
    const json& parts = step.at("parts");
    if (!parts.is_array() || parts.empty() || parts.size() > size_t(kMaxParts)) return false;
    for (const json& p : parts) {
      step_dir d;
      d.path = p.at("dir").get<std::string>();
      if (!full_path(d.path) || !read_identity(p, d.id)) return false;
      r.parts.push_back(std::move(d));
    }
    // The marker is in the first directory, and the record is one of them.
    if (r.parts[0].path != parent_of(r.marker) || r.part < 0 || size_t(r.part) >= r.parts.size()) return false;
  }
  return true;
}

}  // namespace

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

// Every name is a plain file name, and the temporaries and old links are
// the ones this writer makes for their target, so that a planted record
// can move nothing else.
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
    if (j.contains("step") && !read_step(j.at("step"), r)) return EINVAL;
  } catch (const std::exception&) {
    // Any failure of the JSON library (a syntax error, a field of another
    // type, a number out of range) means the file is not a record.
    return EINVAL;
  }
  return r.entries.empty() ? EINVAL : 0;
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
    if (r.has_home) j["step"]["home"] = identity_json(r.home);
    if (!r.parts.empty()) {
      json parts = json::array();
      for (const step_dir& d : r.parts) {
        json p = identity_json(d.id);
        p["dir"] = d.path;
        parts.push_back(std::move(p));
      }
      j["step"]["parts"] = std::move(parts);
    }
  }
  return j.dump() + "\n";
}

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

// ---- a record's change in its directory ----------------------------------------------

bool previous_kept(const std::string& dir, const record_entry& x) {
  return !x.existed || (!x.old.empty() && exists(join(dir, x.old)));
}

// A target that existed and has no old link (the file system has no hard
// links, or the link failed) is lost once its new version has replaced it,
// and undoing the rest would leave a mixture: such a change can only be
// finished.
bool undoable(const std::string& dir, const record& r) {
  for (const record_entry& x : r.entries) {
    if (previous_kept(dir, x)) continue;
    const bool replaced = x.next.empty() ? !exists(join(dir, x.target)) : !exists(join(dir, x.next));
    if (replaced) return false;
  }
  return true;
}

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

int replace_target(const std::string& dir, const record_entry& x) {
  const std::string target = join(dir, x.target);
  if (x.next.empty()) {
    if (sys_unlink(target.c_str()) != 0 && errno != ENOENT) return errno;
  } else if (exists(join(dir, x.next))) {
    if (sys_rename(join(dir, x.next).c_str(), target.c_str()) != 0) return errno;
  }
  return 0;
}

void remove_previous(const std::string& dir, const record& r) {
  for (const std::string& d : r.drop) sys_unlink(join(dir, d).c_str());
  for (const record_entry& x : r.entries)
    if (!x.old.empty()) sys_unlink(join(dir, x.old).c_str());
}

bool targets_replaceable(const std::string& dir, const std::vector<file_change>& changes, std::string& err,
                         std::vector<version_mark>* versions) {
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

}  // namespace detail

namespace {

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

void unlink_olds(const std::string& dir, const record& r) {
  for (const record_entry& x : r.entries)
    if (!x.old.empty()) sys_unlink(join(dir, x.old).c_str());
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
  if (!r.id.empty() && !step_made(dir, r, made)) return false;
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
  // The other files of steps' changes: their markers, and the marks that a
  // part is settled or a step undone.
  for (const std::string& n : names) settle_step_file(dir, n);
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
