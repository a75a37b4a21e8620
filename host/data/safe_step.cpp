// A step's change across directories (safe_commit_step), and how a later
// open settles one left unfinished.
//
// Each directory of the step holds its part's record (the commit record of
// safe_file.cpp, naming the step, its marker and every directory of the
// step), and the change is made once a marker is written in the first
// part's directory, the marker's directory.  For as long as any directory
// holds a record of the step, the marker's directory holds the marker, its
// own record, or the mark that the step is undone: its record is written
// first and goes last, whether the writer or a later open undoes the step.
// So a part whose marker is gone is undone where the marker's directory
// holds one of those; a directory in the marker's place that holds none of
// them is not the one the step wrote (made again, or another mounted
// there), whatever its inode and birth time, and the part is refused,
// changing nothing.  Records of earlier writers, which name no directories,
// are undone where the marker's directory is known by its device and inode
// (and birth time, where both have one), as those writers settled them.  A
// part is never undone where its own files show the change made (a
// previous version gone, its target the new one).
//
// A made step's marker goes only once every part is known to be settled: a
// directory other than the marker's, its part made, renames its record to
// the mark that it is settled (so that no record of a made step can outlive
// its marker), marks beside the marker that it is, then removes its own
// mark.  A directory that cannot be read, or is empty, never counts as
// settled.  A step that meets no fault writes no mark: its writer removes
// every record itself, and then the marker; killed between the two, it
// leaves the new versions' inodes, listed in the marker, to show in each
// directory that its part was made.  An undone step's mark goes once no
// other directory can hold a record of it: this process undid its part
// there, or the directory, the very one the step wrote (its device and
// inode), holds none.
//
// A crash of the machine keeps each directory's changes only up to its last
// sync, in the order they were made (as journaled file systems do), and
// those of two file systems in no order, so whatever a later change relies
// on is synced first: the marker's directory's record before any other
// record is written, and the others before the marker; the marker before a
// previous version goes (the old links removed, or a target without one
// replaced), whether the writer or a later open does it; each record's
// removal, or its rename to the mark, before the marker goes; the marker's
// removal before an undo puts back a previous version; and each other
// directory's record removal before the marker's directory's record, or its
// mark, goes.  A sync that fails leaves the change for the next open to
// finish.
#include "data/safe_file.h"
#include "data/safe_file_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

namespace zok::data {

using namespace detail;

namespace {

using json = nlohmann::json;

constexpr const char* kSettledSuffix = ".settled";
constexpr const char* kTickSuffix = ".done";
constexpr const char* kUndoneSuffix = ".undone";

std::atomic<safe_statx_hook> statx_hook{nullptr};

std::string step_record_name() { return std::string(safe_step_group) + kRecordSuffix; }
std::string step_file_name(const std::string& id, const std::string& rest) {
  return std::string(safe_step_group) + "-" + id + rest;
}
// Beside a step's marker, the mark that its part-th directory is settled;
// in that directory, the mark that it is, left until it is counted there.
std::string tick_name(const std::string& id, long part) {
  return step_file_name(id, "." + std::to_string(part) + kTickSuffix);
}
std::string settled_name(const std::string& id) { return step_file_name(id, kSettledSuffix); }
// In the marker's directory, what its record becomes once its own part of
// an undone step is put back while another directory may still hold a
// record of the step.
std::string undone_name(const std::string& id) { return step_file_name(id, kUndoneSuffix); }

}  // namespace

std::string detail::marker_name(const std::string& id) { return step_file_name(id, kMarkSuffix); }

bool detail::valid_id(const std::string& id) {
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

namespace {

// Whether the rest of a name after a step's id is that of a mark beside
// its marker: ".<n>.done".
bool tick_rest(const std::string& rest) {
  const size_t tail = std::strlen(kTickSuffix);
  if (rest.size() <= tail + 1 || rest.compare(rest.size() - tail, tail, kTickSuffix) != 0) return false;
  const std::string n = rest.substr(1, rest.size() - tail - 1);
  return !n.empty() && n.size() < 6 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The id of a file of a step's change (its marker, its marks), and what
// follows it in the name: ".forward", ".settled", ".undone", ".<n>.done".
bool step_file(const std::string& name, std::string& id, std::string& rest) {
  const std::string head = std::string(safe_step_group) + "-";
  if (name.compare(0, head.size(), head) != 0) return false;
  const size_t dot = name.find('.', head.size());
  if (dot == std::string::npos) return false;
  id = name.substr(head.size(), dot - head.size());
  rest = name.substr(dot);
  return valid_id(id);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---- what a directory is ------------------------------------------------------------------

// The directory's identity; false when it cannot be had.  Where statx is
// refused (as filters of the system calls in some containers do) or the
// system has none, stat tells the device and inode, without a birth time.
bool identify_dir(const std::string& dir, dir_identity& id) {
  const char* path = dir.empty() ? "." : dir.c_str();
  id = dir_identity();
  struct statx sx;
  const safe_statx_hook h = statx_hook.load();
  if ((h ? h(path, &sx) : ::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, &sx)) == 0) {
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = static_cast<ino_t>(sx.stx_ino);
    id.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
    if (id.has_birth) {
      id.birth_sec = sx.stx_btime.tv_sec;
      id.birth_nsec = sx.stx_btime.tv_nsec;
    }
    return true;
  }
  struct stat st;
  if (::stat(path, &st) != 0) return false;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  return true;
}

// Whether the directory at `dir` is the one `was` names: the same device
// and inode, and the same birth time where both have one.  A directory
// made again under the name may get the inode back; where the file system
// keeps no birth time, only the files in it can tell it from the first.
bool is_dir(const std::string& dir, const dir_identity& was) {
  dir_identity now;
  return identify_dir(dir, now) && now.dev == was.dev && now.ino == was.ino &&
         (!now.has_birth || !was.has_birth || (now.birth_sec == was.birth_sec && now.birth_nsec == was.birth_nsec));
}

// ---- how a step went ------------------------------------------------------------------------

enum class outcome { made, undone, unknown };

// Why how a step went cannot be told, which says whether a later open can.
enum class untold {
  unreachable,  // the marker's directory cannot be read here: a process that can read it settles the step
  not_its_own,  // the directory in the marker's place is not the one the step wrote
  files_silent  // an earlier writer's part whose files do not tell: no process can
};

struct step_state {
  outcome how = outcome::unknown;
  // The marker's directory as it is reached now; for `unknown`, the one
  // that cannot be seen, and why.
  std::string home, why;
  // The directory's place among the step's (0: the marker's own); -1 when
  // an earlier writer's record does not say.
  long part = -1;
  // Made, though the marker is gone: the directory's own files show it
  // (past_commit).
  bool made_by_files = false;
  untold unknown = untold::unreachable;
};

// Whether the marker's directory holds its record of the step, or the mark
// that the step is undone: 0 when it does, ENOENT when it holds neither,
// else the errno that keeps this process from telling.
int holds_step(const std::string& home, const std::string& id) {
  for (const std::string& name : {step_record_name(), undone_name(id)}) {
    record r;
    const int rc = read_record(join(home, name), r);
    if (rc == 0 && r.id == id) return 0;
    if (rc != 0 && rc != ENOENT && rc != EINVAL) return rc;
  }
  return ENOENT;
}

// How the step of the record r, found in dir, went, as its marker tells.
// Made when the marker is there.  Undone where it is certainly not: in its
// own directory; elsewhere, where the marker's directory holds its record
// of the step or the mark that the step is undone, or (an earlier writer's
// record) is known by its identity.  Anything else (no permission, the
// directory missing, moved, or another in its place, as an unmounted file
// system leaves its mount point) cannot be told.
step_state marker_says(const std::string& dir, const record& r) {
  step_state v;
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
  // The first writers' records name the marker of their own directory by
  // its path too.
  const bool own = r.part < 0 && ::stat(dir.empty() ? "." : dir.c_str(), &here) == 0 && same_file(here, home);
  const int holds = holds_step(v.home, r.id);
  if (own || holds == 0 || (r.parts.empty() && r.has_home && is_dir(v.home, r.home))) {
    v.how = outcome::undone;
    return v;
  }
  if (holds != ENOENT) {
    v.why = std::strerror(holds);
    return v;
  }
  v.why = "it is not the directory the step wrote (another is in its place, or it is not mounted)";
  v.unknown = untold::not_its_own;
  return v;
}

// What a directory's part of a step shows by itself, its marker gone.
enum class evidence { none, made, unclear };

// Whether a step's part went past the commit point: a target that existed
// is the new version (or is removed) and its previous version is gone,
// which only a made step leaves, for an undo puts a previous version back
// before its old link goes.  Such a part is never undone, whatever the
// marker says: undoing would lose the previous version and keep the rest
// new.  An earlier writer's record does not say which file the new version
// is: a target whose old link is gone was put back by an undo, as that
// writer read it; one that had no old link (no hard links) and whose new
// version is no longer beside it may have been replaced or undone, which
// is `unclear`.
evidence past_commit(const std::string& dir, const record& r) {
  bool unclear = false;
  for (const record_entry& x : r.entries) {
    if (previous_kept(dir, x)) continue;
    const std::string target = join(dir, x.target);
    struct stat st;
    if (x.next.empty()) {
      if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT) return evidence::made;
    } else if (!exists(join(dir, x.next))) {
      if (x.ino != 0 && ::lstat(target.c_str(), &st) == 0 && st.st_ino == x.ino) return evidence::made;
      if (x.ino == 0 && x.old.empty()) unclear = true;
    }
  }
  return unclear ? evidence::unclear : evidence::none;
}

// Whether `home`, in the marker's place, is the directory the step wrote
// as its record knows it (by its identity alone: a directory made again
// after the first was removed may pass).
bool known_home(const std::string& home, const record& r) {
  if (!r.parts.empty()) return is_dir(home, r.parts[0].id);
  return r.has_home && is_dir(home, r.home);
}

// How the step of the record r, found in dir, went: as its marker tells,
// unless the directory's own files show that it was made.  They are heard
// where the marker is gone from the directory the step wrote; not where
// another directory is in its place, for the one the step wrote may come
// back, nor where it cannot be read.
step_state step_outcome(const std::string& dir, const record& r) {
  step_state v = marker_says(dir, r);
  if (v.how == outcome::made) return v;
  if (v.how == outcome::unknown && (v.unknown != untold::not_its_own || !known_home(v.home, r))) return v;
  switch (past_commit(dir, r)) {
    case evidence::made:
      v.how = outcome::made;
      v.made_by_files = true;
      break;
    case evidence::unclear:
      if (v.how == outcome::unknown) break;
      v.how = outcome::unknown;
      v.home = dir.empty() ? "." : dir;
      v.why = "the step's marker is gone, and the files there do not show which data sets the step replaced";
      v.unknown = untold::files_silent;
      break;
    case evidence::none:
      break;
  }
  return v;
}

// Why a part is refused, and what can still settle it.
std::string refusal_text(const std::string& path, const record& r, const step_state& v) {
  const std::string t = "the step " + r.id + " recorded in " + path +
                        " is unfinished, and whether it was made cannot be told: " + v.home + ": " + v.why +
                        ". Nothing has been changed";
  switch (v.unknown) {
    case untold::unreachable:
      return t + "; the step is finished when a process that can reach " + v.home + " opens the step's libraries.";
    case untold::not_its_own:
      return t + "; should the directory the step wrote be mounted again, or opened under another name, the "
                 "step is finished then.";
    case untold::files_silent:
      break;
  }
  return t + ".";
}

// ---- settling a made step ----------------------------------------------------------------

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

// A directory's place among its step's, for the first writers' records,
// which do not say: found by the directories' identity in the marker's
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
  // A first writer's directory that the marker does not list: its record
  // goes, and the marker is left.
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

int settle_made(const std::string& dir, const std::string& path, const record& r, const step_state& v,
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
    step_state v;
    v.how = outcome::made;
    v.home = home;
    v.part = static_cast<long>(i);
    std::string ignored;
    settle_made(d, join(d, step_record_name()), other, v, ignored, false);
  }
  drop_marker(home, id, m);
}

// Settles a directory's part of a made step: its new versions put in
// place, its previous ones removed, its record gone (or, in a directory
// other than the marker's, turned into the mark that it is settled).
// Then, with `others`, the other directories' parts.  The caller holds the
// directory's lock, exclusive, and commit_lock.
int settle_made(const std::string& dir, const std::string& path, const record& r, const step_state& v,
                std::string& err, bool others) {
  for (const record_entry& x : r.entries) {
    if (int e = replace_target(dir, x)) {
      err = sys_error(join(dir, x.target), x.next.empty() ? "cannot remove" : "cannot replace", e) +
            " The change is recorded in " + path + " and will be finished when the directory is next opened.";
      return e;
    }
  }
  remove_previous(dir, r);
  sync_dir(dir);
  // A part whose marker is gone has nothing to count beside it.
  const long part = v.made_by_files ? 0 : v.part >= 0 ? v.part : part_of(dir, r, v.home);
  const int e = part == 0 ? (sys_unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0)
                          : retire_part(dir, path, r, v.home, part);
  if (e != 0) {
    err = sys_error(path, "cannot remove", e);
    return e;
  }
  if (others && !v.made_by_files) settle_parts(v.home, r.id);
  return 0;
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

// ---- settling an undone step -------------------------------------------------------------

// Whether a directory of an undone step other than the marker's holds no
// record of the step any more, for good: its record, where it has one, is
// undone here, under the directory's lock, its removal durable; or the
// directory, the very one the step wrote, holds none.  The caller holds
// commit_lock, and the lock of the marker's directory, which still holds
// its record of the step or the mark that the step is undone.
bool other_part_undone(const step_dir& d, const std::string& id) {
  const std::string path = join(d.path, step_record_name());
  record o;
  int rc = read_record(path, o);
  if (rc == 0 && o.id == id) {
    dir_lock lock;
    if (lock.take(d.path, true, false) != 0) return false;
    o = record();
    rc = read_record(path, o);
    if (rc == 0 && o.id == id) {
      if (step_outcome(d.path, o).how != outcome::undone || roll_back(d.path, o) != 0 ||
          (sys_unlink(path.c_str()) != 0 && errno != ENOENT))
        return false;
      return sync_dir(d.path) == 0;
    }
  }
  if (rc != ENOENT && !(rc == 0 && o.id != id)) return false;
  // No record of the step: another process removed it, whose removal
  // may not have reached the disk yet.
  return is_dir(d.path, d.id) && sync_dir_for_others(d.path) == 0;
}

// Settles an undone step in its marker's directory, whose lock the caller
// holds with commit_lock: its own part put back (while it holds its
// record), then the part of every other directory it can reach.  Its
// record, or the mark that the step is undone, goes once no other
// directory holds a record of the step; until then the mark stays (the
// record renamed to it, a move that never leaves both, nor neither), for
// the other directories to read the step undone.  `settled`: a part the
// caller has undone itself, its removal durable.  0 when the directory's
// own part is settled; else the errno, with err.
int settle_undone_home(const std::string& home, const std::string& id, long settled, std::string& err) {
  const std::string path = join(home, step_record_name()), mark = join(home, undone_name(id));
  record r;
  const bool own = part_record(home, id, r);
  if (!own) {
    r = record();
    if (read_record(mark, r) != 0 || r.id != id) return 0;
  } else if (int e = roll_back(home, r)) {
    err = sys_error(path, "cannot undo the unfinished change it records", e);
    return e;
  }
  bool all = true;
  for (size_t i = 1; i < r.parts.size(); ++i)
    if (static_cast<long>(i) != settled && !other_part_undone(r.parts[i], id)) all = false;
  // A mark that cannot go yet stays for the sweep to try again; only the
  // record, while it is one, keeps the directory's own part pending.
  if (!own) {
    if (all) sys_unlink(mark.c_str());
    return 0;
  }
  if (all ? sys_unlink(path.c_str()) != 0 && errno != ENOENT : sys_rename(path.c_str(), mark.c_str()) != 0) {
    const int e = errno;
    err = sys_error(path, "cannot remove", e);
    return e;
  }
  return 0;
}

// Settles a directory's part of an undone step: its previous versions put
// back and its record removed.  In the marker's directory, the other
// directories' parts with it; in another, the marker's directory is
// settled after it, its removal durable first.  The caller holds the
// directory's lock, exclusive, and commit_lock.
int settle_undone(const std::string& dir, const std::string& path, const record& r, const step_state& v,
                  std::string& err) {
  if (r.part == 0) return settle_undone_home(dir, r.id, 0, err);
  if (int e = roll_back(dir, r)) {
    err = sys_error(path, "cannot undo the unfinished change it records", e);
    return e;
  }
  if (sys_unlink(path.c_str()) != 0 && errno != ENOENT) {
    const int e = errno;
    err = sys_error(path, "cannot remove", e);
    return e;
  }
  if (r.parts.empty() || sync_dir(dir) != 0) return 0;
  dir_lock lock;
  std::string ignored;
  if (lock.take(v.home, true, false) == 0) settle_undone_home(v.home, r.id, r.part, ignored);
  return 0;
}

// ---- the writer --------------------------------------------------------------------------------

// A step's change as its writer makes it.
struct step_writer {
  const std::vector<dir_change>& parts;
  std::string& err;
  std::vector<std::string>* warnings;
  // Each part's directory in full, so that the marker is found from any of
  // them whatever the working directory of the process that looks, and
  // what the directory is.
  std::vector<step_dir> dirs;
  // Each part's new versions and their inodes, which let a directory show
  // by itself, once its record is gone, that its part was made
  // (drop_marker, past_commit).
  std::vector<std::vector<version_mark>> versions;
  std::string id, marker;
  std::vector<record> recs;  // the parts whose old versions are linked
  size_t recorded = 0;       // of those, the ones whose record is written
  int marker_sync = 0;       // the marker's sync: 0 once it is durable
  int crash_step = 4;        // the next point for the crash hook
};

std::string record_path(const step_writer& s, size_t i) { return join(s.parts[i].dir, step_record_name()); }

// A directory whose sync failed: what a crash of the machine would leave.
void warn_unsynced(step_writer& s, const std::string& dir, int e, const char* after_a_crash) {
  if (s.warnings) s.warnings->push_back(cannot_sync(dir, e) + " " + after_a_crash);
}

constexpr const char* kMayBeUndone =
    "Should the machine crash before the libraries are next opened, the step may be undone instead.";
constexpr const char* kPutBackLater = " The files as they were are put back when the directories are next opened.";

// Every target a file and every new version there; the directories found
// and told apart.  0, or 1 with err.
int locate_step(step_writer& s) {
  s.versions.resize(s.parts.size());
  for (size_t i = 0; i < s.parts.size(); ++i)
    if (!targets_replaceable(s.parts[i].dir, s.parts[i].changes, s.err, &s.versions[i])) return 1;
  for (const dir_change& p : s.parts) {
    step_dir d;
    char* real = ::realpath(p.dir.empty() ? "." : p.dir.c_str(), nullptr);
    if (real) {
      d.path = real;
      std::free(real);
    }
    if (!real || !identify_dir(d.path, d.id)) {
      s.err = sys_error(p.dir, "cannot change the files of the directory", errno);
      return 1;
    }
    s.dirs.push_back(std::move(d));
  }
  s.id = std::to_string(::getpid()) + "-" + random_suffix();
  s.marker = join(s.dirs[0].path, marker_name(s.id));
  return 0;
}

// Puts back the previous versions of the parts linked so far and removes
// their records: every other directory's first, each removal durable, then
// the marker's directory's own, which stays, for its next open to finish
// the undo, where any of that failed.  True when every previous version is
// back.
bool undo_step(step_writer& s) {
  bool back = true, others_gone = true;
  for (size_t i = 1; i < s.recs.size(); ++i) {
    if (roll_back(s.parts[i].dir, s.recs[i]) != 0) {
      back = others_gone = false;
    } else if (i < s.recorded && ((sys_unlink(record_path(s, i).c_str()) != 0 && errno != ENOENT) ||
                                  sync_dir(s.parts[i].dir) != 0)) {
      others_gone = false;
    }
  }
  if (s.recs.empty()) return back;
  if (roll_back(s.parts[0].dir, s.recs[0]) != 0) return false;
  if (s.recorded > 0 && others_gone) sys_unlink(record_path(s, 0).c_str());
  return back;
}

// A record made durable by its directory's sync; false, the step undone
// and err set, when the sync fails.
bool record_durable(step_writer& s, size_t i) {
  const int e = sync_dir(s.parts[i].dir);
  if (e == 0) return true;
  s.err = sys_error(s.parts[i].dir, "cannot record the change", e);
  undo_step(s);
  return false;
}

// 1. In each directory, the old versions linked and the part's record.  The
// marker's directory's record is durable before any other is written, the
// others before the marker.  0, or 1 with err, the step undone.
int record_step(step_writer& s) {
  for (size_t i = 0; i < s.parts.size(); ++i) {
    s.recs.push_back(linked_olds(s.parts[i].dir, s.parts[i].changes));
    record& r = s.recs.back();
    for (record_entry& x : r.entries)
      for (const version_mark& v : s.versions[i])
        if (!x.next.empty() && v.first == x.target) x.ino = v.second;
    r.drop = s.parts[i].drop;
    r.id = s.id;
    r.marker = s.marker;
    r.part = static_cast<long>(i);
    r.parts = s.dirs;
    if (int e = put_small(s.parts[i].dir, step_record_name(), record_text(r))) {
      s.err = sys_error(record_path(s, i), "cannot record the change", e);
      undo_step(s);
      return 1;
    }
    ++s.recorded;
    if (i == 0 && !record_durable(s, 0)) return 1;
  }
  for (size_t i = 1; i < s.parts.size(); ++i)
    if (!record_durable(s, i)) return 1;
  return 0;
}

// 2. The marker: from here on the change is made, and the temporaries
// belong to it.  0, or 1 with err, the step undone.
int mark_step(step_writer& s) {
  std::vector<std::string> paths;
  for (const step_dir& d : s.dirs) paths.push_back(d.path);
  const json m = {{"id", s.id}, {"parts", paths}, {"versions", s.versions}};
  if (int e = put_small(s.dirs[0].path, marker_name(s.id), m.dump() + "\n")) {
    s.err = sys_error(s.marker, "cannot record the change", e);
    undo_step(s);
    return 1;
  }
  s.marker_sync = sync_dir(s.dirs[0].path);
  for (const dir_change& p : s.parts)
    for (const file_change& c : p.changes)
      if (c.version) c.version->committed();
  return 0;
}

// Whether the marker is durable, its directory synced again where the
// first sync failed.
bool marker_durable(step_writer& s) {
  if (s.marker_sync != 0) s.marker_sync = sync_dir(s.dirs[0].path);
  return s.marker_sync == 0;
}

// The step, failed, left to the next open of its directories to finish.
int finish_later(step_writer& s, bool* later) {
  s.err += " The change is recorded in " + s.marker + " and will be finished when its directories are next opened.";
  if (later) *later = true;
  return 1;
}

// Undoes a step whose marker is written: the marker first, its removal
// durable before any previous version is put back, so that a crash while
// undoing is undone by the next open.  A change that can no longer be
// undone (a target replaced that had no old link, which only a durable
// marker allows) keeps its marker: the next open of each directory
// finishes it.  1, with err.
int undo_marked_step(step_writer& s, bool* later) {
  for (size_t k = 0; k < s.parts.size(); ++k)
    if (!undoable(s.parts[k].dir, s.recs[k])) return finish_later(s, later);
  if (sys_unlink(s.marker.c_str()) != 0 && errno != ENOENT) {
    if (s.marker_sync != 0) warn_unsynced(s, s.parts[0].dir, s.marker_sync, kMayBeUndone);
    return finish_later(s, later);
  }
  // Where the marker's removal cannot be made durable nothing is put back:
  // the next open does it, once it has made the removal durable.
  if (const int e = sync_dir(s.dirs[0].path)) {
    warn_unsynced(s, s.parts[0].dir, e,
                  "Should the machine crash before the libraries are next opened, the step may be finished instead.");
    s.err += kPutBackLater;
    return 1;
  }
  if (!undo_step(s)) s.err += kPutBackLater;
  return 1;
}

// 3. Every target replaced.  A replacement that cannot be undone (a target
// without an old link) waits until the marker is durable, for a crash of
// the machine that took the marker would have the next open undo the rest;
// where it cannot be made durable, the step is left to the next open, as
// long as no crash comes first.  A replacement that fails undoes the step.
// 0, or 1 with err.
int replace_step(step_writer& s, bool* later) {
  for (size_t i = 0; i < s.parts.size(); ++i) {
    for (const record_entry& x : s.recs[i].entries) {
      if (x.existed && x.old.empty() && !marker_durable(s)) {
        s.err = cannot_sync(s.parts[0].dir, s.marker_sync);
        warn_unsynced(s, s.parts[0].dir, s.marker_sync, kMayBeUndone);
        return finish_later(s, later);
      }
      if (const int e = replace_target(s.parts[i].dir, x)) {
        s.err = sys_error(join(s.parts[i].dir, x.target), x.next.empty() ? "cannot remove" : "cannot replace", e);
        return undo_marked_step(s, later);
      }
      safe_crash_point(s.crash_step++);
    }
  }
  return 0;
}

// 4. Made: what is left is removing the old versions, which needs the
// marker durable, and the records.  Each directory's sync comes after its
// record's removal, which the directory keeps after its renames: the marker
// goes only once every record's removal is durable, for a crash of the
// machine must not leave a record without its marker, which the next open
// would undo.  A record that could not be removed for good keeps the
// marker: the next open of its directory finds the change made.
void finish_step(step_writer& s) {
  if (!marker_durable(s)) {
    warn_unsynced(s, s.parts[0].dir, s.marker_sync, kMayBeUndone);
    return;
  }
  bool records_gone = true;
  for (size_t i = 0; i < s.parts.size(); ++i) {
    remove_previous(s.parts[i].dir, s.recs[i]);
    if (sys_unlink(record_path(s, i).c_str()) != 0) records_gone = false;
    if (const int e = sync_dir(s.parts[i].dir)) {
      warn_unsynced(s, s.parts[i].dir, e,
                    "The step is made: should the machine crash, the next open of its libraries finishes it.");
      records_gone = false;
    }
    safe_crash_point(s.crash_step++);
  }
  // The committer holds every directory's lock: the records it removed are
  // gone for good.
  if (records_gone) sys_unlink(s.marker.c_str());
  safe_crash_point(s.crash_step++);
}

}  // namespace

// ---- what safe_file.cpp calls -----------------------------------------------------------------

int detail::settle_step_part(const std::string& dir, const std::string& path, const record& r, std::string& err) {
  const step_state v = step_outcome(dir, r);
  if (v.how == outcome::unknown) {
    err = refusal_text(path, r, v);
    return safe_unknown_outcome;
  }
  // What the settle follows, the marker there or gone, is durable first: a
  // crash of the machine must not bring back the other way.
  if (!v.made_by_files) {
    if (int e = sync_dir_for_others(v.home)) {
      err = cannot_sync(v.home, e) + " The step recorded in " + path + " is left unfinished; nothing has been changed.";
      return e;
    }
  }
  return v.how == outcome::undone ? settle_undone(dir, path, r, v, err) : settle_made(dir, path, r, v, err, true);
}

bool detail::step_made(const std::string& dir, const record& r, bool& made) {
  const step_state v = step_outcome(dir, r);
  made = v.how == outcome::made;
  return v.how != outcome::unknown;
}

void detail::settle_step_file(const std::string& dir, const std::string& name) {
  std::string id, rest;
  if (!step_file(name, id, rest)) return;
  std::lock_guard<std::mutex> serial(commit_lock());
  std::string ignored;
  if (rest == kMarkSuffix) {
    settle_parts(dir, id);
  } else if (rest == kSettledSuffix) {
    count_settled(dir, name);
  } else if (rest == kUndoneSuffix) {
    settle_undone_home(dir, id, -1, ignored);
  } else if (tick_rest(rest) && !exists(join(dir, marker_name(id)))) {
    sys_unlink(join(dir, name).c_str());
  }
}

int safe_commit_step(const std::vector<dir_change>& parts, std::string& err, bool* later,
                     std::vector<std::string>* warnings) {
  if (later) *later = false;
  if (parts.empty()) return 0;
  std::lock_guard<std::mutex> serial(commit_lock());
  step_writer s{parts, err, warnings, {}, {}, {}, {}, {}, 0, 0, 4};
  if (locate_step(s) != 0 || record_step(s) != 0) return 1;
  safe_crash_point(2);
  if (mark_step(s) != 0) return 1;
  safe_crash_point(3);
  if (replace_step(s, later) != 0) return 1;
  finish_step(s);
  return 0;
}

void safe_set_statx_hook(safe_statx_hook hook) { statx_hook.store(hook); }

}  // namespace zok::data
